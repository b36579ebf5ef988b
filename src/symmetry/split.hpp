// The cut of a model at the mirror plane before a mirror run: every triangle
// that crosses the plane is split into pieces lying on one side each, with new
// vertices exactly on the plane, so that the plane is traced by mesh edges.
// The cut keeps both sides and records where each new vertex and triangle came
// from, so that the caller's per-vertex values, per-triangle values and edges
// can be carried over to it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "config/settings.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// A new vertex on the input edge from a to b, at fraction t from a.
struct PlaneCrossing {
    uint32_t a = 0;
    uint32_t b = 0;
    double t = 0.0;

    friend bool operator==(const PlaneCrossing&, const PlaneCrossing&) = default;
};

struct MirrorSplit {
    TriMesh mesh;                          // input vertices first (some moved onto the plane), then the new ones
    std::vector<EdgeRecord> plane_edges;   // edges in the plane, ascending by (smaller, larger) vertex pair
    std::vector<PlaneCrossing> crossings;  // one per new vertex, in order of creation
    std::vector<uint32_t> triangle_map;    // per cut triangle: the input triangle it comes from
};

// Cuts every triangle whose corners lie strictly on both sides of the plane;
// coordinates within eps of the plane are set to exactly 0. Each piece keeps
// the corner order of its triangle.
MirrorSplit split_at_mirror_plane(const TriMesh& mesh, SymmetryAxis axis, double eps);

// The values of the input vertices, then per new vertex t x values[b] + (1 - t)
// x values[a].
std::vector<double> split_vertex_values(const MirrorSplit& split, std::span<const double> values);

// values[triangle_map[i]] for every cut triangle i.
std::vector<uint32_t> gather_triangle_values(std::span<const uint32_t> triangle_map, std::span<const uint32_t> values);

// The caller's edges (by the exact positions of their ends in the input mesh)
// in terms of the cut mesh: an edge of the input mesh comes out with its ends at
// their cut positions, in two halves when the cut split it. A record that names
// no edge of the input mesh is passed on unchanged.
std::vector<EdgeRecord> split_edge_records(const TriMesh& input, const MirrorSplit& split,
                                           std::span<const EdgeRecord> records);

}  // namespace quorvane

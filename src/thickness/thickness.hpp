// Thickness of thin parts of a closed, outward-oriented triangle mesh,
// measured by rays cast inside the solid: per vertex how deep the solid is
// below it, how wide its cross-section is and the resulting girth (for the
// thin sizes of the sizing context), and one typical girth of a whole
// tube-like piece (for the driver's quad budget). Nothing fails: a measure
// that cannot be taken is +infinity, which callers read as "not thin". The
// probes run on the shared pool, one job per vertex or sample, so results
// never depend on the number of threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// One entry per mesh vertex each; +infinity marks a missing measure.
struct ThicknessProbes {
    std::vector<double> thickness;  // depth of the solid below the vertex, against its normal
    std::vector<double> width;      // shortest chord of the cross-section through the mid-point below
    std::vector<double> girth;      // (thickness + width) * pi / 2, the ellipse perimeter
};

// Ray probes of every vertex with reach `reach` along the given unit normals.
ThicknessProbes vertex_thickness(const TriMesh& mesh, std::span<const Vec3> normals, double reach);

// The same with the mesh's vertex neighbours (of build_topology) handed in by
// a caller that has them.
ThicknessProbes vertex_thickness(const TriMesh& mesh, std::span<const Vec3> normals, double reach,
                                 const VertexNeighbours& neighbours);

// A typical girth of a closed tube-like piece, probing inward over at most
// `probe`; +infinity for an open, compact, flat or unmeasurable piece.
double piece_thickness(const TriMesh& mesh, double probe);

// The index step between the vertices that piece_thickness samples:
// max(1, ceil(n / 2000)), so that at most 2000 are probed.
uint64_t piece_thickness_sample_step(uint64_t vertex_count);

}  // namespace quorvane

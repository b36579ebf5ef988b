// FeatureLines: the feature edges of a work surface as the relaxation and the
// fitter see them, a segment index and a corner index sharing the one Bvh
// type, with the snap radius and, for meshes that come with them, the lists of
// output vertices kept on lines and held fixed. The relaxation chain of the
// remesh driver and the instant-meshes run build the record with the two item
// builders here; it exists only when there is at least one feature edge.
//
// Also here: the test that an output edge lies along a feature line and the
// collection of such edges between two faces, used by the untangling
// relaxation and the driver's finishing passes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "field/constraints.hpp"
#include "math/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

struct FeatureLines {
    Bvh segments;  // one item (p_a, p_b, p_b) per feature edge, item index = position in the edge list; never empty
    Bvh corners;   // one item (p, p, p) per line corner, by ascending corner vertex; may be empty
    std::optional<std::vector<uint32_t>> line_vertices;  // output vertices kept on lines; absent: classed by distance
    std::vector<uint32_t> fixed_vertices;                 // output vertices held fixed; read only with line_vertices
    double snap_radius = 0.0;                             // model units
};

// One item (p_a, p_b, p_b) per edge (a, b), in list order.
std::vector<BvhTriangle> feature_segment_items(std::span<const std::pair<uint32_t, uint32_t>> edges,
                                               std::span<const Vec3> positions);

// The item (p, p, p) of every vertex v in [first, end), ascending, whose
// position weight is above 0 and whose direction weight is exactly 0: the
// ends, junctions and sharp turns of the feature lines.
std::vector<BvhTriangle> feature_corner_items(const OrientationConstraints& constraints,
                                              std::span<const Vec3> positions, uint32_t first, uint32_t end);

// Whether the segment from pa to pb lies along a feature line: with L its
// length, both ends within 0.02 L of `segments` and the midpoint within 0.2 L
// (bounds included), tested in that order.
bool segment_follows_feature_line(const Bvh& segments, const Vec3& pa, const Vec3& pb);

// The same test for the mesh edge (a, b).
bool edge_follows_feature_line(const Bvh& segments, std::span<const Vec3> positions, uint32_t a, uint32_t b);

// The edges (smaller, larger) used by exactly two face sides of `mesh` that
// follow a feature line of `segments`, ascending.
std::vector<std::pair<uint32_t, uint32_t>> collect_two_face_edges(const Bvh& segments, const PolyMesh& mesh);

}  // namespace quorvane

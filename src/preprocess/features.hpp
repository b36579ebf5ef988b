// Feature edges of the work mesh: after isotropic remeshing the work surface
// knows one list of feature edges, `hard_edges`. These steps sort them into
// the lists the later stages read (uncreased, angle, curve, locked-curve and
// sharp-curve edges) by the work mesh's own face normals and by matching each
// edge against the input's hard edges and the imprinted curve segments; then
// let go of the hard edges that crowd a locked curve or an acute tip of the
// feature graph, and split the triangles that carry two feature lines at an
// acute corner. Called by the preprocessing pipeline; patch meshing uses
// insert_edge_keys_not_in.
//
// A curve is locked when its `unlocked` flag is clear (curve_is_locked).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/edge_keys.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/imprint.hpp"
#include "preprocess/preprocess_options.hpp"
#include "preprocess/work_surface.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// Two unit directions form an acute pair when their dot product exceeds cos 50.
inline constexpr double kAcuteDot = 0.6427876096865394;

// Fills uncreased_edges, angle_edges, curve_edges, locked_curve_edges and
// sharp_curve_edges of `surface` from its hard edges. `feature_bvh` holds the
// input hard edges (items below n_input) followed by the imprint's segments.
void transfer_feature_edges(WorkSurface& surface, const PreprocessOptions& options, const Bvh* feature_bvh,
                            uint32_t n_input, double L, const ImprintResult& imprint);

// Does an input hard edge lie at `midpoint` at least as close as any curve
// segment (within a millionth of L)?
bool follows_input_hard_edge(const Bvh* feature_bvh, uint32_t n_input, double L, const Vec3& midpoint);

// The curve of the segment closest to `midpoint`, unless an input hard edge
// lies as close (within a millionth of L).
std::optional<uint32_t> curve_of_edge(const Bvh* feature_bvh, uint32_t n_input, double L, const Vec3& midpoint,
                                      std::span<const uint32_t> segment_curves);

// With reach > 0, lets go of the angle edges with an end within `reach` of an
// end of a locked-curve edge (from hard, uncreased and angle edges).
void let_go_near_locked_curves(WorkSurface& surface, double reach);

// A vertex of the hard-edge graph where two hard edges leave at an acute angle.
struct AcuteTip {
    Vec3 position;
    bool between_others = false;       // some acute pair has neither edge in non_angle_edges
    bool between_curve_edges = false;  // some acute pair has both edges in non_angle_edges
};

// Per vertex of the hard-edge graph, the vertices joined to it, in list order.
struct HardEdgeAdjacency {
    std::vector<uint32_t> vertices;                // the graph's vertices, ascending
    std::vector<std::vector<uint32_t>> neighbours; // per entry of `vertices`
};

HardEdgeAdjacency hard_edge_adjacency(std::span<const VertexPair> hard_edges);

std::vector<AcuteTip> find_acute_tips(const WorkSurface& surface, const HardEdgeAdjacency& adjacency,
                                      const edge_keys::KeySet& non_angle_edges);

// Lets go of the uncreased edges within 1.5 length scales of an acute tip,
// counting them in tip_edges_let_go.
void let_go_round_acute_tips(WorkSurface& surface, const PreprocessOptions& options);

// Two sides at one corner are hard edges, exactly one of them uncreased and
// not an angle edge, and they meet at an acute angle. Sets hold (smaller,
// larger) pairs.
bool triangle_has_feature_corner(const Triangle& triangle, const EdgeKeySet& hard, const EdgeKeySet& angle,
                                 const EdgeKeySet& uncreased, std::span<const Vec3> positions);

// Splits every triangle with a feature corner at its centroid and rebuilds the
// work surface on the split mesh, keeping its edge lists and counters.
void split_feature_corners(WorkSurface& surface, const PreprocessOptions& options);

// Inserts into `into` every key of `keys` that `other` does not hold (every
// key when `other` is empty), compared exactly as stored.
void insert_edge_keys_not_in(std::span<const VertexPair> keys, const edge_keys::KeySet& other, edge_keys::KeySet& into);

}  // namespace quorvane

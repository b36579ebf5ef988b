// Orientation field: a four-fold unit tangent direction per vertex of every
// hierarchy level, solved from seeded random starts by Gauss-Seidel smoothing
// from the coarsest level to the finest, each level started from the one above
// (the extrinsic four-fold rule). The position field shares the level sweep;
// the instant-meshes run counts the singular triangles of level 0, and the
// hierarchy cross-field solver turns the field into a cross field.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "field/hierarchy.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// Random starts on every level (level 0 first, vertices ascending), then the
// sweep with `rounds` smoothing rounds per level. `state` is a SplitMix64
// state; every draw advances it.
void solve_orientation_field(VertexHierarchy& hierarchy, uint64_t rounds, uint64_t& state);

// From the coarsest level to level 0: a shuffled vertex order (Fisher-Yates
// on the state), the level's smoothing over it, then, above level 0, the
// prolongation to the next finer level.
void sweep_levels_coarse_to_fine(VertexHierarchy& hierarchy, uint64_t& state,
                                 const std::function<void(HierarchyLevel&, std::span<const uint32_t>)>& smooth,
                                 const std::function<void(const HierarchyLevel&, HierarchyLevel&)>& prolong);

void smooth_orientation_level(HierarchyLevel& level, uint64_t rounds, std::span<const uint32_t> order);
void prolong_orientation(const HierarchyLevel& coarser, HierarchyLevel& finer);

// (i, j): i = 0 when compatible_pair picks o_a, 1 for n_a x o_a; j = 0 for
// o_b, 1 for n_b x o_b, plus 2 when the picked vectors point apart.
std::pair<int, int> compatible_pair_index(const Vec3& o_a, const Vec3& n_a, const Vec3& o_b, const Vec3& n_b);

// The triangles whose field index is +1 or -1, in triangle order. Triangles
// naming a vertex beyond the field are skipped.
std::vector<std::pair<uint32_t, int8_t>> orientation_singularities(std::span<const std::array<uint32_t, 3>> triangles,
                                                                  std::span<const Vec3> normals,
                                                                  std::span<const Vec3> orientation);

}  // namespace quorvane

// Position field: per vertex of every hierarchy level a point of the square
// lattice of spacing s in the vertex's tangent plane (axes: the orientation
// direction o and n x o), smoothed from random starts over the same level
// sweep as the orientation field until neighbouring lattices agree. The
// lattice points of level 0 become the instant-meshes output vertices.
#pragma once

#include <cstdint>
#include <span>

#include "field/hierarchy.hpp"

namespace quorvane {

// Random starts on every level (level 0 first), then the coarse-to-fine sweep
// with `rounds` smoothing rounds per level, continuing `state`.
void solve_position_field(VertexHierarchy& hierarchy, double s, uint64_t rounds, uint64_t& state);

void smooth_position_level(HierarchyLevel& level, double s, uint64_t rounds, std::span<const uint32_t> order);
void prolong_position(const HierarchyLevel& coarser, HierarchyLevel& finer);

// The offsets (i0, i1) on a's lattice and (j0, j1) on b's whose lattice points
// lie closest to each other near the two vertices' common middle point, with
// their squared distance. Offsets are saturated to 32 bits (NaN gives 0).
struct LatticeOffset {
    int32_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
    double cost = 0.0;
};
LatticeOffset position_lattice_offset(const Vec3& p_a, const Vec3& n_a, const Vec3& o_a, const Vec3& x_a,
                                      const Vec3& p_b, const Vec3& n_b, const Vec3& o_b, const Vec3& x_b, double s,
                                      double inv_s);

}  // namespace quorvane

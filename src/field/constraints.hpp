// Orientation constraints: what the feature edges of a mesh ask of a four-fold
// direction field and of a lattice position field. A vertex in the middle of a
// straight-enough feature line carries the line's direction; every vertex on a
// feature edge carries its own position as a target. The level-0 constraints
// come from the feature edges; coarser levels of a vertex hierarchy average the
// constraints of their two children. The instant-meshes fields read them, and
// the relaxation takes the vertices with a target but no direction (line ends,
// junctions, sharp turns) as the corners of its feature lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "math/vec3.hpp"

namespace quorvane {

// One entry per vertex in every list.
struct OrientationConstraints {
    std::vector<Vec3> directions;          // unit tangent direction; zero where there is none
    std::vector<double> direction_weights; // 0: no direction constraint; 1 on level 0
    std::vector<Vec3> target_points;       // position the lattice should reach
    std::vector<double> position_weights;  // 0: no position constraint; 1 on level 0
};

// Constraints for n vertices, every vector, point and weight zero.
OrientationConstraints empty_orientation_constraints(std::size_t n);

// Level-0 constraints of a mesh with the given per-vertex positions and unit
// normals and the feature edges (vertex pairs). Every vertex on a feature
// edge gets its position as target with weight 1; a vertex with exactly two
// feature edges that continue each other (the unit edge directions have a dot
// product above 0.7) gets the direction between its two feature neighbours,
// projected into its tangent plane, with weight 1. Edges naming a vertex
// beyond the positions are ignored.
OrientationConstraints build_orientation_constraints(std::span<const Vec3> positions, std::span<const Vec3> normals,
                                                     std::span<const std::pair<uint32_t, uint32_t>> feature_edges);

// Constraints of a coarser hierarchy level. `pairs` holds per coarse vertex
// its one or two children in the finer level (the second kNone when absent);
// directions are matched by compatible_pair before they are averaged, targets
// averaged by weight and put onto the coarse tangent plane.
OrientationConstraints coarsen_constraints(const OrientationConstraints& finer,
                                           std::span<const std::array<uint32_t, 2>> pairs,
                                           std::span<const Vec3> finer_normals, std::span<const Vec3> coarse_positions,
                                           std::span<const Vec3> coarse_normals);

// Of the representatives {o_a, n_a x o_a} and {o_b, n_b x o_b} of two
// four-fold directions, the pair (x, y) with the largest |x . y|. Candidates
// are tried in the order (o_a, o_b), (o_a, n_b x o_b), (n_a x o_a, o_b),
// (n_a x o_a, n_b x o_b); a later one wins only when strictly better, and a NaN
// score counts as minus infinity.
std::pair<Vec3, Vec3> compatible_pair(const Vec3& o_a, const Vec3& n_a, const Vec3& o_b, const Vec3& n_b);

// +1 for +0 and positive numbers, -1 for -0 and negative numbers, NaN for NaN.
double sign_of(double x);

}  // namespace quorvane

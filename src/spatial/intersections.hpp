// Self-intersection count of a triangle mesh: how many triangles pass through
// another triangle they share no vertex with. The "triangles" method measures
// its result with it; the segment test is also used on its own.
#pragma once

#include <array>
#include <cstdint>

#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// Whether the segment p-q passes through the interior of triangle (a, b, c),
// with margins of 1e-9 on the barycentric coordinates and on the segment
// parameter: touching the boundary, or ending on the triangle, is no crossing;
// a segment parallel to the triangle never crosses it; NaN gives false.
bool segment_crosses_triangle(const Vec3& p, const Vec3& q, const Vec3& a, const Vec3& b, const Vec3& c);

// Whether two triangles (given by their corners) cross: an edge of either
// passes through the other (segment_crosses_triangle), or lies in the plane of
// the other, which it is not coplanar with, and runs through its interior.
// The pair test of count_self_intersections; triangles that share a corner
// are the caller's to leave out.
bool triangles_cross(const std::array<Vec3, 3>& s, const std::array<Vec3, 3>& l);

// triangles_cross with each triangle's unnormalised normal, cross(t[1] - t[0],
// t[2] - t[0]), given by a caller that keeps it; the same verdicts.
bool triangles_cross(const std::array<Vec3, 3>& s, const Vec3& s_normal, const std::array<Vec3, 3>& l,
                     const Vec3& l_normal);

// Number of triangles that cross at least one other triangle with which they
// share no vertex index: a pair crosses when an edge of either passes through
// the other. Neighbours (sharing an edge or a vertex) are never tested, so a
// fold between neighbours is not counted. The mesh must name only existing
// vertices. The work per triangle is bounded by the triangles whose boxes meet
// its own, so one triangle the size of the model costs one pass, not a blow-up.
// `pairs_tested`, when given, receives how many pairs went to the pair test.
uint64_t count_self_intersections(const TriMesh& mesh, uint64_t* pairs_tested = nullptr);

}  // namespace quorvane

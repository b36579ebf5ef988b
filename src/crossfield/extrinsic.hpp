// Per-triangle cross-field angles from a per-vertex four-direction field of 3-D
// tangent vectors (the orientation field of the hierarchy solver). The corner
// vectors of a triangle are made compatible in 3-D with its first corner's
// cross and summed; the sum's direction in the triangle's frame is the angle,
// which cross_field_matchings then reduces to a quarter turn.
#pragma once

#include <span>
#include <vector>

#include "crossfield/frames.hpp"
#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// One angle per triangle (radians in the triangle's frame; 0 for a triangle
// without area or with a zero sum). `q` and `n` hold one orientation vector and
// one unit normal per vertex.
std::vector<double> face_angles_from_orientation_field(std::span<const Triangle> triangles, std::span<const Vec3> q,
                                                       std::span<const Vec3> n, const TriangleFrames& frames);

}  // namespace quorvane

// The tangent basis of a unit normal that the instant-meshes fields share:
// t1 is the second vector of the branchless orthonormal basis of Duff et al.
// and t2 = n x t1. The orientation and position fields draw their random
// starts in it, and the graph clean-up measures neighbour angles in it.
#pragma once

#include <cmath>
#include <utility>

#include "math/vec3.hpp"

namespace quorvane {

// s = +1 for a z of +0 or more, -1 for -0 or less (NaN for a NaN z);
// a = -1 / (s + z); t1 = (x y a, s + y^2 a, -y); t2 = n x t1.
inline std::pair<Vec3, Vec3> tangent_basis(const Vec3& n) {
    const double s = std::isnan(n.z) ? n.z : std::copysign(1.0, n.z);
    const double a = -1.0 / (s + n.z);
    const Vec3 t1{n.x * n.y * a, s + n.y * n.y * a, -n.y};
    return {t1, cross(n, t1)};
}

}  // namespace quorvane

#include "crossfield/extrinsic.hpp"

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// +1 or -1 by the sign bit of d (so -0 gives -1); NaN for a NaN product.
double sign_of(double d) {
    if (std::isnan(d)) return std::numeric_limits<double>::quiet_NaN();
    return std::signbit(d) ? -1.0 : 1.0;
}

// The member of corner x's cross (q_x, w_x and their negations) that matches
// q_a, chosen by the largest of the four products between {q_a, w_a} and
// {q_x, w_x}; ties favour (q_a, q_x), (q_a, w_x), (w_a, q_x), (w_a, w_x) in
// that order. When the best pair involves w_a, the member aligned with w_a is
// turned back a quarter about the corner's normal, so that the vector added
// points along q_a rather than at right angles to it.
Vec3 matching_member(const Vec3& qa, const Vec3& wa, const Vec3& qx, const Vec3& wx) {
    const double j = std::fabs(dot(qa, qx));
    const double i = std::fabs(dot(qa, wx));
    const double g = std::fabs(dot(wa, qx));
    const double k = std::fabs(dot(wa, wx));
    if (k > g && k > i && k > j) return sign_of(dot(wa, wx)) * qx;   // sigma w_x ~ w_a, so sigma q_x ~ q_a
    if (g > i && g > j) return -sign_of(dot(wa, qx)) * wx;           // sigma q_x ~ w_a, so -sigma w_x ~ q_a
    if (i > j) return sign_of(dot(qa, wx)) * wx;
    return sign_of(dot(qa, qx)) * qx;
}

}  // namespace

std::vector<double> face_angles_from_orientation_field(std::span<const Triangle> triangles, std::span<const Vec3> q,
                                                       std::span<const Vec3> n, const TriangleFrames& frames) {
    std::vector<double> angles(triangles.size(), 0.0);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const Triangle& tri = triangles[t];
        const Vec3 qa = q[tri[0]];
        const Vec3 wa = cross(n[tri[0]], qa);
        Vec3 sum = qa;
        for (int c = 1; c < 3; ++c) {
            const Vec3 qx = q[tri[c]];
            sum += matching_member(qa, wa, qx, cross(n[tri[c]], qx));
        }
        const bool nonzero = !(sum.x == 0.0 && sum.y == 0.0 && sum.z == 0.0);
        if (nonzero && frames.area[t] != 0.0)
            angles[t] = std::atan2(dot(sum, frames.y_axis[t]), dot(sum, frames.x_axis[t]));
    }
    return angles;
}

}  // namespace quorvane

// Barycentric weights of a point in a triangle: the one routine, with the one
// rule for triangles too thin to give weights, that every module interpolating
// over a triangle uses (painted weights in sizing, refined sizes in isotropic
// remeshing, pole records of the quad layout and of the mirror run, vertex
// sizes of the analysis).
#pragma once

#include <array>
#include <cmath>

#include "math/vec3.hpp"

namespace quorvane {

// The weights (u, v, w) of corners a, b, c for q, from the normal equations of
// the edges b - a and c - a, so that u a + v b + w c is q projected into the
// triangle's plane; not clamped, so a point outside gets a negative weight.
// A triangle whose Gram determinant is below 1e-300 in magnitude, or not
// finite (no area, or non-finite corners), gives (1, 0, 0): all on corner a.
inline std::array<double, 3> barycentric_weights(const Vec3& q, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 e0 = b - a;
    const Vec3 e1 = c - a;
    const Vec3 r = q - a;
    const double d00 = dot(e0, e0);
    const double d01 = dot(e0, e1);
    const double d11 = dot(e1, e1);
    const double r0 = dot(r, e0);
    const double r1 = dot(r, e1);
    const double det = d00 * d11 - d01 * d01;
    if (!(std::fabs(det) >= 1e-300) || !std::isfinite(det)) return {1.0, 0.0, 0.0};
    const double v = (d11 * r0 - d01 * r1) / det;
    const double w = (d00 * r1 - d01 * r0) / det;
    return {1.0 - v - w, v, w};
}

}  // namespace quorvane

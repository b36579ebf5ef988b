// The mirror across one axis plane through the origin: the axis coordinate of
// a point, its mirror image, the axis's text form, the two tolerances of a
// mirror run and the check that a model is symmetric enough for one. Used by
// the split at the plane, the weld of the result and the mirror run itself.
#pragma once

#include "config/settings.hpp"
#include "core/error.hpp"
#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"

#include <string_view>

namespace quorvane {

// Largest distance of a mirrored point from the model, as a share of the
// model's extent along the mirror axis (never more than its diagonal), that
// the mirror run accepts.
inline constexpr double kSymmetryCheckTolerance = 0.02;
// Coordinates within this share of the input's diagonal count as on the plane.
inline constexpr double kPlaneToleranceShare = 1e-6;

inline double axis_coordinate(const Vec3& p, SymmetryAxis axis) {
    return axis == SymmetryAxis::X ? p.x : axis == SymmetryAxis::Y ? p.y : p.z;
}

inline void set_axis_coordinate(Vec3& p, SymmetryAxis axis, double value) {
    (axis == SymmetryAxis::X ? p.x : axis == SymmetryAxis::Y ? p.y : p.z) = value;
}

// The point with its axis coordinate negated.
inline Vec3 mirror_point(Vec3 p, SymmetryAxis axis) {
    set_axis_coordinate(p, axis, -axis_coordinate(p, axis));
    return p;
}

// "x", "y" or "z".
std::string_view axis_text(SymmetryAxis axis);

// Length of the diagonal of the axis-aligned box of the positions (NaN
// coordinates ignored; 0 without vertices).
double mesh_diagonal(const TriMesh& mesh);

// Fails with InvalidParameters when the model does not reach both sides of the
// plane, or when some vertex, triangle centroid or edge midpoint mirrored lies
// farther than tolerance x the model's extent along the axis from the model;
// the text gives that distance as a share of the diagonal when it is over
// tolerance x diagonal, else as a share of the extent.
Status check_symmetry(const TriMesh& mesh, SymmetryAxis axis, double tolerance);

}  // namespace quorvane

#include "symmetry/mirror_check.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "math/numbers.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

std::string_view axis_text(SymmetryAxis axis) {
    switch (axis) {
        case SymmetryAxis::X: return "x";
        case SymmetryAxis::Y: return "y";
        case SymmetryAxis::Z: return "z";
    }
    return "x";
}

double mesh_diagonal(const TriMesh& mesh) {
    if (mesh.positions.empty()) return 0.0;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Vec3 lo{kInf, kInf, kInf};
    Vec3 hi{-kInf, -kInf, -kInf};
    for (const Vec3& p : mesh.positions) {
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    return norm(hi - lo);
}

Status check_symmetry(const TriMesh& mesh, SymmetryAxis axis, double tolerance) {
    const std::string name(axis_text(axis));
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const Vec3& p : mesh.positions) {
        const double c = axis_coordinate(p, axis);
        lo = std::fmin(lo, c);
        hi = std::fmax(hi, c);
    }
    if (!(lo < 0.0 && hi > 0.0))
        return fail(LibraryError::invalid_parameters("symmetry across " + name +
                                                     ": the model is not on both sides of the plane through its origin"));

    const double diagonal = mesh_diagonal(mesh);
    detail::check_triangle_indices(mesh, "check_symmetry");
    const Bvh bvh = build_tri_mesh_bvh(mesh);
    double largest = 0.0;
    const auto measure = [&](const Vec3& p) {
        const ClosestPointHit hit = bvh_closest_point(bvh, mirror_point(p, axis));
        if (!hit.found) {
            largest = std::numeric_limits<double>::infinity();
            return;
        }
        largest = std::fmax(largest, std::sqrt(hit.squared_distance));
    };
    for (const Vec3& p : mesh.positions) measure(p);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const auto [a, b, c] = triangle_corners(mesh, t);
        measure((a + b + c) / 3.0);
        measure((a + b) / 2.0);
        measure((b + c) / 2.0);
        measure((a + c) / 2.0);
    }
    // The mirror distance is held to the model's extent across the plane as
    // well as to its diagonal: a long thin part off the plane by a fifth of
    // its width is far within 2 % of its length, yet its mirrored result
    // would be a fifth narrower. The share is of the diagonal when that alone
    // is over the tolerance, else of the extent.
    const double extent = hi - lo;
    if (largest > tolerance * extent) {
        const double size = largest > tolerance * diagonal ? diagonal : extent;
        return fail(LibraryError::invalid_parameters(
            "symmetry across " + name +
            ": the model is not the same on both sides of the plane through its origin (a point is " +
            format_fixed(largest * 100.0 / size, 2) + " % of its size away from the mirror image, " +
            format_fixed(tolerance * 100.0, 2) + " % allowed)"));
    }
    return {};
}

}  // namespace quorvane

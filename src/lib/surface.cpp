// The surface functions: the surface handle built from the caller's mesh, the
// queries on it (closest points of drawn knots, the point at a fraction of a
// laid segment, the place nearest a query point, the exponential and logarithm
// maps), the laid-curve handle and its accessors; short shims over the readers
// and the surface services, every computing one run inside the boundary guard.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interface/guard.hpp"
#include "interface/readers.hpp"
#include "quorvane.h"
#include "surface/lay.hpp"
#include "surface/surface.hpp"
#include "surface/walk.hpp"

// Each exported function gets C linkage, so its name is not mangled, and default visibility, so it
// stays exported even when the library is built with hidden symbols.
#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))

// The surface handle: the surface, or none after a failure with its text.
struct QuorvaneSurface {
    // Empty in a failed handle; surface_of turns that state into a null pointer, so a query on
    // such a handle returns 0 instead of reading an absent surface.
    std::optional<quorvane::Surface> surface;
    // quorvane_surface_error hands out a pointer into this string, so the text must stay unchanged
    // while a caller may still read it.
    std::string error;
};

// The laid-curve handle: three coordinates per laid point and the indices of
// the torn segments; both empty after a refused or failed call.
struct QuorvaneLaid {
    // Packed x, y, z with point i at 3 * i, so four points take 12 values;
    // quorvane_laid_point_count divides by three on the strength of this.
    std::vector<double> points;
    std::vector<uint32_t> torn;
};

namespace {

using namespace quorvane;

// Folds a null handle and a handle without a surface into one null result, so callers need a
// single test. The pointer leads into the handle and dies with it.
const Surface* surface_of(const QuorvaneSurface* handle) {
    return handle != nullptr && handle->surface ? &*handle->surface : nullptr;
}

// Reads three doubles without a null test; the exported functions check their pointers before they
// get here.
Vec3 read_point(const double* xyz) { return {xyz[0], xyz[1], xyz[2]}; }

void write_point(const Vec3& p, double* out) {
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

// The caller's knots, each point taken to its closest surface point; none
// when one of them has no closest point.
std::optional<std::vector<CurveKnot>> read_curve_knots(const Surface& surface, const double* points,
                                                       const double* in_handles, const double* out_handles,
                                                       const uint8_t* flags, uint64_t count) {
    std::vector<CurveKnot> knots;
    knots.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        // Knot i starts at 3 * i in all three coordinate arrays, so knot 2 reads values 6, 7 and
        // 8, while `flags` holds one byte per knot.
        auto point = surface_closest_point(surface, read_point(points + 3 * i));
        // One failed knot refuses the whole curve: leaving it out would shift the index of every
        // knot after it.
        if (!point) return std::nullopt;
        // Only the point is moved onto the surface; both handles are passed on as given. A null
        // `flags` counts as 0 for every knot, and any nonzero byte becomes 1.
        knots.push_back({*point, read_point(in_handles + 3 * i), read_point(out_handles + 3 * i),
                         static_cast<uint8_t>(flags != nullptr && flags[i] != 0 ? 1 : 0)});
    }
    return knots;
}

// What every knot query needs: arrays, at least two knots and a positive step.
bool knot_query_accepted(const double* points, const double* in_handles, const double* out_handles,
                         uint64_t count, double step) {
    // Written as `step > 0.0`, the test also refuses a NaN step, since comparisons with NaN are
    // false. `flags` is not asked for because read_curve_knots accepts null there.
    return points != nullptr && in_handles != nullptr && out_handles != nullptr && count >= 2 && step > 0.0;
}

}  // namespace

QUORVANE_EXPORT QuorvaneSurface* quorvane_surface(const float* positions, uint64_t vertex_count,
                                                  const uint32_t* triangles, uint64_t triangle_count,
                                                  const uint32_t* corner_map, uint64_t corner_count) {
    // The lambda returns either an owned handle or a failure with its text. Until it returns, the
    // unique_ptr owns the handle, so an exception from build_surface does not leak it.
    return guarded_handle<QuorvaneSurface>(
        kReadingTheMesh, [&]() -> std::expected<std::unique_ptr<QuorvaneSurface>, CreatorFailure> {
            auto mesh = read_triangle_mesh(positions, vertex_count, triangles, triangle_count, corner_map,
                                           corner_count);
            if (!mesh) return std::unexpected(CreatorFailure(mesh.error()));
            if (mesh->triangles.empty()) return std::unexpected(CreatorFailure("the mesh has no triangle"));
            // A coordinate that is not finite would make every query on the
            // surface meaningless: refuse it here, with the mesh's own message.
            if (auto valid = validate_tri_mesh(*mesh); !valid) return std::unexpected(CreatorFailure(valid.error()));
            auto handle = std::make_unique<QuorvaneSurface>();
            // Reached only by a mesh that was read, has a triangle and passed validation; the
            // order of the tests above also decides which message a bad mesh gets.
            handle->surface = build_surface(*mesh);
            return handle;
        });
}

QUORVANE_EXPORT int32_t quorvane_surface_ok(const QuorvaneSurface* handle) {
    return surface_of(handle) != nullptr ? 1 : 0;
}

// The returned text belongs to the handle and must not be used after quorvane_surface_free; only
// the null-handle text is a literal that outlives it.
QUORVANE_EXPORT const char* quorvane_surface_error(const QuorvaneSurface* handle) {
    return handle != nullptr ? handle->error.c_str() : "no mesh";
}

QUORVANE_EXPORT void quorvane_surface_free(QuorvaneSurface* handle) { delete handle; }

// Returns 1 with three coordinates written, or 0 with `out_position` untouched. Nothing is kept
// between calls, so every knot is taken to the surface again each time.
QUORVANE_EXPORT int32_t quorvane_surface_at(const QuorvaneSurface* handle, const double* points,
                                            const double* in_handles, const double* out_handles,
                                            const uint8_t* flags, uint64_t knot_count, int32_t closed,
                                            uint64_t segment, double fraction, double step, double* out_position) {
    const Surface* surface = surface_of(handle);
    if (surface == nullptr || out_position == nullptr ||
        !knot_query_accepted(points, in_handles, out_handles, knot_count, step))
        return 0;
    // The result has two layers: the outer optional comes from the guard, the inner one from the
    // lambda. Both must be tested before the value is read.
    auto found = guard_query([&]() -> std::optional<Vec3> {
        auto knots = read_curve_knots(*surface, points, in_handles, out_handles, flags, knot_count);
        if (!knots) return std::nullopt;
        auto point = surface_at(*surface, *knots, closed != 0, segment, fraction, step);
        if (!point) return std::nullopt;
        return point->location;
    });
    if (!found || !*found) return 0;
    write_point(**found, out_position);
    return 1;
}

QUORVANE_EXPORT int32_t quorvane_surface_along(const QuorvaneSurface* handle, const double* points,
                                               const double* in_handles, const double* out_handles,
                                               const uint8_t* flags, uint64_t knot_count, int32_t closed,
                                               const double* query, double step, uint64_t* out_segment,
                                               double* out_fraction) {
    const Surface* surface = surface_of(handle);
    if (surface == nullptr || query == nullptr || out_segment == nullptr || out_fraction == nullptr ||
        !knot_query_accepted(points, in_handles, out_handles, knot_count, step))
        return 0;
    auto found = guard_query([&]() -> std::optional<CurvePlace> {
        auto knots = read_curve_knots(*surface, points, in_handles, out_handles, flags, knot_count);
        if (!knots) return std::nullopt;
        // The query point goes in as given, unlike the knots, which read_curve_knots has already
        // moved onto the surface.
        return surface_along(*surface, *knots, closed != 0, read_point(query), step);
    });
    if (!found || !*found) return 0;
    *out_segment = (*found)->segment;
    *out_fraction = (*found)->fraction;
    return 1;
}

QUORVANE_EXPORT int32_t quorvane_surface_exp(const QuorvaneSurface* handle, const double* point,
                                             const double* tangent, double* out_point) {
    const Surface* surface = surface_of(handle);
    if (surface == nullptr || point == nullptr || tangent == nullptr || out_point == nullptr) return 0;
    auto found = guard_query([&]() -> std::optional<Vec3> {
        auto start = surface_closest_point(*surface, read_point(point));
        if (!start) return std::nullopt;
        // The tangent is applied at the closest surface point, not at the caller's own point,
        // which may lie off the surface.
        return surface_exp(*surface, *start, read_point(tangent)).location;
    });
    if (!found || !*found) return 0;
    write_point(**found, out_point);
    return 1;
}

// Writes a vector, not a position. Both ends are first taken to their closest surface points, and
// if either has none the call returns 0.
QUORVANE_EXPORT int32_t quorvane_surface_log(const QuorvaneSurface* handle, const double* from, const double* to,
                                             double* out_tangent) {
    const Surface* surface = surface_of(handle);
    if (surface == nullptr || from == nullptr || to == nullptr || out_tangent == nullptr) return 0;
    auto found = guard_query([&]() -> std::optional<Vec3> {
        auto a = surface_closest_point(*surface, read_point(from));
        auto b = surface_closest_point(*surface, read_point(to));
        if (!a || !b) return std::nullopt;
        return surface_log(*surface, *a, *b);
    });
    if (!found || !*found) return 0;
    write_point(**found, out_tangent);
    return 1;
}

// Refused input still yields a handle, with zero points; null comes back only when allocating the
// handle itself fails. The caller releases it with quorvane_laid_free.
QUORVANE_EXPORT QuorvaneLaid* quorvane_surface_lay(const QuorvaneSurface* handle, const double* points,
                                                   const double* in_handles, const double* out_handles,
                                                   const uint8_t* flags, uint64_t knot_count, int32_t closed,
                                                   double step) {
    const Surface* surface = surface_of(handle);
    // The outer layer stays empty when the arguments are refused and the guard never runs; the
    // inner one is empty when a knot has no closest point.
    std::optional<std::optional<QuorvaneLaid>> laid;
    if (surface != nullptr && knot_query_accepted(points, in_handles, out_handles, knot_count, step)) {
        laid = guard_query([&]() -> std::optional<QuorvaneLaid> {
            auto knots = read_curve_knots(*surface, points, in_handles, out_handles, flags, knot_count);
            if (!knots) return std::nullopt;
            // The copying below stays inside the guard too, because growing the vectors can throw
            // and an exception must not reach a C caller.
            const LaidCurve curve = lay_curve(*surface, *knots, closed != 0, step);
            QuorvaneLaid out;
            out.points.reserve(3 * curve.points.size());
            for (const SurfacePoint& p : curve.points) out.points.insert(out.points.end(), {p.location.x, p.location.y, p.location.z});
            out.torn.reserve(curve.torn.size());
            // Indices are narrowed to 32 bits for the C interface, so they keep their value only
            // below 2^32.
            for (const uint64_t i : curve.torn) out.torn.push_back(static_cast<uint32_t>(i));
            return out;
        });
    }
    // Refused or failed: an empty handle, the only failure signal of a lay.
    if (!laid || !*laid) return new (std::nothrow) QuorvaneLaid();
    // The nothrow form gives null instead of throwing outside the guard, and the move hands over
    // both vectors without copying their contents.
    return new (std::nothrow) QuorvaneLaid(std::move(**laid));
}

QUORVANE_EXPORT uint64_t quorvane_laid_point_count(const QuorvaneLaid* laid) {
    return laid != nullptr ? laid->points.size() / 3 : 0;
}

QUORVANE_EXPORT uint64_t quorvane_laid_torn_count(const QuorvaneLaid* laid) {
    return laid != nullptr ? laid->torn.size() : 0;
}

// `out` needs room for three doubles per point, so ask quorvane_laid_point_count first: a count of
// 4 needs 12 doubles.
QUORVANE_EXPORT void quorvane_laid_copy_points(const QuorvaneLaid* laid, double* out) {
    if (laid == nullptr || out == nullptr) return;
    std::copy(laid->points.begin(), laid->points.end(), out);
}

// `out` needs room for as many values as quorvane_laid_torn_count returns; an empty list writes
// nothing.
QUORVANE_EXPORT void quorvane_laid_copy_torn(const QuorvaneLaid* laid, uint32_t* out) {
    if (laid == nullptr || out == nullptr) return;
    std::copy(laid->torn.begin(), laid->torn.end(), out);
}

QUORVANE_EXPORT void quorvane_laid_free(QuorvaneLaid* laid) { delete laid; }

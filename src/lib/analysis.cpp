// quorvane_analyse and the accessors of its analysis handle: short shims over
// the readers and the stored analysis, run inside the boundary guard.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.hpp"
#include "interface/guard.hpp"
#include "interface/readers.hpp"
#include "quorvane.h"
#include "remesher/front/analysis.hpp"

// C linkage keeps the plain function names for C callers, and default visibility keeps them
// exported even when the library is built with hidden symbols.
#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))

// The analysis handle: the stored analysis, or none after a failure.
struct QuorvaneAnalysis {
    // Its presence, not the error text, decides whether the handle is usable; the queries reach it
    // through analysis_of.
    std::optional<quorvane::Analysis> analysis;
    std::string error;
    uint64_t vertex_count = 0;  // the caller's vertex count: the length of the per-vertex outputs
};

namespace {

using namespace quorvane;

// Edge length a and smallest size b that the queries accept.
bool valid_bounds(double a, double b) { return b > 0.0 && std::isfinite(a) && a >= b; }

// A NaN fails the first comparison and infinity the second, so both are refused along with zero
// and negative numbers.
bool positive_finite(double x) { return x > 0.0 && std::isfinite(x); }

// Folds a null handle and a failed analysis into one null pointer, so each query needs a single
// test for both. The pointer leads into the handle and is valid only until the handle is freed.
const Analysis* analysis_of(const QuorvaneAnalysis* handle) {
    return handle != nullptr && handle->analysis ? &*handle->analysis : nullptr;
}

}  // namespace

// Reads the mesh, the weights and the settings in that order and stops at the first failure, so
// with several bad inputs the caller learns of the earliest one. The analysis is stored in the
// handle, and later queries work from it without the caller's arrays.
QUORVANE_EXPORT QuorvaneAnalysis* quorvane_analyse(const float* positions, uint64_t vertex_count,
                                                    const uint32_t* triangles, uint64_t triangle_count,
                                                    const char* preset, const char* settings_text,
                                                    const float* weights) {
    return guarded_handle<QuorvaneAnalysis>(
        kAnalysing, [&]() -> std::expected<std::unique_ptr<QuorvaneAnalysis>, CreatorFailure> {
            // Both pointers are tested before a reader touches them; weights may go on to its
            // reader as null.
            if (positions == nullptr || triangles == nullptr)
                return std::unexpected(CreatorFailure("the mesh arrays are missing"));
            // No corner map is handed over here, hence the null pointer and the count of 0.
            auto mesh = read_triangle_mesh(positions, vertex_count, triangles, triangle_count, nullptr, 0);
            if (!mesh) return std::unexpected(CreatorFailure(mesh.error()));
            auto painted = read_painted_weights(weights, vertex_count);
            if (!painted) return std::unexpected(CreatorFailure(painted.error()));
            auto settings = build_settings(preset, settings_text);
            if (!settings) return std::unexpected(CreatorFailure(settings.error()));

            // Stays empty when there are no painted weights. Otherwise it is a view into painted,
            // which must therefore outlive the call to analyse_mesh.
            std::optional<std::span<const double>> given;
            if (*painted) given = std::span<const double>(**painted);
            auto analysis = analyse_mesh(*mesh, given, *settings);
            if (!analysis) return std::unexpected(CreatorFailure(analysis.error()));
            auto handle = std::make_unique<QuorvaneAnalysis>();
            handle->analysis = std::move(*analysis);
            // Kept because the per-vertex queries bound their writes by the count the caller gave,
            // which is what its buffers are sized for.
            handle->vertex_count = vertex_count;
            return handle;
        });
}

// Gives 0 for a null handle as well as for one without an analysis, so callers can test the result
// of quorvane_analyse directly.
QUORVANE_EXPORT int32_t quorvane_analysis_ok(const QuorvaneAnalysis* handle) {
    return analysis_of(handle) != nullptr ? 1 : 0;
}

// The text belongs to the handle and must not be used after quorvane_analysis_free; for a null
// handle a constant text is given instead.
QUORVANE_EXPORT const char* quorvane_analysis_error(const QuorvaneAnalysis* handle) {
    return handle != nullptr ? handle->error.c_str() : "no analysis";
}

// Deleting a null pointer does nothing, so a null handle may be freed.
QUORVANE_EXPORT void quorvane_analysis_free(QuorvaneAnalysis* handle) { delete handle; }

// Returns 1 with both outputs written, or 0 with neither touched. An edge length of 2 with a
// smallest size of 0.5 is accepted, while 0.5 with 2 is refused because the smallest size may not
// exceed the edge length.
QUORVANE_EXPORT int32_t quorvane_analysis_count(const QuorvaneAnalysis* handle, double edge_length, double smallest,
                                                double* quads, double* share_below) {
    const Analysis* analysis = analysis_of(handle);
    if (analysis == nullptr || quads == nullptr || share_below == nullptr || !valid_bounds(edge_length, smallest))
        return 0;
    // Both numbers are computed inside the guard before either output is written, so a failure in
    // the second leaves no half-filled answer.
    auto answer = guard_query([&] {
        return std::pair{analysis_quad_count(*analysis, edge_length, smallest),
                         analysis_share_below(*analysis, edge_length, smallest)};
    });
    if (!answer) return 0;
    *quads = answer->first;
    *share_below = answer->second;
    return 1;
}

// The reverse question: from a wanted number of quads to an edge length and a smallest size. The
// number is passed on without a range test here.
QUORVANE_EXPORT int32_t quorvane_analysis_proposal_for(const QuorvaneAnalysis* handle, double quads,
                                                       double* edge_length, double* smallest) {
    const Analysis* analysis = analysis_of(handle);
    if (analysis == nullptr || edge_length == nullptr || smallest == nullptr) return 0;
    auto answer = guard_query([&] { return analysis_proposal(*analysis, quads); });
    // Two layers can be empty: the guard's answer when the query failed, and the proposal inside
    // it when there is none to give. Both return 0 and leave the outputs alone.
    if (!answer || !*answer) return 0;
    *edge_length = (*answer)->first;
    *smallest = (*answer)->second;
    return 1;
}

QUORVANE_EXPORT int32_t quorvane_analysis_smallest(const QuorvaneAnalysis* handle, double edge_length,
                                                   double* smallest) {
    const Analysis* analysis = analysis_of(handle);
    // Only the edge length comes in here, so it gets the single-number test instead of
    // valid_bounds.
    if (analysis == nullptr || smallest == nullptr || !positive_finite(edge_length)) return 0;
    auto answer = guard_query([&] { return analysis_smallest_size(*analysis, edge_length); });
    if (!answer) return 0;
    *smallest = *answer;
    return 1;
}

// Follows the pattern of the count query: bounds first, then the guarded call, then both shares
// written together.
QUORVANE_EXPORT int32_t quorvane_analysis_thin(const QuorvaneAnalysis* handle, double edge_length, double smallest,
                                               double* thin_share, double* kept_share) {
    const Analysis* analysis = analysis_of(handle);
    if (analysis == nullptr || thin_share == nullptr || kept_share == nullptr || !valid_bounds(edge_length, smallest))
        return 0;
    auto answer = guard_query([&] { return analysis_thin(*analysis, edge_length, smallest); });
    if (!answer) return 0;
    *thin_share = answer->first;
    *kept_share = answer->second;
    return 1;
}

// Fills two arrays of the caller, each with room for the vertex count given to quorvane_analyse.
// When the call returns 0, neither array has been written.
QUORVANE_EXPORT int32_t quorvane_analysis_vertices(const QuorvaneAnalysis* handle, double edge_length,
                                                   double smallest, float* sizes, uint8_t* below) {
    const Analysis* analysis = analysis_of(handle);
    if (analysis == nullptr || sizes == nullptr || below == nullptr || !valid_bounds(edge_length, smallest)) return 0;
    auto answer = guard_query([&] { return analysis_vertex_sizes(*analysis, edge_length, smallest); });
    if (!answer) return 0;
    const std::size_t n = static_cast<std::size_t>(handle->vertex_count);
    // The smaller of the two lengths bounds the copy: with 5 caller vertices and 8 sizes only the
    // first 5 are passed on, and with 3 sizes only 3 are.
    narrow_values(std::span<const double>(answer->sizes).first(std::min(n, answer->sizes.size())), sizes);
    // The flags get a bound of their own, so the copy does not rely on both vectors having the
    // same length.
    const std::size_t flags = std::min(n, answer->below.size());
    for (std::size_t i = 0; i < flags; ++i) below[i] = answer->below[i];
    return 1;
}

// Like quorvane_analysis_vertices, but starting from a number of quads, with no flags for the
// vertices below. The number must be positive and finite.
QUORVANE_EXPORT int32_t quorvane_analysis_vertices_for(const QuorvaneAnalysis* handle, double quads,
                                                       float* sizes) {
    const Analysis* analysis = analysis_of(handle);
    if (analysis == nullptr || sizes == nullptr || !positive_finite(quads)) return 0;
    auto answer = guard_query([&] { return analysis_vertex_sizes_for(*analysis, quads); });
    if (!answer) return 0;
    const std::size_t n = static_cast<std::size_t>(handle->vertex_count);
    // Bounded by the caller's vertex count again, so the write stays inside a buffer of that
    // length.
    narrow_values(std::span<const double>(*answer).first(std::min(n, answer->size())), sizes);
    return 1;
}

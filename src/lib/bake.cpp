// quorvane_bake_height and the accessors of its baked handle: a short shim over
// the readers and the height bake, run inside the boundary guard.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bake/height_bake.hpp"
#include "interface/guard.hpp"
#include "interface/readers.hpp"
#include "math/numbers.hpp"
#include "quorvane.h"

// C linkage and default visibility make the functions below reachable by their plain names from
// outside the library.
#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))

// The baked handle: the heights after success, the error and report texts.
struct QuorvaneBaked {
    // Empty until a bake succeeds, so copying from a failed handle writes nothing.
    std::vector<float> heights;
    // Empty after success; quorvane_baked_ok judges the handle by this alone.
    std::string error;
    std::string report;
};

namespace {

using namespace quorvane;

// Builds the "key = value" lines, each ending in a line feed. It reads only the counts and the
// height range of the outcome, not the heights themselves.
std::string bake_report(const BakeOutcome& outcome, double seconds) {
    return "width = " + format_count(outcome.width) + "\nheight = " + format_count(outcome.height) +
           "\ncovered = " + format_count(outcome.covered) + "\nastray = " + format_count(outcome.astray) +
           "\nlow = " + format_float(outcome.low) + "\nhigh = " + format_float(outcome.high) +
           "\nseconds = " + format_fixed(seconds, 3) + "\n";
}

}  // namespace

// Bakes heights from the source mesh for the textured target mesh. Inputs are checked in order,
// the target before the source, and the first failure ends the call. On success the handle owns
// both the heights and the report, so the caller's arrays are no longer needed.
QUORVANE_EXPORT QuorvaneBaked* quorvane_bake_height(const float* target_positions, const float* target_normals,
                                                    uint64_t target_vertex_count, const uint32_t* target_triangles,
                                                    const float* target_uvs, uint64_t target_triangle_count,
                                                    const float* source_positions, uint64_t source_vertex_count,
                                                    const uint32_t* source_triangles, uint64_t source_triangle_count,
                                                    uint32_t width, uint32_t height, float reach, uint32_t margin) {
    return guarded_handle<QuorvaneBaked>(
        kBaking, [&]() -> std::expected<std::unique_ptr<QuorvaneBaked>, CreatorFailure> {
            // All six arrays are required, the normals and texture coordinates included, and the
            // test comes before the first reader runs.
            if (target_positions == nullptr || target_normals == nullptr || target_triangles == nullptr ||
                target_uvs == nullptr || source_positions == nullptr || source_triangles == nullptr)
                return std::unexpected(CreatorFailure("the mesh arrays are missing"));
            auto target = read_triangle_mesh(target_positions, target_vertex_count, target_triangles,
                                             target_triangle_count, nullptr, 0);
            if (!target) return std::unexpected(CreatorFailure(target.error()));
            // Read only after the target mesh was accepted, with one normal per target vertex. The
            // texture coordinates below go by triangle instead, one triple for each.
            const std::vector<Vec3> normals = read_point_triples(target_normals, target_vertex_count);
            const std::vector<UvTriple> uvs = read_texture_triples(target_uvs, target_triangle_count);
            auto source = read_triangle_mesh(source_positions, source_vertex_count, source_triangles,
                                             source_triangle_count, nullptr, 0);
            if (!source) return std::unexpected(CreatorFailure(source.error()));

            // The clock starts once both meshes are read, so the reported seconds cover the bake
            // and not the conversion of the inputs.
            const auto started = std::chrono::steady_clock::now();
            const BakeTarget bake_target{target->positions, normals, target->triangles, uvs};
            // The outcome is tested before the clock is read again, so only a successful bake gets
            // a time and a report.
            auto outcome = bake_height_map(bake_target, *source, width, height, static_cast<double>(reach), margin,
                                           bake_thread_count());
            if (!outcome) return std::unexpected(CreatorFailure(outcome.error()));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

            auto baked = std::make_unique<QuorvaneBaked>();
            baked->report = to_c_string(bake_report(*outcome, seconds));
            // Moved rather than copied, which spares a second full-size buffer; the outcome's
            // heights are not to be read after this.
            baked->heights = std::move(outcome->heights);
            return baked;
        });
}

// A null handle counts as failed, so the result of quorvane_bake_height can be passed in
// unchecked.
QUORVANE_EXPORT int32_t quorvane_baked_ok(const QuorvaneBaked* baked) {
    return baked != nullptr && baked->error.empty() ? 1 : 0;
}

// The pointer leads into the handle and ends with it; only the text for a null handle is a
// constant.
QUORVANE_EXPORT const char* quorvane_baked_error(const QuorvaneBaked* baked) {
    return baked != nullptr ? baked->error.c_str() : "no result";
}

// Never null: a failed bake has the empty report it started with, and a null handle gets an empty
// constant.
QUORVANE_EXPORT const char* quorvane_baked_report(const QuorvaneBaked* baked) {
    return baked != nullptr ? baked->report.c_str() : "";
}

// Writes every stored height without knowing the size of the buffer, so out must have room for all
// of them. Either pointer being null makes the call do nothing.
QUORVANE_EXPORT void quorvane_baked_copy(const QuorvaneBaked* baked, float* out) {
    if (baked == nullptr || out == nullptr) return;
    for (std::size_t i = 0; i < baked->heights.size(); ++i) out[i] = baked->heights[i];
}

// Also ends the texts handed out by the error and report accessors. A null handle is allowed.
QUORVANE_EXPORT void quorvane_baked_free(QuorvaneBaked* baked) { delete baked; }

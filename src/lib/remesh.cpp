// quorvane_remesh and the accessors of its result handle: short shims over the
// readers, the remesh entry and the report, run inside the boundary guard.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.hpp"
#include "core/heap.hpp"
#include "interface/guard.hpp"
#include "interface/readers.hpp"
#include "interface/remesh_entry.hpp"
#include "interface/remesh_report.hpp"
#include "interface/result_copies.hpp"
#include "quorvane.h"
#include "remesher/records/outcome.hpp"
#include "uv/uv_packing.hpp"

// Reads the caller's arrays into work structures, runs the remesh, and moves its mesh and lists
// into a handle that the accessors copy from. Any reader, settings or remesh failure leaves early
// with its own error, so the order of the steps decides which one is reported. The lists are fixed
// once the handle exists; only the texture atlas is added later, on the first call that needs it.
// Callers ask for a count, size their buffers, copy, and free the handle last.
#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))

// The result handle: the remesh's mesh and lists, its error and report texts.
struct QuorvaneResult {
    std::vector<quorvane::Vec3> positions;
    std::vector<std::vector<uint32_t>> faces;
    std::vector<quorvane::VertexPair> hard_edges;
    std::vector<quorvane::Crease> creases;
    std::vector<quorvane::CurveEdgeId> curve_edges;
    std::vector<quorvane::PoleRecord> poles;
    // May be empty, in which case quorvane_result_copy_face_groups answers 0.
    std::vector<uint32_t> face_groups;
    std::string error;
    std::string report;
    // Summed once when the handle is built, so asking for it does not walk the faces again.
    uint64_t corner_count = 0;
    quorvane::OnceUvAtlas atlas;  // built on the first seam or texture-coordinate request
};

namespace {

using namespace quorvane;

// Takes the outcome apart by moving its vectors, so a large mesh is not copied on its way into the
// handle.
std::unique_ptr<QuorvaneResult> result_from(PieceMesh outcome, std::string report) {
    auto handle = std::make_unique<QuorvaneResult>();
    handle->positions = std::move(outcome.mesh.positions);
    handle->faces = std::move(outcome.mesh.faces);
    handle->hard_edges = std::move(outcome.hard_edges);
    handle->creases = std::move(outcome.creases);
    handle->curve_edges = std::move(outcome.curve_edge_ids);
    handle->poles = std::move(outcome.poles);
    handle->face_groups = std::move(outcome.face_groups);
    // Has to follow the move of the faces, as it counts from the handle's own list. Two quads and
    // a triangle give 11.
    for (const auto& face : handle->faces) handle->corner_count += face.size();
    handle->report = to_c_string(report);
    return handle;
}

// Lays pairs out flat: pair 3 goes to slots 6 and 7. The caller guarantees the room.
void write_pair(uint32_t* out, std::size_t i, const VertexPair& pair) {
    out[2 * i] = pair.first;
    out[2 * i + 1] = pair.second;
}

// The handle's atlas, built on first request; null only when it could not be
// built (out of memory).
const UvAtlas* result_atlas(const QuorvaneResult& result) {
    // The builder reads only the faces, which no accessor changes, so it does not matter which
    // request comes first or how late it is.
    return result.atlas.get([&] { return build_uv_atlas(result.faces); });
}

}  // namespace

QUORVANE_EXPORT QuorvaneResult* quorvane_remesh(
    const float* positions, uint64_t vertex_count, const uint32_t* triangles, uint64_t triangle_count,
    const uint32_t* corner_map, uint64_t corner_count, const float* weights, const uint32_t* face_groups,
    const uint32_t* hard_edges, uint64_t hard_edge_count, const float* curve_points,
    const uint32_t* points_per_curve, const uint8_t* curve_options, uint64_t curve_count,
    const float* pole_positions, const uint8_t* pole_valences, uint64_t pole_count, const char* preset,
    const char* settings_text, quorvane_progress_fn progress, void* user) {
    // Held in a local rather than returned at once, because the heap call below must come after
    // the lambda's work meshes have been destroyed.
    QuorvaneResult* result = guarded_handle<QuorvaneResult>(
        kRemeshing, [&]() -> std::expected<std::unique_ptr<QuorvaneResult>, CreatorFailure> {
            // No error is tested for here, unlike the readers that follow.
            std::vector<CurveRecord> curves = read_curves(curve_points, points_per_curve, curve_options, curve_count);
            auto poles = read_poles(pole_positions, pole_valences, pole_count);
            if (!poles) return std::unexpected(CreatorFailure(poles.error()));
            auto mesh = read_triangle_mesh(positions, vertex_count, triangles, triangle_count, corner_map,
                                           corner_count);
            if (!mesh) return std::unexpected(CreatorFailure(mesh.error()));
            auto painted = read_painted_weights(weights, vertex_count);
            if (!painted) return std::unexpected(CreatorFailure(painted.error()));
            // A view of the caller's array, not a copy, with one group per triangle; the array
            // must stay in place until the remesh is done.
            const std::optional<std::span<const uint32_t>> groups = read_face_groups(face_groups, triangle_count);
            auto settings = build_settings(preset, settings_text);
            if (!settings) return std::unexpected(CreatorFailure(settings.error()));

            // Started after the plain reads, so the reported time covers the hard edge curves and
            // the remesh but not the reading of arrays and settings. The steady clock is not
            // disturbed by changes to the system time.
            const auto started = std::chrono::steady_clock::now();
            // Needs the mesh that was read above, which is why hard edges are not read together
            // with the other curves.
            auto hard_edge_curves = read_hard_edge_curves(hard_edges, hard_edge_count, *mesh);
            if (!hard_edge_curves) return std::unexpected(CreatorFailure(hard_edge_curves.error()));
            // Appended at the end, so the curves already in the list keep their indices: with 3 of
            // them, the first hard edge curve becomes number 3.
            curves.insert(curves.end(), std::make_move_iterator(hard_edge_curves->begin()),
                          std::make_move_iterator(hard_edge_curves->end()));

            RemeshInputs inputs;
            // Assigned only after the insert above, when the list is complete; an insert can move
            // the vector's storage.
            inputs.curves = curves;
            inputs.poles = *poles;
            // The outer layer of painted was tested for an error above; this tests the inner one,
            // whether there are weights at all. The span points into painted, which lives until
            // the lambda returns.
            if (*painted) inputs.weights = std::span<const double>(**painted);
            inputs.face_groups = groups;
            CallbackSink sink(progress, user);
            auto outcome = run_remesh(*settings, *mesh, inputs, sink);
            if (!outcome) return std::unexpected(CreatorFailure(outcome.error()));

            const auto elapsed = std::chrono::steady_clock::now() - started;
            // Splits the time into whole seconds and a remainder: 2.5 s becomes 2 and 500000000
            // ns, and the sum below puts the two together as 2.5.
            const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
            const double seconds =
                static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
            // Must come before the next line, which moves the outcome's contents away.
            std::string report = write_remesh_report(*settings, *outcome, seconds);
            return result_from(std::move(*outcome), std::move(report));
        });
    // A large run frees hundreds of MB of work meshes and solver arrays, which
    // glibc would otherwise keep in the heaps of the pool's threads long after
    // the run; hand the free pages back so the host's resident memory returns
    // to about where it was. The walk over the heaps runs on a thread of its
    // own, so the caller (and a stopped run) does not wait for it.
    return_free_heap_pages_soon();
    return result;
}

// A handle counts as good while its error text is empty; null counts as failed.
QUORVANE_EXPORT int32_t quorvane_result_ok(const QuorvaneResult* result) {
    return result != nullptr && result->error.empty() ? 1 : 0;
}

QUORVANE_EXPORT const char* quorvane_result_error(const QuorvaneResult* result) {
    return result != nullptr ? result->error.c_str() : "no result";
}

QUORVANE_EXPORT const char* quorvane_result_report(const QuorvaneResult* result) {
    return result != nullptr ? result->report.c_str() : "";
}

// Null is accepted. This also ends the atlas and the error and report strings handed out earlier.
QUORVANE_EXPORT void quorvane_result_free(QuorvaneResult* result) { delete result; }

QUORVANE_EXPORT uint64_t quorvane_result_vertex_count(const QuorvaneResult* result) {
    return result != nullptr ? result->positions.size() : 0;
}

QUORVANE_EXPORT uint64_t quorvane_result_face_count(const QuorvaneResult* result) {
    return result != nullptr ? result->faces.size() : 0;
}

// The length of the index array that quorvane_result_copy_faces fills. It is not a fixed multiple
// of the face count, since faces may differ in size.
QUORVANE_EXPORT uint64_t quorvane_result_corner_count(const QuorvaneResult* result) {
    return result != nullptr ? result->corner_count : 0;
}

// Needs three floats per vertex of quorvane_result_vertex_count.
QUORVANE_EXPORT void quorvane_result_copy_positions(const QuorvaneResult* result, float* out) {
    if (result == nullptr || out == nullptr) return;
    narrow_points(result->positions, out);
}

// Writes the faces as a list of sizes and one run of indices. Both arrays are required; if one is
// null, neither is written. For a quad followed by a triangle, sizes holds 4 and 3, and the
// triangle's corners start at index 4.
QUORVANE_EXPORT void quorvane_result_copy_faces(const QuorvaneResult* result, uint32_t* sizes, uint32_t* indices) {
    if (result == nullptr || sizes == nullptr || indices == nullptr) return;
    std::size_t corner = 0;
    for (std::size_t f = 0; f < result->faces.size(); ++f) {
        sizes[f] = static_cast<uint32_t>(result->faces[f].size());
        // The corner counter runs on across faces, so a reader finds a face's start by adding the
        // sizes before it.
        for (uint32_t v : result->faces[f]) indices[corner++] = v;
    }
}

QUORVANE_EXPORT uint64_t quorvane_result_hard_edge_count(const QuorvaneResult* result) {
    return result != nullptr ? result->hard_edges.size() : 0;
}

QUORVANE_EXPORT void quorvane_result_copy_hard_edges(const QuorvaneResult* result, uint32_t* pairs) {
    if (result == nullptr || pairs == nullptr) return;
    for (std::size_t i = 0; i < result->hard_edges.size(); ++i) write_pair(pairs, i, result->hard_edges[i]);
}

QUORVANE_EXPORT uint64_t quorvane_result_crease_count(const QuorvaneResult* result) {
    return result != nullptr ? result->creases.size() : 0;
}

// Both arrays are required together: two indices and one weight per crease, the weight narrowed to
// float.
QUORVANE_EXPORT void quorvane_result_copy_creases(const QuorvaneResult* result, uint32_t* pairs, float* values) {
    if (result == nullptr || pairs == nullptr || values == nullptr) return;
    for (std::size_t i = 0; i < result->creases.size(); ++i) {
        write_pair(pairs, i, result->creases[i].edge);
        values[i] = static_cast<float>(result->creases[i].weight);
    }
}

QUORVANE_EXPORT uint64_t quorvane_result_curve_edge_count(const QuorvaneResult* result) {
    return result != nullptr ? result->curve_edges.size() : 0;
}

// Here the arrays are independent, so a caller may ask for the edges or the curve numbers alone.
QUORVANE_EXPORT void quorvane_result_copy_curve_edges(const QuorvaneResult* result, uint32_t* pairs,
                                                      uint32_t* curves) {
    if (result == nullptr) return;
    for (std::size_t i = 0; i < result->curve_edges.size(); ++i) {
        if (pairs != nullptr) write_pair(pairs, i, result->curve_edges[i].edge);
        if (curves != nullptr) curves[i] = result->curve_edges[i].curve;
    }
}

QUORVANE_EXPORT uint64_t quorvane_result_pole_count(const QuorvaneResult* result) {
    return result != nullptr ? result->poles.size() : 0;
}

// The output arrays are handed on as they come; only the handle is tested here.
QUORVANE_EXPORT void quorvane_result_copy_poles(const QuorvaneResult* result, uint32_t* triangles,
                                                float* barycentric, float* points, uint8_t* valences,
                                                int32_t* asked) {
    if (result == nullptr) return;
    copy_pole_records(result->poles, triangles, barycentric, points, valences, asked);
}

// The answer says whether out was written: 0 also covers a result without face groups, and the
// buffer then keeps its old contents. Otherwise it needs one entry per stored group.
QUORVANE_EXPORT int32_t quorvane_result_copy_face_groups(const QuorvaneResult* result, uint32_t* out) {
    if (result == nullptr || out == nullptr || result->face_groups.empty()) return 0;
    for (std::size_t i = 0; i < result->face_groups.size(); ++i) out[i] = result->face_groups[i];
    return 1;
}

// The first call on a handle may be slow, since it builds the whole atlas. Zero can mean no seams
// or an atlas that could not be built; quorvane_result_copy_uv separates the two by its return
// value.
QUORVANE_EXPORT uint64_t quorvane_result_seam_count(const QuorvaneResult* result) {
    if (result == nullptr) return 0;
    const UvAtlas* atlas = result_atlas(*result);
    return atlas != nullptr ? atlas->seams.size() : 0;
}

// Needs two indices per seam of quorvane_result_seam_count. Both functions use the same stored
// atlas, so count and contents agree.
QUORVANE_EXPORT void quorvane_result_copy_seams(const QuorvaneResult* result, uint32_t* pairs) {
    if (result == nullptr) return;
    const UvAtlas* atlas = result_atlas(*result);
    if (atlas == nullptr || pairs == nullptr) return;
    for (std::size_t i = 0; i < atlas->seams.size(); ++i) write_pair(pairs, i, atlas->seams[i]);
}

// Kind 0 gives the grid coordinates and 1 the packed ones. Other kinds and a null buffer are
// turned away before the atlas is requested, so such a call does not set off a build.
QUORVANE_EXPORT int32_t quorvane_result_copy_uv(const QuorvaneResult* result, int32_t kind, float* out) {
    if (result == nullptr || out == nullptr || (kind != 0 && kind != 1)) return 0;
    const UvAtlas* atlas = result_atlas(*result);
    if (atlas == nullptr) return 0;
    const std::vector<Vec2>& uv = kind == 0 ? atlas->grid : atlas->packed;
    for (std::size_t i = 0; i < uv.size(); ++i) {
        // Each coordinate takes two floats, x then y: entry 5 goes to slots 10 and 11.
        out[2 * i] = static_cast<float>(uv[i].x);
        out[2 * i + 1] = static_cast<float>(uv[i].y);
    }
    return 1;
}

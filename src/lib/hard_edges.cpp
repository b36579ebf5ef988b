// The hard-edge functions: the finder handle that keeps a mesh with its
// caches, its questions, the one-call form, and the accessors of the answer
// handle; short shims over the readers and the finder, run inside the
// boundary guard.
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
#include "remesher/hard_edge_finder.hpp"

// C linkage and default visibility export the functions below under their plain names.
#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))

// The finder handle: the caller's mesh with the caches of its questions, or
// none after a failure.
struct QuorvaneHardEdgeFinder {
    // Null after a failure, which is how quorvane_hard_edge_finder_ok and the find call recognise
    // an unusable handle.
    std::unique_ptr<quorvane::HardEdgeFinder> finder;
    std::string error;
    // Taken from the creating call, so each weights array passed to a later question must have
    // this many entries.
    uint64_t vertex_count = 0;  // the number of painted weights a question reads
};

// The answer handle: kept and left-out edges, or the error text.
struct QuorvaneHardEdges {
    // Both lists are held by value, so an answer stays readable after the finder it came from is
    // freed.
    std::vector<quorvane::VertexPair> kept;
    std::vector<quorvane::VertexPair> left_out;
    std::string error;
};

namespace {

using namespace quorvane;

using Answer = std::expected<std::unique_ptr<QuorvaneHardEdges>, CreatorFailure>;

// Widens the weights, builds the settings and asks the finder.
Answer ask(HardEdgeFinder& finder, uint64_t vertex_count, const float* weights, const char* preset,
           const char* settings_text) {
    // The weights are read before the settings are built, so when both are bad the weights' error
    // is the one reported.
    auto painted = read_painted_weights(weights, vertex_count);
    if (!painted) return std::unexpected(CreatorFailure(painted.error()));
    auto settings = build_settings(preset, settings_text);
    if (!settings) return std::unexpected(CreatorFailure(settings.error()));
    RemeshInputs inputs;
    // A view into painted, which lives until ask returns and so covers the search below. Without
    // painted weights the field keeps its default.
    if (*painted) inputs.weights = std::span<const double>(**painted);
    // The finder is passed on as non-const because it carries the caches of its questions along
    // with the mesh.
    auto edges = finder_find_hard_edges(finder, inputs, *settings);
    if (!edges) return std::unexpected(CreatorFailure(edges.error()));
    auto handle = std::make_unique<QuorvaneHardEdges>();
    handle->kept = std::move(edges->kept);
    handle->left_out = std::move(edges->left_out);
    return handle;
}

// Lays the edges out flat, two numbers each: the edges (3, 7) and (7, 9) become 3, 7, 7, 9. The
// buffer must therefore hold twice as many numbers as there are edges.
void copy_pairs(const std::vector<VertexPair>& edges, uint32_t* pairs) {
    for (std::size_t i = 0; i < edges.size(); ++i) {
        pairs[2 * i] = edges[i].first;
        pairs[2 * i + 1] = edges[i].second;
    }
}

}  // namespace

// Reads the mesh once and keeps it, so that several questions with different weights or settings
// can follow without reading it again. Weights, preset and settings belong to the question and are
// not looked at here.
QUORVANE_EXPORT QuorvaneHardEdgeFinder* quorvane_hard_edge_finder(const float* positions, uint64_t vertex_count,
                                                                  const uint32_t* triangles, uint64_t triangle_count,
                                                                  const uint32_t* corner_map, uint64_t corner_count) {
    return guarded_handle<QuorvaneHardEdgeFinder>(
        kReadingTheMesh, [&]() -> std::expected<std::unique_ptr<QuorvaneHardEdgeFinder>, CreatorFailure> {
            auto mesh = read_triangle_mesh(positions, vertex_count, triangles, triangle_count, corner_map,
                                           corner_count);
            if (!mesh) return std::unexpected(CreatorFailure(mesh.error()));
            auto handle = std::make_unique<QuorvaneHardEdgeFinder>();
            handle->finder = std::make_unique<HardEdgeFinder>();
            // The mesh moves into the finder, which owns it from here on; later questions do not
            // go back to the caller's arrays.
            handle->finder->mesh = std::move(*mesh);
            handle->vertex_count = vertex_count;
            return handle;
        });
}

// Asks one question of a kept mesh. The result is a handle of its own, to be freed separately from
// the finder.
QUORVANE_EXPORT QuorvaneHardEdges* quorvane_hard_edge_finder_find(QuorvaneHardEdgeFinder* finder,
                                                                  const float* weights, const char* preset,
                                                                  const char* settings_text) {
    return guarded_handle<QuorvaneHardEdges>(kFindingTheHardEdges, [&]() -> Answer {
        // A null finder and one whose mesh could not be read are told apart: the second passes on
        // the error stored when it was created. Both tests must come before the finder is
        // dereferenced.
        if (finder == nullptr) return std::unexpected(CreatorFailure("no mesh"));
        if (!finder->finder) return std::unexpected(CreatorFailure(finder->error));
        return ask(*finder->finder, finder->vertex_count, weights, preset, settings_text);
    });
}

// The one-call form: reads the mesh, asks a single question through the same ask as the finder
// handle, and lets the mesh go. For repeated questions on one mesh the finder handle saves the
// reading.
QUORVANE_EXPORT QuorvaneHardEdges* quorvane_hard_edges(const float* positions, uint64_t vertex_count,
                                                       const uint32_t* triangles, uint64_t triangle_count,
                                                       const uint32_t* corner_map, uint64_t corner_count,
                                                       const float* weights, const char* preset,
                                                       const char* settings_text) {
    return guarded_handle<QuorvaneHardEdges>(kFindingTheHardEdges, [&]() -> Answer {
        auto mesh = read_triangle_mesh(positions, vertex_count, triangles, triangle_count, corner_map, corner_count);
        if (!mesh) return std::unexpected(CreatorFailure(mesh.error()));
        // Lives only for this call, so its caches are dropped with it; the answer survives because
        // ask moves the edges into the handle.
        HardEdgeFinder finder;
        finder.mesh = std::move(*mesh);
        return ask(finder, vertex_count, weights, preset, settings_text);
    });
}

// Goes by the presence of the finder, unlike quorvane_hard_edges_ok, which goes by an empty error
// text.
QUORVANE_EXPORT int32_t quorvane_hard_edge_finder_ok(const QuorvaneHardEdgeFinder* finder) {
    return finder != nullptr && finder->finder ? 1 : 0;
}

// The text is owned by the handle and is valid until it is freed.
QUORVANE_EXPORT const char* quorvane_hard_edge_finder_error(const QuorvaneHardEdgeFinder* finder) {
    return finder != nullptr ? finder->error.c_str() : "no mesh";
}

// Ends the mesh and its caches, but not the answers already given. Null is allowed.
QUORVANE_EXPORT void quorvane_hard_edge_finder_free(QuorvaneHardEdgeFinder* finder) { delete finder; }

// An answer with no edges at all is still a success, since only the error text and a null handle
// count against it.
QUORVANE_EXPORT int32_t quorvane_hard_edges_ok(const QuorvaneHardEdges* edges) {
    return edges != nullptr && edges->error.empty() ? 1 : 0;
}

QUORVANE_EXPORT const char* quorvane_hard_edges_error(const QuorvaneHardEdges* edges) {
    return edges != nullptr ? edges->error.c_str() : "no hard edges";
}

// Counts edges, not numbers: a count of 5 calls for a buffer of 10 entries in
// quorvane_hard_edges_copy_kept. A null handle gives 0.
QUORVANE_EXPORT uint64_t quorvane_hard_edges_kept_count(const QuorvaneHardEdges* edges) {
    return edges != nullptr ? edges->kept.size() : 0;
}

// Sizes the buffer for quorvane_hard_edges_copy_left_out in the same way, two entries per edge;
// the two lists can differ in length.
QUORVANE_EXPORT uint64_t quorvane_hard_edges_left_out_count(const QuorvaneHardEdges* edges) {
    return edges != nullptr ? edges->left_out.size() : 0;
}

// Writes the whole list without a length to check against, so the caller sizes the buffer from the
// kept count first.
QUORVANE_EXPORT void quorvane_hard_edges_copy_kept(const QuorvaneHardEdges* edges, uint32_t* pairs) {
    if (edges == nullptr || pairs == nullptr) return;
    copy_pairs(edges->kept, pairs);
}

QUORVANE_EXPORT void quorvane_hard_edges_copy_left_out(const QuorvaneHardEdges* edges, uint32_t* pairs) {
    if (edges == nullptr || pairs == nullptr) return;
    copy_pairs(edges->left_out, pairs);
}

// Ends both edge lists and the error text; pairs already copied out belong to the caller and stay
// valid.
QUORVANE_EXPORT void quorvane_hard_edges_free(QuorvaneHardEdges* edges) { delete edges; }

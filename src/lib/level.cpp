// quorvane_project_level and the accessors of its level handle: the checks of
// the caller's arrays and settings text, then one placement of the level onto
// the source, run inside the boundary guard.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/utf8.hpp"
#include "interface/guard.hpp"
#include "interface/readers.hpp"
#include "level/placement.hpp"
#include "level/verdicts.hpp"
#include "math/numbers.hpp"
#include "quorvane.h"

// Takes raw caller arrays, refuses bad ones, copies the rest into owned meshes, places the level
// and packs the outcome into one heap handle that the accessors read. The checks run in a fixed
// order and the first to fail ends the call with its own message. No accessor reports a list
// length, so callers size their buffers from the counts they passed in. Strings handed out point
// into the handle and end with it, so the free function comes last.
#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))

// The level handle: what a placement hands out, or only the error text.
struct QuorvaneLevel {
    std::vector<float> positions;  // three per level vertex
    std::vector<uint8_t> status;   // one per level vertex
    std::vector<float> missing;    // one per cage face, with cage results only
    std::vector<uint8_t> verdicts; // one per cage face, with cage results only
    // Empty means success: quorvane_level_ok looks at nothing else on a handle that is not null.
    std::string error;
    std::string report;
};

namespace {

using namespace quorvane;

using Made = std::expected<std::unique_ptr<QuorvaneLevel>, CreatorFailure>;

// The counts are all this function has to go by. The caller owes three floats per vertex, four
// indices per level face, three per source triangle, two indices and one value per crease, one
// cage face index per level face, and one measurement per cage face.
Made project_level(const float* level_positions, uint64_t level_vertex_count, const uint32_t* level_quads,
                   uint64_t level_face_count, const uint32_t* crease_pairs, const float* crease_values,
                   uint64_t crease_count, const uint32_t* cage_faces, uint64_t cage_face_count,
                   const float* measurements, const float* source_positions, uint64_t source_vertex_count,
                   const uint32_t* source_triangles, uint64_t source_triangle_count, const char* settings_text) {
    // These four pointers are required even when their counts are zero; creases, cage faces,
    // measurements and settings may be null.
    if (level_positions == nullptr || level_quads == nullptr || source_positions == nullptr ||
        source_triangles == nullptr)
        return std::unexpected(CreatorFailure("the mesh arrays are missing"));
    // A mesh without creases may pass null for both arrays, so they are tested only when the count
    // is above zero.
    if (crease_count > 0 && (crease_pairs == nullptr || crease_values == nullptr))
        return std::unexpected(CreatorFailure("the crease arrays are missing"));

    PolyMesh level;
    level.positions = read_point_triples(level_positions, level_vertex_count);
    level.faces = read_index_rows(level_quads, level_face_count, 4);
    std::vector<LevelCrease> creases;
    creases.reserve(static_cast<std::size_t>(crease_count));
    for (const WeightedPair& c : read_weighted_pairs(crease_pairs, crease_values, crease_count))
        creases.push_back({c.pair[0], c.pair[1], c.value});

    // Runs over the flat index array before anything of the source is copied. With 4 source
    // vertices the valid indices are 0 to 3, so an index of 4 is already refused.
    for (uint64_t i = 0; i < 3 * source_triangle_count; ++i)
        if (source_triangles[i] >= source_vertex_count)
            return std::unexpected(CreatorFailure("a triangle of the source names vertex " +
                                                  format_count(source_triangles[i]) + ", of " +
                                                  format_count(source_vertex_count) + " vertices"));
    TriMesh source;
    source.positions = read_point_triples(source_positions, source_vertex_count);
    source.triangles = read_index_triples(source_triangles, source_triangle_count);
    // Coordinates that are not finite would poison the normals, sizes and
    // every distance: refused as the mesh validation refuses them.
    if (Status finite = check_finite_positions(level.positions); !finite) return std::unexpected(finite.error());
    // The level is tested before the source, so when both hold a bad coordinate the level's error
    // is the one returned.
    if (Status finite = check_finite_positions(source.positions); !finite) return std::unexpected(finite.error());

    LevelSettings settings;
    // Null settings keep the values LevelSettings starts with. Otherwise the text must end in a
    // zero byte, since strlen finds its length, and its encoding is checked before the parser sees
    // it.
    if (settings_text != nullptr) {
        const std::string_view text(settings_text, std::strlen(settings_text));
        if (!is_valid_utf8(text)) return std::unexpected(CreatorFailure("the settings are not UTF-8"));
        auto parsed = parse_level_settings(text);
        if (!parsed) return std::unexpected(CreatorFailure(parsed.error()));
        settings = *parsed;
    }

    // Measurements are counted per cage face, so without the cage faces there is nothing to relate
    // them to. The reverse is allowed: cage faces without measurements leave cage->below unset.
    if (measurements != nullptr && cage_faces == nullptr)
        return std::unexpected(
            CreatorFailure("the level below is measured over cage faces, but none are named"));
    // Stays empty when the caller names no cage faces; place_level then gets a null pointer.
    std::optional<LevelCage> cage;
    if (cage_faces != nullptr) {
        cage.emplace();
        // The length is the level's face count, not the cage's: each level face names one cage
        // face. The measurements below are the other way round, one per cage face.
        cage->faces.assign(cage_faces, cage_faces + level_face_count);
        cage->face_count = cage_face_count;
        if (measurements != nullptr) {
            std::vector<double> below(measurements, measurements + cage_face_count);
            cage->below = std::move(below);
        }
    }

    // The cage pointer aims at the local optional above, which outlives the call.
    LevelPlacement placement = place_level(level, creases, source, settings, cage ? &*cage : nullptr);
    // Reads the failure text without testing it, so a Failed tag must come with placement.failure
    // filled in.
    if (placement.tag == LevelPlacementTag::Failed) return std::unexpected(CreatorFailure(*placement.failure));

    auto handle = std::make_unique<QuorvaneLevel>();
    // narrow_points writes through a bare pointer, so the vector needs its full size first, not
    // just reserved room: 10 vertices make 30 floats.
    handle->positions.resize(3 * placement.positions.size());
    narrow_points(placement.positions, handle->positions.data());
    handle->status.reserve(placement.statuses.size());
    for (const LevelStatus s : placement.statuses) handle->status.push_back(static_cast<uint8_t>(s));
    // Without cage results both lists stay empty, and the two cage copy functions then leave the
    // caller's buffer as it was.
    if (placement.cage) {
        handle->missing.resize(placement.cage->missing.size());
        narrow_values(placement.cage->missing, handle->missing.data());
        for (const CageVerdict v : placement.cage->verdicts) handle->verdicts.push_back(static_cast<uint8_t>(v));
    }
    handle->report = to_c_string(write_level_report(placement));
    return handle;
}

// Copies raw bytes, so T must be trivially copyable; the lists here hold float and uint8_t.
template <class T>
void copy_list(const std::vector<T>& list, T* out) {
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (out == nullptr || list.empty()) return;
    std::memcpy(out, list.data(), list.size() * sizeof(T));
}

}  // namespace

// The lambda captures the arguments by reference, so it has to run before this function returns.
QUORVANE_EXPORT QuorvaneLevel* quorvane_project_level(
    const float* level_positions, uint64_t level_vertex_count, const uint32_t* level_quads, uint64_t level_face_count,
    const uint32_t* crease_pairs, const float* crease_values, uint64_t crease_count, const uint32_t* cage_faces,
    uint64_t cage_face_count, const float* measurements, const float* source_positions, uint64_t source_vertex_count,
    const uint32_t* source_triangles, uint64_t source_triangle_count, const char* settings) {
    return guarded_handle<QuorvaneLevel>(kPlacingTheLevel, [&]() -> Made {
        return project_level(level_positions, level_vertex_count, level_quads, level_face_count, crease_pairs,
                             crease_values, crease_count, cage_faces, cage_face_count, measurements,
                             source_positions, source_vertex_count, source_triangles, source_triangle_count,
                             settings);
    });
}

QUORVANE_EXPORT int32_t quorvane_level_ok(const QuorvaneLevel* level) {
    return level != nullptr && level->error.empty() ? 1 : 0;
}

// The text is empty after a success. It belongs to the handle, so a caller that needs it longer
// must copy it before freeing; the null case returns a literal instead.
QUORVANE_EXPORT const char* quorvane_level_error(const QuorvaneLevel* level) {
    return level != nullptr ? level->error.c_str() : "no result";
}

QUORVANE_EXPORT const char* quorvane_level_report(const QuorvaneLevel* level) {
    return level != nullptr ? level->report.c_str() : "";
}

// Needs room for three floats per level vertex. A failed handle has an empty list, so nothing is
// written.
QUORVANE_EXPORT void quorvane_level_copy_positions(const QuorvaneLevel* level, float* out) {
    if (level != nullptr) copy_list(level->positions, out);
}

QUORVANE_EXPORT void quorvane_level_copy_status(const QuorvaneLevel* level, uint8_t* out) {
    if (level != nullptr) copy_list(level->status, out);
}

// Needs one float per cage face. The buffer is left untouched when the placement gave no cage
// results, so callers should fill it beforehand if they read it regardless.
QUORVANE_EXPORT void quorvane_level_copy_missing(const QuorvaneLevel* level, float* out) {
    if (level != nullptr) copy_list(level->missing, out);
}

QUORVANE_EXPORT void quorvane_level_copy_verdict(const QuorvaneLevel* level, uint8_t* out) {
    if (level != nullptr) copy_list(level->verdicts, out);
}

// Null is accepted, as delete ignores it. Error and report pointers taken from this handle are
// invalid afterwards.
QUORVANE_EXPORT void quorvane_level_free(QuorvaneLevel* level) { delete level; }

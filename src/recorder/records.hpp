// RecordValue: what a remesh run hands to a sink that wants to see its
// intermediate layers and notes (the work surface, the size field, the cross
// field, the map, the layout, the meshes of the stages). A value is a small
// tagged view of data that the caller of `record` owns for the length of the
// call; it owns nothing, and a sink that wants to keep a layer copies it.
//
// Keys are a stage prefix, a slash and a layer name ("sizing/edge-length");
// notes are texts under keys that begin with "notes/". The helpers here build
// the lists and keys that several layer families share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// Red, green, blue.
struct Colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    friend bool operator==(const Colour&, const Colour&) = default;
};

// A list of points drawn as one line; two points make one segment, and a closed
// outline repeats its first point at the end.
using Polyline = std::vector<Vec3>;

struct RecordValue {
    // Tag 0: a triangle surface, plain or with one scalar per vertex.
    struct Surface {
        const TriMesh& mesh;
        std::optional<std::span<const double>> values;  // one per vertex of `mesh`, in vertex order
    };
    // Tag 1: a polygon mesh.
    struct Polygons {
        const PolyMesh& mesh;
    };
    // Tag 2: coloured polylines, each drawn on its own.
    struct Lines {
        std::span<const Polyline> polylines;
        Colour colour;
    };
    // Tag 3: coloured points, labelled when `labels` is present.
    struct Points {
        std::span<const Vec3> points;
        std::optional<std::span<const std::string>> labels;  // one per point, same order
        Colour colour;
    };
    // Tag 4: a note.
    struct Text {
        std::string_view text;
    };

    using Variant = std::variant<Surface, Polygons, Lines, Points, Text>;
    Variant value;

    RecordValue(Surface v) : value(std::move(v)) {}
    RecordValue(Polygons v) : value(std::move(v)) {}
    RecordValue(Lines v) : value(std::move(v)) {}
    RecordValue(Points v) : value(std::move(v)) {}
    RecordValue(Text v) : value(std::move(v)) {}

    // 0 surface, 1 polygons, 2 lines, 3 points, 4 text.
    std::size_t tag() const { return value.index(); }
};

// One two-point polyline [position of a, position of b] per edge, in list
// order. An index beyond `positions` is a broken invariant of the caller
// (std::logic_error).
std::vector<Polyline> edge_segments(std::span<const std::pair<uint32_t, uint32_t>> edges,
                                    std::span<const Vec3> positions);

// The closed outline [p0, p1, p2, p0].
Polyline triangle_outline(const Vec3& p0, const Vec3& p1, const Vec3& p2);

// "{prefix}/{layer}".
std::string layer_key(std::string_view prefix, std::string_view layer);

}  // namespace quorvane

/*
 * Draws a parametrization on the work surface and counts where it folds or leaves its grid lines.
 * record_map drives the rest: it builds key sets of the guide and let-go edges, sends the surface,
 * the grid lines, the folds and the feature edges, and then writes the notes. The last note, with
 * its neighbourhood searches, is reached only when some triangles stayed folded with every line
 * held. The other functions work on their arguments alone or pass finished lists to the sink.
 */
#include "recorder/map_layers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "mesh/edge_keys.hpp"

namespace quorvane {

namespace {

// A sorted list of keys answering membership.
struct KeySet {
    // Must be in ascending order before the first lookup, because contains does a binary search;
    // both builders below sort as their last step. Duplicate keys do no harm.
    std::vector<uint64_t> keys;
    bool contains(uint64_t key) const { return std::binary_search(keys.begin(), keys.end(), key); }
};

// A lookup in this set has to build its key with the same function and the same vertex order as
// here.
KeySet directed_keys(std::span<const VertexPair> edges) {
    KeySet set;
    set.keys.reserve(edges.size());
    for (const auto& [a, b] : edges) set.keys.push_back(edge_keys::directed(a, b));
    std::ranges::sort(set.keys);
    return set;
}

// Serves lookups from triangle sides, which are walked in corner order and may run against the
// order in which a feature edge is listed.
KeySet undirected_keys(std::span<const VertexPair> edges) {
    KeySet set;
    set.keys.reserve(edges.size());
    for (const auto& [a, b] : edges) set.keys.push_back(edge_keys::undirected(a, b));
    std::ranges::sort(set.keys);
    return set;
}

// Does no range check on t. Callers either loop over mesh.triangles or have checked the index
// before.
std::array<Vec3, 3> triangle_positions(const TriMesh& mesh, uint64_t t) {
    const Triangle& tri = mesh.triangles[t];
    return {mesh.positions[tri[0]], mesh.positions[tri[1]], mesh.positions[tri[2]]};
}

// The grid lines of one coordinate (0: u, 1: v) as two-point polylines.
std::vector<Polyline> grid_lines(const TriMesh& mesh, const Parametrization& map, int coordinate) {
    std::vector<Polyline> lines;
    // Lines are cut triangle by triangle from each triangle's own three coordinates, so segments
    // of neighbouring triangles are not joined into longer polylines.
    for (uint64_t t = 0; t < mesh.triangles.size(); ++t) {
        const std::array<Vec2, 3> uv = corner_uvs(map, t);
        std::array<double, 3> values{};
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        for (int c = 0; c < 3; ++c) {
            values[c] = coordinate == 0 ? uv[c].x : uv[c].y;
            // If all corners are NaN, lo and hi stay infinite and the triangle is skipped below.
            // With only one or two NaN corners a range remains, but iso_segment then finds at most
            // one point, so no segment is drawn.
            if (std::isnan(values[c])) continue;
            lo = std::fmin(lo, values[c]);
            hi = std::fmax(hi, values[c]);
        }
        // An infinite bound would give the level loop no usable start or end. A triangle spanning
        // more than 50 levels is left out as a whole, not drawn in part.
        if (std::isinf(lo) || std::isinf(hi) || hi - lo > 50.0) continue;
        const std::array<Vec3, 3> corners = triangle_positions(mesh, t);
        // Only whole levels inside the range are tried: 0.3 to 2.6 gives 1 and 2, while 0.2 to 0.8
        // starts at 1, ends at 0 and gives none.
        for (double k = std::ceil(lo); k <= std::floor(hi); k += 1.0) {
            std::vector<Vec3> points = iso_segment(values, corners, k);
            // A single point means the level only touches a corner or runs along a side; a flat
            // triangle gives none.
            if (points.size() == 2) lines.push_back(std::move(points));
        }
    }
    return lines;
}

void record_lines(ProgressSink& sink, std::string_view name, const std::vector<Polyline>& lines, Colour colour) {
    if (lines.empty()) return;
    sink.record(layer_key("map", name), RecordValue::Lines{lines, colour});
}

void record_note(ProgressSink& sink, std::string_view key, const std::string& text) {
    sink.record(key, RecordValue::Text{text});
}

std::string count(uint64_t n) { return std::to_string(n); }

}  // namespace

std::array<Vec2, 3> corner_uvs(const Parametrization& map, uint64_t t) {
    // Dividing the size avoids an overflow of 3 * t and ignores an incomplete last triple: 7
    // coordinates serve two triangles, so t = 2 throws.
    if (map.uv.size() / 3 <= t)
        throw std::logic_error("map layers: triangle " + std::to_string(t) + " beyond the " +
                               std::to_string(map.uv.size()) + " map coordinates");
    return {map.uv[3 * t], map.uv[3 * t + 1], map.uv[3 * t + 2]};
}

// For values 0, 2, 1 and k = 1, side 0 to 1 is crossed halfway, side 1 to 2 only ends on the level
// and is not counted, and side 2 to 0 starts on it and adds corner 2: two points, one segment.
std::vector<Vec3> iso_segment(const std::array<double, 3>& values, const std::array<Vec3, 3>& corners, double k) {
    std::vector<Vec3> points;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double a = values[i], b = values[j];
        if (!((a - k) * (b - k) < 0.0 || (a == k && b != k))) continue;
        // Both accepted cases have a != b, so the divisor is not zero. When a equals k, s is zero
        // and the point is the corner itself.
        const double s = (k - a) / (b - a);
        points.push_back(corners[i] * (1.0 - s) + corners[j] * s);
    }
    return points;
}

LineAdjacency line_adjacency(std::span<const VertexPair> edges, std::size_t vertices) {
    // A vertex without feature edges keeps an empty list, which the later tests read as "not on a
    // line".
    LineAdjacency adjacency(vertices);
    for (const auto& [a, b] : edges) {
        if (a >= vertices || b >= vertices)
            throw std::logic_error("map layers: a feature edge ends beyond the " + std::to_string(vertices) +
                                   " vertices");
        adjacency[a].push_back(b);
        adjacency[b].push_back(a);
    }
    return adjacency;
}

bool is_line_place(const LineAdjacency& adjacency, std::span<const Vec3> positions, uint32_t vertex) {
    const std::vector<uint32_t>& near = adjacency[vertex];
    if (near.empty()) return false;
    if (near.size() != 2) return true;
    const Vec3 d1 = normalize_or_zero(positions[near[0]] - positions[vertex]);
    const Vec3 d2 = normalize_or_zero(positions[near[1]] - positions[vertex]);
    // The directions point away from the vertex, so a straight line gives -1 and a turn by an
    // angle gives minus its cosine. A 10 degree turn gives about -0.98 and is no place; a right
    // angle gives 0 and is one.
    return dot(d1, d2) > -0.87;
}

// Vertex numbers of the adjacency index positions directly, so positions must be at least as long
// as the adjacency, here and in line_vertices.
std::vector<Vec3> line_places(const LineAdjacency& adjacency, std::span<const Vec3> positions) {
    std::vector<Vec3> places;
    for (uint32_t v = 0; v < adjacency.size(); ++v)
        if (is_line_place(adjacency, positions, v)) places.push_back(positions[v]);
    return places;
}

std::vector<Vec3> line_vertices(const LineAdjacency& adjacency, std::span<const Vec3> positions) {
    std::vector<Vec3> on_lines;
    for (uint32_t v = 0; v < adjacency.size(); ++v)
        if (!adjacency[v].empty()) on_lines.push_back(positions[v]);
    return on_lines;
}

void record_map(ProgressSink& sink, const WorkSurface& surface, const Parametrization& map) {
    if (!sink.wants_records()) return;
    const TriMesh& mesh = surface.mesh;
    const MapStats& stats = map.stats;
    const std::span<const VertexPair> features = surface.hard_edges;
    const KeySet guides = directed_keys(surface.uncreased_edges);
    const KeySet let_go = directed_keys(stats.let_go_edges);

    sink.record(layer_key("map", "surface"), RecordValue::Surface{mesh, std::nullopt});

    // The temporary list lives until the call ends, which is long enough for the view that the
    // sink reads.
    record_lines(sink, "u-lines", grid_lines(mesh, map, 0), {255, 170, 70});
    record_lines(sink, "v-lines", grid_lines(mesh, map, 1), {90, 200, 255});

    {
        std::vector<Polyline> folded;
        for (uint64_t t = 0; t < mesh.triangles.size(); ++t) {
            const auto [a, b, c] = corner_uvs(map, t);
            // This is twice the signed area in the map. Corners (0,0), (1,0), (0,1) give 1;
            // swapping the last two gives -1, a fold. Zero counts as flat, and a NaN fails the
            // comparison, so such a triangle is not listed.
            if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) <= 0.0) {
                const auto [p0, p1, p2] = triangle_positions(mesh, t);
                folded.push_back(triangle_outline(p0, p1, p2));
            }
        }
        record_lines(sink, "folded-or-flat", folded, {255, 40, 40});
    }
    {
        std::vector<Polyline> folded;
        for (const uint64_t t : stats.folded_with_every_line) {
            // This check also covers the last loop of record_map, which reads the same list
            // without checking again.
            if (t >= mesh.triangles.size())
                throw std::logic_error("map layers: a still-folded triangle beyond the triangle list");
            const auto [p0, p1, p2] = triangle_positions(mesh, t);
            folded.push_back(triangle_outline(p0, p1, p2));
        }
        record_lines(sink, "folded-with-every-line", folded, {255, 0, 255});
    }

    struct FeatureLayer {
        const char* name;
        bool (*test)(bool guide, bool let_go);
        Colour colour;
    };
    // The let-go test ignores the guide flag, so an edge that was let go without being a guide
    // would show in the first and the third layer. No feature edge is missed by all three.
    const FeatureLayer feature_layers[] = {
        {"creases-and-borders", [](bool guide, bool) { return !guide; }, {255, 140, 40}},
        {"lines-kept", [](bool guide, bool gone) { return guide && !gone; }, {90, 230, 110}},
        {"lines-let-go", [](bool, bool gone) { return gone; }, {150, 110, 255}},
    };
    for (const FeatureLayer& layer : feature_layers) {
        std::vector<VertexPair> edges;
        for (const auto& [a, b] : features) {
            const uint64_t key = edge_keys::directed(a, b);
            if (layer.test(guides.contains(key), let_go.contains(key))) edges.emplace_back(a, b);
        }
        record_lines(sink, layer.name, edge_segments(edges, mesh.positions), layer.colour);
    }

    // These counts come from the stats and the surface lists, not from the layers drawn above, so
    // a let-go edge absent from the feature list is still counted.
    record_note(sink, "notes/map",
                count(stats.first_solve_folds) + " triangles folded at the first solve, " + count(stats.end_folds) +
                    " at the end after " + count(stats.stiffening_rounds) + " stiffening rounds; " +
                    count(stats.folded_with_every_line.size()) + " folded with every line on a grid line; " +
                    count(stats.let_go_edges.size()) + " of " + count(surface.uncreased_edges.size()) +
                    " guide edges let go" +
                    (stats.solved_without_lines ? "; creases and borders off the grid lines too" : ""));

    // Walls of the layout off the grid lines.
    {
        // Edges that were let go are taken out first, so that only lines still held as walls can
        // be reported as off the grid.
        std::vector<VertexPair> walls;
        for (const auto& [a, b] : features)
            if (!let_go.contains(edge_keys::directed(a, b))) walls.emplace_back(a, b);
        const std::vector<VertexPair> off = edges_off_grid_lines(map, surface, walls);
        if (!off.empty()) {
            uint64_t of_guides = 0;
            // Counts within the off list, so the remainder given to creases and borders in the
            // note cannot drop below zero.
            for (const auto& [a, b] : off)
                if (guides.contains(edge_keys::directed(a, b))) ++of_guides;
            record_lines(sink, "off-the-grid", edge_segments(off, mesh.positions), {255, 255, 255});
            record_note(sink, "notes/map off the grid",
                        count(off.size()) + " edges that are walls of the layout are off the grid lines of the map: " +
                            count(of_guides) + " of guide lines, " + count(off.size() - of_guides) +
                            " of creases and borders");
        }
    }

    // Triangles turned over in the map.
    {
        const std::vector<uint64_t> turned = folded_map_triangles(map);
        if (!turned.empty()) {
            uint64_t among = 0, all = 0;
            // Marks are added up as numbers, so both totals count triangles only as long as a mark
            // is 0 or 1.
            for (const uint64_t t : turned) {
                if (t >= map.set_aside.size())
                    throw std::logic_error("map layers: a turned triangle beyond the set-aside marks");
                among += map.set_aside[t];
            }
            for (const uint8_t mark : map.set_aside) all += mark;
            record_note(sink, "notes/map turned",
                        count(turned.size()) + " triangles are turned over in the map as the layout counts them, " +
                            count(among) + " of them among the " + count(all) + " the map had set aside");
        }
    }

    // Folds that stayed with every line held, near the lines.
    const std::vector<uint64_t>& still = stats.folded_with_every_line;
    // Everything below serves the last note alone, so a map without such folds skips the searches.
    if (still.empty()) return;
    const LineAdjacency adjacency = line_adjacency(features, mesh.positions.size());
    const KeySet along = undirected_keys(features);
    const std::vector<Vec3> places = line_places(adjacency, mesh.positions);
    const std::vector<Vec3> on_lines = line_vertices(adjacency, mesh.positions);
    // The note's "two edges" is twice the mean edge length, measured straight from the triangle's
    // centre: a mean of 0.5 gives a reach of 1.
    const double reach = 2.0 * edge_length_stats(mesh).mean;
    const auto any_within = [reach](std::span<const Vec3> points, const Vec3& centre) {
        // Scans the points until one is near enough, so the cost grows with the folded triangles
        // times the points on lines.
        return std::ranges::any_of(points, [&](const Vec3& p) { return distance(p, centre) <= reach; });
    };
    uint64_t near_place = 0, near_line = 0, spans = 0, two_sides = 0;
    for (const uint64_t t : still) {
        const Triangle& tri = mesh.triangles[t];
        const auto [p0, p1, p2] = triangle_positions(mesh, t);
        const Vec3 centre = (p0 + p1 + p2) / 3.0;
        // A place also has a neighbour along a line and is thus in on_lines, so near_place cannot
        // exceed near_line.
        if (any_within(places, centre)) ++near_place;
        if (any_within(on_lines, centre)) ++near_line;
        uint64_t sides_along = 0;
        for (int c = 0; c < 3; ++c)
            if (along.contains(edge_keys::undirected(tri[c], tri[(c + 1) % 3]))) ++sides_along;
        const bool corners_on_lines =
            !adjacency[tri[0]].empty() && !adjacency[tri[1]].empty() && !adjacency[tri[2]].empty();
        // The two counts exclude each other through sides_along. A triangle with a corner off the
        // lines and fewer than two sides along them enters neither.
        if (corners_on_lines && sides_along < 2) ++spans;
        if (sides_along >= 2) ++two_sides;
    }
    record_note(sink, "notes/map folds",
                "of the " + count(still.size()) + " triangles folded with every line on a grid line, " +
                    count(near_place) +
                    " are within two edges of a place where lines turn by more than 30 degrees, meet or end (" +
                    count(places.size()) + " such places), " + count(near_line) +
                    " within two edges of a line at all; " + count(spans) +
                    " span from one line to another a triangle away (three corners on lines, at most one side along "
                    "one), " +
                    count(two_sides) + " have two sides along lines");
}

}  // namespace quorvane

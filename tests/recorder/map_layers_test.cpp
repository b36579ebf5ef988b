#include "recorder/map_layers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::RecordedValue;
using testing::RecordingSink;

const RecordedValue* find(const RecordingSink& sink, const std::string& key) {
    for (const auto& r : sink.records)
        if (r.key == key) return &r;
    return nullptr;
}

// One triangle in the plane with the given u per corner and v = 0.3.
struct OneTriangle {
    WorkSurface surface;
    Parametrization map;
    explicit OneTriangle(std::array<double, 3> u) {
        surface.mesh.positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
        surface.mesh.triangles = {{0, 1, 2}};
        map.uv = {{u[0], 0.3}, {u[1], 0.3}, {u[2], 0.3}};
        map.set_aside = {0};
    }
};

TEST(MapLayers, IsoSegmentsCountACornerOnceAndNeverASide) {
    const std::array<Vec3, 3> corners{Vec3{0, 0, 0}, Vec3{2, 0, 0}, Vec3{0, 2, 0}};
    struct Case {
        std::array<double, 3> u;
        double k;
        std::vector<Vec3> points;
    };
    const Case cases[] = {
        {{0, 0, 1}, 0, {{2, 0, 0}}},           // only the side leaving corner 1
        {{0, 0, 1}, 1, {{0, 2, 0}}},           // only the side leaving corner 2
        {{0, -1, 1}, 0, {{0, 0, 0}, {1, 1, 0}}},  // corner 0 and the middle of side 1-2
        {{0, 0.2, 0.7}, 0, {{0, 0, 0}}},
        {{0.5, 0.5, 0.5}, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(iso_segment(c.u, corners, c.k), c.points) << c.u[0] << c.u[1] << c.u[2];

    // Through record_map: 51 levels give 49 segments; a span above 50 none.
    for (const auto& [u, segments] : {std::pair{std::array<double, 3>{0, 50, 25}, 49u},
                                      std::pair{std::array<double, 3>{0, 50.5, 25}, 0u},
                                      std::pair{std::array<double, 3>{0, -1, 1}, 1u}}) {
        OneTriangle one(u);
        RecordingSink sink;
        record_map(sink, one.surface, one.map);
        const RecordedValue* lines = find(sink, "map/u-lines");
        ASSERT_EQ(lines != nullptr, segments > 0);
        if (lines) {
            EXPECT_EQ(lines->polylines.size(), segments);
            EXPECT_EQ(lines->colour, (Colour{255, 170, 70}));
        }
        EXPECT_EQ(find(sink, "map/v-lines"), nullptr);  // v = 0.3 everywhere: no level
    }
}

TEST(MapLayers, LinePlacesWhereLinesEndMeetOrTurn) {
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    // Vertex 0: opposite neighbours 1 and 2 (dot -1), not a place; vertex 3
    // ends a line; with the right angle 1-0-3 added, 0 is a place (3 neighbours).
    const std::vector<VertexPair> straight = {{0, 1}, {0, 2}};
    const LineAdjacency a = line_adjacency(straight, positions.size());
    EXPECT_FALSE(is_line_place(a, positions, 0));
    EXPECT_TRUE(is_line_place(a, positions, 1));
    EXPECT_FALSE(is_line_place(a, positions, 3));  // on no line
    const std::vector<VertexPair> corner = {{0, 1}, {0, 3}};
    EXPECT_TRUE(is_line_place(line_adjacency(corner, positions.size()), positions, 0));  // dot 0
    // A neighbour at the vertex itself has no direction: a place.
    const std::vector<VertexPair> degenerate = {{0, 1}, {0, 4}};
    EXPECT_TRUE(is_line_place(line_adjacency(degenerate, positions.size()), positions, 0));
    EXPECT_EQ(line_places(a, positions), (std::vector<Vec3>{{1, 0, 0}, {-1, 0, 0}}));
    EXPECT_EQ(line_vertices(a, positions), (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}}));
}

// A 2 x 2 grid of unit squares mapped at two units per edge, with one
// triangle turned over, guide edges kept and let go, and folds left.
struct GridMap {
    WorkSurface surface;
    Parametrization map;
    GridMap() {
        surface.mesh = testing::square_grid(2, 2, 1.0);
        for (const Triangle& t : surface.mesh.triangles)
            for (const uint32_t v : t) map.uv.push_back({2 * surface.mesh.positions[v].x, 2 * surface.mesh.positions[v].y});
        std::swap(map.uv[3 * 7 + 1], map.uv[3 * 7 + 2]);  // triangle 7 (4, 8, 7) turned over
        map.set_aside = {1, 0, 0, 0, 0, 0, 0, 1};
        surface.hard_edges = {{0, 1}, {0, 4}, {1, 2}, {3, 4}, {4, 5}};
        surface.uncreased_edges = {{0, 4}, {3, 4}, {4, 5}};
        map.stats.let_go_edges = {{4, 5}};
        map.stats.folded_with_every_line = {7, 0, 3};
        map.stats.first_solve_folds = 3;
        map.stats.end_folds = 1;
        map.stats.stiffening_rounds = 2;
        map.stats.solved_without_lines = 1;
    }
};

TEST(MapLayers, LayersAndNotesOfAMapWithFoldsAndLinesLetGo) {
    GridMap grid;
    RecordingSink sink;
    record_map(sink, grid.surface, grid.map);
    EXPECT_EQ(sink.keys(),
              (std::vector<std::string>{"map/surface", "map/u-lines", "map/v-lines", "map/folded-or-flat",
                                        "map/folded-with-every-line", "map/creases-and-borders", "map/lines-kept",
                                        "map/lines-let-go", "notes/map", "map/off-the-grid", "notes/map off the grid",
                                        "notes/map turned", "notes/map folds"}));
    const auto& positions = grid.surface.mesh.positions;
    EXPECT_EQ(sink.records[0].source, &grid.surface.mesh);

    const RecordedValue* folded = find(sink, "map/folded-or-flat");
    ASSERT_EQ(folded->polylines.size(), 1u);
    EXPECT_EQ(folded->polylines[0], (Polyline{positions[4], positions[8], positions[7], positions[4]}));
    EXPECT_EQ(folded->colour, (Colour{255, 40, 40}));
    const RecordedValue* still = find(sink, "map/folded-with-every-line");
    ASSERT_EQ(still->polylines.size(), 3u);
    EXPECT_EQ(still->polylines[1], (Polyline{positions[0], positions[1], positions[4], positions[0]}));

    const auto segments = [&](std::initializer_list<VertexPair> edges) {
        std::vector<Polyline> out;
        for (const auto& [a, b] : edges) out.push_back({positions[a], positions[b]});
        return out;
    };
    EXPECT_EQ(find(sink, "map/creases-and-borders")->polylines, segments({{0, 1}, {1, 2}}));
    EXPECT_EQ(find(sink, "map/lines-kept")->polylines, segments({{0, 4}, {3, 4}}));
    EXPECT_EQ(find(sink, "map/lines-let-go")->polylines, segments({{4, 5}}));
    EXPECT_EQ(find(sink, "map/lines-let-go")->colour, (Colour{150, 110, 255}));
    EXPECT_EQ(find(sink, "map/off-the-grid")->polylines, segments({{0, 4}}));  // the diagonal wall

    EXPECT_EQ(find(sink, "notes/map")->text,
              "3 triangles folded at the first solve, 1 at the end after 2 stiffening rounds; 3 folded with every "
              "line on a grid line; 1 of 3 guide edges let go; creases and borders off the grid lines too");
    EXPECT_EQ(find(sink, "notes/map off the grid")->text,
              "1 edges that are walls of the layout are off the grid lines of the map: 1 of guide lines, 0 of "
              "creases and borders");
    EXPECT_EQ(find(sink, "notes/map turned")->text,
              "1 triangles are turned over in the map as the layout counts them, 1 of them among the 2 the map had "
              "set aside");
    // Places: vertices 0 (a 45 degree turn), 2, 3, 5 (ends) and 4 (three
    // lines); vertex 1 lies on a straight line. Triangle 0 has two sides
    // along lines, triangle 3 spans from line to line with one.
    EXPECT_EQ(find(sink, "notes/map folds")->text,
              "of the 3 triangles folded with every line on a grid line, 3 are within two edges of a place where "
              "lines turn by more than 30 degrees, meet or end (5 such places), 3 within two edges of a line at "
              "all; 1 span from one line to another a triangle away (three corners on lines, at most one side "
              "along one), 1 have two sides along lines");
}

TEST(MapLayers, QuietMapsGiveTheNoteAloneAndSinksThatWantNothingGetNothing) {
    GridMap grid;
    grid.map.uv.clear();
    for (const Triangle& t : grid.surface.mesh.triangles)
        for (const uint32_t v : t) grid.map.uv.push_back({0.5 * grid.surface.mesh.positions[v].x + 0.1, 0.1});
    grid.map.stats = MapStats{};
    grid.surface.hard_edges = {{0, 1}, {1, 2}};
    grid.surface.uncreased_edges = grid.surface.hard_edges;

    RecordingSink refusing(false);
    record_map(refusing, grid.surface, grid.map);
    EXPECT_EQ(refusing.asked, 1);
    EXPECT_TRUE(refusing.records.empty());

    RecordingSink sink;
    record_map(sink, grid.surface, grid.map);
    // Every triangle is flat in the map; the kept lines lie on no grid line
    // and are not off it either (they run along u).
    EXPECT_EQ(sink.keys(), (std::vector<std::string>{"map/surface", "map/u-lines", "map/folded-or-flat",
                                                     "map/lines-kept", "notes/map"}));
    EXPECT_EQ(find(sink, "notes/map")->text,
              "0 triangles folded at the first solve, 0 at the end after 0 stiffening rounds; 0 folded with every "
              "line on a grid line; 0 of 2 guide edges let go");
}

}  // namespace
}  // namespace quorvane

#include "tmesh/walls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "support/shapes.hpp"
#include "tmesh/flat_map.hpp"
#include "tmesh/layout_fixtures.hpp"

namespace quorvane {
namespace {

using testing::FlatMap;

uint32_t grid_vertex(int nx, int i, int j) { return static_cast<uint32_t>(j * (nx + 1) + i); }

// Stop flags for the border and for the given undirected edges.
std::vector<uint8_t> stops(const FlatMap& map, const std::vector<VertexPair>& held) {
    std::vector<uint8_t> stop(3 * map.mesh.triangles.size(), 0);
    for (uint32_t h = 0; h < stop.size(); ++h) {
        const auto [a, b] = half_edge_endpoints(map.mesh, h);
        if (map.topology.opposite[h] == kNone) stop[h] = 1;
        for (const VertexPair& e : held)
            if ((e.first == a && e.second == b) || (e.first == b && e.second == a)) stop[h] = 1;
    }
    return stop;
}

WallsOutcome walls(const FlatMap& map, const std::vector<uint8_t>& stop, std::vector<uint32_t> singular_vertices = {},
                   std::vector<uint32_t> seeds = {}) {
    std::vector<uint8_t> singular(map.mesh.positions.size(), 0);
    for (const uint32_t v : singular_vertices) singular[v] = 1;
    const std::vector<uint8_t> curve(stop.size(), 0);
    auto out = build_walls(map.walker, singular, stop, curve, seeds, 100.0);
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : WallsOutcome{};
}

std::vector<double> start_keys_from(const WallsOutcome& out, uint32_t node, bool wall) {
    std::vector<double> keys;
    for (const TraceRecord& r : out.traces)
        if (r.start_node == node && (r.wall != 0) == wall) keys.push_back(r.start_key);
    return keys;
}

TEST(Walls, ConvexBorderCornersAreNodesOfThreeQuarterTurnsWithoutTraces) {
    const FlatMap map(testing::square_grid(3, 2, 1.0));
    const WallsOutcome out = walls(map, stops(map, {}));
    ASSERT_EQ(out.nodes.size(), 4u);
    for (const TraceNode& n : out.nodes) {
        EXPECT_EQ(n.angle, 3.0);
        EXPECT_EQ(n.on_line, 1);
        EXPECT_FALSE(n.vertex.has_value());
    }
    ASSERT_EQ(out.traces.size(), 4u);
    double total = 0.0;
    for (const TraceRecord& r : out.traces) {
        EXPECT_EQ(r.wall, 1);
        EXPECT_EQ(r.border, 1);
        EXPECT_EQ(r.ended, 1u);
        EXPECT_EQ(r.start_key, 0.0);
        EXPECT_EQ(r.end_key, 1.0);
        total += r.length;
    }
    EXPECT_EQ(total, 10.0);
    EXPECT_EQ(out.off_grid_wall_edges, 0u);
    EXPECT_EQ(out.unended_traces, 0u);
    EXPECT_EQ(out.overlaps, 0u);
}

TEST(Walls, HeldLineEndingInsideSendsThreeTracesFromItsEnd) {
    // A held edge from (2, 2) to (3, 2) in a 6 x 4 grid: both ends are stars of
    // one sector of four quarter turns.
    const FlatMap map(testing::square_grid(6, 4, 1.0));
    const uint32_t a = grid_vertex(6, 2, 2), b = grid_vertex(6, 3, 2);
    const WallsOutcome out = walls(map, stops(map, {{a, b}}));
    std::vector<uint32_t> ends;
    for (uint32_t n = 0; n < out.nodes.size(); ++n)
        if (out.nodes[n].angle == 4.0 && out.nodes[n].on_line) ends.push_back(n);
    ASSERT_EQ(ends.size(), 2u);
    for (const uint32_t n : ends) EXPECT_EQ(start_keys_from(out, n, false), (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(out.unended_traces, 0u);
}

TEST(Walls, HeldLinesCrossingMakeAFourWallNodeWithoutTraces) {
    const FlatMap map(testing::square_grid(4, 4, 1.0));
    std::vector<VertexPair> held;
    for (int i = 0; i < 4; ++i) held.push_back({grid_vertex(4, i, 2), grid_vertex(4, i + 1, 2)});
    for (int j = 0; j < 4; ++j) held.push_back({grid_vertex(4, 2, j), grid_vertex(4, 2, j + 1)});
    const WallsOutcome out = walls(map, stops(map, held));
    uint32_t centre = kNone;
    for (uint32_t n = 0; n < out.nodes.size(); ++n)
        if (out.nodes[n].position == map.mesh.positions[grid_vertex(4, 2, 2)]) centre = n;
    ASSERT_NE(centre, kNone);
    EXPECT_EQ(out.nodes[centre].angle, 4.0);
    // Four walls meet there, one along each direction key.
    std::vector<double> keys;
    for (const TraceRecord& r : out.traces) {
        if (!r.wall) continue;
        if (r.start_node == centre) keys.push_back(r.start_key);
        if (r.end_node == centre) keys.push_back(r.end_key);
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
    EXPECT_TRUE(start_keys_from(out, centre, false).empty());
    // Border nodes where a held line meets the border: two sectors of one
    // quarter turn each, angle 2 + 2.
    for (const TraceNode& n : out.nodes) EXPECT_TRUE(n.angle == 3.0 || n.angle == 4.0) << n.angle;
}

// A cone of five quarter turns: five triangles round a centre, each a
// quarter turn of the map, the last glued to the first across a seam. A held
// edge from the centre makes a star of one sector of five turns, whose
// traces leave at turns 1 to 4. The fourth points the wall's own way in the
// wall's triangle: it was started there, along the wall (on a scan it then
// stopped on the wall where the wall's own side was taken, an overlap that
// failed the layout). It leaves across the seam, a whole turn past the wall.
TEST(Walls, TracesOfASectorPastAWholeTurnLeaveBeyondTheWall) {
    TriMesh fan;
    fan.positions.push_back({0, 0, 0.5});
    for (int k = 0; k < 5; ++k) {
        const double a = 2.0 * std::numbers::pi * k / 5.0;
        fan.positions.push_back({std::cos(a), std::sin(a), 0});
    }
    for (uint32_t k = 0; k < 5; ++k) fan.triangles.push_back({0, 1 + k, 1 + (k + 1) % 5});
    FlatMap map(fan);
    const Vec2 axis[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (uint32_t k = 0; k < 5; ++k) {
        map.uv[3 * k] = {0, 0};
        map.uv[3 * k + 1] = axis[k % 4];
        map.uv[3 * k + 2] = axis[(k + 1) % 4];
    }
    map.cut_edge(3 * 4 + 2, 1);  // from the last triangle's chart into the first's
    map.walker = build_map_walker(map.mesh, map.topology, map.uv, map.cut, map.seam_turn);
    const WallsOutcome out = walls(map, stops(map, {{0, 3}}));
    uint32_t centre = kNone;
    for (uint32_t n = 0; n < out.nodes.size(); ++n)
        if (out.nodes[n].position == fan.positions[0]) centre = n;
    ASSERT_NE(centre, kNone);
    EXPECT_EQ(start_keys_from(out, centre, false), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
    EXPECT_EQ(out.overlaps, 0u);
    for (const TraceRecord& r : out.traces) {
        if (r.wall || r.start_node != centre) continue;
        // Its first step is not along the wall (the edge to vertex 3).
        ASSERT_GE(r.polyline.size(), 2u);
        const Vec3 step = r.polyline[1] - r.polyline[0];
        const Vec3 along = fan.positions[3] - fan.positions[0];
        EXPECT_LT(dot(step, along), 0.99 * norm(step) * norm(along)) << "start key " << r.start_key;
    }
}

TEST(Walls, ClosedHeldLineGetsOneNodeOneWallAndATraceIntoEachSide) {
    const testing::FlatTorus torus = testing::flat_torus(6, 4);
    FlatMap map(torus.mesh, [](const Vec3&) { return Vec2{}; });
    map.uv = torus.map.uv;  // the charts of the flat torus, read through the walker's span
    map.walker = build_map_walker(map.mesh, map.topology, map.uv, map.cut, map.seam_turn);
    // The ring i = 2 of the torus (vertex (i, j) is i * nv + j).
    std::vector<VertexPair> ring;
    for (uint32_t j = 0; j < 4; ++j) ring.push_back({2 * 4 + j, 2 * 4 + (j + 1) % 4});
    const WallsOutcome out = walls(map, stops(map, ring));
    // The line's node and the junction where its two traces, run round the
    // torus from the two sides, meet head on.
    ASSERT_EQ(out.nodes.size(), 2u);
    EXPECT_EQ(out.nodes[0].on_line, 0);
    EXPECT_EQ(out.nodes[0].angle, 4.0);
    const std::vector<double> wall_keys = start_keys_from(out, 0, true);
    ASSERT_EQ(wall_keys, (std::vector<double>{0.0}));
    EXPECT_EQ(out.traces[0].end_node, 0u);
    EXPECT_EQ(out.traces[0].end_key, 2.0);
    EXPECT_EQ(start_keys_from(out, 0, false), (std::vector<double>{1.0, 3.0}));
    // The ring's map steps wobble off the v direction: both sides of every edge count.
    EXPECT_EQ(out.off_grid_wall_edges, 8u);
}

TEST(Walls, OffGridInteriorWallEdgeCountsOnceForEachSide) {
    const FlatMap map(testing::square_grid(3, 3, 1.0));
    // The diagonal from (1, 1) to (2, 2) runs off both grid directions.
    const WallsOutcome out = walls(map, stops(map, {{grid_vertex(3, 1, 1), grid_vertex(3, 2, 2)}}));
    EXPECT_EQ(out.off_grid_wall_edges, 2u);
}

}  // namespace
}  // namespace quorvane

// Clean-ups of a FieldGraph: a removed point keeps its index with weight 0
// and no neighbours, the light-point filter measures against the mean weight
// of the points still present, pruning takes off hanging paths only, thin
// triangles are merged or split, and neighbours sort counter-clockwise.
#include "field/field_graph.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quorvane {
namespace {

// A path 0 - 1 - 2 - ... with the given weights.
FieldGraph path(const std::vector<uint32_t>& weights) {
    FieldGraph g;
    const uint32_t n = static_cast<uint32_t>(weights.size());
    g.positions.resize(n);
    g.normals.resize(n);
    g.weights = weights;
    g.neighbours.resize(n);
    for (uint32_t v = 0; v + 1 < n; ++v) {
        g.neighbours[v].push_back(v + 1);
        g.neighbours[v + 1].push_back(v);
    }
    return g;
}

TEST(FieldGraph, RemovingAPointTakesItOutOfItsNeighboursListsInOrder) {
    FieldGraph g = path({1, 1, 1, 1});
    g.neighbours[1] = {0, 2, 3};
    g.neighbours[3] = {1, 2};
    graph_remove_vertex(g, 2);
    EXPECT_EQ(g.weights, (std::vector<uint32_t>{1, 1, 0, 1}));
    EXPECT_EQ(g.neighbours[1], (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(g.neighbours[3], (std::vector<uint32_t>{1}));
    EXPECT_TRUE(g.neighbours[2].empty());
    EXPECT_EQ(g.positions.size(), 4u);

    FieldGraph alone = path({5});
    graph_remove_vertex(alone, 0);
    EXPECT_EQ(alone.weights[0], 0u);
    graph_remove_vertex(alone, 7);  // not a point: nothing happens
    EXPECT_EQ(alone.weights.size(), 1u);
}

TEST(FieldGraph, LightPointFilterAgainstTheMeanOfPointsPresent) {
    struct Case {
        const char* name;
        std::vector<uint32_t> weights;
        std::vector<uint32_t> kept;  // weights after the filter
    };
    const Case cases[] = {
        {"every weight 0 removes nothing", {0, 0, 0}, {0, 0, 0}},
        {"one light point among heavy ones", {20, 20, 20, 1}, {20, 20, 20, 0}},
        {"a point at exactly a tenth of the mean stays", {19, 1}, {19, 1}},
        {"removed points do not lower the mean", {0, 0, 0, 0, 0, 0, 20, 1}, {0, 0, 0, 0, 0, 0, 20, 0}},
        {"equal weights all stay", {3, 3, 3, 3}, {3, 3, 3, 3}},
        {"sums beyond 32 bits", {4000000000u, 4000000000u, 200000000u}, {4000000000u, 4000000000u, 0}},
    };
    for (const Case& c : cases) {
        FieldGraph g = path(c.weights);
        const FieldGraph before = g;
        remove_light_vertices(g);
        EXPECT_EQ(g.weights, c.kept) << c.name;
        for (uint32_t v = 0; v < g.weights.size(); ++v) {
            if (c.kept[v] == 0 && c.weights[v] != 0) {
                EXPECT_TRUE(g.neighbours[v].empty()) << c.name;
            } else if (c.weights == c.kept) {
                EXPECT_EQ(g.neighbours[v], before.neighbours[v]) << c.name;
            }
            for (uint32_t n : g.neighbours[v]) EXPECT_TRUE(g.weights[n] != 0 || c.weights[n] == 0) << c.name;
        }
    }
}

// Points with the given positions, normals (0, 0, 1), weight 1 and edges.
FieldGraph graph_of(const std::vector<Vec3>& points, const std::vector<std::pair<uint32_t, uint32_t>>& edges) {
    FieldGraph g;
    g.positions = points;
    g.normals.assign(points.size(), Vec3{0, 0, 1});
    g.weights.assign(points.size(), 1);
    g.neighbours.resize(points.size());
    for (auto [a, b] : edges) {
        g.neighbours[a].push_back(b);
        g.neighbours[b].push_back(a);
    }
    return g;
}

std::size_t edge_count(const FieldGraph& g) {
    std::size_t n = 0;
    for (const auto& list : g.neighbours) n += list.size();
    return n / 2;
}

TEST(FieldGraph, PruningTakesOffHangingPathsAndKeepsCycles) {
    const std::vector<Vec3> points(6);
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> edges;
        std::size_t edges_left;
    };
    const Case cases[] = {
        {"a simple path loses every edge", {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 0},
        {"a cycle loses none", {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, 4},
        {"a cycle with a tail loses the tail", {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 5}}, 3},
    };
    for (const Case& c : cases) {
        FieldGraph g = graph_of(points, c.edges);
        graph_prune_dangling(g);
        EXPECT_EQ(edge_count(g), c.edges_left) << c.name;
        EXPECT_EQ(g.weights, std::vector<uint32_t>(6, 1)) << c.name;
        for (uint32_t v = 0; v < 6; ++v)
            for (uint32_t u : g.neighbours[v]) EXPECT_TRUE(graph_has_edge(g, u, v)) << c.name;
    }
}

TEST(FieldGraph, ThinTrianglesSplitTheLongEdgeOrMergeIntoTheNearEnd) {
    // a = 0 lies 0.2 off the line of b = 1, w = 2 (scale 1: threshold 0.3).
    {
        FieldGraph g = graph_of({{0.5, 0.2, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 1}, {1, 2}});
        graph_remove_thin_triangles(g, 1.0);
        EXPECT_FALSE(graph_has_edge(g, 1, 2));
        EXPECT_TRUE(graph_has_edge(g, 0, 2));
        EXPECT_TRUE(graph_has_edge(g, 0, 1));
        EXPECT_EQ(g.weights, (std::vector<uint32_t>{1, 1, 1}));
    }
    {
        // Now a is within 0.3 of b: merged into b, its edge to 3 moves over.
        FieldGraph g = graph_of({{0.1, 0.1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 2, 0}}, {{0, 1}, {1, 2}, {0, 3}});
        g.weights = {1, 3, 1, 1};
        graph_remove_thin_triangles(g, 1.0);
        EXPECT_EQ(g.weights, (std::vector<uint32_t>{0, 4, 1, 1}));
        EXPECT_TRUE(g.neighbours[0].empty());
        EXPECT_TRUE(graph_has_edge(g, 1, 3) && graph_has_edge(g, 3, 1));
        EXPECT_TRUE(graph_has_edge(g, 1, 2));
        EXPECT_NEAR(g.positions[1].x, 0.025, 1e-12);
        EXPECT_NEAR(g.positions[1].y, 0.025, 1e-12);
    }
    {
        // Far from the line nothing changes.
        FieldGraph g = graph_of({{0.5, 0.6, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 1}, {1, 2}});
        const FieldGraph before = g;
        graph_remove_thin_triangles(g, 1.0);
        EXPECT_EQ(g.neighbours, before.neighbours);
    }
}

TEST(FieldGraph, NeighboursSortCounterClockwiseWithTiesByIndex) {
    FieldGraph g = graph_of({{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {2, 0, 0}},
                            {{0, 1}, {0, 2}, {0, 5}, {0, 3}, {0, 4}});
    graph_sort_neighbours_by_angle(g);
    // With the basis of (0, 0, 1), t1 = (0, 1, 0) and t2 = (-1, 0, 0): the
    // angle is measured from +y towards -x.
    EXPECT_EQ(g.neighbours[0], (std::vector<uint32_t>{3, 5, 1, 2, 4}));
}

}  // namespace
}  // namespace quorvane

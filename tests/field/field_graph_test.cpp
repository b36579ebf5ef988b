// Removing points of a FieldGraph: a removed point keeps its index with weight
// 0 and no neighbours, and the light-point filter measures against the mean
// weight of the points still present.
#include "field/field_graph.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvane

#include "metrics/fold_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "mesh/topology.hpp"
#include "parallel/pool.hpp"
#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using Keys = std::set<std::pair<uint32_t, uint32_t>>;

Keys undirected(const std::vector<VertexPair>& edges) {
    Keys keys;
    for (auto [a, b] : edges) keys.insert({std::min(a, b), std::max(a, b)});
    return keys;
}

// Unit cube of 12 outward-facing triangles: 12 folds of 90 degrees.
TriMesh cube() { return testing::unit_cube(); }

// A profile in the yz plane swept along x over [0, length] in cells of 0.1:
// a plate of width 1 at z = 0 ending at y = 0, then (with a bevel) a strip
// going down at 45 degrees, then a wall of height 1 going straight down. With
// no bevel the plate and the wall meet in one crisp 90-degree fold; with a
// bevel the same turn is spread over two 45-degree bends.
TriMesh bent_plate(double length, double bevel) {
    std::vector<std::pair<double, double>> profile;
    for (int j = 0; j <= 10; ++j) profile.push_back({-1.0 + 0.1 * j, 0.0});
    profile.back() = {0.0, 0.0};
    double y = 0.0, z = 0.0;
    const int bevel_steps = static_cast<int>(std::lround(bevel / 0.1));
    for (int j = 1; j <= bevel_steps; ++j) {
        y = j * 0.1 / std::sqrt(2.0);
        z = -y;
        profile.push_back({y, z});
    }
    for (int j = 1; j <= 10; ++j) profile.push_back({y, z - 0.1 * j});

    const int nx = static_cast<int>(std::lround(length / 0.1));
    const auto np = static_cast<uint32_t>(profile.size());
    TriMesh m;
    for (int i = 0; i <= nx; ++i)
        for (auto [py, pz] : profile) m.positions.push_back({length * i / nx, py, pz});
    auto v = [&](int i, uint32_t j) { return static_cast<uint32_t>(i) * np + j; };
    for (int i = 0; i < nx; ++i) {
        for (uint32_t j = 0; j + 1 < np; ++j) {
            m.triangles.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1)});
            m.triangles.push_back({v(i, j), v(i + 1, j + 1), v(i, j + 1)});
        }
    }
    return m;
}

FoldTestParams params_with_angle(double angle) {
    FoldTestParams p;
    p.angle = angle;
    return p;
}

TEST(FoldTest, SmoothOrFlatMeshesHaveNoCandidates) {
    for (const double bend : {0.0, 0.2}) {
        SCOPED_TRACE(bend);
        // A 10 x 10 grid of cells, flat or gently waved.
        TriMesh grid;
        for (int i = 0; i <= 10; ++i)
            for (int j = 0; j <= 10; ++j) grid.positions.push_back({0.1 * i, 0.1 * j, bend * std::sin(3.0 * 0.1 * i)});
        for (uint32_t i = 0; i < 10; ++i)
            for (uint32_t j = 0; j < 10; ++j) {
                const uint32_t a = i * 11 + j;
                grid.triangles.push_back({a, a + 11, a + 12});
                grid.triangles.push_back({a, a + 12, a + 1});
            }
        const auto topo = build_topology(grid);
        EXPECT_TRUE(dihedral_sharp_edges(30.0, grid, topo.opposite).empty());
        const auto result = hard_edge_fold_test(params_with_angle(30.0), grid, topo.opposite, 0.1);
        EXPECT_TRUE(result.kept.empty());
        EXPECT_TRUE(result.left_out.empty());
    }
}

TEST(FoldTest, CubeFoldsAreKeptOnlyWhenTheirGroupIsLargeEnough) {
    // The twelve folds touch one another, so they form one group whose box has
    // the cube's diagonal sqrt(3): kept when min_extent x scale is 1, let go
    // when it is 2.
    const TriMesh m = cube();
    const auto topo = build_topology(m);
    ASSERT_EQ(dihedral_sharp_edges(30.0, m, topo.opposite).size(), 12u);

    const auto big = hard_edge_fold_test(params_with_angle(30.0), m, topo.opposite, 0.5);
    EXPECT_EQ(undirected(big.kept).size(), 12u);
    EXPECT_TRUE(big.left_out.empty());

    const auto small = hard_edge_fold_test(params_with_angle(30.0), m, topo.opposite, 1.0);
    EXPECT_TRUE(small.kept.empty());
    EXPECT_EQ(undirected(small.left_out).size(), 12u);
    for (uint64_t h : dihedral_sharp_edges(30.0, m, topo.opposite))
        EXPECT_TRUE(edge_fold_test(params_with_angle(30.0), m, topo.opposite, h, 1.0)) << h;
}

TEST(FoldTest, CrispFoldsPassAndBevelledOnesDoNot) {
    // scale 2: wide radius 1, near radius 0.25, groups need an extent of 4.
    struct Case {
        const char* name;
        double length;
        double bevel;
        std::size_t kept;
        std::size_t left_out;
    };
    const Case cases[] = {
        {"crisp fold, long", 6.0, 0.0, 60, 0},
        {"crisp fold, extent exactly the least", 4.0, 0.0, 40, 0},
        {"crisp fold, too short", 3.0, 0.0, 0, 30},
        {"bevelled fold", 6.0, 0.3, 0, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TriMesh m = bent_plate(c.length, c.bevel);
        const auto topo = build_topology(m);
        const auto result = hard_edge_fold_test(params_with_angle(30.0), m, topo.opposite, 2.0);
        EXPECT_EQ(result.kept.size(), c.kept);
        EXPECT_EQ(result.left_out.size(), c.left_out);
        // Every candidate runs along x, at a bend of the profile.
        for (const auto& list : {result.kept, result.left_out})
            for (auto [a, b] : list) EXPECT_EQ(m.positions[a].y, m.positions[b].y);
    }
}

TEST(FoldTest, BevelledFoldIsWideButNotNear) {
    // Each 45-degree bend of the bevel is a candidate, and the whole turn is
    // seen within the wide radius; only the bevel's own bend lies near it.
    const TriMesh m = bent_plate(6.0, 0.3);
    const auto topo = build_topology(m);
    const auto candidates = dihedral_sharp_edges(30.0, m, topo.opposite);
    ASSERT_EQ(candidates.size(), 120u);
    FoldTestParams loose = params_with_angle(30.0);
    loose.near_ratio = 0.3;  // a near fold of half the wide one now suffices
    for (uint64_t h : candidates) {
        EXPECT_FALSE(edge_fold_test(params_with_angle(30.0), m, topo.opposite, h, 2.0)) << h;
        EXPECT_TRUE(edge_fold_test(loose, m, topo.opposite, h, 2.0)) << h;
    }
}

TEST(FoldTest, FaceFoldedOntoItsNeighbourFails) {
    // Two triangles on edge 0-1 lying on the same side of it, facing opposite
    // ways: a candidate with no side direction.
    TriMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 1, 0}};
    m.triangles = {{0, 1, 2}, {1, 0, 3}};
    const auto topo = build_topology(m);
    const auto candidates = dihedral_sharp_edges(30.0, m, topo.opposite);
    ASSERT_EQ(candidates, (std::vector<uint64_t>{0}));
    EXPECT_FALSE(edge_fold_test(params_with_angle(30.0), m, topo.opposite, 0, 0.1));
    const auto result = hard_edge_fold_test(params_with_angle(30.0), m, topo.opposite, 0.1);
    EXPECT_TRUE(result.kept.empty());
    EXPECT_EQ(result.left_out, (std::vector<VertexPair>{{0, 1}}));
}

TEST(FoldTest, BoundaryAndZeroNormalEdgesAreNoCandidates) {
    // A triangle with collinear corners beside a normal one, at any angle.
    TriMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}};
    m.triangles = {{0, 1, 2}, {1, 0, 3}};
    const auto topo = build_topology(m);
    EXPECT_TRUE(dihedral_sharp_edges(0.001, m, topo.opposite).empty());
    const auto result = hard_edge_fold_test(params_with_angle(0.001), m, topo.opposite, 0.1);
    EXPECT_TRUE(result.kept.empty());
    EXPECT_TRUE(result.left_out.empty());
}

double mean_edge(const TriMesh& m) { return edge_length_stats(m).mean; }

TEST(FoldTest, RealMeshListsSplitTheCandidates) {
    for (const auto& asset : testing::mesh_assets()) {
        if (testing::sanitized_build() && !asset.small) continue;
        SCOPED_TRACE(asset.name);
        const TriMesh m = testing::load_mesh(asset.name);
        const auto topo = build_topology(m);
        const FoldTestParams params = params_with_angle(30.0);
        const auto result = hard_edge_fold_test(params, m, topo.opposite, 4.0 * mean_edge(m));

        Keys candidates;
        for (uint64_t h : dihedral_sharp_edges(params.angle, m, topo.opposite)) {
            const auto [a, b] = half_edge_endpoints(m, static_cast<uint32_t>(h));
            candidates.insert({std::min(a, b), std::max(a, b)});
        }
        const Keys kept = undirected(result.kept);
        const Keys left = undirected(result.left_out);
        Keys both;
        std::set_intersection(kept.begin(), kept.end(), left.begin(), left.end(), std::inserter(both, both.end()));
        EXPECT_TRUE(both.empty()) << both.size() << " edges in both lists";
        Keys all = kept;
        all.insert(left.begin(), left.end());
        EXPECT_EQ(all, candidates);
    }
}

TEST(FoldTest, SameListsForOneAndEightThreads) {
    const std::string name = testing::sanitized_build() ? "couplingdown" : "fandisk";
    const TriMesh m = testing::load_mesh(name);
    const auto topo = build_topology(m);
    const double scale = 4.0 * mean_edge(m);
    FoldTestEdges one, eight;
    parallel::with_thread_count(1, [&] { one = hard_edge_fold_test(params_with_angle(30.0), m, topo.opposite, scale); });
    parallel::with_thread_count(8, [&] { eight = hard_edge_fold_test(params_with_angle(30.0), m, topo.opposite, scale); });
    EXPECT_FALSE(one.kept.empty());
    EXPECT_EQ(one.kept, eight.kept);
    EXPECT_EQ(one.left_out, eight.left_out);
}

}  // namespace
}  // namespace quorvane

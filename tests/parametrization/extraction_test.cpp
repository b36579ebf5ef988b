// Integer-grid extraction on small hand-made maps: split counts, merging,
// neighbours and placement.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "parametrization/extraction.hpp"

namespace quorvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(IntegerGridExtraction, SplitTable) {
    struct Case {
        double longest;
        uint32_t splits;
    };
    const Case cases[] = {{0.0, 0},  {0.4, 0},  {0.41, 1}, {0.8, 1}, {0.81, 2}, {1.6, 2},
                          {1.61, 3}, {3.2, 3},  {3.21, 4}, {1e9, 4}, {kNaN, 0}, {-1.0, 0}};
    for (const Case& c : cases) EXPECT_EQ(integer_grid_split_count(c.longest), c.splits) << c.longest;
}

// Unconnected triangles in the plane z = 0, vertex positions equal to their
// corner pairs (where finite), normals +z.
struct Fixture {
    TriMesh mesh;
    std::vector<Vec3> normals;
    std::vector<Vec2> uv;

    void add(std::vector<Vec2> corners) {
        const auto base = static_cast<uint32_t>(mesh.positions.size());
        for (const Vec2& c : corners) {
            mesh.positions.push_back(is_finite(c) ? Vec3{c.x, c.y, 0} : Vec3{0, 0, 0});
            normals.push_back({0, 0, 1});
            uv.push_back(c);
        }
        mesh.triangles.push_back({base, base + 1, base + 2});
    }
    FieldGraph extract() const { return extract_integer_grid(mesh, normals, uv); }
};

TEST(IntegerGridExtraction, MergesAlongEdgesOnly) {
    // All three corners round to (0, 0) and the edges join them: one point.
    Fixture one;
    one.add({{0, 0}, {0.28, 0}, {0, 0.28}});
    FieldGraph graph = one.extract();
    ASSERT_EQ(graph.positions.size(), 1u);
    EXPECT_EQ(graph.weights[0], 3u);
    EXPECT_TRUE(graph.neighbours[0].empty());
    EXPECT_EQ(graph.normals[0].z, 1.0);

    // The same triangle twice without shared vertices: two points.
    one.add({{0.1, 0.1}, {0.2, 0.1}, {0.1, 0.2}});
    graph = one.extract();
    EXPECT_EQ(graph.weights, (std::vector<uint32_t>{3, 3}));
}

TEST(IntegerGridExtraction, NeighboursOneUnitApartAlongUOrVOnly) {
    // Rounded corners (0, 0), (1, 1) and (0, 1): the diagonal pair gives nothing.
    Fixture f;
    f.add({{0.4, 0.4}, {0.6, 0.6}, {0.4, 0.6}});
    // Rounded corners (3, 0), (5, 0) and (3, 0): two units apart, nothing.
    f.add({{2.8, 0}, {4.6, 0}, {3.2, 0.3}});
    const FieldGraph graph = f.extract();
    // Splits make no new points here: every midpoint rounds like an end of its edge.
    ASSERT_EQ(graph.neighbours.size(), graph.positions.size());
    std::size_t pairs = 0;
    for (const auto& list : graph.neighbours) pairs += list.size();
    EXPECT_EQ(pairs, 4u + 2u * 2u) << "(0,0)-(0,1), (1,1)-(0,1), and along the long edge (3,0)-(4,0)-(5,0)";
    EXPECT_EQ(graph.neighbours[0], (std::vector<uint32_t>{2}));
    EXPECT_EQ(graph.neighbours[1], (std::vector<uint32_t>{2}));
    EXPECT_EQ(graph.neighbours[2], (std::vector<uint32_t>{0, 1}));
}

TEST(IntegerGridExtraction, PlacementExactInsideAnImageElseWeighted) {
    struct Case {
        const char* name;
        std::vector<Vec2> corners;
        bool exact;
    };
    const Case cases[] = {
        {"(0, 0) at a corner", {{0, 0}, {0.28, 0}, {0, 0.28}}, true},
        {"(0, 0) inside", {{-0.1, -0.1}, {0.15, -0.1}, {-0.1, 0.15}}, true},
        {"(0, 0) outside", {{0.1, 0.1}, {0.3, 0.1}, {0.1, 0.3}}, false},
        {"degenerate image", {{0, 0}, {0.1, 0}, {0.2, 0}}, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.add(c.corners);
        const FieldGraph graph = f.extract();
        ASSERT_EQ(graph.positions.size(), 1u) << c.name;
        Vec3 expected{0, 0, 0};
        if (!c.exact) {
            double sum = 0.0;
            for (const Vec2& p : c.corners) {
                const double w = std::exp(-9.0 * squared_norm(p));
                expected = expected + Vec3{p.x, p.y, 0} * w;
                sum += w;
            }
            expected = expected / sum;
        }
        EXPECT_NEAR(graph.positions[0].x, expected.x, 1e-12) << c.name;
        EXPECT_NEAR(graph.positions[0].y, expected.y, 1e-12) << c.name;
    }
}

TEST(IntegerGridExtraction, NonFiniteCornersNeverMergeIntoAPoint) {
    Fixture f;
    f.add({{kNaN, kNaN}, {0, 0.1}, {0.1, 0}});
    f.add({{kInf, 0}, {0.3, 0.1}, {0.1, 0.3}});
    const FieldGraph graph = f.extract();
    // The two finite corners of each triangle merge; each non-finite one stays alone.
    EXPECT_EQ(graph.weights, (std::vector<uint32_t>{1, 2, 1, 2}));
    for (const auto& list : graph.neighbours) EXPECT_TRUE(list.empty());
    for (const Vec3& p : graph.positions) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

TEST(IntegerGridExtraction, OneSplitCountForTheWholeMeshKeepsMidpointsShared) {
    // Two triangles sharing the edge 1-2, one long, one short: the count from
    // the long one splits both, and the shared edge's midpoints are shared, so
    // the result is one connected grid: (0, 0) to (4, 0) along u, (4, 0) to
    // (4, 4) along v.
    TriMesh mesh{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {4.2, 2, 0}}, {{0, 1, 2}, {1, 3, 2}}};
    const std::vector<Vec3> normals(4, Vec3{0, 0, 1});
    const std::vector<Vec2> uv{{0, 0}, {4, 0}, {4, 4}, {4, 0}, {4.2, 2}, {4, 4}};
    const FieldGraph graph = extract_integer_grid(mesh, normals, uv);
    // Integer points of the triangle (0,0)-(4,0)-(4,4) and its border: 15.
    EXPECT_EQ(graph.positions.size(), 15u);
    for (std::size_t p = 0; p < graph.positions.size(); ++p) {
        EXPECT_NEAR(graph.positions[p].x, std::round(graph.positions[p].x), 1e-12);
        EXPECT_NEAR(graph.positions[p].y, std::round(graph.positions[p].y), 1e-12);
    }
}

}  // namespace
}  // namespace quorvane

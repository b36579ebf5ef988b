#include "field/constraints.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/types.hpp"

namespace quorvane {
namespace {

using Edges = std::vector<std::pair<uint32_t, uint32_t>>;

const Vec3 kUp{0, 0, 1};

// A polyline in the plane z = 0 with vertex i at points[i], normals +z.
struct Line {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
};

Line planar(std::vector<Vec3> points) {
    Line l{std::move(points), {}};
    l.normals.assign(l.positions.size(), kUp);
    return l;
}

TEST(OrientationConstraints, StraightLineGivesDirectionsInsideAndTargetsEverywhere) {
    // Vertices 0..3 on a line along x (slightly wavy in z, so the projection
    // into the tangent plane shows), vertex 4 apart.
    const Line l = planar({{0, 0, 0}, {1, 0, 0.1}, {2, 0, 0}, {3, 0, 0.1}, {5, 5, 0}});
    const OrientationConstraints c = build_orientation_constraints(l.positions, l.normals, Edges{{0, 1}, {1, 2}, {2, 3}});
    ASSERT_EQ(c.directions.size(), 5u);
    for (uint32_t v : {0u, 1u, 2u, 3u}) {
        EXPECT_EQ(c.position_weights[v], 1.0) << v;
        EXPECT_EQ(c.target_points[v], l.positions[v]) << v;
    }
    for (uint32_t v : {1u, 2u}) {
        EXPECT_EQ(c.direction_weights[v], 1.0) << v;
        EXPECT_EQ(c.directions[v], (Vec3{1, 0, 0})) << v;
    }
    for (uint32_t v : {0u, 3u}) {  // line ends
        EXPECT_EQ(c.direction_weights[v], 0.0);
        EXPECT_EQ(c.directions[v], Vec3{});
    }
    EXPECT_EQ(c.position_weights[4], 0.0);
    EXPECT_EQ(c.direction_weights[4], 0.0);
    EXPECT_EQ(c.target_points[4], Vec3{});
}

TEST(OrientationConstraints, TurnsJunctionsAndCoincidentNeighboursGetNoDirection) {
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        Edges edges;
        double weight_of_0;
    };
    const Case cases[] = {
        {"right angle", {{0, 0, 0}, {-1, 0, 0}, {0, 1, 0}}, {{1, 0}, {0, 2}}, 0.0},
        {"gentle turn", {{0, 0, 0}, {-1, 0, 0}, {1, 0.5, 0}}, {{1, 0}, {0, 2}}, 1.0},
        {"three edges", {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 0}, {0, 2}, {0, 3}}, 0.0},
        {"neighbours coincide", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {{1, 0}, {0, 2}}, 0.0},
    };
    for (const Case& k : cases) {
        const Line l = planar(k.points);
        const OrientationConstraints c = build_orientation_constraints(l.positions, l.normals, k.edges);
        EXPECT_EQ(c.direction_weights[0], k.weight_of_0) << k.name;
        EXPECT_EQ(c.position_weights[0], 1.0) << k.name;
    }
}

TEST(OrientationConstraints, CompatiblePairPrefersTheEarlierCandidateOnTies) {
    const Vec3 x{1, 0, 0}, y{0, 1, 0};
    // b's direction at a quarter turn: matched through n_b x o_b.
    auto [p, q] = compatible_pair(x, kUp, y, kUp);
    EXPECT_EQ(p, x);
    EXPECT_EQ(q, cross(kUp, y));
    // At 45 degrees every candidate ties: the first stays.
    const Vec3 diagonal = normalize_or_zero(Vec3{1, 1, 0});
    std::tie(p, q) = compatible_pair(x, kUp, diagonal, kUp);
    EXPECT_EQ(p, x);
    EXPECT_EQ(q, diagonal);
    // NaN scores never win.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::tie(p, q) = compatible_pair(Vec3{nan, 0, 0}, kUp, y, kUp);
    EXPECT_EQ(q, y);
    EXPECT_EQ(sign_of(-0.0), -1.0);
    EXPECT_EQ(sign_of(0.0), 1.0);
    EXPECT_TRUE(std::isnan(sign_of(nan)));
}

TEST(OrientationConstraints, CoarseningMatchesQuarterTurnsAndKeepsSingleWeights) {
    OrientationConstraints fine = empty_orientation_constraints(4);
    // Children 0 and 1: directions at right angles, equal weights.
    fine.directions[0] = {1, 0, 0};
    fine.directions[1] = {0, 1, 0};
    fine.direction_weights[0] = fine.direction_weights[1] = 1.0;
    fine.target_points[0] = {0, 0, 1};
    fine.target_points[1] = {2, 0, 3};
    fine.position_weights[0] = 1.0;
    fine.position_weights[1] = 0.5;
    // Child 3 alone carries a direction with weight 0.25 and a target.
    fine.directions[3] = {0, 1, 0};
    fine.direction_weights[3] = 0.25;
    fine.target_points[3] = {4, 4, 4};
    fine.position_weights[3] = 0.25;
    const std::vector<Vec3> fine_normals(4, kUp);
    const std::vector<std::array<uint32_t, 2>> pairs = {{0, 1}, {2, 3}, {2, kNone}};
    const std::vector<Vec3> coarse_positions = {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    const std::vector<Vec3> coarse_normals(3, kUp);
    const OrientationConstraints c = coarsen_constraints(fine, pairs, fine_normals, coarse_positions, coarse_normals);

    // Averaged after matching: b's quarter turn lines up with a, not the diagonal.
    EXPECT_EQ(c.directions[0], (Vec3{1, 0, 0}));
    EXPECT_EQ(c.direction_weights[0], 1.0);
    // Targets weighted (1 and 0.5), then put onto the plane z = 0 through X.
    EXPECT_NEAR(c.target_points[0].x, 2.0 / 3.0, 1e-15);
    EXPECT_EQ(c.target_points[0].z, 0.0);
    EXPECT_EQ(c.position_weights[0], 0.75);
    // The single constrained child passes its weights on unchanged.
    EXPECT_EQ(c.directions[1], (Vec3{0, 1, 0}));
    EXPECT_EQ(c.direction_weights[1], 0.25);
    EXPECT_EQ(c.position_weights[1], 0.25);
    EXPECT_EQ(c.target_points[1], (Vec3{4, 4, 1}));
    // No constraint below, none above.
    EXPECT_EQ(c.direction_weights[2], 0.0);
    EXPECT_EQ(c.position_weights[2], 0.0);
}

}  // namespace
}  // namespace quorvane

#include "quantization/lattice.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "hand_tmesh.hpp"

namespace quorvane {
namespace {

using testing::hand_tmesh;
using testing::single_rectangle;

TEST(Lattice, SingleRectangleTable) {
    struct Case {
        std::string name;
        std::vector<int64_t> lengths;
        std::size_t points;
        std::size_t quads;
        std::size_t joins;
    };
    const std::vector<Case> cases = {
        {"4 by 3", {4, 3, 4, 3}, 20, 12, 0},
        {"unit square", {1, 1, 1, 1}, 4, 1, 0},
        {"scale 2", {8, 6, 8, 6}, 63, 48, 0},
        // Opposite sides differ: no quads, only nodes and stations.
        {"sides disagree", {4, 3, 5, 3}, 15, 0, 0},
        // Flat across sides 0 and 2: two zero arcs and one join per row.
        {"flat", {0, 3, 0, 3}, 4, 0, 6},
        // Both pairs flat: the four nodes fall together.
        {"all zero", {0, 0, 0, 0}, 1, 0, 5},
        // A negative length gives no stations and no join.
        {"negative", {-1, 3, 4, 3}, 11, 0, 0},
    };
    const TMesh t = single_rectangle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lattice = build_lattice(t, c.lengths);
        ASSERT_TRUE(lattice.has_value());
        EXPECT_EQ(lattice->points.size(), c.points);
        EXPECT_EQ(lattice->quads.size(), c.quads);
        EXPECT_EQ(lattice->joins.size(), c.joins);
        EXPECT_EQ(lattice->grid_to_point.size(), lattice->grid_points.size());
        EXPECT_EQ(lattice->check_grid_to_point, lattice->grid_to_point);
        ASSERT_EQ(lattice->node_points.size(), 4u);
        for (const auto& quad : lattice->quads)
            for (const uint32_t corner : quad) EXPECT_LT(corner, lattice->points.size());
    }
}

TEST(Lattice, RectangleGridIsNumberedAlongItsSides) {
    const auto lattice = build_lattice(single_rectangle(), std::vector<int64_t>{4, 3, 4, 3});
    ASSERT_TRUE(lattice.has_value());
    // Nodes, then stations arc by arc (4..6, 7..8, 9..11, 12..13), then the interior.
    EXPECT_EQ(lattice->grid_points[4], (LatticePoint{kLatticeStation, 0, 1, 0}));
    EXPECT_EQ(lattice->grid_points[13], (LatticePoint{kLatticeStation, 3, 2, 0}));
    EXPECT_EQ(lattice->grid_points[14], (LatticePoint{kLatticeInside, 0, 1, 1}));
    EXPECT_EQ(lattice->grid_points[19], (LatticePoint{kLatticeInside, 0, 3, 2}));
    // First quad at the corner of sides 3 and 0, in the turning sense of the walk.
    EXPECT_EQ(lattice->quads.front(), (std::array<uint32_t, 4>{0, 4, 14, 13}));
    // Last quad at the corner of sides 1 and 2: node 2 is corner (W-1, H-1).
    EXPECT_EQ(lattice->quads.back()[2], 2u);
    EXPECT_EQ(lattice->node_points, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(Lattice, StationsOfAnArcWalkedBackwardsCountFromItsFirstNode) {
    // Side 2 is the arc from node 3 to node 2, walked against its direction.
    const TMesh t = hand_tmesh(4, {{0, 1, 4.0}, {1, 2, 3.0}, {3, 2, 4.0}, {3, 0, 3.0}}, {{{6, 0, 2, 5}, {}}});
    const auto lattice = build_lattice(t, std::vector<int64_t>{4, 3, 4, 3});
    ASSERT_TRUE(lattice.has_value());
    ASSERT_EQ(lattice->quads.size(), 12u);
    // The top-left quad (i = 0, j = H - 2) touches node 3 and the station one step from it.
    const auto& quad = lattice->quads[2 * 4];
    EXPECT_EQ(quad[3], 3u);
    EXPECT_EQ(lattice->points[quad[2]], (LatticePoint{kLatticeStation, 2, 1, 0}));
}

TEST(Lattice, FlatRectangleJoinsItsLongSides) {
    TMesh t = single_rectangle();
    t.arcs[2].length = 4.5;  // the longer collapsed arc stands in the flat joins
    t.patches[0].side_lengths[0] = 4.0;
    t.arcs[1].feature = t.arcs[3].feature = 1;
    const auto lattice = build_lattice(t, std::vector<int64_t>{0, 3, 0, 3});
    ASSERT_TRUE(lattice.has_value());
    ASSERT_EQ(lattice->joins.size(), 6u);
    EXPECT_EQ(lattice->joins[0], (LatticeJoin{0, 1, 0, 4.0}));
    EXPECT_EQ(lattice->joins[1], (LatticeJoin{2, 3, 2, 4.5}));
    // S1 = (1, 4, 5, 2) meets S3 = (3, 6, 7, 0) reversed.
    EXPECT_EQ(lattice->joins[2], (LatticeJoin{1, 0, 2, 4.0}));
    EXPECT_EQ(lattice->joins[3], (LatticeJoin{4, 7, 2, 4.0}));
    EXPECT_EQ(lattice->feature_folds, (std::vector<uint64_t>{2}));
    // Classes are described by their smallest grid point and numbered in its order.
    EXPECT_EQ(lattice->grid_to_point, (std::vector<uint32_t>{0, 0, 1, 1, 2, 3, 3, 2}));
    EXPECT_EQ(lattice->points[1], (LatticePoint{kLatticeNode, 2, 0, 0}));
}

TEST(Lattice, TJunctionNodeIsASidePoint) {
    // Side 0 is made of arcs 0 (length 1) and 4 (length 2) meeting at node 4.
    const TMesh t = hand_tmesh(5, {{0, 4, 1.0}, {1, 2, 2.0}, {2, 3, 3.0}, {3, 0, 2.0}, {4, 1, 2.0}},
                               {{{6, 0, 8, 2, 4}, {1, 2, 1, 1, 1}}});
    const auto lattice = build_lattice(t, std::vector<int64_t>{1, 2, 3, 2, 2});
    ASSERT_TRUE(lattice.has_value());
    EXPECT_EQ(lattice->quads.size(), 6u);
    EXPECT_EQ(lattice->points.size(), 12u);
    // Along side 0: node 0, node 4, the station of arc 4, node 1.
    EXPECT_EQ(lattice->quads[0][0], 0u);
    EXPECT_EQ(lattice->quads[0][1], 4u);
    EXPECT_EQ(lattice->points[lattice->quads[1][1]], (LatticePoint{kLatticeStation, 4, 1, 0}));
    EXPECT_EQ(lattice->quads[2][1], 1u);
}

TEST(Lattice, JoinOrderDoesNotChangeTheNumbering) {
    // Zero arcs met in either direction give the class of the smaller node.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "arc 0 from node 1" : "arc 0 from node 0");
        TMesh t = single_rectangle();
        if (reversed) {
            t.arcs[0].nodes = {1, 0};
            t.patches[0].boundary[1] = 1;
        }
        const auto lattice = build_lattice(t, std::vector<int64_t>{0, 3, 0, 3});
        ASSERT_TRUE(lattice.has_value());
        EXPECT_EQ(lattice->node_points, (std::vector<uint32_t>{0, 0, 1, 1}));
        EXPECT_EQ(lattice->points[0], (LatticePoint{kLatticeNode, 0, 0, 0}));
    }
}

TEST(Lattice, RefusesLengthsBeyondThirtyTwoBits) {
    const TMesh t = single_rectangle();
    const int64_t big = int64_t{std::numeric_limits<uint32_t>::max()} + 1;
    struct Case {
        std::string name;
        std::vector<int64_t> lengths;
    };
    const std::vector<Case> cases = {
        {"one arc beyond 32 bits", {big, 3, big, 3}},
        {"stations summed beyond 32 bits", {int64_t{1} << 31, 3, int64_t{1} << 31, 3}},
        {"wrong count", {4, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lattice = build_lattice(t, c.lengths);
        ASSERT_FALSE(lattice.has_value());
        EXPECT_EQ(lattice.error().kind, ErrorKind::Numerical);
        EXPECT_EQ(check_lattice_lengths(t, c.lengths).error(), lattice.error());
    }
    EXPECT_TRUE(check_lattice_lengths(t, std::vector<int64_t>{4, 3, 4, 3}).has_value());
}

TEST(Lattice, FromResultLengths) {
    QuantizationResult result;
    result.lengths = {4, 3, 4, 3};
    const auto grid = lattice_from_lengths(result, single_rectangle());
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(grid->points.size(), 20u);
    EXPECT_EQ(grid->quads.size(), 12u);
    result.lengths = {4, 3};
    EXPECT_FALSE(lattice_from_lengths(result, single_rectangle()).has_value());
}

}  // namespace
}  // namespace quorvane

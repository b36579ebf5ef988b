#include "quantization/flow.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "hand_tmesh.hpp"

namespace quorvane {
namespace {

using testing::hand_tmesh;
using testing::single_rectangle;

// One rectangle bounded by the border: side 0 is arc x (0) then arc y (1),
// side 1 arc w (2), side 2 arc z (3), side 3 arc q (4).
TMesh split_side_rectangle() {
    return hand_tmesh(5, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {3, 4, 2.0}, {4, 0, 1.0}},
                      {{{8, 0, 2, 4, 6}, {1, 2, 1, 1, 1}}});
}

ArcLengthCosts costs_at(const std::vector<double>& targets, const std::vector<double>& weights) {
    ArcLengthCosts c;
    c.targets = targets;
    c.weights = weights;
    c.lower_bounds.assign(targets.size(), 0);
    return c;
}

TEST(ArcStateGraph, WithoutRectanglesEveryHalfIsABorderHalf) {
    TMesh t = single_rectangle();
    t.patches[0].tag = 0;
    const ArcStateGraph g = build_arc_state_graph(tmesh_arc_halves(t));
    EXPECT_TRUE(g.side_lists.empty());
    EXPECT_EQ(g.border_halves.size(), 8u);
    EXPECT_EQ(g.offsets.size(), 4 * 4 + 2u);
    EXPECT_TRUE(rectangle_condition(g, std::vector<int64_t>{1, 7, 3, 0}));
}

TEST(ArcStateGraph, CodesPairOppositeSidesAndTheSinkLinksBorderHalves) {
    const TMesh t = single_rectangle();
    const auto halves = tmesh_arc_halves(t);
    // Sides 0, 1, 2, 3 of patch 0 are arcs 0, 1, 2, 3: codes 0, 2, 1, 3 on half 0.
    const std::vector<std::optional<uint32_t>> codes = {0u, 2u, 1u, 3u};
    for (uint32_t a = 0; a < 4; ++a) {
        EXPECT_EQ(halves[a][0], codes[a]) << "arc " << a;
        EXPECT_FALSE(halves[a][1].has_value());
    }
    const ArcStateGraph g = build_arc_state_graph(halves);
    ASSERT_EQ(g.side_lists.size(), 4u);
    // State (arc 0, lengthen, half 0): balanced by arc 2 lengthening through its half 1.
    const uint32_t s = 4 * 0 + 2 * 1 + 0;
    ASSERT_EQ(g.offsets[s + 1] - g.offsets[s], 1u);
    EXPECT_EQ(g.targets[g.offsets[s]], 4 * 2 + 2 * 1 + 1u);
    // A codeless half leads to the sink alone; the sink leads to both directions of every border half.
    EXPECT_EQ(g.targets[g.offsets[1]], g.sink());
    EXPECT_EQ(g.offsets[g.sink() + 1] - g.offsets[g.sink()], 2 * g.border_halves.size());
    EXPECT_TRUE(rectangle_condition(g, std::vector<int64_t>{4, 3, 4, 3}));
    EXPECT_FALSE(rectangle_condition(g, std::vector<int64_t>{4, 3, 5, 3}));
}

TEST(LengthSearch, OnlyBalancedChainsChangeLengths) {
    // Arc x wants to grow by one. Growing x and z together is a chain through
    // the sink; it is taken only when z's cost of growing is smaller than x's
    // gain. Growing x alone, or x with y, never keeps the rectangle.
    struct Case {
        std::string name;
        std::vector<double> weights;
        std::vector<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"x with z", {1, 1, 1, 0.1, 1}, {2, 1, 1, 3, 1}},
        {"z too dear", {1, 1, 1, 1, 1}, {1, 1, 1, 2, 1}},
        {"y shrinks instead", {1, 0.1, 1, 1, 1}, {2, 0, 1, 2, 1}},
    };
    const TMesh t = split_side_rectangle();
    const ArcStateGraph g = build_arc_state_graph(tmesh_arc_halves(t));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> lengths = {1, 1, 1, 2, 1};
        const ArcLengthCosts costs = costs_at({2, 1, 1, 2, 1}, c.weights);
        SearchCounters counters{0, 0, 0, UINT64_MAX};
        search_length_moves(g, lengths, costs, 1, kNoCycleLimit, counters, move_lowers_cost(costs));
        EXPECT_EQ(lengths, c.expected);
        EXPECT_TRUE(rectangle_condition(g, lengths));
        const bool unchanged = c.expected == std::vector<int64_t>({1, 1, 1, 2, 1});
        EXPECT_EQ(counters.moves_taken, unchanged ? 0u : 1u);
    }
}

TEST(LengthSearch, LargeStepsMoveFarAndKeepTheRectangle) {
    const TMesh t = single_rectangle();
    const ArcStateGraph g = build_arc_state_graph(tmesh_arc_halves(t));
    const ArcLengthCosts costs = costs_at({400, 300, 400, 300}, {1, 1, 1, 1});
    std::vector<int64_t> lengths(4, 0);
    SearchCounters counters{0, 0, 0, UINT64_MAX};
    for (int64_t step = 256; step >= 1; step /= 2)
        search_length_moves(g, lengths, costs, step, kNoCycleLimit, counters, move_lowers_cost(costs));
    EXPECT_EQ(lengths, (std::vector<int64_t>{400, 300, 400, 300}));
}

TEST(LengthSearch, WithoutGainOnePassScansEveryState) {
    const TMesh t = single_rectangle();
    const ArcStateGraph g = build_arc_state_graph(tmesh_arc_halves(t));
    const ArcLengthCosts costs = costs_at({4, 3, 4, 3}, {1, 1, 1, 1});
    std::vector<int64_t> lengths = {4, 3, 4, 3};
    SearchCounters counters{0, 0, 5, UINT64_MAX};
    search_length_moves(g, lengths, costs, 1, kNoCycleLimit, counters, move_lowers_cost(costs));
    EXPECT_EQ(counters.scans, 5u + 4 * 4 + 1);
    EXPECT_EQ(counters.moves_taken + counters.cycles_turned_down, 0u);
}

TEST(LengthSearch, LimitsStopTheCall) {
    const TMesh t = single_rectangle();
    const ArcStateGraph g = build_arc_state_graph(tmesh_arc_halves(t));
    const ArcLengthCosts costs = costs_at({8, 6, 8, 6}, {1, 1, 1, 1});
    const MoveTest lowers = move_lowers_cost(costs);
    {
        SCOPED_TRACE("cycle limit 0");
        std::vector<int64_t> lengths = {4, 3, 4, 3};
        SearchCounters counters{0, 0, 0, UINT64_MAX};
        search_length_moves(g, lengths, costs, 1, 0, counters, lowers);
        EXPECT_EQ(counters.scans, 0u);
        EXPECT_EQ(lengths, (std::vector<int64_t>{4, 3, 4, 3}));
    }
    {
        SCOPED_TRACE("scan limit reached");
        std::vector<int64_t> lengths = {4, 3, 4, 3};
        SearchCounters counters{0, 0, 10, 10};
        search_length_moves(g, lengths, costs, 1, kNoCycleLimit, counters, lowers);
        EXPECT_EQ(counters.scans, 10u);
        EXPECT_EQ(lengths, (std::vector<int64_t>{4, 3, 4, 3}));
    }
    {
        SCOPED_TRACE("cycle limit 1");
        std::vector<int64_t> lengths = {4, 3, 4, 3};
        SearchCounters counters{0, 0, 0, UINT64_MAX};
        search_length_moves(g, lengths, costs, 1, 1, counters, lowers);
        EXPECT_EQ(counters.moves_taken, 1u);
    }
}

TEST(LengthSearch, RefusedCyclesBlockAStateEach) {
    const TMesh t = single_rectangle();
    const ArcStateGraph g = build_arc_state_graph(tmesh_arc_halves(t));
    const ArcLengthCosts costs = costs_at({8, 6, 8, 6}, {1, 1, 1, 1});
    const MoveTest refuse = [](std::span<const int64_t>, std::span<const int64_t>) { return false; };
    std::vector<int64_t> lengths = {4, 3, 4, 3};
    SearchCounters one{0, 0, 0, UINT64_MAX};
    search_length_moves(g, lengths, costs, 1, 1, one, refuse);
    EXPECT_EQ(one.cycles_turned_down, 1u);
    // Refusing everything ends once every gaining state is blocked: at most
    // one refusal per state.
    SearchCounters all{0, 0, 0, UINT64_MAX};
    search_length_moves(g, lengths, costs, 1, kNoCycleLimit, all, refuse);
    EXPECT_GE(all.cycles_turned_down, 2u);
    EXPECT_LE(all.cycles_turned_down, 4 * 4u);
    EXPECT_EQ(all.moves_taken, 0u);
    EXPECT_EQ(lengths, (std::vector<int64_t>{4, 3, 4, 3}));
}

TEST(LengthCost, BoundsFoldsAndLinearTerms) {
    ArcLengthCosts c = costs_at({3.0}, {0.5});
    c.lower_bounds = {2};
    EXPECT_EQ(length_cost(c, 0, -1), std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(length_cost(c, 0, 1), 1e7 + 4.0 * 0.5);  // one below the bound
    EXPECT_DOUBLE_EQ(length_cost(c, 0, 2), 0.5);
    c.fold_terms = {{{0.25, 1.0}}};
    EXPECT_DOUBLE_EQ(length_cost(c, 0, 4), 0.5);               // the fold on station 1
    EXPECT_DOUBLE_EQ(length_cost(c, 0, 2), 0.5 * (1 + 4 * 0.25));  // 0.5 off a station
    c.linear = {2.0};
    EXPECT_DOUBLE_EQ(length_cost(c, 0, 4), 0.5 + 8.0);
}

TEST(LengthCost, MoveTestNeedsADropAboveTheSlack) {
    ArcLengthCosts c = costs_at({0.0, 0.0}, {1.0, 1.0});
    c.linear = {0.5e-9, 0.0};
    const MoveTest lowers = move_lowers_cost(c);
    const std::vector<int64_t> lengths = {5, 4};
    // Shortening arc 0 by one and lengthening arc 1 by one: the squares cancel
    // and only the linear term's drop of 0.5e-9 is left.
    EXPECT_FALSE(lowers(lengths, std::vector<int64_t>{-1, 1}));
    EXPECT_FALSE(lowers(lengths, std::vector<int64_t>{0, 0}));
    EXPECT_TRUE(lowers(lengths, std::vector<int64_t>{-1, 0}));
}

}  // namespace
}  // namespace quorvane

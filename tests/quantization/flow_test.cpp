#include "quantization/flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>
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
    // The pass stops at the scan limit like any other.
    struct Case {
        uint64_t scans, limit, expected;
    };
    for (const Case& c : {Case{5, UINT64_MAX, 5 + 4 * 4 + 1}, Case{5, 12, 12}, Case{12, 12, 12}, Case{13, 12, 13}}) {
        SCOPED_TRACE(c.limit);
        std::vector<int64_t> lengths = {4, 3, 4, 3};
        SearchCounters counters{0, 0, c.scans, c.limit};
        search_length_moves(g, lengths, costs, 1, kNoCycleLimit, counters, move_lowers_cost(costs));
        EXPECT_EQ(counters.scans, c.expected);
        EXPECT_EQ(counters.moves_taken + counters.cycles_turned_down, 0u);
        EXPECT_EQ(lengths, (std::vector<int64_t>{4, 3, 4, 3}));
    }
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

// A k by k grid of unit rectangles: node (i, j) is i + (k + 1) j; the arc
// from (i, j) to (i + 1, j) comes first, then the one to (i, j + 1).
TMesh rectangle_grid(uint32_t k) {
    const auto node = [k](uint32_t i, uint32_t j) { return i + (k + 1) * j; };
    std::vector<testing::HandArc> arcs;
    std::vector<uint32_t> across((k + 1) * (k + 1), 0), up((k + 1) * (k + 1), 0);
    for (uint32_t j = 0; j <= k; ++j)
        for (uint32_t i = 0; i <= k; ++i) {
            if (i < k) {
                across[node(i, j)] = static_cast<uint32_t>(arcs.size());
                arcs.push_back({node(i, j), node(i + 1, j), 1.0});
            }
            if (j < k) {
                up[node(i, j)] = static_cast<uint32_t>(arcs.size());
                arcs.push_back({node(i, j), node(i, j + 1), 1.0});
            }
        }
    std::vector<testing::HandPatch> patches;
    for (uint32_t j = 0; j < k; ++j)
        for (uint32_t i = 0; i < k; ++i)
            patches.push_back({{2 * across[node(i, j)], 2 * up[node(i + 1, j)], 2 * across[node(i, j + 1)] + 1,
                                2 * up[node(i, j)] + 1},
                               {}});
    return hand_tmesh((k + 1) * (k + 1), arcs, patches);
}

TEST(ArcStateGraph, EdgesReverseThroughTheStatePairing) {
    // The search reads the edges into a state as the reversed edges out of
    // its partner: s -> t exactly when (t ^ 3) -> (s ^ 3), the sink its own
    // partner.
    for (const TMesh& t : {rectangle_grid(3), split_side_rectangle(), single_rectangle()}) {
        const ArcStateGraph g = build_arc_state_graph(tmesh_arc_halves(t));
        const auto partner = [&g](uint32_t s) { return s == g.sink() ? s : s ^ 3u; };
        std::vector<std::pair<uint32_t, uint32_t>> edges, reversed;
        for (uint32_t s = 0; s < g.state_count(); ++s)
            for (uint32_t e = g.offsets[s]; e < g.offsets[s + 1]; ++e) {
                edges.emplace_back(s, g.targets[e]);
                reversed.emplace_back(partner(g.targets[e]), partner(s));
            }
        std::sort(edges.begin(), edges.end());
        std::sort(reversed.begin(), reversed.end());
        EXPECT_EQ(edges, reversed);
    }
}

TEST(LengthSearch, CyclesAreTrulyNegativeAndNoneIsLeft) {
    // Scattered targets on a grid give many cycles, and a move test that
    // refuses about a quarter of the gaining ones blocks states often, so the
    // labels kept from one cycle to the next go through every kind of repair.
    // Every cycle offered must lower the true cost (no arc is passed twice at
    // step 1 here), and when a call ends by itself a fresh call on its
    // lengths must find nothing the same test would take.
    const TMesh t = rectangle_grid(6);
    const ArcStateGraph g = build_arc_state_graph(tmesh_arc_halves(t));
    const std::size_t n = t.arcs.size();
    std::vector<double> targets(n), weights(n);
    uint64_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (std::size_t a = 0; a < n; ++a) {
        targets[a] = 1.0 + 9.0 * next();
        weights[a] = 0.2 + next();
    }
    const ArcLengthCosts costs = costs_at(targets, weights);
    const MoveTest lowers = move_lowers_cost(costs);
    uint64_t offered = 0, not_gaining = 0;
    const MoveTest picky = [&](std::span<const int64_t> lengths, std::span<const int64_t> change) {
        ++offered;
        if (!lowers(lengths, change)) ++not_gaining;
        uint64_t h = 0;
        for (std::size_t a = 0; a < change.size(); ++a)
            if (change[a] != 0) h = h * 31 + a + static_cast<uint64_t>(lengths[a]);
        return h % 4 != 0 && lowers(lengths, change);
    };
    for (const bool refusing : {false, true}) {
        SCOPED_TRACE(refusing ? "refusing a quarter" : "taking every gain");
        offered = not_gaining = 0;
        std::vector<int64_t> lengths(n, 1);
        SearchCounters counters{0, 0, 0, UINT64_MAX};
        search_length_moves(g, lengths, costs, 1, kNoCycleLimit, counters, refusing ? picky : lowers);
        EXPECT_TRUE(rectangle_condition(g, lengths));
        EXPECT_GE(counters.moves_taken, 10u);
        if (refusing) {
            EXPECT_GE(counters.cycles_turned_down, 10u);
            EXPECT_EQ(offered, counters.moves_taken + counters.cycles_turned_down);
            EXPECT_EQ(not_gaining, 0u);
        }
        std::vector<int64_t> again = lengths;
        SearchCounters fresh{0, 0, 0, UINT64_MAX};
        search_length_moves(g, again, costs, 1, kNoCycleLimit, fresh, refusing ? picky : lowers);
        EXPECT_EQ(fresh.moves_taken, 0u);
        EXPECT_EQ(again, lengths);
        if (!refusing) {
            EXPECT_EQ(fresh.cycles_turned_down, 0u);
        }
    }
}

TEST(LengthCost, BoundsFoldsAndLinearTerms) {
    ArcLengthCosts c = costs_at({3.0}, {0.5});
    c.lower_bounds = {2};
    EXPECT_EQ(length_cost(c, 0, -1), std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(length_cost(c, 0, 1), 1e7 + 4.0 * 0.5);  // one below the bound
    EXPECT_DOUBLE_EQ(length_cost(c, 0, 2), 0.5);
    const std::vector<std::vector<std::pair<double, double>>> folds = {{{0.25, 1.0}}};
    c.fold_terms = folds;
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

#include "quantization/repair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hand_tmesh.hpp"
#include "hand_tubes.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"

namespace quorvane {
namespace {

using testing::offset_ring;
using testing::ring_of_rectangles;
using testing::single_rectangle;

Turn turn_with(LengthRow shift, uint64_t patch = 0) {
    Turn t;
    t.shift = std::move(shift);
    t.patch = patch;
    t.around = 10.0;
    return t;
}

// The pieces a repair context borrows, for one T-mesh.
struct Bench {
    TMesh tmesh;
    ArcStateGraph graph;
    std::vector<std::vector<std::pair<double, double>>> folds;
    std::vector<uint8_t> parity;
    QuantizeOptions options;

    explicit Bench(TMesh t)
        : tmesh(std::move(t)),
          graph(build_arc_state_graph(tmesh_arc_halves(tmesh))),
          folds(tmesh.arcs.size()),
          parity(tmesh.patches.size(), 0) {}

    RepairContext context(std::span<const Turn> found) const {
        return RepairContext{tmesh, graph, folds, found, {}, {}, std::nullopt, parity, options};
    }
};

ArcLengthCosts costs_for(const std::vector<double>& targets) {
    ArcLengthCosts c;
    c.targets = targets;
    for (const double t : targets) c.weights.push_back(1.0 / (t + 1.0));
    c.lower_bounds.assign(targets.size(), 0);
    return c;
}

bool sound(const TMesh& t, std::span<const int64_t> lengths) {
    if (!rectangle_condition(build_arc_state_graph(tmesh_arc_halves(t)), lengths)) return false;
    const auto lattice = build_lattice(t, lengths);
    return lattice && lattice_is_sound(check_lattice(*lattice, t, false));
}

TEST(RepairRules, WalkGainTable) {
    const Bench bench(single_rectangle());
    const std::vector<Turn> found = {turn_with(LengthRow{{{0, 0.5}}})};  // shift 0.5 L0
    const RepairContext context = bench.context(found);
    const ArcLengthCosts base = costs_for({4.0, 3.0, 4.0, 3.0});
    struct Case {
        std::string name;
        std::vector<int64_t> change;
        bool taken;
    };
    const std::vector<Case> cases = {
        // 3 -> 2.5: the fall must exceed 0.5.
        {"fall of one half", {-1, 0, -1, 0}, false},
        {"fall of one, cheaper", {-2, 0, -2, 0}, true},
        // Lowers the shift but breaks the rectangle: not sound.
        {"unsound", {-2, 0, 0, 0}, false},
        // Raises the shift.
        {"rise", {1, 0, 1, 0}, false},
    };
    const std::vector<int64_t> lengths = {6, 3, 6, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WalkJudge judge(context, base);
        const uint64_t spared = spared_work().quad_meshes.load();
        EXPECT_EQ(judge.walk_gain(lengths, c.change), c.taken);
        // Walks that fail the shift and cost tests are refused before any
        // lattice is built.
        if (c.name == "fall of one half" || c.name == "rise") {
            EXPECT_EQ(spared_work().quad_meshes.load(), spared + 1);
        }
    }
    // With no found turns nothing can lower the total.
    const RepairContext empty = bench.context({});
    WalkJudge judge(empty, base);
    EXPECT_FALSE(judge.walk_gain(lengths, std::vector<int64_t>{-2, 0, -2, 0}));
}

TEST(RepairRules, AimedWalkGainTable) {
    const Bench bench(single_rectangle());
    // The aimed turn 0.5 L0 and a second turn L1 that grows as much as the
    // aimed one falls: the total stays equal.
    const std::vector<Turn> found = {turn_with(LengthRow{{{0, 0.5}}}), turn_with(LengthRow{{{1, 1.0}}})};
    const RepairContext context = bench.context(found);
    const ArcLengthCosts base = costs_for({3.0, 3.5, 3.0, 3.5});
    const std::vector<int64_t> lengths = {4, 3, 4, 3};
    {
        WalkJudge judge(context, base);
        // Turn 2 -> 1, total 5 -> 5, cost 0: taken.
        EXPECT_TRUE(judge.aimed_walk_gain(found[0], false, lengths, std::vector<int64_t>{-2, 1, -2, 1}));
        // Turn 2 -> 1.5: not lowered by more than one half.
        EXPECT_FALSE(judge.aimed_walk_gain(found[0], false, lengths, std::vector<int64_t>{-1, 0, -1, 0}));
        // Turn 2 -> 1 but the total rises 5 -> 6.
        EXPECT_FALSE(judge.aimed_walk_gain(found[0], false, lengths, std::vector<int64_t>{-2, 2, -2, 2}));
    }
    {
        // Too costly: the aimed turn falls but the lengths run far off target.
        const ArcLengthCosts far = costs_for({30.0, 3.5, 30.0, 3.5});
        WalkJudge judge(context, far);
        EXPECT_FALSE(judge.aimed_walk_gain(found[0], false, lengths, std::vector<int64_t>{-2, 1, -2, 1}));
    }
    {
        // Parity: a turn shifted by exactly 1 whose along row changes by an
        // even amount cannot close; the walk is refused unjudged.
        std::vector<Turn> unit = {turn_with(LengthRow{{{0, 0.25}}})};
        unit[0].along = LengthRow{{{1, 1.0}, {3, 1.0}}};
        const RepairContext ctx = bench.context(unit);
        WalkJudge judge(ctx, base);
        const uint64_t spared = spared_work().aimed_walks.load();
        EXPECT_FALSE(judge.aimed_walk_gain(unit[0], true, lengths, std::vector<int64_t>{-4, 1, -4, 1}));
        EXPECT_EQ(spared_work().aimed_walks.load(), spared + 1);
    }
}

TEST(RepairRules, QuadTargetAllowance) {
    const TMesh t = single_rectangle();
    const PatchSideArcs sides = patch_side_arcs(t);
    const std::vector<int64_t> current = {4, 3, 4, 3};  // 12 quads
    const std::optional<QuadTarget> target = QuadTarget{9, 0};  // 3 away
    // 6 quads: 3 away, no further than now.
    EXPECT_TRUE(lengths_sound(target, sides, current, std::vector<int64_t>{2, 3, 2, 3}, {}, t, false));
    // 5 quads: 4 away.
    EXPECT_FALSE(lengths_sound(target, sides, current, std::vector<int64_t>{5, 1, 5, 1}, {}, t, false));
    // Within the allowance it may drift further.
    const std::optional<QuadTarget> loose = QuadTarget{9, 4};
    EXPECT_TRUE(lengths_sound(loose, sides, current, std::vector<int64_t>{5, 1, 5, 1}, {}, t, false));
    // No target: only the lattice counts.
    EXPECT_FALSE(lengths_sound(std::nullopt, sides, current, std::vector<int64_t>{5, 1, 4, 1}, {}, t, false));
}

TEST(RepairRules, CorridorsKeepTheirRoom) {
    const TMesh t = single_rectangle();
    const PatchSideArcs sides = patch_side_arcs(t);
    const std::vector<int64_t> current = {4, 3, 4, 3};
    // Room = L1 + 0 - 1: 2 now.
    Corridor open;
    add_corridor_row(open, LengthRow{{{1, 1.0}}}, true);
    add_corridor_row(open, LengthRow{}, false);
    // Room = L1 - 5 - 1: already negative.
    Corridor narrow;
    add_corridor_row(narrow, LengthRow{{{1, 1.0}}}, true);
    add_corridor_row(narrow, LengthRow{{{0, -1.25}}}, false);
    const std::vector<int64_t> thin = {4, 0, 4, 0};  // room of `open` -1
    const std::vector<const Corridor*> keep_open = {&open};
    const std::vector<const Corridor*> keep_narrow = {&narrow};
    EXPECT_FALSE(lengths_sound(std::nullopt, sides, current, thin, keep_open, t, false));
    // An already negative room does not make the candidate unsound; what
    // decides is the lattice (sound for 4 x 1).
    const std::vector<int64_t> flatter = {4, 1, 4, 1};
    EXPECT_TRUE(lengths_sound(std::nullopt, sides, current, flatter, keep_narrow, t, false));
    EXPECT_TRUE(lengths_sound(std::nullopt, sides, current, flatter, keep_open, t, false));
}

TEST(RepairRules, AimedTurnAtItsLowerBoundsIsPassedOver) {
    Bench bench(single_rectangle());
    std::vector<Turn> found = {turn_with(LengthRow{{{0, 1.0}, {2, 1.0}}})};
    RepairContext context = bench.context(found);
    context.aimed = {&found[0]};
    std::vector<int64_t> lengths = {2, 3, 2, 3};
    const std::vector<int64_t> lower = {2, 1, 2, 1};  // L0 + L2 can fall no lower
    const std::vector<double> real = {1.0, 3.0, 1.0, 3.0};
    QuantizationStats stats;
    const uint64_t spared = spared_work().aimed_turns.load();
    repair_by_walks(context, real, 1.0, lower, lengths, stats);
    EXPECT_EQ(spared_work().aimed_turns.load(), spared + 1);
    EXPECT_EQ(lengths, (std::vector<int64_t>{2, 3, 2, 3}));
}

TEST(RepairByWalks, ClosesTheOffsetRingAndStaysSound) {
    // Whole lengths with the helix's stubs at 1: the turn shifts by 1. The
    // repair may close it by moving the stubs to 0 only if the lattice
    // stays sound; whatever it does, sound lengths stay sound and the total
    // shift does not grow.
    struct Case {
        std::string name;
        TMesh tmesh;
        std::vector<int64_t> lengths;
        std::vector<double> real;
    };
    std::vector<Case> cases;
    {
        TMesh t = offset_ring(4.0, 4.0, 0.3);
        cases.push_back({"offset ring, stubs 1", t, {4, 1, 3, 4, 4, 1, 4, 4}, {4, 0.3, 3.7, 4, 4, 0.3, 4, 4}});
        cases.push_back({"offset ring, stubs 2", t, {8, 2, 6, 8, 8, 2, 8, 8}, {8, 0.6, 7.4, 8, 8, 0.6, 8, 8}});
    }
    {
        TMesh t = ring_of_rectangles(4, 2.0, 3.0);
        std::vector<int64_t> l(12);
        std::vector<double> r(12);
        for (int i = 0; i < 8; ++i) l[i] = 2, r[i] = 2.0;
        for (int i = 8; i < 12; ++i) l[i] = 3, r[i] = 3.0;
        cases.push_back({"closed ring", t, l, r});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sound(c.tmesh, c.lengths));
        Bench bench(c.tmesh);
        const WayTurns way = way_turns(bench.tmesh, closing_way(7));
        RepairContext context = bench.context(way.found);
        for (const Turn& held : way.held) context.aimed.push_back(&held);
        TurnShiftCache cache = make_turn_shift_cache(way.found, bench.tmesh.arcs.size());
        std::vector<double> before_reals(c.lengths.begin(), c.lengths.end());
        const double before = total_turn_shift(cache, before_reals);
        QuantizationStats stats;
        const std::vector<int64_t> lower(c.lengths.size(), 0);
        repair_by_walks(context, c.real, 1.0, lower, c.lengths, stats);
        EXPECT_TRUE(sound(bench.tmesh, c.lengths));
        std::vector<double> after_reals(c.lengths.begin(), c.lengths.end());
        const double after = total_turn_shift(cache, after_reals);
        EXPECT_LE(after, before);
        // The helices wind by whole units: walks close some of that.
        if (before >= 1.0) {
            EXPECT_LT(after, before);
        }
        EXPECT_GT(stats.states_scanned, 0u);
    }
}

TEST(TurnShiftCache, CandidateRecomputesOnlyTouchedTurnsAndSwaps) {
    const std::vector<Turn> found = {turn_with(LengthRow{{{0, 1.0}}}), turn_with(LengthRow{{{1, -2.0}}})};
    TurnShiftCache cache = make_turn_shift_cache(found, 3);
    EXPECT_EQ(cache.arc_turns[0], std::vector<uint64_t>{0});
    EXPECT_TRUE(cache.arc_turns[2].empty());
    const std::vector<double> l = {1.0, 1.0, 5.0};
    const std::vector<double> c = {3.0, 1.0, 7.0};
    EXPECT_EQ(total_turn_shift(cache, l), 3.0);
    EXPECT_EQ(total_turn_shift_after(cache, l, c), 5.0);
    // The candidate becomes current without recomputation.
    EXPECT_EQ(total_turn_shift(cache, c), 5.0);
    EXPECT_EQ(cache.current.lengths, c);
    EXPECT_EQ(total_turn_shift(cache, std::vector<double>{0.0, 0.0, 0.0}), 0.0);
}

}  // namespace
}  // namespace quorvane

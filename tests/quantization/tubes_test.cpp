#include "quantization/tubes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "hand_tmesh.hpp"
#include "parallel/pool.hpp"
#include "hand_tubes.hpp"

namespace quorvane {
namespace {

using testing::offset_ring;
using testing::ring_of_rectangles;

std::vector<double> arc_lengths(const TMesh& t) {
    std::vector<double> out;
    for (const TMeshArc& arc : t.arcs) out.push_back(arc.length);
    return out;
}

LengthRow row(std::vector<RowEntry> entries) { return LengthRow{std::move(entries)}; }

TEST(LengthRows, NormalizeTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        LengthRow in;
        LengthRow out;
    };
    const std::vector<Case> cases = {
        {"empty", row({}), row({})},
        {"sorted by arc", row({{5, 1.0}, {2, -1.0}}), row({{2, -1.0}, {5, 1.0}})},
        {"equal arcs merged", row({{3, 1.0}, {1, 2.0}, {3, 0.5}}), row({{1, 2.0}, {3, 1.5}})},
        {"cancelling entries removed", row({{4, 1.0}, {2, 1.0}, {4, -1.0}}), row({{2, 1.0}})},
        {"zero coefficient removed", row({{0, 0.0}, {1, -0.0}}), row({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LengthRow r = c.in;
        normalize_row(r);
        EXPECT_EQ(r, c.out);
    }
    LengthRow with_nan = row({{1, nan}, {0, 1.0}});
    normalize_row(with_nan);
    ASSERT_EQ(with_nan.entries.size(), 2u);
    EXPECT_TRUE(std::isnan(with_nan.entries[1].coefficient));
}

TEST(LengthRows, ValueSumAndJson) {
    const std::vector<double> lengths = {2.0, 3.0, 5.0};
    EXPECT_EQ(row_value(row({{0, 1.0}, {2, -2.0}}), lengths), -8.0);
    EXPECT_TRUE(std::signbit(row_value(row({}), lengths)));  // starts from -0.0
    EXPECT_EQ(subtract_rows(row({{0, 1.0}, {1, 1.0}}), row({{1, 1.0}})), row({{0, 1.0}}));
    EXPECT_EQ(row_json(row({{3, 1.0}, {7, -0.25}})), "[[3,1],[7,-0.25]]");
    EXPECT_EQ(row_json(row({})), "[]");
}

// Sums and differences of rows are those of the joined entries, normalized,
// whether the rows come in arc order (merged in one pass) or not.
TEST(LengthRows, SumsMatchTheJoinedEntriesNormalized) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        LengthRow a;
        LengthRow b;
    };
    const std::vector<Case> cases = {
        {"both empty", row({}), row({})},
        {"one empty", row({{2, 1.5}}), row({})},
        {"disjoint arcs interleaved", row({{0, 1.0}, {4, -2.0}}), row({{1, 3.0}, {5, 0.5}, {9, 1.0}})},
        {"shared arcs add and cancel", row({{1, 1.0}, {3, 2.0}, {6, -1.0}}), row({{1, -1.0}, {3, 0.25}, {6, -1.0}})},
        {"a NaN stays", row({{2, nan}}), row({{2, 1.0}, {3, 1.0}})},
        {"zero entries of unnormalized rows drop", row({{0, 0.0}, {2, 1.0}}), row({{1, -0.0}})},
        {"rows out of arc order", row({{5, 1.0}, {1, 2.0}}), row({{3, 1.0}, {1, -2.0}, {3, 1.0}})},
    };
    const auto joined = [](const LengthRow& a, const LengthRow& b, double sign) {
        LengthRow out = a;
        for (const RowEntry& e : b.entries) out.entries.push_back({e.arc, sign * e.coefficient});
        normalize_row(out);
        return out;
    };
    // Rows compared entry by entry, NaN equal to NaN.
    const auto same = [](const LengthRow& x, const LengthRow& y) {
        if (x.entries.size() != y.entries.size()) return false;
        for (std::size_t i = 0; i < x.entries.size(); ++i) {
            const double p = x.entries[i].coefficient, q = y.entries[i].coefficient;
            if (x.entries[i].arc != y.entries[i].arc || !(p == q || (std::isnan(p) && std::isnan(q)))) return false;
        }
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same(add_rows(c.a, c.b), joined(c.a, c.b, 1.0)));
        EXPECT_TRUE(same(add_rows(c.b, c.a), joined(c.b, c.a, 1.0)));
        EXPECT_TRUE(same(subtract_rows(c.a, c.b), joined(c.a, c.b, -1.0)));
        EXPECT_TRUE(same(subtract_rows(c.b, c.a), joined(c.b, c.a, -1.0)));
    }
    EXPECT_EQ(add_rows(row({{1, 1.0}, {3, 2.0}}), row({{1, -1.0}, {3, 0.5}})), row({{3, 2.5}}));
}

TEST(LengthRows, RotatePairQuarterTurns) {
    const RowPair p{row({{0, 1.0}}), row({{1, 1.0}})};
    EXPECT_EQ(rotate_row_pair(p, 0), p);
    EXPECT_EQ(rotate_row_pair(p, 1), (RowPair{row({{1, -1.0}}), row({{0, 1.0}})}));
    EXPECT_EQ(rotate_row_pair(p, 2), (RowPair{row({{0, -1.0}}), row({{1, -1.0}})}));
    EXPECT_EQ(rotate_row_pair(p, 3), (RowPair{row({{1, 1.0}}), row({{0, -1.0}})}));
    // Four quarter turns come back.
    RowPair q = p;
    for (int i = 0; i < 4; ++i) q = rotate_row_pair(q, 1);
    EXPECT_EQ(q, p);
}

TEST(Stations, CellCentresAndFractionsTable) {
    struct Case {
        double side;
        std::vector<double> stations;
    };
    const std::vector<Case> cases = {
        {3.4, {0.5, 1.5, 2.5}},
        {0.4, {}},
        {2.5, {0.5, 1.5, 2.5}},  // half away from zero
        {0.0, {}},
        {-2.0, {}},
        {std::numeric_limits<double>::quiet_NaN(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        EXPECT_EQ(cell_centres(c.side), c.stations);
    }
    const std::vector<double> offsets = {0.2, 0.5, 0.8};
    EXPECT_EQ(side_fractions(offsets, 10.0), (std::vector<double>{2.0, 5.0, 8.0}));
}

TEST(RectangleWalks, StartAtSideZeroWithFrameRows) {
    const TMesh t = testing::single_rectangle();
    const auto walks = rectangle_walks(t);
    ASSERT_EQ(walks.size(), 1u);
    ASSERT_TRUE(walks[0].has_value());
    const RectangleWalk& w = *walks[0];
    // Boundary {6, 0, 2, 4}: arc 3 closes side 3, so the walk starts at arc 0.
    ASSERT_EQ(w.boundary.size(), 4u);
    EXPECT_EQ(w.boundary[0], (WalkPosition{0, 0}));
    EXPECT_EQ(w.boundary[3], (WalkPosition{6, 3}));
    EXPECT_EQ(w.side_start, (std::array<uint64_t, 4>{0, 1, 2, 3}));
    // The top-left corner (start of side 3) lies at (arc0 - arc2, arc1).
    EXPECT_EQ(w.position_rows[3], (RowPair{row({{0, 1.0}, {2, -1.0}}), row({{1, 1.0}})}));

    TMesh not_rect = t;
    not_rect.patches[0].tag = 0;
    EXPECT_FALSE(rectangle_walks(not_rect)[0].has_value());
}

TEST(Turns, ClosedRingEveryTurnClosesAndNothingIsHeld) {
    const TMesh t = ring_of_rectangles(4, 2.0, 3.0);
    const auto lengths = arc_lengths(t);
    const auto traced =
        strip_lengths(t, lengths, [](double side) { return cell_centres(side); }, 100.0, true, false);
    // Three cell centres on each of the two seam sides of each rectangle; the
    // bottoms and tops lead into the border.
    ASSERT_EQ(traced.size(), 4u * 2u * 3u);
    for (const TracedTurn& tt : traced) {
        const Turn& turn = tt.turn;
        EXPECT_TRUE(turn.side == 1 || turn.side == 3);
        EXPECT_TRUE(turn.shift.entries.empty());
        EXPECT_EQ(std::fabs(row_value(turn.along, lengths)), 8.0);
        EXPECT_EQ(turn.around, 8.0);
        EXPECT_EQ(turn.crossings.size(), 4u);
        EXPECT_EQ(turn.crossings.back().next_patch, turn.patch);
        // Every condition holds on the lengths it was traced on.
        EXPECT_EQ(tt.conditions.size(), 2 * turn.crossings.size());
        for (const StripCondition& c : tt.conditions) EXPECT_GE(row_value(c.row, lengths) + c.constant, 0.0);
        // Corner nodes a seam's height apart: room height - 1 whatever the
        // station, and it follows the seam lengths.
        EXPECT_DOUBLE_EQ(corridor_room(turn.corridor, lengths).room, 2.0);
        std::vector<double> taller = lengths;
        for (uint32_t i = 8; i < 12; ++i) taller[i] = 5.0;
        EXPECT_DOUBLE_EQ(corridor_room(turn.corridor, taller).room, 4.0);
    }
    // Too short a trip gives no turn.
    EXPECT_TRUE(strip_lengths(t, lengths, [](double side) { return cell_centres(side); }, 7.9, false, false).empty());
    // Deduplication keeps one turn per shift row.
    EXPECT_EQ(strip_lengths(t, lengths, [](double side) { return cell_centres(side); }, 100.0, false, true).size(), 1u);

    const WayTurns way = way_turns(t, closing_way(0));
    EXPECT_EQ(way.found.size(), 1u);
    EXPECT_TRUE(way.held.empty());
}

TEST(Turns, OffsetRingIsHeldAtLargeShiftOnly) {
    // Around 8, area 32: way 0 allows trips of 2 sqrt(32) > 8 and a lean of
    // 0.05, so a shift of 0.3 (lean 0.0375) is found.
    struct Case {
        double delta;
        std::size_t held;
    };
    for (const Case c : {Case{0.3, 1}, Case{0.05, 0}}) {
        SCOPED_TRACE(c.delta);
        const TMesh t = offset_ring(4.0, 4.0, c.delta);
        const auto lengths = arc_lengths(t);
        const WayTurns way = way_turns(t, closing_way(0));
        // The two directions round the tube give rows equal up to sign: both
        // are found, only the first is held.
        ASSERT_EQ(way.found.size(), 2u);
        EXPECT_EQ(way.found[0].shift, negate_row(way.found[1].shift));
        for (const Turn& turn : way.found) {
            EXPECT_DOUBLE_EQ(std::fabs(row_value(turn.shift, lengths)), c.delta);
            EXPECT_EQ(turn.around, 8.0);
        }
        ASSERT_EQ(way.held.size(), c.held);
        if (c.held > 0) {
            EXPECT_EQ(way.held[0].shift, way.found[0].shift);
            // A held turn keeps the corridor the trace gives it.
            const std::vector<double> half{0.5};
            const auto all = strip_lengths(
                t, lengths, [&](double side) { return side_fractions(half, side); }, 100.0, false, false);
            const auto same = std::ranges::find_if(all, [&](const TracedTurn& x) { return x.turn.shift == way.held[0].shift; });
            ASSERT_NE(same, all.end());
            EXPECT_FALSE(corridor_empty(same->turn.corridor));
            EXPECT_EQ(way.held[0].corridor, same->turn.corridor);
        }
    }
    // A way with a lower lean limit than the turn's drops it.
    const TMesh t = offset_ring(4.0, 4.0, 0.3);
    Way strict = closing_way(0);
    strict.most_lean = 0.03;
    EXPECT_TRUE(way_turns(t, strict).found.empty());
    // A trip limit below the way round finds nothing either.
    Way short_trip = closing_way(0);
    short_trip.longest = 1.0;
    EXPECT_TRUE(way_turns(t, short_trip).found.empty());
}

TEST(Turns, ShiftRowFollowsTheLengths) {
    const TMesh t = offset_ring(4.0, 4.0, 0.3);
    const auto traced = strip_lengths(
        t, arc_lengths(t), [](double side) { return std::vector<double>{side / 2}; }, 100.0, false, false);
    ASSERT_FALSE(traced.empty());
    const Turn& turn = traced[0].turn;
    // The shift is the height of the offset: the stubs' length.
    std::vector<double> lengths = arc_lengths(t);
    lengths[1] = lengths[5] = 1.0;
    lengths[2] = 3.0;
    EXPECT_DOUBLE_EQ(std::fabs(row_value(turn.shift, lengths)), 1.0);
    lengths[1] = lengths[5] = 0.0;
    lengths[2] = 4.0;
    EXPECT_DOUBLE_EQ(row_value(turn.shift, lengths), 0.0);
}

TEST(Turns, StationOnANodeCrossesTheLaterArc) {
    const TMesh t = offset_ring(4.0, 4.0, 0.25);
    const auto lengths = arc_lengths(t);
    // Station 3.75 down the first rectangle's left side mirrors to 0.25 up
    // its right side: the junction between the border stub and arc 2, so the
    // line goes on through arc 2 and round the tube.
    const auto traced = strip_lengths(
        t, lengths, [](double) { return std::vector<double>{3.75}; }, 100.0, false, false);
    bool seen = false;
    for (const TracedTurn& tt : traced)
        if (tt.turn.patch == 0 && tt.turn.side == 3) {
            seen = true;
            ASSERT_FALSE(tt.turn.crossings.empty());
            EXPECT_EQ(tt.turn.crossings[0].half_arc, 4u);
            EXPECT_EQ(tt.turn.crossings[0].offset, 0.0);
        }
    EXPECT_TRUE(seen);
    // Just below the junction the line runs into the stub: no turn.
    const auto below = strip_lengths(
        t, lengths, [](double) { return std::vector<double>{3.875}; }, 100.0, false, false);
    for (const TracedTurn& tt : below) EXPECT_FALSE(tt.turn.patch == 0 && tt.turn.side == 3);
}

TEST(Corridors, RoomOfEmptyListsIsInfinite) {
    const std::vector<double> lengths = {1.0, 2.0};
    Corridor c;
    EXPECT_EQ(corridor_room(c, lengths).room, std::numeric_limits<double>::infinity());
    for (const LengthRow& r : {row({{1, 1.0}}), row({{0, 1.0}}), row({{0, 1.0}})}) add_corridor_row(c, r, true);
    EXPECT_EQ(corridor_room(c, lengths).room, std::numeric_limits<double>::infinity());
    add_corridor_row(c, row({{1, 1.0}}), false);
    const CorridorRoom room = corridor_room(c, lengths);
    EXPECT_EQ(room.room, 2.0);
    EXPECT_EQ(room.ahead, 1u);  // first of the equal smallest
    EXPECT_EQ(room.behind, 0u);
}

// The room from a corridor's parts (node rows and station changes) is, bit
// for bit and with the same indices, the room of its whole rows summed in arc
// order: on whole lengths, where the parts are summed instead, on real
// lengths and on whole lengths too long to sum exactly, where they are not.
TEST(Corridors, RoomFromThePartsIsThatOfTheWholeRows) {
    const auto whole_rows_room = [](const Corridor& c, const std::vector<double>& lengths) {
        const auto smallest = [&](const std::vector<LengthRow>& rows) {
            double best = std::numeric_limits<double>::infinity();
            uint64_t index = 0;
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (const double v = row_value(rows[i], lengths); v < best) {
                    best = v;
                    index = i;
                }
            return std::pair{best, index};
        };
        const auto [a, ia] = smallest(corridor_rows(c, true));
        const auto [b, ib] = smallest(corridor_rows(c, false));
        return CorridorRoom{a + b - 1.0, ia, ib};
    };
    const TMesh torus =
        testing::hand_tmesh(2, {{0, 1, 3.0}, {1, 0, 2.0}, {0, 1, 4.0}}, {{{0, 2, 4, 1, 3, 5}, {2, 1, 1, 2, 1, 1}}});
    constexpr uint32_t k = 40;
    const TMesh ring = ring_of_rectangles(k, 1.0, 3.0);
    std::vector<double> seams = arc_lengths(ring);
    for (uint32_t i = 0; i < k; ++i) seams[2 * k + i] = 2.0 + static_cast<double>((7 * i) % 4);
    struct Case {
        std::string name;
        const TMesh* tmesh;
        std::vector<double> traced;  // the lengths the turns are traced on
    };
    const std::vector<Case> cases = {
        {"shifted torus", &torus, {7, 2, 5}},
        {"offset ring", nullptr, {4, 1, 3, 4, 4, 1, 4, 4}},
        {"ring with unequal seams", &ring, seams},
    };
    const TMesh offset = offset_ring(4.0, 4.0, 0.3);
    std::size_t with_changes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMesh& t = c.tmesh ? *c.tmesh : offset;
        const auto traced = strip_lengths(t, c.traced, cell_centres, 1000.0, false, false);
        ASSERT_FALSE(traced.empty());
        std::vector<std::vector<double>> trials = {c.traced};
        std::vector<double> real = c.traced, odd = c.traced, huge = c.traced;
        for (std::size_t a = 0; a < real.size(); ++a) real[a] *= 1.0 + 0.37 * static_cast<double>(a % 5) / 3.0;
        odd[0] += 0.5;
        huge[huge.size() / 2] = 8589934592.0;  // 2^33
        trials.insert(trials.end(), {real, odd, huge});
        for (const TracedTurn& tt : traced) {
            const Corridor& corridor = tt.turn.corridor;
            ASSERT_FALSE(corridor_empty(corridor));
            if (!corridor.change_entries.empty()) ++with_changes;
            for (const bool ahead : {true, false})
                for (const LengthRow& r : corridor_rows(corridor, ahead)) {
                    LengthRow normalized = r;
                    normalize_row(normalized);
                    EXPECT_EQ(r, normalized);
                }
            for (const std::vector<double>& lengths : trials) {
                const CorridorRoom got = corridor_room(corridor, lengths);
                const CorridorRoom want = whole_rows_room(corridor, lengths);
                EXPECT_EQ(std::bit_cast<uint64_t>(got.room), std::bit_cast<uint64_t>(want.room));
                EXPECT_EQ(got.ahead, want.ahead);
                EXPECT_EQ(got.behind, want.behind);
                if (got.ahead < corridor_rows(corridor, true).size()) {
                    EXPECT_EQ(corridor_row(corridor, true, got.ahead), corridor_rows(corridor, true)[got.ahead]);
                }
                if (got.behind < corridor_rows(corridor, false).size()) {
                    EXPECT_EQ(corridor_row(corridor, false, got.behind), corridor_rows(corridor, false)[got.behind]);
                }
            }
        }
    }
    EXPECT_GT(with_changes, 0u);  // the stations move along some trips
}

TEST(Strips, RingsOfWholeLengthsAreNewUpToSign) {
    const TMesh t = offset_ring(4.0, 4.0, 0.3);
    const std::vector<double> real = arc_lengths(t);
    std::set<TurnKey> keys;
    StripContext context{t, 1.0, real, keys};
    std::vector<Ring> rings;
    // Stubs of one unit: the strips through the cell middles wind by 1.
    const std::vector<uint64_t> whole = {4, 1, 3, 4, 4, 1, 4, 4};
    strip_solve(context, rings, whole);
    ASSERT_EQ(rings.size(), 1u);
    const std::vector<double> as_floats(whole.begin(), whole.end());
    EXPECT_DOUBLE_EQ(std::fabs(row_value(rings[0].row, as_floats)), 1.0);
    EXPECT_EQ(rings[0].around, 8.0);
    EXPECT_FALSE(rings[0].conditions.empty());
    for (const StripCondition& c : rings[0].conditions) EXPECT_GE(row_value(c.row, as_floats) + c.constant, 0.0);
    // The shared keys drop the repeat in a later call of the same round.
    strip_solve(context, rings, whole);
    EXPECT_EQ(rings.size(), 1u);
    // A scale that makes the real shift lean more than 0.12 drops the strip.
    std::set<TurnKey> fresh;
    StripContext steep{t, 4.0, real, fresh};
    std::vector<Ring> none;
    strip_solve(steep, none, whole);
    EXPECT_TRUE(none.empty());
}

// With dedupe, strip tracing keeps exactly the first turn of every rounded
// shift row, with everything it records, as if all were traced and the
// repeats dropped afterwards (lines from neighbouring stations that pass the
// same rectangles are dropped before their rows are built).
TEST(Strips, DedupeKeepsTheFirstTurnOfEveryShiftRow) {
    struct Case {
        std::string name;
        TMesh tmesh;
        std::vector<double> lengths;
        StationFn stations = cell_centres;
    };
    // Every whole station from 0 to the side's length: lines that start on a
    // node or meet one further on.
    const StationFn whole = [](double side) {
        std::vector<double> out;
        for (double t = 0.0; t <= side; t += 1.0) out.push_back(t);
        return out;
    };
    const StationFn whole_down = [&](double side) {
        std::vector<double> out = whole(side);
        std::reverse(out.begin(), out.end());
        return out;
    };
    const TMesh ring = ring_of_rectangles(5, 3.0, 2.0);
    // One rectangle glued to itself round a torus, its top split in two arcs
    // (0 and 1) that lines from different stations of the bottom cross.
    const TMesh torus =
        testing::hand_tmesh(2, {{0, 1, 3.0}, {1, 0, 2.0}, {0, 1, 4.0}}, {{{0, 2, 4, 1, 3, 5}, {2, 1, 1, 2, 1, 1}}});
    const std::vector<Case> cases = {
        {"offset ring, stubs of one unit", offset_ring(4.0, 4.0, 0.3), {4, 1, 3, 4, 4, 1, 4, 4}},
        {"ring of five, three cells wide", ring, arc_lengths(ring)},
        {"shifted torus", torus, {3, 2, 4}},
        {"shifted torus, longer", torus, {7, 2, 5}},
        {"shifted torus, whole stations", torus, {7, 2, 5}, whole},
        {"offset ring, whole stations", offset_ring(4.0, 4.0, 0.3), {4, 1, 3, 4, 4, 1, 4, 4}, whole},
        {"offset ring, whole stations downwards", offset_ring(4.0, 4.0, 0.3), {4, 1, 3, 4, 4, 1, 4, 4}, whole_down},
        {"shifted torus, whole stations downwards", torus, {7, 2, 5}, whole_down},
        {"shifted torus, stations off the half units", torus, {7, 2, 5},
         [](double side) { return side_fractions(std::vector<double>{0.1, 0.3, 0.5, 0.7, 0.9}, side); }},
    };
    const auto same_rows = [](const std::vector<LengthRow>& a, const std::vector<LengthRow>& b) { return a == b; };
    for (const Case& c : cases)
        for (const bool conditions : {false, true}) {
            SCOPED_TRACE(c.name + (conditions ? ", with conditions" : ""));
            const auto all = strip_lengths(c.tmesh, c.lengths, c.stations, 100.0, conditions, false);
            const auto kept = strip_lengths(c.tmesh, c.lengths, c.stations, 100.0, conditions, true);
            std::set<TurnKey> keys;
            std::vector<const TracedTurn*> expected;
            for (const TracedTurn& t : all)
                if (keys.insert(turn_key(t.turn.shift)).second) expected.push_back(&t);
            ASSERT_FALSE(expected.empty());
            ASSERT_LT(expected.size(), all.size());  // the stations repeat their strips
            ASSERT_EQ(kept.size(), expected.size());
            for (std::size_t i = 0; i < kept.size(); ++i) {
                const Turn& got = kept[i].turn;
                const Turn& want = expected[i]->turn;
                EXPECT_EQ(got.shift, want.shift);
                EXPECT_EQ(got.along, want.along);
                EXPECT_EQ(got.crossings, want.crossings);
                EXPECT_TRUE(same_rows(corridor_rows(got.corridor, true), corridor_rows(want.corridor, true)));
                EXPECT_TRUE(same_rows(corridor_rows(got.corridor, false), corridor_rows(want.corridor, false)));
                EXPECT_EQ(got.corridor, want.corridor);
                EXPECT_EQ(got.around, want.around);
                EXPECT_EQ(got.patch, want.patch);
                EXPECT_EQ(got.side, want.side);
                EXPECT_EQ(got.offset, want.offset);
                ASSERT_EQ(kept[i].conditions.size(), expected[i]->conditions.size());
                for (std::size_t k = 0; k < kept[i].conditions.size(); ++k) {
                    EXPECT_EQ(kept[i].conditions[k].row, expected[i]->conditions[k].row);
                    EXPECT_EQ(kept[i].conditions[k].constant, expected[i]->conditions[k].constant);
                }
            }
        }
}

// A filter sees every turn the trace keeps, in order, with its rows already
// made; what it drops is gone and what it keeps without a corridor comes with
// an empty one, everything else as the unfiltered trace gives it.
TEST(Strips, FilterDropsTurnsAndCorridorsBeforeTheyAreMade) {
    const TMesh ring = ring_of_rectangles(5, 3.0, 2.0);
    const TMesh torus =
        testing::hand_tmesh(2, {{0, 1, 3.0}, {1, 0, 2.0}, {0, 1, 4.0}}, {{{0, 2, 4, 1, 3, 5}, {2, 1, 1, 2, 1, 1}}});
    const std::vector<std::pair<const TMesh*, std::vector<double>>> cases = {
        {&ring, arc_lengths(ring)}, {&torus, {7, 2, 5}}};
    for (const auto& [tmesh, lengths] : cases)
        for (const bool conditions : {false, true}) {
            SCOPED_TRACE(std::string(tmesh == &ring ? "ring" : "torus") + (conditions ? ", with conditions" : ""));
            const auto all = strip_lengths(*tmesh, lengths, cell_centres, 100.0, conditions, false);
            ASSERT_GE(all.size(), 3u);
            std::vector<TurnKeep> asked;
            const auto keep = [&](const Turn& turn) {
                EXPECT_EQ(turn.shift, all[asked.size()].turn.shift);
                EXPECT_TRUE(corridor_empty(turn.corridor));
                asked.push_back(static_cast<TurnKeep>(asked.size() % 3));
                return asked.back();
            };
            const auto kept = strip_lengths(*tmesh, lengths, cell_centres, 100.0, conditions, false, keep);
            ASSERT_EQ(asked.size(), all.size());
            std::size_t k = 0;
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (asked[i] == TurnKeep::drop) continue;
                ASSERT_LT(k, kept.size());
                const Turn& got = kept[k].turn;
                const Turn& want = all[i].turn;
                EXPECT_EQ(got.shift, want.shift);
                EXPECT_EQ(got.along, want.along);
                EXPECT_EQ(got.crossings, want.crossings);
                EXPECT_EQ(got.offset, want.offset);
                if (asked[i] == TurnKeep::whole) {
                    EXPECT_FALSE(corridor_empty(want.corridor));
                    EXPECT_EQ(got.corridor, want.corridor);
                } else {
                    EXPECT_TRUE(corridor_empty(got.corridor));
                }
                ASSERT_EQ(kept[k].conditions.size(), all[i].conditions.size());
                for (std::size_t c = 0; c < kept[k].conditions.size(); ++c) {
                    EXPECT_EQ(kept[k].conditions[c].row, all[i].conditions[c].row);
                    EXPECT_EQ(kept[k].conditions[c].constant, all[i].conditions[c].constant);
                }
                ++k;
            }
            EXPECT_EQ(k, kept.size());
        }
}

// The patches are traced on the pool: on a ring of many rectangles with
// seams of unequal heights, one thread and eight give the same turns, and
// the filter is asked about them in (patch, side, station) order either way.
TEST(Strips, SameTurnsInTheSameOrderForAnyThreadCount) {
    constexpr uint32_t k = 150;
    const TMesh ring = ring_of_rectangles(k, 1.0, 3.0);
    std::vector<double> lengths = arc_lengths(ring);
    for (uint32_t i = 0; i < k; ++i) lengths[2 * k + i] = 2.0 + static_cast<double>((7 * i) % 4);
    struct Run {
        std::vector<TracedTurn> turns;
        std::vector<std::tuple<uint64_t, uint64_t, double>> asked;
    };
    const auto run = [&](std::size_t threads, bool dedupe) {
        Run out;
        const auto keep = [&](const Turn& turn) {
            out.asked.emplace_back(turn.patch, turn.side, turn.offset);
            return static_cast<TurnKeep>(out.asked.size() % 3);
        };
        parallel::with_thread_count(threads, [&] {
            out.turns = strip_lengths(ring, lengths, cell_centres, 1000.0, true, dedupe, keep);
        });
        return out;
    };
    for (const bool dedupe : {false, true}) {
        SCOPED_TRACE(dedupe ? "with dedupe" : "without dedupe");
        const Run one = run(1, dedupe);
        const Run eight = run(8, dedupe);
        ASSERT_GT(one.asked.size(), dedupe ? 0u : 2u * k);
        EXPECT_TRUE(std::ranges::is_sorted(one.asked));
        EXPECT_EQ(one.asked, eight.asked);
        ASSERT_EQ(one.turns.size(), eight.turns.size());
        for (std::size_t i = 0; i < one.turns.size(); ++i) {
            const Turn& a = one.turns[i].turn;
            const Turn& b = eight.turns[i].turn;
            EXPECT_EQ(a.shift, b.shift);
            EXPECT_EQ(a.along, b.along);
            EXPECT_EQ(a.crossings, b.crossings);
            EXPECT_EQ(a.corridor, b.corridor);
            EXPECT_EQ(std::tie(a.patch, a.side, a.offset, a.around), std::tie(b.patch, b.side, b.offset, b.around));
            ASSERT_EQ(one.turns[i].conditions.size(), eight.turns[i].conditions.size());
            for (std::size_t c = 0; c < one.turns[i].conditions.size(); ++c) {
                EXPECT_EQ(one.turns[i].conditions[c].row, eight.turns[i].conditions[c].row);
                EXPECT_EQ(one.turns[i].conditions[c].constant, eight.turns[i].conditions[c].constant);
            }
        }
    }
}

TEST(Ways, TableInOrder) {
    EXPECT_EQ(closing_way(0).offsets, std::vector<double>{0.5});
    EXPECT_EQ(closing_way(3).offsets, (std::vector<double>{0.2, 0.5, 0.8}));
    EXPECT_EQ(closing_way(3).most_lean, 0.12);
    EXPECT_EQ(closing_way(3).longest, 2.0);
    EXPECT_EQ(closing_way(4).most_lean, 0.05);
    EXPECT_EQ(closing_way(7).longest, 6.0);
}

}  // namespace
}  // namespace quorvane

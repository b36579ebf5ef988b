#include "quantization/plain_search.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "core/stop_flag.hpp"
#include "hand_tmesh.hpp"
#include "quantization/lattice.hpp"

namespace quorvane {
namespace {

using testing::single_rectangle;

struct Search {
    QuantizationStats stats;
    Result<SearchResult> result;
};

Search run_plain(const TMesh& t, const QuantizeOptions& options, TubeQuantizer quantizer = {},
                 std::vector<double> real = {}, const std::optional<SearchResult>& start = std::nullopt) {
    if (real.empty())
        for (const TMeshArc& arc : t.arcs) real.push_back(arc.length);
    const ArcStateGraph graph = build_arc_state_graph(tmesh_arc_halves(t));
    const std::vector<std::vector<std::pair<double, double>>> folds(t.arcs.size());
    Search s;
    s.stats.sound = 1;
    s.result = plain_search(quantizer, t, graph, folds, real, options, s.stats, start);
    return s;
}

QuantizeOptions wanting(std::optional<uint64_t> quads, double tolerance = 0.02) {
    QuantizeOptions o;
    o.wanted_quads = quads;
    o.tolerance = tolerance;
    return o;
}

TEST(CountQuads, SideZeroTimesSideOnePerRectangle) {
    TMesh t = single_rectangle();
    EXPECT_EQ(count_quads(t.patches, std::vector<int64_t>{3, 4, 3, 4}), 12u);
    EXPECT_EQ(count_quads(t.patches, std::vector<int64_t>{3, 0, 3, 0}), 0u);
    t.patches[0].tag = 0;
    EXPECT_EQ(count_quads(t.patches, std::vector<int64_t>{3, 4, 3, 4}), 0u);
}

TEST(PlainSearch, SingleRectangleFindsTheScaleOfTheWantedCount) {
    struct Case {
        std::optional<uint64_t> wanted;
        double scale;
        std::vector<int64_t> lengths;
    };
    const std::vector<Case> cases = {
        {12, 1.0, {4, 3, 4, 3}},
        {48, 2.0, {8, 6, 8, 6}},
        {std::nullopt, 1.0, {4, 3, 4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted ? std::to_string(*c.wanted) : std::string("no count"));
        const Search s = run_plain(single_rectangle(), wanting(c.wanted));
        ASSERT_TRUE(s.result.has_value());
        EXPECT_DOUBLE_EQ(s.result->scale, c.scale);
        EXPECT_EQ(s.result->lengths, c.lengths);
        EXPECT_EQ(s.result->quads, static_cast<uint64_t>(c.lengths[0] * c.lengths[1]));
        EXPECT_EQ(s.stats.sound, 1);
        EXPECT_EQ(s.stats.work_ran_out, 0);
        EXPECT_GT(s.stats.states_scanned, 0u);
        EXPECT_GT(s.stats.moves, 0u);
    }
}

TEST(PlainSearch, TheScaleBetweenTwoCountsFollowsTheirSquares) {
    // Counts that grow exactly as 100 s^2 give the scale of the wanted count
    // at once; otherwise the answer stays strictly inside the two scales, and
    // counts that do not rise with the scale fall back on the midpoint.
    struct Case {
        double small_scale;
        uint64_t small_quads;
        double large_scale;
        uint64_t large_quads;
        uint64_t wanted;
        double expected;
    };
    const std::vector<Case> cases = {
        {1.0, 100, 2.0, 400, 225, 1.5},
        {2.0, 400, 1.0, 100, 225, 1.5},        // the too-small scale above the too-large one
        {1.0, 100, 2.0, 400, 100, 1.5},        // on an end: not strictly inside
        {1.0, 300, 2.0, 300, 300, 1.5},        // equal counts
        {1.0, 500, 2.0, 400, 450, 1.5},        // counts falling as the scale grows
        {1.0, 0, 3.0, 900, 400, std::sqrt(1.0 + 4.0 / 9.0 * 8.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.small_quads) + " to " + std::to_string(c.large_quads) + " for " +
                     std::to_string(c.wanted));
        EXPECT_NEAR(scale_between(c.small_scale, c.small_quads, c.large_scale, c.large_quads, c.wanted), c.expected,
                    1e-12);
    }
}

TEST(PlainSearch, WithoutACountOneScaleIsSearched) {
    // Far from any count: still a single scale, the start's.
    SearchResult start{{0, 0, 0, 0}, 3.0, 0, {0, 0, 0, 0}};
    const Search s = run_plain(single_rectangle(), wanting(std::nullopt, 0.0), {}, {}, start);
    ASSERT_TRUE(s.result.has_value());
    EXPECT_DOUBLE_EQ(s.result->scale, 3.0);
    EXPECT_EQ(s.result->lengths, (std::vector<int64_t>{12, 9, 12, 9}));
}

TEST(PlainSearch, ToleranceZeroKeepsSearchingUntilTheCountIsHit) {
    // 100 quads of a 4:3 rectangle cannot be hit exactly: every scale is spent
    // and the closest count found is kept.
    TubeQuantizer q;
    q.scales = 6;
    const Search s = run_plain(single_rectangle(), wanting(100, 0.0), q);
    ASSERT_TRUE(s.result.has_value());
    EXPECT_NE(s.result->quads, 100u);
    EXPECT_LE(s.result->quads > 100 ? s.result->quads - 100 : 100 - s.result->quads, 12u);
    EXPECT_EQ(s.result->quads, count_quads(single_rectangle().patches, s.result->lengths));
}

TEST(PlainSearch, WorkRunningOutInTheFirstRoundGivesZeros) {
    TubeQuantizer q;
    q.search_work = 3;
    const SearchResult start{{4, 3, 4, 3}, 2.0, 12, {0, 0, 0, 0}};
    const Search s = run_plain(single_rectangle(), wanting(12), q, {}, start);
    ASSERT_TRUE(s.result.has_value());
    EXPECT_EQ(s.result->lengths, (std::vector<int64_t>(4, 0)));
    EXPECT_EQ(s.result->quads, 0u);
    EXPECT_DOUBLE_EQ(s.result->scale, 1.0);
    EXPECT_EQ(s.stats.work_ran_out, 1);
    EXPECT_EQ(s.stats.sound, 0);
}

TEST(PlainSearch, CollapsedArcsGetALowerBoundThatStays) {
    // A thin rectangle: its short sides round to 0 and flatten it, so the
    // lattice check reopens the one it blames (the smaller of two equally long
    // arcs); its lower bound 1 stays over every later scale.
    const TMesh t = single_rectangle();
    const Search s = run_plain(t, wanting(16), {}, {4.0, 0.2, 4.0, 0.2});
    ASSERT_TRUE(s.result.has_value());
    EXPECT_EQ(s.result->lower_bounds, (std::vector<int64_t>{0, 1, 0, 0}));
    EXPECT_GT(s.result->scale, 1.0);
    EXPECT_EQ(s.result->lengths, (std::vector<int64_t>{16, 1, 16, 1}));
    EXPECT_EQ(s.result->quads, 16u);
    EXPECT_EQ(s.stats.sound, 1);
}

TEST(PlainSearch, AHoleThatClosesUpGetsALongerBorder) {
    // Every arc of the annulus rounds to 1, which closes both borders up; the
    // longer arc of each border gets the lower bound 2, which keeps its hole
    // open with three edges round it.
    const Search s = run_plain(testing::annulus_round_a_small_hole(), wanting(3));
    ASSERT_TRUE(s.result.has_value());
    EXPECT_EQ(s.result->lengths, (std::vector<int64_t>{2, 1, 1, 1, 2, 1}));
    EXPECT_EQ(s.result->lower_bounds, (std::vector<int64_t>{2, 0, 0, 0, 2, 0}));
    EXPECT_EQ(s.result->quads, 3u);
    EXPECT_EQ(s.stats.sound, 1);
}

TEST(PlainSearch, SoundnessIsThatOfTheScaleTheLengthsComeFrom) {
    // One separation round per scale: at the first scale the thin
    // rectangle's short sides round to 0 and the round that reopens them is
    // the last, so that scale is unsound. Later scales keep the lower bound
    // and are sound; the flag follows the scale of the lengths handed out.
    struct Case {
        uint64_t scales;
        std::vector<int64_t> lengths;
        uint8_t sound;
    };
    const std::vector<Case> cases = {
        {24, {16, 1, 16, 1}, 1},
        {1, {4, 0, 4, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scales) + " scales");
        TubeQuantizer q;
        q.separation_rounds = 1;
        q.scales = c.scales;
        const Search s = run_plain(single_rectangle(), wanting(16), q, {4.0, 0.2, 4.0, 0.2});
        ASSERT_TRUE(s.result.has_value());
        EXPECT_EQ(s.result->lengths, c.lengths);
        EXPECT_EQ(s.stats.sound, c.sound);
    }
}

TEST(PlainSearch, LengthsBeyondThe32BitRangeAreRefused) {
    const Search s = run_plain(single_rectangle(), wanting(std::nullopt), {}, {5e9, 4e9, 5e9, 4e9});
    ASSERT_FALSE(s.result.has_value());
    EXPECT_EQ(s.result.error().kind, ErrorKind::Numerical);
    EXPECT_NE(s.result.error().message.find("beyond the 32-bit range"), std::string::npos);
}

// The closing jobs and extra draws run plain searches on the pool; a raised
// stop flag ends one before it searches anything.
TEST(PlainSearch, ARaisedStopFlagEndsTheSearchUnsearched) {
    std::atomic<bool> stop{true};
    const StopFlagScope named(&stop);
    const Search s = run_plain(single_rectangle(), wanting(12));
    ASSERT_FALSE(s.result.has_value());
    EXPECT_EQ(s.result.error().kind, ErrorKind::Stopped);
    EXPECT_EQ(s.stats.states_scanned, 0u);
}

}  // namespace
}  // namespace quorvane

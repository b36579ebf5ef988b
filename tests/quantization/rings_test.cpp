#include "quantization/rings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hand_tmesh.hpp"
#include "quantization/diagnostics.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// A selector for tests: answers the query with `yes`, keeps every problem it
// is asked and gives the next of its scripted answers (none when they run out).
class ScriptedSelector final : public LengthSelector {
public:
    explicit ScriptedSelector(std::vector<std::optional<std::vector<int64_t>>> answers, bool yes = false)
        : answers_(std::move(answers)), yes_(yes) {}
    std::string_view name() const override { return "scripted"; }
    bool query(uint64_t) const override { return yes_; }
    std::optional<std::vector<int64_t>> select(const RingProblem& problem) const override {
        asked.push_back(problem);
        const std::size_t i = asked.size() - 1;
        return i < answers_.size() ? answers_[i] : std::nullopt;
    }
    mutable std::vector<RingProblem> asked;

private:
    std::vector<std::optional<std::vector<int64_t>>> answers_;
    bool yes_;
};

SlowLimits limits_with(std::shared_ptr<const LengthSelector> selector) {
    SlowLimits limits;
    limits.work_limit = 5.0;
    limits.time_limit = {3, 500};
    limits.selector = std::move(selector);
    return limits;
}

SearchResult start_of(std::vector<int64_t> lengths, double scale, std::vector<int64_t> lower) {
    SearchResult s;
    s.lengths = std::move(lengths);
    s.scale = scale;
    s.lower_bounds = std::move(lower);
    return s;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A problem on the 4 x 3 rectangle (arc 0 side 0, 1 side 1, 2 side 2, 3 side 3).
RingProblem rectangle_problem() {
    RingProblem p;
    p.rectangle_rows = {LengthRow{{{0, 1.0}, {2, -1.0}}}, LengthRow{{{3, -1.0}, {1, 1.0}}}};
    p.rectangle_sides = {{{0}, {1}}};
    p.targets = {8.0, 6.0, 8.0, 6.0};
    p.reference = {8, 6, 8, 6};
    p.lower = {4, 2, 4, 2};
    p.upper = {12, 10, 12, 10};
    p.most_deviation = 0.5;
    p.wanted = 48;
    p.allowed = 4;
    return p;
}

TEST(RingRounds, SelectorAnswersAcceptedOnlyWhenEveryCheckHolds) {
    const RingProblem p = rectangle_problem();
    struct Case {
        std::vector<int64_t> answer;
        uint64_t allowed;
        bool accepted;
    };
    const Case cases[] = {
        {{8, 6, 8, 6}, 4, true},
        {{8, 6, 8}, 4, false},        // one entry too few
        {{8, 6, 8, 6, 1}, 4, false},  // one too many
        {{8, 6, 9, 6}, 4, false},     // opposite sides unequal
        {{13, 6, 13, 6}, 4, false},   // above the upper bound
        {{9, 5, 9, 5}, 4, false},     // mean distance 1 above 0.5
        {{8, 7, 8, 7}, 4, false},     // mean exactly 0.5, but 56 quads miss 48 by more than 4
        {{8, 7, 8, 7}, 8, true},      // the same within 8: a mean of exactly most_deviation passes
    };
    for (const Case& c : cases) {
        RingProblem q = p;
        q.allowed = c.allowed;
        EXPECT_EQ(ring_selector_accepts(q, c.answer), c.accepted) << c.answer.size() << " " << c.answer[0];
    }
}

TEST(RingRounds, ASelectorThatNeverAnswersLeavesTheStartAndIsAskedOnce) {
    const TMesh t = testing::single_rectangle();
    const std::vector<double> reals = {10.3, 3.0, 10.3, 3.0};
    const auto selector = std::make_shared<ScriptedSelector>(std::vector<std::optional<std::vector<int64_t>>>{});
    const fs::path log = fs::temp_directory_path() / ("quorvane_rings_" + std::to_string(::getpid()) + ".log");
    fs::remove(log);
    ::setenv("QUORVANE_SLOW_LOG", log.c_str(), 1);
    const std::vector<RingRound> rounds =
        solve_rings(t, reals, start_of({12, 3, 12, 3}, 1.0, {-2, 0, 1, 0}), 36, 2, 1.0, limits_with(selector), false);
    ::unsetenv("QUORVANE_SLOW_LOG");

    ASSERT_EQ(rounds.size(), 3u);
    for (const RingRound& r : rounds) {
        EXPECT_EQ(r.lengths, (std::vector<int64_t>{12, 3, 12, 3}));
        EXPECT_EQ(r.lower, (std::vector<int64_t>{0, 0, 1, 0}));  // negative lower bounds raised to 0
        EXPECT_EQ(r.closed, 0u);
    }
    // The three rounds pose the same problem: the selector is asked once.
    ASSERT_EQ(selector->asked.size(), 1u);
    const RingProblem& p = selector->asked[0];
    EXPECT_EQ(p.lower, (std::vector<int64_t>{6, 0, 6, 0}));   // target 10.3, current 12
    EXPECT_EQ(p.upper, (std::vector<int64_t>{15, 7, 15, 7}));
    EXPECT_EQ(p.rectangle_sides.size(), 1u);
    EXPECT_EQ(p.rectangle_sides[0].first, std::vector<uint64_t>{0});
    EXPECT_EQ(p.rectangle_sides[0].second, std::vector<uint64_t>{1});
    ASSERT_EQ(p.rectangle_rows.size(), 2u);
    EXPECT_EQ(p.rectangle_rows[0], (LengthRow{{{0, 1.0}, {2, -1.0}}}));
    EXPECT_EQ(p.rectangle_rows[1], (LengthRow{{{3, -1.0}, {1, 1.0}}}));  // in boundary order, not normalized
    EXPECT_EQ(p.work_limit, 5.0);
    EXPECT_EQ(p.time_limit.seconds, 3u);
    EXPECT_EQ(p.wanted, 36u);

    const std::string text = read_file(log);
    fs::remove(log);
    const std::string pid = std::to_string(::getpid());
    const std::string key = call_key(t);
    for (int r = 0; r < 3; ++r) {
        const std::string line = pid + " solve " + key + " " + std::to_string(r) +
                                 " 1: 0 rings, 4 arcs, 0 closed at the reference, none closed by the selector, ";
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
}

TEST(RingRounds, AcceptedAnswersBecomeTheRoundsAndRefusedOnesCountAsNone) {
    const TMesh t = testing::single_rectangle();
    const std::vector<double> reals = {10.3, 3.0, 10.3, 3.0};
    const auto good = std::make_shared<ScriptedSelector>(
        std::vector<std::optional<std::vector<int64_t>>>{std::vector<int64_t>{10, 3, 10, 3}});
    const std::vector<RingRound> rounds =
        solve_rings(t, reals, start_of({12, 3, 12, 3}, 1.0, {0, 0, 0, 0}), 30, 0, 1.0, limits_with(good), false);
    ASSERT_EQ(rounds.size(), 3u);
    EXPECT_EQ(rounds[0].lengths, (std::vector<int64_t>{10, 3, 10, 3}));
    EXPECT_EQ(rounds[2].lengths, (std::vector<int64_t>{10, 3, 10, 3}));  // nothing more answered
    // Round 1 starts from the answer: a new problem, asked again; round 2 repeats it.
    ASSERT_EQ(good->asked.size(), 2u);
    EXPECT_EQ(good->asked[1].reference, (std::vector<int64_t>{10, 3, 10, 3}));

    const auto bad = std::make_shared<ScriptedSelector>(
        std::vector<std::optional<std::vector<int64_t>>>{std::vector<int64_t>{10, 3, 11, 3}});
    const std::vector<RingRound> refused =
        solve_rings(t, reals, start_of({12, 3, 12, 3}, 1.0, {0, 0, 0, 0}), 30, 0, 1.0, limits_with(bad), false);
    for (const RingRound& r : refused) EXPECT_EQ(r.lengths, (std::vector<int64_t>{12, 3, 12, 3}));
}

TEST(RingRounds, RaisedLowerBoundsAfterAnUnsoundTryAndSixTriesAtMost) {
    // Zero-length sides make the lattice check ask to reopen one of them; a
    // selector that never answers keeps them, so every round ends after its
    // sixth try.
    const TMesh t = testing::single_rectangle();
    const std::vector<double> reals = {4.0, 3.0, 4.0, 3.0};
    const auto selector = std::make_shared<ScriptedSelector>(std::vector<std::optional<std::vector<int64_t>>>{});
    const std::vector<RingRound> rounds =
        solve_rings(t, reals, start_of({0, 3, 0, 3}, 1.0, {0, 0, 0, 0}), 12, 12, 4.0, limits_with(selector), false);
    ASSERT_EQ(rounds.size(), 3u);
    for (const RingRound& r : rounds) {
        EXPECT_EQ(r.lengths, (std::vector<int64_t>{0, 3, 0, 3}));
        EXPECT_EQ(r.lower, (std::vector<int64_t>{1, 0, 0, 0}));  // the arc the lattice check reopens
    }
    // Round 0 asks twice (bounds change once the lower bounds are raised),
    // every later try repeats a problem.
    EXPECT_EQ(selector->asked.size(), 2u);
    EXPECT_EQ(selector->asked[1].lower[0], 1);
}

TEST(RingRounds, EqualProblemsCompareEveryField) {
    const RingProblem a = rectangle_problem();
    RingProblem b = a;
    EXPECT_TRUE(same_ring_problem(a, b));
    b.time_limit.nanoseconds = 1;
    EXPECT_FALSE(same_ring_problem(a, b));
    b = a;
    b.targets[0] = std::nan("");
    RingProblem c = b;
    EXPECT_FALSE(same_ring_problem(b, c));  // NaN never equals
    b = a;
    b.work_limit = 1.0;
    EXPECT_FALSE(same_ring_problem(a, b));
}

}  // namespace
}  // namespace quorvane

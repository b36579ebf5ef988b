#include "remesher/records/outcome.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvane {
namespace {

TEST(Outcome, FreshRecordIsEmpty) {
    const PieceMesh m;
    EXPECT_TRUE(m.mesh.positions.empty());
    EXPECT_TRUE(m.mesh.faces.empty());
    EXPECT_TRUE(m.problems.empty() && m.fallback_reasons.empty() && m.hard_edges.empty() && m.creases.empty() &&
                m.timings.empty() && m.poles.empty() && m.let_go_lines.empty() && m.face_groups.empty() &&
                m.curve_edges.empty() && m.sharp_curve_edges.empty() && m.curve_edge_ids.empty());
    EXPECT_EQ(m.target_edge_length, 0.0);
    EXPECT_EQ(m.pieces, 0u);
    EXPECT_EQ(m.below_smallest, 0.0);
    EXPECT_EQ(m.off_the_plane, 0u);
    EXPECT_EQ(m.stats, PolyMeshStats{});
    EXPECT_EQ(m.through_fallback, 0);
}

TEST(Outcome, ProblemsAreKeptOncePerText) {
    std::vector<Problem> problems;
    add_problem(problems, kCurveWithoutEdge);
    add_problem(problems, kHardEdgeLetGo);
    // The same text from another buffer is the same problem.
    const std::string copy(kCurveWithoutEdge);
    add_problem(problems, copy, 2);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], (Problem{kCurveWithoutEdge, 3}));
    EXPECT_EQ(problems[1], (Problem{kHardEdgeLetGo, 1}));
}

// Each record is the span from the clock's start to the moment it is taken,
// split into whole seconds and nanoseconds, and that moment starts the clock
// again: the spans are read off the clock's own start points, never off a
// second reading of the time.
TEST(Outcome, StageTimesAppendAndRestartTheClock) {
    using Clock = std::chrono::steady_clock;
    const auto span_of = [](const StageTiming& t) {
        return std::chrono::seconds(t.seconds) + std::chrono::nanoseconds(t.nanoseconds);
    };
    PieceMesh m;
    StageClock clock;
    const Clock::time_point origin{};
    clock.started = origin;
    record_stage_time(clock, m, "preprocess");
    const Clock::time_point first = clock.started;
    record_stage_time(clock, m, "sizing");
    const Clock::time_point second = clock.started;
    ASSERT_EQ(m.timings.size(), 2u);
    EXPECT_EQ(m.timings[0].stage, "preprocess");
    EXPECT_EQ(m.timings[1].stage, "sizing");
    for (const StageTiming& t : m.timings) EXPECT_LT(t.nanoseconds, 1000000000u);
    EXPECT_GT(first, origin);
    EXPECT_EQ(span_of(m.timings[0]), first - origin);
    // The second span starts where the first ended.
    EXPECT_EQ(span_of(m.timings[1]), second - first);

    // A start that lies ahead (the clock never runs backwards) gives a zero span.
    clock.started = Clock::time_point::max();
    record_stage_time(clock, m, "layout");
    ASSERT_EQ(m.timings.size(), 3u);
    EXPECT_EQ(m.timings[2], (StageTiming{"layout", 0, 0}));
}

}  // namespace
}  // namespace quorvane

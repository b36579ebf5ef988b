#include "remesher/records/outcome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

TEST(Outcome, StageTimesAppendAndRestartTheClock) {
    PieceMesh m;
    StageClock clock;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto before = std::chrono::steady_clock::now();
    record_stage_time(clock, m, "preprocess");
    record_stage_time(clock, m, "sizing");
    const auto after = std::chrono::steady_clock::now();
    ASSERT_EQ(m.timings.size(), 2u);
    EXPECT_EQ(m.timings[0].stage, "preprocess");
    EXPECT_EQ(m.timings[1].stage, "sizing");
    for (const StageTiming& t : m.timings) EXPECT_LT(t.nanoseconds, 1000000000u);
    const auto total = [](const StageTiming& t) { return t.seconds * 1000000000ull + t.nanoseconds; };
    EXPECT_GE(total(m.timings[0]), 5000000ull);
    // The clock restarted after the first stage: the second lasted no longer
    // than the two records together, however long the machine kept them
    // apart (a clock left running would count the 5 ms sleep again).
    const auto between = std::chrono::duration_cast<std::chrono::nanoseconds>(after - before).count();
    EXPECT_LE(total(m.timings[1]), static_cast<unsigned long long>(between));
}

}  // namespace
}  // namespace quorvane

/*
 * Checks the scoring helpers and the final step of quantization on small hand-built meshes. The
 * first tests turn folds along traces into weighted positions on arcs, then measure how far those
 * positions fall from whole stations for given integer lengths. Others cover the mean deviation
 * from scaled targets and the lattice score. The last group goes through one helper that assembles
 * the inputs of the finishing step, and reads back its counts, flags and refusals.
 */
#include "quantization/scoring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hand_tmesh.hpp"

namespace quorvane {
namespace {

using testing::hand_tmesh;
using testing::single_rectangle;

TEST(FoldTerms, CrossingsInsideTheSpanWithWeightsByAngle) {
    TMesh t = single_rectangle();
    t.traces.resize(2);
    t.traces[0].folds = {{0.0, 90.0}, {1.0, 30.0}, {2.0, 50.0}, {3.0, 70.0}, {4.0, 90.0}};
    t.traces[1].folds = {{1.0, 90.0}};
    // A position is the fold's place in the span as a fraction: folds at 1, 2 and 3 in 0..4 give
    // 0.25, 0.5 and 0.75. Their angles 30, 50 and 70 give weights 0, 0.5 and 1, and 90 also gives
    // 1.
    t.arcs[0].trace = 0;  // span 0..4: the folds at 0 and 4 lie on its ends
    t.arcs[1].trace = 1;
    t.arcs[1].span = {1.0, 1.0};  // no extent
    t.arcs[2].trace = 0;
    // The fold at 4, dropped from arc 0 as an end, lies inside this span: (4 - 2) / 4 = 0.5. The
    // fold at 2 is now the end that drops out.
    t.arcs[2].span = {2.0, 6.0};
    const std::vector<FoldTerm> terms = fold_terms(t);
    const std::vector<FoldTerm> expected = {
        {0, 0.25, 0.0}, {0, 0.5, 0.5}, {0, 0.75, 1.0}, {2, 0.25, 1.0}, {2, 0.5, 1.0}};
    EXPECT_EQ(terms, expected);
    const auto per_arc = fold_terms_per_arc(terms, 4);
    // One slot per arc, so arcs without folds still get an empty list and the index stays the arc
    // number.
    ASSERT_EQ(per_arc.size(), 4u);
    EXPECT_EQ(per_arc[0].size(), 3u);
    EXPECT_TRUE(per_arc[1].empty());
    EXPECT_EQ(per_arc[2], (std::vector<std::pair<double, double>>{{0.25, 1.0}, {0.5, 1.0}}));
}

TEST(FoldTerms, OffFoldsMeasuresTheDistanceToStations) {
    const std::vector<FoldTerm> terms = {{0, 0.25, 1.0}, {1, 0.5, 0.5}};
    EXPECT_EQ(off_folds(terms, std::vector<int64_t>{4, 2}), 0.0);
    // 0.25 * 2 = 0.5 is half a unit from a station at weight 1; 0.5 * 3 = 1.5 is half a unit away
    // at weight 0.5.
    EXPECT_DOUBLE_EQ(off_folds(terms, std::vector<int64_t>{2, 3}), 0.5 + 0.25);
    const double none = off_folds({}, std::vector<int64_t>{1});
    EXPECT_EQ(none, 0.0);
    // The equality above holds for either zero, so the sign needs its own check: the empty sum is
    // -0.0.
    EXPECT_TRUE(std::signbit(none));
}

TEST(Deviation, DividesByTheNumberOfLengths) {
    const SearchResult r{{3, 5, 7}, 2.0, 0, {}};
    // Targets are scaled first: |3 - 1 * 2| + |5 - 2 * 2| = 2. The third length has no target and
    // adds no distance, yet still counts in the divisor.
    EXPECT_DOUBLE_EQ(mean_deviation(&r, -1.0, std::vector<double>{1.0, 2.0}), (1.0 + 1.0) / 3.0);
    EXPECT_DOUBLE_EQ(mean_deviation(nullptr, 7.5, std::vector<double>{1.0}), 7.5);
    const SearchResult empty{{}, 1.0, 0, {}};
    // An empty result gives 0 rather than 0 / 0, and the fallback 7.5 serves only the null
    // pointer.
    EXPECT_DOUBLE_EQ(mean_deviation(&empty, 7.5, std::vector<double>{1.0}), 0.0);
}

// Three unit squares on one arc: two of them use half-arc 0.
TMesh three_squares_on_one_arc() {
    return hand_tmesh(8,
                      {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 0, 1}, {0, 4, 1}, {4, 5, 1}, {5, 1, 1}, {1, 6, 1},
                       {6, 7, 1}, {7, 0, 1}},
                      {{{0, 2, 4, 6}, {}}, {{1, 8, 10, 12}, {}}, {{0, 14, 16, 18}, {}}});
}

TEST(LatticeMeshScore, FiniteForSoundGridsInfiniteForBrokenOnes) {
    EXPECT_EQ(lattice_mesh_score(single_rectangle(), std::vector<int64_t>{4, 3, 4, 3}), 0.0);
    const TMesh three = three_squares_on_one_arc();
    EXPECT_EQ(lattice_mesh_score(three, std::vector<int64_t>(10, 1)), std::numeric_limits<double>::infinity());
    // Opposite sides agree here, so the size alone, 2^33 and beyond 32 bits, makes the score
    // infinite.
    EXPECT_EQ(lattice_mesh_score(single_rectangle(), std::vector<int64_t>{int64_t{1} << 33, 3, int64_t{1} << 33, 3}),
              std::numeric_limits<double>::infinity());
}

struct Finished {
    Result<QuantizationResult> result;
};

Result<QuantizationResult> finish(const TMesh& t, const std::vector<int64_t>& lengths, std::optional<uint64_t> wanted,
                                  double scale = 1.0, std::vector<int64_t> lower = {}) {
    const ArcStateGraph graph = build_arc_state_graph(tmesh_arc_halves(t));
    std::vector<double> real;
    for (const TMeshArc& arc : t.arcs) real.push_back(arc.length);
    QuantizeOptions options;
    options.wanted_quads = wanted;
    QuantizationStats stats;
    stats.arcs = t.arcs.size();
    // Set to 1 on purpose: the faulty lengths below must come back with 0, which shows that the
    // flag is worked out anew and not carried over like the next two values.
    stats.sound = 1;
    stats.moves = 17;
    stats.turns_held = 2;
    if (lower.empty()) lower.assign(lengths.size(), 0);
    return finish_quantization(t, graph, real, options, lengths, scale, count_quads(t.patches, lengths), lower, stats);
}

TEST(FinishQuantization, SoundLengthsGiveAMeshableResult) {
    const auto r = finish(single_rectangle(), {8, 6, 8, 6}, 48, 2.0, {1, 0, 0, 0});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->lengths, (std::vector<uint32_t>{8, 6, 8, 6}));
    EXPECT_EQ(r->quads, 48u);
    EXPECT_EQ(r->quad_error, 0.0);
    EXPECT_DOUBLE_EQ(r->scale, 2.0);
    EXPECT_EQ(r->rectangles_hold, 1);
    EXPECT_EQ(r->sound, 1);
    EXPECT_EQ(r->arcs_at_lower, 0u);
    EXPECT_EQ(r->empty_arcs, 0u);
    EXPECT_EQ(r->empty_patches, 0u);
    EXPECT_EQ(r->deviation, 0.0);
    EXPECT_EQ(r->moves, 17u);  // carried from the running stats
    EXPECT_EQ(r->turns_held, 2u);
    EXPECT_TRUE(r->alternatives.empty());
    EXPECT_TRUE(is_meshable(*r));
}

TEST(FinishQuantization, FlagsAndCountsOfFaultyLengths) {
    {
        SCOPED_TRACE("no wanted count, sides disagree");
        const auto r = finish(single_rectangle(), {4, 3, 5, 3}, std::nullopt);
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->quad_error.has_value());
        EXPECT_EQ(r->rectangles_hold, 0);
        EXPECT_EQ(r->sound, 0);
        // Only arc 2 is off its real length, 5 against 4, so the mean over four arcs is 1/4 and
        // the largest is 1.
        EXPECT_DOUBLE_EQ(r->deviation, 1.0 / 4.0);
        EXPECT_DOUBLE_EQ(r->largest_deviation, 1.0);
    }
    {
        SCOPED_TRACE("a zero arc flattens the rectangle");
        const auto r = finish(single_rectangle(), {4, 0, 4, 0}, 12, 1.0, {0, 1, 0, 0});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->empty_arcs, 2u);
        EXPECT_EQ(r->empty_patches, 1u);
        EXPECT_EQ(r->quads, 0u);
        // The error is relative to the wanted count: |0 - 12| / 12 = 1.
        EXPECT_DOUBLE_EQ(*r->quad_error, 1.0);
        EXPECT_EQ(r->sound, 0);
        EXPECT_FALSE(is_meshable(*r));
    }
    {
        SCOPED_TRACE("lengths at a positive lower bound");
        const auto r = finish(single_rectangle(), {4, 1, 4, 1}, 4, 1.0, {0, 1, 0, 1});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->arcs_at_lower, 2u);
    }
}

TEST(FinishQuantization, LengthsOutsideThe32BitRangeAreRefused) {
    const int64_t huge = int64_t{1} << 32;
    // In turn: one past the largest 32-bit value, a negative length, and three lengths for four
    // arcs.
    for (const auto& lengths : {std::vector<int64_t>{huge, 3, huge, 3}, std::vector<int64_t>{4, -1, 4, -1},
                                std::vector<int64_t>{4, 3, 4}}) {
        const auto r = finish(single_rectangle(), lengths, 12);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::Numerical);
    }
    // The largest 32-bit length is still handed out unchanged (its lattice is
    // refused only for its grid points beyond 32-bit numbers).
    const auto edge = finish(single_rectangle(), {4, int64_t{UINT32_MAX}, 4, int64_t{UINT32_MAX}}, 12);
    ASSERT_FALSE(edge.has_value());
    // The message tells the two refusals apart: this one must come from the grid, not from the
    // length range.
    EXPECT_NE(edge.error().message.find("grid points"), std::string::npos);
}

}  // namespace
}  // namespace quorvane

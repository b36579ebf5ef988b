// The stored analysis and its queries: per-vertex interpolation through the
// locations (by piece, with pieces that could not be prepared), the work sizes
// of small pieces, pieces that fail, the bounds of the queries, weights of the
// wrong length, and the same answers for 1 and 8 pool threads.
#include "remesher/front/analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/types.hpp"
#include "parallel/pool.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::joined;
using testing::unit_cube;

// Piece 0 has no context; piece 1 has the one context, whose plain and graded
// lists are given by hand.
TEST(VertexSizes, InterpolatesByPieceAndSkipsUnlocatedVertices) {
    const PieceLists graded = {{}, {1.0, 2.0, 4.0}};
    const PieceLists plain = {{}, {0.5, 3.0, 0.25}};
    std::vector<VertexLocation> locations(4);
    locations[0] = {1, 1, {0, 1, 2}, {1.0, 0.0, 0.0}};   // exactly at work vertex 0
    locations[1] = {1, 1, {2, 1, 0}, {0.5, 0.25, 0.25}};  // inside
    locations[2] = {0, 0, {0, 0, 0}, {0.0, 0.0, 0.0}};    // its piece was not prepared
    locations[3] = {1, 1, {1, 0, 2}, {0.0, 0.0, 1.0}};    // at work vertex 2
    const VertexSizes got = sizes_at_vertices(locations, graded, plain, 0.5);
    EXPECT_EQ(got.sizes[0], 1.0);
    EXPECT_EQ(got.sizes[1], 0.5 * 4.0 + 0.25 * 2.0 + 0.25 * 1.0);
    EXPECT_TRUE(std::isnan(got.sizes[2]));
    EXPECT_EQ(got.sizes[3], 4.0);
    // A plain size equal to the smallest does not set the flag.
    EXPECT_EQ(got.below, (std::vector<uint8_t>{0, 0, 0, 1}));
    const std::vector<double> graded_only = graded_sizes_at_vertices(locations, graded);
    EXPECT_EQ(graded_only[1], got.sizes[1]);
    EXPECT_TRUE(std::isnan(graded_only[2]));

    // Without contexts every list is empty and every vertex unlocated.
    const std::vector<uint32_t> none = {kNone, kNone};
    const PieceContexts empty{{}, none};
    const PieceLists lists = graded_piece_sizes(empty, SizeQuery{});
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(lists[0].empty() && lists[1].empty());
}

// A unit cube, two small cubes and a piece without area, analysed once.
class AnalysisOfPieces : public ::testing::Test {
protected:
    static TriMesh model() {
        TriMesh mesh = joined(joined(unit_cube(), unit_cube(), {3, 0, 0}, 0.05), unit_cube(), {0, 3, 0}, 0.05);
        mesh.positions.insert(mesh.positions.end(), {{9, 0, 0}, {10, 0, 0}, {11, 0, 0}});
        mesh.triangles.push_back({24, 25, 26});
        return mesh;
    }

    static void SetUpTestSuite() {
        mesh_ = new TriMesh(model());
        auto made = analyse_mesh(*mesh_, std::nullopt, default_settings());
        ASSERT_TRUE(made) << made.error().text();
        analysis_ = new Analysis(std::move(*made));
    }
    static void TearDownTestSuite() {
        delete analysis_;
        delete mesh_;
    }

    static TriMesh* mesh_;
    static Analysis* analysis_;
};
TriMesh* AnalysisOfPieces::mesh_ = nullptr;
Analysis* AnalysisOfPieces::analysis_ = nullptr;

TEST_F(AnalysisOfPieces, EveryPreparedPieceHasAtLeastItsFloorOfWorkTriangles) {
    ASSERT_EQ(analysis_->piece_contexts.size(), 4u);
    EXPECT_EQ(analysis_->piece_contexts[3], kNone);  // the piece without area
    ASSERT_EQ(analysis_->contexts.size(), 3u);
    // 1500 triangles of a closed piece have about 750 vertices.
    for (const SizingContext& context : analysis_->contexts) EXPECT_GT(context.positions.size(), 600u);
    for (uint32_t v = 0; v < 24; ++v) {
        EXPECT_EQ(analysis_->locations[v].found, 1u) << v;
        EXPECT_EQ(analysis_->locations[v].piece, v < 8 ? 0u : (v < 16 ? 1u : 2u)) << v;
    }
    for (uint32_t v = 24; v < 27; ++v) EXPECT_EQ(analysis_->locations[v].found, 0u);
}

TEST_F(AnalysisOfPieces, VerticesOfTheSkippedPieceGetNaN) {
    const VertexSizes sizes = analysis_vertex_sizes(*analysis_, 0.1, 0.01);
    ASSERT_EQ(sizes.sizes.size(), 27u);
    for (uint32_t v = 0; v < 24; ++v) EXPECT_GT(sizes.sizes[v], 0.0) << v;
    for (uint32_t v = 24; v < 27; ++v) {
        EXPECT_TRUE(std::isnan(sizes.sizes[v]));
        EXPECT_EQ(sizes.below[v], 0);
    }
    const std::vector<double> for_count = analysis_vertex_sizes_for(*analysis_, 600.0);
    for (uint32_t v = 0; v < 8; ++v) EXPECT_TRUE(for_count[v] > 0.02 && for_count[v] < 0.5) << for_count[v];
    EXPECT_TRUE(std::isnan(for_count[26]));
}

TEST_F(AnalysisOfPieces, QueriesStayInTheirBounds) {
    for (double x : {0.01, 0.05, 0.1, 0.5, 2.0}) {
        const double s = analysis_smallest_size(*analysis_, x);
        EXPECT_GE(s, 0.0625 * x) << x;
        EXPECT_LE(s, x) << x;
        const double share = analysis_share_below(*analysis_, x, s);
        EXPECT_GE(share, 0.0);
        EXPECT_LE(share, 1.0);
        const auto [thin, kept] = analysis_thin(*analysis_, x, s);
        EXPECT_GE(thin, 0.0);
        EXPECT_LE(thin, 1.0);
        EXPECT_GE(kept, 0.0);
        EXPECT_LE(kept, 1.0);
    }
    EXPECT_FALSE(analysis_proposal(*analysis_, 0.5));
    EXPECT_FALSE(analysis_proposal(*analysis_, INFINITY));
    EXPECT_FALSE(analysis_proposal(*analysis_, NAN));
    const auto proposal = analysis_proposal(*analysis_, 1000.0);
    ASSERT_TRUE(proposal);
    EXPECT_NEAR(analysis_quad_count(*analysis_, proposal->first, proposal->second) / 1000.0, 1.0, 0.05);
    // Fewer quads for a longer edge.
    EXPECT_GT(analysis_quad_count(*analysis_, 0.05, 0.05), analysis_quad_count(*analysis_, 0.1, 0.1));
}

TEST(Analysis, Failures) {
    TriMesh flat;
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.triangles = {{0, 1, 2}};
    auto analysis = analyse_mesh(flat, std::nullopt, default_settings());
    ASSERT_FALSE(analysis);
    EXPECT_EQ(analysis.error().text(), "invalid mesh: a shape without a surface");

    Settings bad = default_settings();
    bad.adaptivity = 2.0;
    analysis = analyse_mesh(unit_cube(), std::nullopt, bad);
    ASSERT_FALSE(analysis);
    EXPECT_EQ(analysis.error().kind, ErrorKind::InvalidParameters);
}

// One pool thread, and painted weights of the wrong length (ignored), give
// the same analysis as the suite's own, made without weights on every thread.
TEST_F(AnalysisOfPieces, WeightsOfTheWrongLengthAreIgnoredAndThreadsChangeNothing) {
    const std::vector<double> short_weights(5, 3.0);
    parallel::with_thread_count(1, [&] {
        auto analysis = analyse_mesh(*mesh_, std::span<const double>(short_weights), default_settings());
        ASSERT_TRUE(analysis) << analysis.error().text();
        const VertexSizes one = analysis_vertex_sizes(*analysis, 0.1, 0.02);
        const VertexSizes all = analysis_vertex_sizes(*analysis_, 0.1, 0.02);
        for (std::size_t v = 0; v < 24; ++v) EXPECT_EQ(one.sizes[v], all.sizes[v]) << v;
        EXPECT_EQ(one.below, all.below);
        EXPECT_EQ(analysis_quad_count(*analysis, 0.1, 0.02), analysis_quad_count(*analysis_, 0.1, 0.02));
    });
}

}  // namespace
}  // namespace quorvane

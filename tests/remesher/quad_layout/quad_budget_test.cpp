// The quad budget of a model of several pieces: shares by area and by painted
// weights, the least quads of a piece by its topology, skipped pieces, the
// over-budget correction, thin pieces, the failures, and the split of curves
// over the pieces.
#include "remesher/quad_layout/quad_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::joined;
using testing::unit_cube;

Settings counted(uint64_t quads) {
    Settings s = default_settings();
    s.size_target = QuadCount{quads};
    return s;
}

TEST(QuadBudget, LeastQuadsByTopology) {
    EXPECT_EQ(least_piece_quads(testing::icosphere(1, 1.0)), 6u);
    EXPECT_EQ(least_piece_quads(testing::torus(12, 8, 2.0, 0.5)), 16u);
    EXPECT_EQ(least_piece_quads(testing::square_grid(2, 2, 1.0)), 1u);
}

// Shares 500.5 each round to 501; the excess of 1 over 990 spare quads floors
// to nothing, so both stay at 501.
TEST(QuadBudget, TwoEqualPiecesShareTheCount) {
    const TriMesh mesh = joined(unit_cube(), unit_cube(), {3, 0, 0});
    const auto pieces = split_components(mesh);
    auto budget = split_quad_budget(mesh, pieces, RemeshInputs{}, counted(1001));
    ASSERT_TRUE(budget) << budget.error().text();
    ASSERT_EQ(budget->shares.size(), 2u);
    for (const PieceShare& share : budget->shares) {
        EXPECT_TRUE(share.selected);
        EXPECT_EQ(share.quads, 501u);
    }
    EXPECT_DOUBLE_EQ(budget->total_area, 12.0);
    EXPECT_DOUBLE_EQ(budget->target_edge_length, std::sqrt(12.0 / 1001.0));
    EXPECT_TRUE(budget->thin_notes.empty());
    EXPECT_FALSE(budget->is_range);
}

TEST(QuadBudget, SmallPiecesAreRaisedToTheirLeastAndTheOthersPayForIt) {
    // A cube of area 6 and one of area 0.06: 100 quads share 99 / 1 by area;
    // the small cube needs 6, and the big one gives back the excess.
    const TriMesh mesh = joined(unit_cube(), unit_cube(), {3, 0, 0}, 0.1);
    const auto pieces = split_components(mesh);
    Settings s = counted(100);
    s.quads_around = 0.0;
    auto budget = split_quad_budget(mesh, pieces, RemeshInputs{}, s);
    ASSERT_TRUE(budget);
    EXPECT_EQ(budget->shares[1].quads, 6u);
    EXPECT_EQ(budget->shares[0].quads, 94u);
}

TEST(QuadBudget, SkippedPieces) {
    TriMesh mesh = joined(unit_cube(), unit_cube(), {3, 0, 0}, 0.1);
    // A third piece without area.
    mesh.positions.insert(mesh.positions.end(), {{9, 0, 0}, {10, 0, 0}, {11, 0, 0}});
    mesh.triangles.push_back({16, 17, 18});
    const auto pieces = split_components(mesh);
    Settings s = counted(1000);
    s.skip_pieces_under = 9.9;  // the small cube's share is 1000 x 0.06 / 6.06 = 9.90099...
    auto budget = split_quad_budget(mesh, pieces, RemeshInputs{}, s);
    ASSERT_TRUE(budget);
    ASSERT_EQ(budget->shares.size(), 3u);
    EXPECT_TRUE(budget->shares[1].selected);
    EXPECT_FALSE(budget->shares[2].selected);
    EXPECT_EQ(budget->shares[2].quads, 0u);
    s.skip_pieces_under = 10.0;
    budget = split_quad_budget(mesh, pieces, RemeshInputs{}, s);
    ASSERT_TRUE(budget);
    EXPECT_FALSE(budget->shares[1].selected);
}

// Pieces whose share rounds to no quad are scraps: skipped, while the piece of
// the largest share is meshed even when its own share is that small.
TEST(QuadBudget, PiecesTooSmallForAQuadAreSkipped) {
    // Cubes of area 6, 0.06 and 0.0006: at 50 quads the shares are about
    // 49.5, 0.495 and 0.005.
    const TriMesh mesh = joined(joined(unit_cube(), unit_cube(), {3, 0, 0}, 0.1), unit_cube(), {6, 0, 0}, 0.01);
    const auto pieces = split_components(mesh);
    auto budget = split_quad_budget(mesh, pieces, RemeshInputs{}, counted(50));
    ASSERT_TRUE(budget);
    ASSERT_EQ(budget->shares.size(), 3u);
    EXPECT_TRUE(budget->shares[0].selected);
    EXPECT_EQ(budget->shares[0].quads, 50u);
    EXPECT_FALSE(budget->shares[1].selected);
    EXPECT_FALSE(budget->shares[2].selected);
    // At 51 quads the middle cube's share is 0.505: it stays, at its least 6.
    budget = split_quad_budget(mesh, pieces, RemeshInputs{}, counted(51));
    ASSERT_TRUE(budget);
    EXPECT_TRUE(budget->shares[1].selected);
    EXPECT_EQ(budget->shares[1].quads, 6u);
    EXPECT_FALSE(budget->shares[2].selected);
    // One quad for two equal cubes: 0.5 each, both meshed.
    const TriMesh two = joined(unit_cube(), unit_cube(), {3, 0, 0});
    budget = split_quad_budget(two, split_components(two), RemeshInputs{}, counted(1));
    ASSERT_TRUE(budget);
    EXPECT_TRUE(budget->shares[0].selected && budget->shares[1].selected);
    // Three equal cubes and one quad: only the first is meshed, never none.
    const TriMesh three = joined(two, unit_cube(), {6, 0, 0});
    budget = split_quad_budget(three, split_components(three), RemeshInputs{}, counted(1));
    ASSERT_TRUE(budget);
    EXPECT_TRUE(budget->shares[0].selected);
    EXPECT_FALSE(budget->shares[1].selected || budget->shares[2].selected);
}

TEST(QuadBudget, PaintedWeightsShiftTheShares) {
    const TriMesh mesh = joined(unit_cube(), unit_cube(), {3, 0, 0});
    const auto pieces = split_components(mesh);
    std::vector<double> weights(16, 0.0);
    for (std::size_t v = 8; v < 16; ++v) weights[v] = 1.0;
    RemeshInputs inputs;
    inputs.weights = std::span<const double>(weights);
    Settings s = counted(1000);
    s.density_contrast = 4.0;
    auto budget = split_quad_budget(mesh, pieces, inputs, s);
    ASSERT_TRUE(budget);
    EXPECT_EQ(budget->shares[0].quads, 200u);
    EXPECT_EQ(budget->shares[1].quads, 800u);
    s.density_contrast = 1.0;
    budget = split_quad_budget(mesh, pieces, inputs, s);
    ASSERT_TRUE(budget);
    EXPECT_EQ(budget->shares[0].quads, 500u);
}

TEST(QuadBudget, ThinPieceGetsMoreQuadsUnlessTheTargetIsARange) {
    // A long thin tube beside a sphere of about the same area.
    const TriMesh mesh = joined(testing::icosphere(3, 1.0), testing::tube(0.05, 40.0, 12, 200, true), {3, 0, 0});
    const auto pieces = split_components(mesh);
    auto budget = split_quad_budget(mesh, pieces, RemeshInputs{}, counted(400));
    ASSERT_TRUE(budget);
    ASSERT_EQ(budget->thin_notes.size(), 1u);
    const ThinPieceNote& note = budget->thin_notes[0];
    EXPECT_GT(note.quads_given, note.quads_by_area);
    EXPECT_EQ(budget->shares[note.piece].quads, note.quads_given);

    Settings range = default_settings();
    range.size_target = QuadRange{0.5, 0.1};
    budget = split_quad_budget(mesh, pieces, RemeshInputs{}, range);
    ASSERT_TRUE(budget);
    EXPECT_TRUE(budget->is_range);
    EXPECT_TRUE(budget->thin_notes.empty());
}

// The quads moved to a thin piece come from the others, but never take one
// below the fewest quads its topology allows: a cube of about the tube's area
// would give up all its quads to the tube.
TEST(QuadBudget, ThinStepKeepsEveryPieceAtItsLeast) {
    const TriMesh mesh = joined(testing::tube(0.05, 40.0, 12, 200, true), unit_cube(), {0, 0, 50}, 1.45);
    const auto pieces = split_components(mesh);
    auto budget = split_quad_budget(mesh, pieces, RemeshInputs{}, counted(400));
    ASSERT_TRUE(budget);
    ASSERT_EQ(budget->thin_notes.size(), 1u);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        ASSERT_TRUE(budget->shares[p].selected);
        EXPECT_GE(budget->shares[p].quads, least_piece_quads(pieces[p].mesh)) << "piece " << p;
    }
}

// Each asked pole goes to the piece nearest to it, not to every piece.
TEST(QuadBudget, PolesGoToTheirNearestPiece) {
    const TriMesh mesh = joined(unit_cube(), unit_cube(), {3, 0, 0});
    const auto pieces = split_components(mesh);
    const std::vector<AskedPole> poles = {
        {{3.5, 0.5, 1.2}, 3}, {{0.5, 0.5, -0.1}, 5}, {{2.0, 0.5, 0.5}, 3}, {{4.1, 0.2, 0.3}, 5}};
    const auto split = split_poles_by_piece(pieces, poles);
    ASSERT_EQ(split.size(), 2u);
    // Which piece is which: `left` holds x from 0 to 1. The pole at x = 2 is
    // as near to both: the first piece takes it.
    const std::size_t left = pieces[0].mesh.positions[0].x < 2.0 ? 0 : 1;
    const std::size_t right = 1 - left;
    const auto xs_of = [](const std::vector<AskedPole>& list) {
        std::vector<double> xs;
        for (const AskedPole& p : list) xs.push_back(p.position.x);
        return xs;
    };
    std::vector<double> want_left = {0.5};
    std::vector<double> want_right = {3.5, 4.1};
    (left == 0 ? want_left : want_right) = left == 0 ? std::vector<double>{0.5, 2.0} : std::vector<double>{3.5, 2.0, 4.1};
    EXPECT_EQ(xs_of(split[left]), want_left);
    EXPECT_EQ(xs_of(split[right]), want_right);
    EXPECT_TRUE(split_poles_by_piece(pieces, {}).at(0).empty());
}

TEST(QuadBudget, Failures) {
    const TriMesh mesh = joined(unit_cube(), unit_cube(), {3, 0, 0});
    const auto pieces = split_components(mesh);
    struct Case {
        SizeTarget target;
        const char* text;
    };
    const Case cases[] = {
        {QuadCount{0}, "invalid parameters: target quad count is zero"},
        {EdgeLength{0.0}, "invalid parameters: edge length 0 is not positive"},
        {EdgeLength{INFINITY}, "invalid parameters: edge length inf is not positive"},
        {QuadRange{0.1, 0.2}, "invalid parameters: quads from 0.2 to 0.1: not a smallest and a largest size"},
        // The whole run's target beyond what any run can make, as one piece's
        // plan refuses it, before any piece is sized.
        {QuadCount{1'000'000'000'000},
         "invalid parameters: target quad count 1000000000000 asks for 1000000000000 quads, more than the "
         "1000000000 a run can make"},
        {EdgeLength{1e-6},
         "invalid parameters: edge length 0.000001 asks for 12000000000000 quads, more than the 1000000000 a run "
         "can make"},
    };
    const std::vector<double> weights(3, 0.5);
    RemeshInputs inputs;
    inputs.weights = std::span<const double>(weights);
    for (const Case& c : cases) {
        Settings s = default_settings();
        s.size_target = c.target;
        auto budget = split_quad_budget(mesh, pieces, inputs, s);
        ASSERT_FALSE(budget);
        EXPECT_EQ(budget.error().text(), c.text);
    }
    auto budget = split_quad_budget(mesh, pieces, inputs, counted(10));
    ASSERT_FALSE(budget);
    EXPECT_EQ(budget.error().text(), "invalid parameters: 3 weights painted for 16 vertices");
}

TEST(QuadBudget, CurvesSplitOverPieces) {
    const TriMesh mesh = joined(unit_cube(), unit_cube(), {3, 0, 0});
    const auto pieces = split_components(mesh);
    std::vector<CurveRecord> curves(3);
    // On the first cube only.
    curves[0].points = {{0.2, 0.2, 1.0}, {0.8, 0.2, 1.0}};
    curves[0].sharp = 1;
    // Two points on each cube, then one back on the first: that one is dropped.
    curves[1].points = {{0.5, 0.5, 1.0}, {0.6, 0.5, 1.0}, {3.5, 0.5, 1.0}, {3.6, 0.5, 1.0}, {0.7, 0.5, 1.0}};
    curves[1].unlocked = 1;
    // Halfway between the cubes: the first piece wins the tie.
    curves[2].points = {{2.0, 0.5, 0.5}};
    const auto split = split_curves_by_piece(pieces, curves);
    ASSERT_EQ(split.size(), 2u);
    ASSERT_EQ(split[0].curves.size(), 3u);
    EXPECT_EQ(split[0].curve_ids, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(split[0].curves[0].sharp, 1);
    EXPECT_EQ(split[0].curves[1].points.size(), 2u);
    EXPECT_EQ(split[0].curves[1].unlocked, 1);
    EXPECT_EQ(split[0].curves[1].closed, 0);
    ASSERT_EQ(split[1].curves.size(), 1u);
    EXPECT_EQ(split[1].curve_ids, (std::vector<uint64_t>{1}));
    EXPECT_EQ(split[1].curves[0].points.size(), 2u);

    // A closed curve starts at its first change of piece, so the run over
    // the wrap stays whole.
    std::vector<CurveRecord> closed(1);
    closed[0].closed = 1;
    closed[0].points = {{0.5, 0.5, 1.0}, {3.5, 0.5, 1.0}, {3.6, 0.5, 1.0}, {0.7, 0.5, 1.0}, {0.6, 0.5, 1.0}};
    const auto around = split_curves_by_piece(pieces, closed);
    ASSERT_EQ(around[0].curves.size(), 1u);
    EXPECT_EQ(around[0].curves[0].points.size(), 3u);
    EXPECT_EQ(around[0].curves[0].closed, 0);
    ASSERT_EQ(around[1].curves.size(), 1u);
}

TEST(QuadBudget, PieceSettingsTakeTheirCountUnlessARange) {
    QuadBudget budget;
    const Settings s = counted(1000);
    EXPECT_EQ(std::get<QuadCount>(piece_stage_options(budget, s, 17).size_target).quads, 17u);
    budget.is_range = true;
    Settings range = s;
    range.size_target = QuadRange{0.5, 0.1};
    EXPECT_EQ(piece_stage_options(budget, range, 17).size_target, range.size_target);
}

}  // namespace
}  // namespace quorvane

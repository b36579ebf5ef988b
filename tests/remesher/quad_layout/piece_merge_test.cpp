// The merge of piece outcomes: meshes and lists joined and renumbered, counters
// and timings summed, boxes for small failed pieces, pieces left out, and a
// locked-curves failure that fails the run.
#include "remesher/quad_layout/piece_merge.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/poly_fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

MeshComponent component(TriMesh mesh) {
    MeshComponent c;
    c.vertex_ids.resize(mesh.positions.size());
    for (uint32_t i = 0; i < c.vertex_ids.size(); ++i) c.vertex_ids[i] = i;
    c.mesh = std::move(mesh);
    return c;
}

TriMesh shifted(TriMesh mesh, const Vec3& by, double scale = 1.0) {
    for (Vec3& p : mesh.positions) p = p * scale + by;
    return mesh;
}

QuadBudget budget_of(std::size_t pieces, double edge_length) {
    QuadBudget b;
    b.shares.assign(pieces, PieceShare{true, 10});
    b.target_edge_length = edge_length;
    return b;
}

PieceMesh grid_outcome() {
    PieceMesh r;
    r.mesh = testing::quad_grid(2, 1);  // 6 vertices, 2 quads
    r.hard_edges = {{0, 1}};
    r.curve_edge_ids = {{{1, 2}, 1}};
    r.creases = {{{0, 3}, 0.5}};
    r.work_vertices = 10;
    r.poles = {PoleRecord{}};
    r.face_groups = {4, 4};
    r.timings = {{"layout", 0, 600000000}};
    add_problem(r.problems, kHardEdgeLetGo, 1);
    return r;
}

// A sliver from `from` reaching `length` along x and `width` across: long
// enough not to be boxed, with next to no area.
TriMesh sliver(const Vec3& from, double length, double width) {
    return TriMesh{{from, from + Vec3{length, 0, 0}, from + Vec3{0.25 * length, width, 0}}, {{0, 1, 2}}};
}

TEST(PieceMerge, MeshedBoxedAndLeftOut) {
    // Piece 0 meshed, piece 1 small and failed (boxed), piece 2 long and
    // failed but with a tiny share of the surface (left out), piece 3 meshed
    // again.
    const std::vector<MeshComponent> pieces = {
        component(testing::square_grid(2, 1, 1.0)), component(shifted(testing::unit_cube(), {5, 0, 0}, 0.2)),
        component(sliver({9, 0, 0}, 3.0, 1e-3)), component(testing::square_grid(2, 1, 1.0))};
    std::vector<PieceCurves> curves(4);
    curves[0].curve_ids = {4, 9};
    curves[3].curve_ids = {2, 6};
    QuadBudget budget = budget_of(4, 1.0);
    budget.thin_notes = {{3, 4, 10}};
    const std::vector<PieceJob> jobs = {{0, 10}, {1, 10}, {2, 10}, {3, 10}};
    std::vector<Result<PieceMesh>> outcomes;
    outcomes.push_back(grid_outcome());
    outcomes.push_back(fail(LibraryError::numerical("no layout")));
    outcomes.push_back(fail(LibraryError::invalid_parameters("too big to box")));
    outcomes.push_back(grid_outcome());
    testing::RecordingSink sink;

    auto merged = merge_piece_outcomes(jobs, std::move(outcomes), pieces, curves, budget, sink);
    ASSERT_TRUE(merged) << merged.error().text();
    // 6 + 8 box + 6 vertices; 2 + 6 + 2 faces.
    ASSERT_EQ(merged->mesh.positions.size(), 20u);
    ASSERT_EQ(merged->mesh.faces.size(), 10u);
    EXPECT_EQ(merged->mesh.faces[0], (std::vector<uint32_t>{0, 1, 4, 3}));
    EXPECT_EQ(merged->mesh.faces[2], (std::vector<uint32_t>{6, 7, 8, 9}));
    EXPECT_EQ(merged->mesh.faces[8], (std::vector<uint32_t>{14, 15, 18, 17}));
    EXPECT_DOUBLE_EQ(merged->mesh.positions[6].x, 5.0);  // the box's first corner is its minimum
    EXPECT_DOUBLE_EQ(merged->mesh.positions[12].x, 5.2);
    EXPECT_EQ(merged->hard_edges, (std::vector<VertexPair>{{0, 1}, {14, 15}}));
    EXPECT_EQ(merged->curve_edge_ids, (std::vector<CurveEdgeId>{{{1, 2}, 9}, {{15, 16}, 6}}));
    EXPECT_EQ(merged->creases, (std::vector<Crease>{{{0, 3}, 0.5}, {{14, 17}, 0.5}}));
    EXPECT_TRUE(merged->poles.empty());
    EXPECT_TRUE(merged->face_groups.empty());
    EXPECT_EQ(merged->work_vertices, 20u);
    EXPECT_EQ(merged->problems, (std::vector<Problem>{{kHardEdgeLetGo, 2}}));
    EXPECT_EQ(merged->timings, (std::vector<StageTiming>{{"layout", 1, 200000000}}));
    EXPECT_EQ(merged->pieces, 4u);
    EXPECT_EQ(merged->pieces_boxed, 1u);
    EXPECT_EQ(merged->pieces_failed, 1u);
    EXPECT_EQ(merged->pieces_skipped, 0u);
    EXPECT_EQ(merged->thin_pieces, 1u);
    EXPECT_EQ(merged->quads_for_thin_pieces, 6u);
    EXPECT_EQ(merged->through_fallback, 0);
    EXPECT_DOUBLE_EQ(merged->target_edge_length, 1.0);
    EXPECT_EQ(merged->stats.quads, 10u);
    EXPECT_EQ(sink.keys(), (std::vector<std::string>{"notes/boxed/piece-001", "notes/not meshed/piece-002"}));
    EXPECT_EQ(sink.records[0].text, "its box stands for it: numerical failure: no layout");
    EXPECT_EQ(sink.records[1].text, "invalid parameters: too big to box");
}

// A piece that could not be meshed and holds more than a small share of the
// surface fails the run, named, with its own reason; the first in job order.
TEST(PieceMerge, LargePieceNotMeshedFailsTheRun) {
    const std::vector<MeshComponent> pieces = {component(testing::square_grid(2, 1, 1.0)),
                                               component(shifted(testing::unit_cube(), {9, 0, 0}, 3.0)),
                                               component(shifted(testing::unit_cube(), {20, 0, 0}, 3.0))};
    std::vector<PieceCurves> curves(3);
    for (PieceCurves& c : curves) c.curve_ids = {0, 1};
    const std::vector<PieceJob> jobs = {{0, 10}, {1, 10}, {2, 10}};
    std::vector<Result<PieceMesh>> outcomes;
    outcomes.push_back(grid_outcome());
    outcomes.push_back(fail(LibraryError::numerical("the map folds")));
    outcomes.push_back(PieceMesh{});
    testing::RecordingSink sink;
    auto merged = merge_piece_outcomes(jobs, std::move(outcomes), pieces, curves, budget_of(3, 1.0), sink);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().text(),
              "numerical failure: piece 2 of 3 (49.1 % of the surface) could not be meshed: the map folds");

    std::vector<Result<PieceMesh>> empty;
    empty.push_back(grid_outcome());
    empty.push_back(grid_outcome());
    empty.push_back(PieceMesh{});
    merged = merge_piece_outcomes(jobs, std::move(empty), pieces, curves, budget_of(3, 1.0), sink);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().text(),
              "numerical failure: piece 3 of 3 (49.1 % of the surface) could not be meshed: it came out with no face");
}

TEST(PieceMerge, LockedCurvesFailTheRun) {
    const std::vector<MeshComponent> pieces(3, component(testing::square_grid(2, 1, 1.0)));
    std::vector<PieceCurves> curves(3);
    for (PieceCurves& c : curves) c.curve_ids = {0, 1};
    const std::vector<PieceJob> jobs = {{0, 1}, {1, 1}, {2, 1}};
    std::vector<Result<PieceMesh>> outcomes;
    outcomes.push_back(grid_outcome());
    outcomes.push_back(fail(LibraryError::locked_curves({3}, "the map folds")));
    outcomes.push_back(grid_outcome());
    testing::RecordingSink sink;
    auto merged = merge_piece_outcomes(jobs, std::move(outcomes), pieces, curves, budget_of(3, 1.0), sink);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(), LibraryError::locked_curves({3}, "the map folds"));
}

// Nothing meshed: the first failure of a left-out piece is the run's; a flat
// small piece becomes one quad on the side it faces; a point-like piece is
// never boxed; pieces all through the fallback set the flag.
TEST(PieceMerge, FailuresFlatBoxesAndFallback) {
    TriMesh flat = shifted(testing::square_grid(1, 1, 0.1), {0, 0, 5});
    TriMesh down = flat;
    for (Triangle& t : down.triangles) std::swap(t[1], t[2]);
    TriMesh point{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}}};
    const std::vector<MeshComponent> pieces = {component(flat), component(down), component(point),
                                               component(sliver({4, 0, 0}, 4.0, 1e-6))};
    std::vector<PieceCurves> curves(4);
    for (PieceCurves& c : curves) c.curve_ids = {0, 1};
    const std::vector<PieceJob> jobs = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
    std::vector<Result<PieceMesh>> outcomes;
    outcomes.push_back(PieceMesh{});  // no face
    outcomes.push_back(fail(LibraryError::numerical("a")));
    outcomes.push_back(fail(LibraryError::numerical("b")));
    outcomes.push_back(fail(LibraryError::numerical("c")));
    testing::RecordingSink sink(false);
    auto merged = merge_piece_outcomes(jobs, std::move(outcomes), pieces, curves, budget_of(4, 1.0), sink);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->mesh.faces.size(), 2u);
    EXPECT_EQ(merged->pieces_boxed, 2u);
    EXPECT_EQ(merged->pieces_failed, 2u);
    for (const Vec3& p : merged->mesh.positions) EXPECT_DOUBLE_EQ(p.z, 5.0);
    EXPECT_TRUE(sink.records.empty());  // a sink that wants no records gets none
    // The up-facing quad runs counter-clockwise seen from +z, the other not.
    const auto normal_z = [&](const std::vector<uint32_t>& f) {
        const Vec3& a = merged->mesh.positions[f[0]];
        return cross(merged->mesh.positions[f[1]] - a, merged->mesh.positions[f[2]] - a).z;
    };
    EXPECT_GT(normal_z(merged->mesh.faces[0]), 0.0);
    EXPECT_LT(normal_z(merged->mesh.faces[1]), 0.0);

    std::vector<Result<PieceMesh>> none;
    none.push_back(fail(LibraryError::numerical("b")));
    none.push_back(fail(LibraryError::numerical("c")));
    const std::vector<PieceJob> two = {{2, 1}, {3, 1}};
    auto failed = merge_piece_outcomes(two, std::move(none), pieces, curves, budget_of(4, 1.0), sink);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "b");

    std::vector<Result<PieceMesh>> fallback;
    for (int i = 0; i < 2; ++i) {
        PieceMesh r = grid_outcome();
        r.through_fallback = 1;
        fallback.push_back(std::move(r));
    }
    const std::vector<PieceJob> both = {{0, 1}, {1, 1}};
    const std::vector<MeshComponent> pair(pieces.begin(), pieces.begin() + 2);
    auto all = merge_piece_outcomes(both, std::move(fallback), pair, curves, budget_of(2, 1.0), sink);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->pieces_through_fallback, 2u);
    EXPECT_EQ(all->through_fallback, 1);
}

}  // namespace
}  // namespace quorvane

// The pieces driver: the job list, work sizes, curve indices named in the
// caller's numbering, each piece's inputs and settings, the growth of a work
// mesh, stops, and results that do not depend on the number of threads.
#include "remesher/quad_layout/pieces.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <variant>
#include <vector>

#include "support/poly_fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::joined;
using testing::unit_cube;

Settings counted(uint64_t quads) {
    Settings s = default_settings();
    s.size_target = QuadCount{quads};
    s.quads_around = 0.0;
    return s;
}

TEST(Pieces, JobsWorkSizesAndCurveNames) {
    QuadBudget budget;
    budget.shares = {{true, 40}, {false, 0}, {true, 6}};
    EXPECT_EQ(make_piece_jobs(budget), (std::vector<PieceJob>{{0, 40}, {2, 6}}));

    EXPECT_EQ(piece_work_size(20000, 3.0, 4.0), 15000u);
    EXPECT_EQ(piece_work_size(20000, 0.1, 4.0), 1500u);   // the floor
    EXPECT_EQ(piece_work_size(20000, 0.0, 4.0), 1500u);

    std::vector<PieceCurves> curves(2);
    curves[1].curve_ids = {5, 7, 9};
    auto named = globalize_locked_curves(curves, 1, fail(LibraryError::locked_curves({2, 0, 2}, "folds")));
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error(), LibraryError::locked_curves({5, 9}, "folds"));
    auto other = globalize_locked_curves(curves, 1, fail(LibraryError::numerical("x")));
    EXPECT_EQ(other.error(), LibraryError::numerical("x"));
}

// What a stand-in piece procedure was handed.
struct Call {
    std::size_t vertices = 0;
    uint64_t quads = 0;
    uint64_t work = 0;
    std::size_t curves = 0;
    std::size_t poles = 0;
    std::size_t weights = 0;
};

struct Recorder {
    std::mutex mutex;
    std::vector<Call> calls;

    PieceRunner runner() {
        return [this](const QuadLayoutParams&, const TriMesh& piece, const RemeshInputs& inputs,
                      const Settings& settings, uint64_t work, ProgressSink& sink) -> Result<PieceMesh> {
            if (auto ok = sink.progress("layout"); !ok) return fail(ok.error());
            {
                const std::lock_guard lock(mutex);
                calls.push_back({piece.positions.size(), std::get<QuadCount>(settings.size_target).quads, work,
                                 inputs.curves.size(), inputs.poles.size(),
                                 inputs.weights ? inputs.weights->size() : 0});
            }
            PieceMesh r;
            r.mesh = testing::poly_from_tri(piece);
            return r;
        };
    }
};

TEST(Pieces, EachPieceGetsItsShareCurvesPolesAndWeights) {
    // A cube of side 2 and a unit cube: areas 24 and 6.
    const TriMesh mesh = joined(unit_cube(), unit_cube(), {3, 0, 0}, 2.0);
    const std::vector<CurveRecord> curves = {{{{3, 0, 0}, {3, 2, 0}, {3, 2, 2}}, 0, 0, 0},
                                             {{{0, 0, 0}, {1, 0, 0}}, 0, 0, 1}};
    const std::vector<AskedPole> poles = {{{3.1, 0.1, 0.1}, 3}, {{1.9, 0.5, 0.5}, 5}, {{-0.5, 0.5, 0.5}, 3}};
    std::vector<double> weights(mesh.positions.size(), 0.0);
    RemeshInputs inputs;
    inputs.curves = curves;
    inputs.poles = poles;
    inputs.weights = std::span<const double>(weights);
    Recorder recorder;
    testing::RecordingSink sink;
    auto result = remesh_pieces(QuadLayoutParams{}, mesh, inputs, counted(1000), sink, recorder.runner(), 1);
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_EQ(recorder.calls.size(), 2u);
    const Call& big = recorder.calls[0];
    const Call& small = recorder.calls[1];
    EXPECT_EQ(big.quads, 800u);
    EXPECT_EQ(small.quads, 200u);
    EXPECT_EQ(big.work, 16000u);
    EXPECT_EQ(small.work, 4000u);
    EXPECT_EQ(big.curves, 1u);
    EXPECT_EQ(small.curves, 1u);
    EXPECT_EQ(big.poles, 1u);
    EXPECT_EQ(small.poles, 2u);
    EXPECT_EQ(big.weights, 8u);
    EXPECT_EQ(result->pieces, 2u);
    EXPECT_EQ(result->mesh.faces.size(), 24u);
    EXPECT_EQ(sink.stages, (std::vector<std::string>{"piece 1 of 2: layout", "piece 2 of 2: layout"}));

    // One piece: the whole mesh with the caller's own sink and the whole budget.
    Recorder single;
    testing::RecordingSink own;
    auto whole = remesh_pieces(QuadLayoutParams{}, unit_cube(), inputs, counted(100), own, single.runner(), 8);
    ASSERT_TRUE(whole);
    ASSERT_EQ(single.calls.size(), 1u);
    EXPECT_EQ(single.calls[0].work, 20000u);
    EXPECT_EQ(single.calls[0].quads, 100u);
    EXPECT_EQ(single.calls[0].poles, 3u);
    EXPECT_EQ(whole->pieces, 1u);
    EXPECT_EQ(own.stages, (std::vector<std::string>{"layout"}));
}

// A piece with far more quads than its target is done again on a work mesh
// four times larger; the nearer outcome stays, and a note says so, unless it
// comes from the integer-grid fallback and the first did not.
TEST(Pieces, WorkMeshGrowsWhileThePieceOvershoots) {
    const std::vector<MeshComponent> pieces = split_components(joined(unit_cube(), unit_cube(), {3, 0, 0}));
    const std::vector<PieceCurves> curves(2);
    const std::vector<std::vector<AskedPole>> poles(2);
    QuadBudget budget;
    budget.shares = {{true, 10}, {true, 10}};
    budget.total_area = 1e6;  // the pieces start at the floor of 1500
    const Settings settings = counted(20);
    std::vector<uint64_t> works;
    // 30 faces at 1500, 12 at 6000: 12 is within 1.5 x 10, so growth ends.
    const PieceRunner runner = [&](const QuadLayoutParams&, const TriMesh&, const RemeshInputs&, const Settings&,
                                   uint64_t work, ProgressSink&) -> Result<PieceMesh> {
        works.push_back(work);
        PieceMesh r;
        r.mesh = testing::quad_grid(work == 1500 ? 30 : 12, 1);
        return r;
    };
    const QuadLayoutParams params;
    const RemeshInputs inputs;
    const PiecesContext context{params, pieces, inputs, curves, poles, budget, settings, runner};
    testing::RecordingSink sink;
    auto r = remesh_piece({0, 10}, context, sink);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mesh.faces.size(), 12u);
    EXPECT_EQ(works, (std::vector<uint64_t>{1500, 6000}));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].key, "notes/work mesh/piece-000");
    EXPECT_EQ(sink.records[0].text, "30 quads for 10: done again on a work mesh of 6000 triangles");

    // A rerun exactly as far from the target is dropped, but its count drives
    // the next test: 16 faces (6 off) grow to a rerun of 4 (6 off), which
    // ends the growth and leaves the 16.
    works.clear();
    const PieceRunner tied = [&](const QuadLayoutParams&, const TriMesh&, const RemeshInputs&, const Settings&,
                                 uint64_t work, ProgressSink&) -> Result<PieceMesh> {
        works.push_back(work);
        PieceMesh r;
        r.mesh = testing::quad_grid(work == 1500 ? 16 : (work == 6000 ? 4 : 40), 1);
        return r;
    };
    const PiecesContext tied_context{params, pieces, inputs, curves, poles, budget, settings, tied};
    testing::RecordingSink quiet(false);
    auto t = remesh_piece({0, 10}, tied_context, quiet);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->mesh.faces.size(), 16u);
    EXPECT_EQ(works, (std::vector<uint64_t>{1500, 6000}));
    EXPECT_TRUE(quiet.records.empty());

    // A rerun through the integer-grid fallback never replaces a mesh that did
    // not come from it, however near the target it comes; its count still
    // ends the growth.
    works.clear();
    const PieceRunner falls_back = [&](const QuadLayoutParams&, const TriMesh&, const RemeshInputs&,
                                       const Settings&, uint64_t work, ProgressSink&) -> Result<PieceMesh> {
        works.push_back(work);
        PieceMesh r;
        r.mesh = testing::quad_grid(work == 1500 ? 30 : 10, 1);
        r.through_fallback = work == 1500 ? 0 : 1;
        return r;
    };
    const PiecesContext fallback_context{params, pieces, inputs, curves, poles, budget, settings, falls_back};
    auto f = remesh_piece({0, 10}, fallback_context, quiet);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->mesh.faces.size(), 30u);
    EXPECT_EQ(f->through_fallback, 0);
    EXPECT_EQ(works, (std::vector<uint64_t>{1500, 6000}));

    // A range never grows.
    QuadBudget range = budget;
    range.is_range = true;
    works.clear();
    Settings range_settings = default_settings();
    range_settings.size_target = QuadRange{0.5, 0.1};
    const PieceRunner plain = [&](const QuadLayoutParams&, const TriMesh&, const RemeshInputs&, const Settings& s,
                                  uint64_t work, ProgressSink&) -> Result<PieceMesh> {
        works.push_back(work);
        EXPECT_TRUE(std::holds_alternative<QuadRange>(s.size_target));
        PieceMesh r;
        r.mesh = testing::quad_grid(100, 1);
        return r;
    };
    const PiecesContext range_context{params, pieces, inputs, curves, poles, range, range_settings, plain};
    ASSERT_TRUE(remesh_piece({0, 10}, range_context, quiet));
    EXPECT_EQ(works, (std::vector<uint64_t>{1500}));
}

// The merged result is the same with one thread and with eight.
TEST(Pieces, SameResultWithOneAndEightThreads) {
    TriMesh mesh = testing::icosphere(2, 1.0);
    for (int i = 1; i < 7; ++i) mesh = joined(mesh, testing::icosphere(1 + i % 2, 0.3 + 0.1 * i), {3.0 * i, 0, 0});
    const auto runner = [](const QuadLayoutParams&, const TriMesh& piece, const RemeshInputs&, const Settings& s,
                           uint64_t work, ProgressSink& sink) -> Result<PieceMesh> {
        for (int k = 0; k < 5; ++k)
            if (auto ok = sink.progress("stage"); !ok) return fail(ok.error());
        PieceMesh r;
        r.mesh = testing::poly_from_tri(piece);
        r.work_vertices = work + std::get<QuadCount>(s.size_target).quads;
        r.timings = {{"layout", 0, 1}};
        return r;
    };
    testing::RecordingSink one_sink(false);
    testing::RecordingSink eight_sink(false);
    auto one = remesh_pieces(QuadLayoutParams{}, mesh, RemeshInputs{}, counted(300), one_sink, runner, 1);
    auto eight = remesh_pieces(QuadLayoutParams{}, mesh, RemeshInputs{}, counted(300), eight_sink, runner, 8);
    ASSERT_TRUE(one);
    ASSERT_TRUE(eight);
    EXPECT_EQ(one->pieces, 7u);
    EXPECT_EQ(one->mesh.positions, eight->mesh.positions);
    EXPECT_EQ(one->mesh.faces, eight->mesh.faces);
    EXPECT_EQ(one->work_vertices, eight->work_vertices);
    EXPECT_EQ(one->timings, eight->timings);
    EXPECT_EQ(eight_sink.stages.size(), one_sink.stages.size());  // the same runs, growth included

    // A stop on the fourth text ends the parallel run with the caller's error.
    testing::RecordingSink stopping(false);
    stopping.stop_from = 3;
    auto stopped = remesh_pieces(QuadLayoutParams{}, mesh, RemeshInputs{}, counted(300), stopping, runner, 8);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(), "stopped on request");
    EXPECT_EQ(stopping.stages.size(), 4u);
}

}  // namespace
}  // namespace quorvane

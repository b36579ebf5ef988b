// One quad-layout attempt over scripted layout, quantization and meshing
// stages on a small sphere: the layout checks, the stage order and timings,
// the lines modes, unsound lengths, a stop request at "quantization", and the
// choice among other quantizations by folded faces, side by side on the pool
// as one at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "parallel/pool.hpp"
#include "remesher/quad_layout/attempt.hpp"
#include "support/poly_fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;

// A layout that passes each check of check_layout as long as it has a patch: as many rectangles as
// patches and both Euler numbers at 2, the value of a closed surface like the sphere. All else
// stays as TMesh sets it. The tests break it one field at a time.
TMesh sound_tmesh(uint64_t patches) {
    TMesh t;
    t.patches.resize(patches);
    t.patch_count = t.rectangle_count = patches;
    t.layout_euler = t.mesh_euler = 2;
    return t;
}

TEST(CheckLayout, TestsInOrderWithTheirTextsAndFallBack) {
    struct Case {
        const char* name;
        TMesh tmesh;
        double quads;
        std::optional<AttemptOutcome::Failed> expected;
    };
    // Starts from a sound layout and changes it, so the reason that comes back can be traced to
    // the fields the change touches.
    auto with = [](uint64_t patches, auto change) {
        TMesh t = sound_tmesh(patches);
        change(t);
        return t;
    };
    // fall_back needs more than 1000 rectangles and also more rectangles than quads asked for:
    // 1001 against 1000.5 falls back, while 1001 against 1001 and 1000 against 10 pass. It is
    // settled apart from the reason, so "many and folded" reports the folds and still falls back.
    // The area defect is negative and the mismatch NaN, so neither may slip through a plain
    // "greater than" test.
    const std::vector<Case> cases = {
        {"sound", sound_tmesh(6), 100, std::nullopt},
        {"no patch", sound_tmesh(0), 100, AttemptOutcome::Failed{kNothingToCut, false}},
        {"unreached", with(6, [](TMesh& t) { t.unreached_triangles = 1; }), 100,
         AttemptOutcome::Failed{kNothingToCut, false}},
        {"folds before off grid", with(6, [](TMesh& t) { t.folded_triangles = 2; t.off_grid_wall_edges = 1; }), 100,
         AttemptOutcome::Failed{kMapFolds, false}},
        {"off grid", with(6, [](TMesh& t) { t.off_grid_wall_edges = 1; }), 100, AttemptOutcome::Failed{kOffGrid, false}},
        {"unended", with(6, [](TMesh& t) { t.unended_traces = 1; }), 100, AttemptOutcome::Failed{kTraceLost, false}},
        {"overlap", with(6, [](TMesh& t) { t.overlaps = 1; }), 100, AttemptOutcome::Failed{kTraceLost, false}},
        {"not all rectangles", with(6, [](TMesh& t) { t.rectangle_count = 5; }), 100,
         AttemptOutcome::Failed{kNotRectangles, false}},
        {"euler", with(6, [](TMesh& t) { t.layout_euler = 0; }), 100, AttemptOutcome::Failed{kNotRectangles, false}},
        {"area defect", with(6, [](TMesh& t) { t.area_excess = -2e-6; }), 100,
         AttemptOutcome::Failed{kNotRectangles, false}},
        {"NaN mismatch", with(6, [](TMesh& t) { t.side_mismatch = std::numeric_limits<double>::quiet_NaN(); }), 100,
         AttemptOutcome::Failed{kNotRectangles, false}},
        {"many rectangles", sound_tmesh(1001), 1000.5, AttemptOutcome::Failed{kMoreRectangles, true}},
        {"many rectangles asked for", sound_tmesh(1001), 1001, std::nullopt},
        {"1000 rectangles", sound_tmesh(1000), 10, std::nullopt},
        {"many and folded", with(1001, [](TMesh& t) { t.folded_triangles = 1; }), 10,
         AttemptOutcome::Failed{kMapFolds, true}},
    };
    for (const Case& c : cases) {
        const auto got = check_layout(c.tmesh, c.quads);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->reason, c.expected->reason) << c.name;
            EXPECT_EQ(got->fall_back, c.expected->fall_back) << c.name;
        }
    }
}

// The six quads of a cube put onto the unit sphere.
PolyMesh sphere_cube() {
    // The corners go from 0..1 to -1..1 and then to length 1. All eight lie on the sphere, but the
    // flat quads between them cut through its inside, which leaves the fitting something to do.
    PolyMesh m = testing::quad_cube();
    for (Vec3& p : m.positions) p = normalize_or_zero(p * 2.0 - Vec3{1, 1, 1});
    return m;
}

class ScriptedQuantizer final : public Quantizer {
public:
    // Keeps a copy of the result but just the address of the slot for the options, so the stages
    // that own the slot have to outlive the quantizer.
    ScriptedQuantizer(QuantizationResult result, std::optional<QuantizeOptions>* seen) : result_(result), seen_(seen) {}
    Result<QuantizationResult> quantize_with_progress(const TMesh&, const QuantizeOptions& options,
                                                      const QuantizeProgress& progress) const override {
        *seen_ = options;
        // The options are stored before this call, so they can be looked at even when the sink
        // stops the run here; the stop goes back as the quantizer's own error.
        if (auto ok = progress("quantization: round 1"); !ok) return fail(ok.error());
        return result_;
    }

private:
    QuantizationResult result_;
    std::optional<QuantizeOptions>* seen_;
};

class ScriptedStages final : public QuadLayoutStages {
public:
    // Tests change laid and lengths before an attempt to script what it meets.
    TMeshLayout laid{sound_tmesh(6), {}};
    QuantizationResult lengths;
    // Filled when the quantizer is asked; empty after an attempt means that it ended before the
    // quantization.
    mutable std::optional<QuantizeOptions> options;
    // Counts over all attempts made with these stages.
    mutable int meshings = 0;
    mutable std::vector<double> layout_lengths;  // the edge length each layout was traced for

    ScriptedStages() {
        // Six quads for six rectangles, marked as sound, which agrees with the six faces of
        // sphere_cube.
        lengths.rectangles_hold = 1;
        lengths.sound = 1;
        lengths.quads = 6;
        lengths.lengths = {1, 1, 1};
    }
    Result<TMeshLayout> layout(const LayoutSettings& settings, const AnalysisChainResult& analysis) const override {
        layout_lengths.push_back(analysis.edge_length);
        // Checked at each layout, so each test with these stages also confirms that the default
        // parameters arrive.
        EXPECT_EQ(settings.map_rounds, 40u);
        EXPECT_EQ(settings.trace_length_factor, 20u);
        return laid;
    }
    Result<QuantizeSwitches> quantize_switches() const override { return QuantizeSwitches{}; }
    std::unique_ptr<Quantizer> make_quantizer() const override {
        // lengths is copied here, so changing it has no effect on a quantizer that was already
        // made.
        return std::make_unique<ScriptedQuantizer>(lengths, &options);
    }
    Result<PolyMesh> mesh_patches(const WorkSurface&, const TMeshLayout&, const QuantizationResult&,
                                  OutputVertexLists&) const override {
        ++meshings;
        return sphere_cube();
    }
};

// A sink that asks to stop at one stage text.
class StopAt final : public ProgressSink {
public:
    explicit StopAt(std::string stage) : stage_(std::move(stage)) {}
    // Declines records, as the stage texts are all this sink looks at.
    bool wants_records() override { return false; }
    void record(std::string_view, const RecordValue&) override {}
    Status progress(std::string_view stage) override {
        // Stored before the comparison, so the text that was refused is the last one in stages.
        stages.emplace_back(stage);
        if (stage == stage_) return fail(LibraryError::stopped());
        return {};
    }
    std::vector<std::string> stages;

private:
    std::string stage_;
};

Result<AttemptOutcome> attempt(const ScriptedStages& stages, ProgressSink& sink, uint8_t lines_mode = 0) {
    // Static, so the sphere is built once and shared by all tests that call this.
    static const TriMesh sphere = testing::icosphere(2, 1.0);
    const Settings settings = organic_settings(QuadCount{100});
    return run_attempt(QuadLayoutParams{}, sphere, RemeshInputs{}, settings, 1500,
                       AttemptOptions{1, AcuteCorners::free, lines_mode}, sink, stages);
}

// Cuts off the stages before first, which the tests do not pin down. If first is missing, find
// gives the end and the result is empty, which shows as a failed comparison.
std::vector<std::string> from(const std::vector<std::string>& all, const std::string& first) {
    auto it = std::find(all.begin(), all.end(), first);
    return std::vector<std::string>(it, all.end());
}

TEST(RunAttempt, StagesInOrderToAMeshedOutcome) {
    ScriptedStages stages;
    RecordingSink sink;
    auto result = attempt(stages, sink);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(from(sink.stages, "cross field"),
              (std::vector<std::string>{"cross field", "singularities", "layout", "quantization",
                                        "quantization: round 1", "meshing", "relaxation", "fitting"}));
    const auto* meshed = std::get_if<AttemptOutcome::Meshed>(&result->value);
    ASSERT_NE(meshed, nullptr);
    // Fitting and the quantization's rounds are announced to the sink but have no timing of their
    // own, so this list is shorter than the one above.
    std::vector<std::string> timings;
    for (const StageTiming& t : meshed->piece.timings) timings.emplace_back(t.stage);
    EXPECT_EQ(from(timings, "layout"), (std::vector<std::string>{"layout", "quantization", "meshing", "relaxation"}));
    EXPECT_EQ(meshed->piece.mesh.faces.size(), 6u);
    EXPECT_EQ(meshed->piece.stats.quads, 6u);
    EXPECT_EQ(meshed->hard_edges_let_go, 0u);
    // Fitting pushes the corners out so that the big quads hug the sphere.
    for (const Vec3& p : meshed->piece.mesh.positions) EXPECT_GT(norm(p), 0.99);
    ASSERT_TRUE(stages.options.has_value());
    // An absent count becomes 0 and fails, so one check covers both that a count was given and
    // that it is at least 1.
    EXPECT_GE(stages.options->wanted_quads.value_or(0), 1u);
    EXPECT_EQ(stages.options->tolerance, 0.02);
    EXPECT_TRUE(stages.options->close_loops);
    EXPECT_FALSE(stages.options->slow_limits.has_value());
    const std::vector<std::string> keys = sink.keys();
    // The mesh is recorded once for the attempt, neither left out nor repeated by a later stage.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "meshing/quads"), 1);
}

TEST(RunAttempt, StopAtQuantizationEndsTheAttempt) {
    ScriptedStages stages;
    // The whole text has to match, so this stops at the stage itself and not at "quantization:
    // round 1".
    StopAt sink("quantization");
    auto result = attempt(stages, sink);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), LibraryError::stopped());
    // The stop has to be heeded between announcing the stage and asking the quantizer, hence no
    // options were stored.
    EXPECT_FALSE(stages.options.has_value());
    EXPECT_EQ(stages.meshings, 0);
}

TEST(RunAttempt, LinesFoldedStopMode3AfterTheLayoutButNotMode0) {
    ScriptedStages stages;
    // One guide edge given up by the map; mode 3 treats that as a reason to end the attempt, and
    // the 1 comes back both as the record's count and in its problem.
    stages.laid.map.stats.guide_edges_let_go = 1;
    stages.lengths.sound = 0;  // mode 0 goes on and fails on the lengths
    RecordingSink sink;
    auto stopped = attempt(stages, sink, 3);
    ASSERT_TRUE(stopped.has_value());
    const auto* lines = std::get_if<AttemptOutcome::LinesLetGo>(&stopped->value);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->record.guides_let_go, 1u);
    EXPECT_EQ(lines->record.problems, (std::vector<Problem>{{kMapFoldsWhole, 1}}));
    // Quantization was not even announced, so the attempt ended right after the layout.
    EXPECT_EQ(sink.stages.back(), "layout");

    RecordingSink again;
    auto going = attempt(stages, again, 0);
    // Unsound lengths are an outcome and not an error, so the Result holds a value here and the
    // reason is found inside it.
    ASSERT_TRUE(going.has_value());
    const auto* failed = std::get_if<AttemptOutcome::Failed>(&going->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->reason, kNoSoundLengths);
    EXPECT_FALSE(failed->fall_back);
    // Covers both attempts, since they share the stages.
    EXPECT_EQ(stages.meshings, 0);
}

TEST(RunAttempt, AfterTheIntegerGridLayoutsOfManyRectanglesAreQuantizedForTheQuadsAsked) {
    // 1001 rectangles for about 100 quads: a plain attempt falls back; one
    // that takes many rectangles quantizes them, still for the quads asked,
    // and a refined one traces its layout for a shorter edge length only.
    static const TriMesh sphere = testing::icosphere(2, 1.0);
    const Settings settings = organic_settings(QuadCount{100});
    ScriptedStages stages;
    stages.laid.tmesh = sound_tmesh(1001);
    const auto run = [&](uint8_t many, double refinement) {
        AttemptOptions options{1, AcuteCorners::free, 0};
        options.over_many_rectangles = many;
        options.layout_refinement = refinement;
        RecordingSink sink;
        // Forgets the options of the run before, so that an empty slot afterwards means that this
        // run did not quantize. layout_lengths is kept on purpose, to compare the runs below.
        stages.options.reset();
        return run_attempt(QuadLayoutParams{}, sphere, RemeshInputs{}, settings, 1500, options, sink, stages);
    };

    auto plain = run(0, 1.0);
    ASSERT_TRUE(plain.has_value());
    const auto* failed = std::get_if<AttemptOutcome::Failed>(&plain->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->reason, kMoreRectangles);
    EXPECT_FALSE(stages.options.has_value());

    for (const double refinement : {1.0, 2.0}) {
        SCOPED_TRACE(refinement);
        auto taken = run(1, refinement);
        ASSERT_TRUE(taken.has_value()) << taken.error().text();
        EXPECT_NE(std::get_if<AttemptOutcome::Meshed>(&taken->value), nullptr);
        ASSERT_TRUE(stages.options.has_value());
        // The same bounds for both refinements. Half the edge length would want about four times
        // the quads, some 400, if the wanted count followed the layout instead of the settings.
        EXPECT_GE(stages.options->wanted_quads.value_or(0), 90u);
        EXPECT_LE(stages.options->wanted_quads.value_or(0), 110u);
    }
    // One length from the plain run and one from each refinement; the run further down adds a
    // fourth, so this has to be checked first.
    ASSERT_EQ(stages.layout_lengths.size(), 3u);
    EXPECT_EQ(stages.layout_lengths[1], stages.layout_lengths[0]);
    EXPECT_DOUBLE_EQ(stages.layout_lengths[2], stages.layout_lengths[0] / 2.0);

    // Another failed check still fails with many rectangles taken.
    stages.laid.tmesh.unended_traces = 1;
    auto lost = run(1, 1.0);
    ASSERT_TRUE(lost.has_value());
    failed = std::get_if<AttemptOutcome::Failed>(&lost->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->reason, kTraceLost);
}

// Stages whose quantization closes loops and keeps alternatives; the mesh of
// a result is the sphere's triangles with as many of them turned inside out as
// its first length says (so that many fold), and its meshing fails when its
// second length is 1.
class FoldingStages final : public QuadLayoutStages {
public:
    TMeshLayout laid{sound_tmesh(6), {}};
    // The quantization the attempt starts from: it folds 2, its meshing works and it has no
    // measure. The test adds the alternatives to it.
    QuantizationResult lengths = result(2, 0, std::nullopt, 1);

    static QuantizationResult result(uint32_t folds, uint32_t fails, std::optional<double> spirals,
                                     uint64_t turns_held) {
        QuantizationResult r;
        r.rectangles_hold = 1;
        r.sound = 1;
        r.quads = 6;
        // The first two lengths carry the script to mesh_patches, which reads them back from
        // there, so the attempt has to pass them on unchanged.
        r.lengths = {folds, fails, 1};
        r.spirals = spirals;
        r.turns_held = turns_held;
        return r;
    }
    Result<TMeshLayout> layout(const LayoutSettings&, const AnalysisChainResult&) const override { return laid; }
    Result<QuantizeSwitches> quantize_switches() const override { return QuantizeSwitches{}; }
    std::unique_ptr<Quantizer> make_quantizer() const override {
        return std::make_unique<ScriptedQuantizer>(lengths, &options_);
    }
    Result<PolyMesh> mesh_patches(const WorkSurface&, const TMeshLayout&, const QuantizationResult& r,
                                  OutputVertexLists&) const override {
        if (r.lengths[1] == 1) return fail(LibraryError::invalid_parameters("scripted meshing failure"));
        // Meshing may run on several threads at once; a local static is still initialised just
        // once, and each call turns faces in its own copy.
        static const PolyMesh sphere = testing::poly_from_tri(testing::icosphere(2, 1.0));
        PolyMesh m = sphere;
        // Reversing the order of a face's corners flips its normal, which makes it count as folded
        // against the sphere.
        for (uint32_t f = 0; f < r.lengths[0]; ++f) std::reverse(m.faces[f].begin(), m.faces[f].end());
        return m;
    }

private:
    // A place for the quantizer to write to; the test does not read it.
    mutable std::optional<QuantizeOptions> options_;
};

TEST(RunAttempt, OtherQuantizationsMeshedSideBySideGiveWhatOneAtATimeGives) {
    using R = FoldingStages;
    // It would win with no folds and the measure 1.0, so the expected results hold only if unsound
    // alternatives are passed over.
    QuantizationResult unsound = R::result(0, 0, 1.0, 1);
    unsound.sound = 0;
    // The first folds 2. Fewer folds win, then a smaller measure among as
    // many; the loop stops at the first without folds, so the failing meshing
    // after it is never reached.
    const std::vector<QuantizationResult> settles = {R::result(1, 0, 5.0, 1), unsound, R::result(1, 0, 3.0, 0),
                                                     R::result(1, 0, 4.0, 1), R::result(0, 0, 9.0, 1),
                                                     R::result(0, 1, 1.0, 1)};
    // Every alternative folds: the loop walks them all and keeps its best.
    const std::vector<QuantizationResult> all_fold = {R::result(3, 0, 1.0, 1), R::result(1, 0, 7.0, 0),
                                                      R::result(1, 0, 6.0, 1)};
    // A meshing that fails before the loop stops is the attempt's failure.
    const std::vector<QuantizationResult> fails = {R::result(1, 0, 5.0, 1), R::result(1, 1, 3.0, 1),
                                                   R::result(0, 0, 1.0, 1)};
    struct Case {
        const char* name;
        std::vector<QuantizationResult> alternatives;
        std::optional<std::size_t> stop_from;  // stage texts before the stop
        // The numbers fit one note each time the best changes. In "settles" that is from 2 folds
        // to 1, then to a smaller measure at 1 fold, then to none: 3. In "all fold" the
        // alternative with 3 folds is worse than the first result, then 7.0 and 6.0 are taken in
        // turn: 2.
        std::size_t notes;                     // loop notes of the run one at a time
    };
    // 10 stage texts come before the alternatives' ("relaxation", "fitting" each).
    const std::vector<Case> cases = {
        {"settles", settles, std::nullopt, 3},
        {"all fold", all_fold, std::nullopt, 2},
        {"meshing fails", fails, std::nullopt, 1},
        {"stop at the first one's relaxation", settles, 10, 0},
        {"stop at the third one's fitting", settles, 13, 1},
    };
    static const TriMesh sphere = testing::icosphere(2, 1.0);
    const Settings settings = organic_settings(QuadCount{100});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FoldingStages stages;
        stages.lengths.alternatives = c.alternatives;
        // Each run has a sink of its own, so that the two can be compared text by text afterwards.
        struct Run {
            RecordingSink sink;
            std::optional<Result<AttemptOutcome>> outcome;
        };
        Run one, many;
        // The pairs hold pointers, so the loop fills one and many themselves and not copies of
        // them.
        for (auto [run, threads] : {std::pair{&one, std::size_t{1}}, std::pair{&many, std::size_t{8}}}) {
            run->sink.stop_from = c.stop_from;
            parallel::with_thread_count(threads, [&] {
                run->outcome = run_attempt(QuadLayoutParams{}, sphere, RemeshInputs{}, settings, 1500,
                                           AttemptOptions{1, AcuteCorners::free, 0}, run->sink, stages);
            });
        }
        ASSERT_TRUE(one.outcome && many.outcome);
        EXPECT_EQ(many.sink.stages, one.sink.stages);
        EXPECT_EQ(many.sink.asked, one.sink.asked);
        // Fatal, because the loop below reads both lists with the same index.
        ASSERT_EQ(many.sink.records.size(), one.sink.records.size());
        std::size_t notes = 0;
        for (std::size_t i = 0; i < one.sink.records.size(); ++i) {
            const testing::RecordedValue& a = one.sink.records[i];
            const testing::RecordedValue& b = many.sink.records[i];
            EXPECT_EQ(b.key, a.key);
            EXPECT_EQ(b.positions, a.positions) << a.key;
            EXPECT_EQ(b.faces, a.faces) << a.key;
            EXPECT_EQ(b.text, a.text) << a.key;
            // Adds 1 for each record with this key.
            notes += a.key == "notes/loops";
        }
        EXPECT_EQ(notes, c.notes);
        const Result<AttemptOutcome>& a = *one.outcome;
        const Result<AttemptOutcome>& b = *many.outcome;
        ASSERT_EQ(b.has_value(), a.has_value());
        if (!a) {
            EXPECT_EQ(b.error(), a.error());
            // Cases with a stop must end as Stopped; without one, the scripted meshing failure is
            // the way to get here, and it has the other kind.
            EXPECT_EQ(a.error().kind, c.stop_from ? ErrorKind::Stopped : ErrorKind::InvalidParameters);
            // A failed run has no mesh to compare, but the other cases still have to run.
            continue;
        }
        const auto* ma = std::get_if<AttemptOutcome::Meshed>(&a->value);
        const auto* mb = std::get_if<AttemptOutcome::Meshed>(&b->value);
        ASSERT_TRUE(ma && mb);
        // Compared exactly: eight threads may finish the alternatives in another order, but must
        // choose the same one and give it the same positions.
        EXPECT_EQ(mb->piece.mesh.faces, ma->piece.mesh.faces);
        EXPECT_EQ(mb->piece.mesh.positions, ma->piece.mesh.positions);
        EXPECT_EQ(mb->piece.creases.size(), ma->piece.creases.size());
    }
}

}  // namespace
}  // namespace quorvane

// One quad-layout attempt over scripted layout, quantization and meshing
// stages on a small sphere: the layout checks, the stage order and timings,
// the lines modes, unsound lengths and a stop request at "quantization".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "remesher/attempt.hpp"
#include "support/poly_fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;

// Fills the fields that check_layout compares with agreeing values: every patch is a rectangle,
// and layout and mesh share the Euler characteristic 2 of a sphere. A test then spoils one field
// to provoke one verdict. Zero patches still agree with each other and fail only because nothing
// can be cut.
TMesh sound_tmesh(uint64_t patches) {
    TMesh t;
    t.patches.resize(patches);
    t.patch_count = t.rectangle_count = patches;
    t.layout_euler = t.mesh_euler = 2;
    return t;
}

// Rows with one fault tie each check to its reason; rows with two faults pin which check wins.
// Moving a check in check_layout therefore shows up here as a changed reason.
TEST(CheckLayout, TestsInOrderWithTheirTextsAndFallBack) {
    struct Case {
        const char* name;
        TMesh tmesh;
        double quads;
        std::optional<AttemptOutcome::Failed> expected;
    };
    // Builds a fresh sound layout for each row, so one row's change cannot leak into the next.
    auto with = [](uint64_t patches, auto change) {
        TMesh t = sound_tmesh(patches);
        change(t);
        return t;
    };
    // The rectangle count fails only above both 1000 and the quads asked for: 1001 against 1000.5
    // fails, 1001 against 1001 passes, and so does 1000 against 10. The last row shows that
    // fall_back follows the count even when an earlier check supplies the reason. The area row is
    // negative because a deficit must fail like an excess, and the NaN row is there because a
    // plain "greater than the limit" comparison is false for NaN.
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
        // Equal presence has to be asserted before the fields are compared: once it holds, a value
        // in got means that c.expected can be dereferenced too.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->reason, c.expected->reason) << c.name;
            EXPECT_EQ(got->fall_back, c.expected->fall_back) << c.name;
        }
    }
}

// The six quads of a cube put onto the unit sphere.
PolyMesh sphere_cube() {
    // The map p * 2 - 1 centres the cube on the origin before normalising: corner (0, 1, 1)
    // becomes (-1, 1, 1), then is divided by sqrt(3).
    PolyMesh m = testing::quad_cube();
    for (Vec3& p : m.positions) p = normalize_or_zero(p * 2.0 - Vec3{1, 1, 1});
    return m;
}

// Stands in for the solver: it hands back a fixed result, and shows the test which options the
// attempt passed and whether it was called at all.
class ScriptedQuantizer final : public Quantizer {
public:
    // The result is copied, but seen is borrowed and written later, so its target must outlive the
    // quantizer.
    ScriptedQuantizer(QuantizationResult result, std::optional<QuantizeOptions>* seen) : result_(result), seen_(seen) {}
    Result<QuantizationResult> quantize_with_progress(const TMesh&, const QuantizeOptions& options,
                                                      const QuantizeProgress& progress) const override {
        *seen_ = options;
        // The options are stored before this call, so a stop during the round would still leave
        // them visible. A refusal from progress becomes the quantizer's own error, and the result
        // is not returned.
        if (auto ok = progress("quantization: round 1"); !ok) return fail(ok.error());
        return result_;
    }

private:
    QuantizationResult result_;
    // Not owned. Writing through a pointer lets the const quantize method report what it received.
    std::optional<QuantizeOptions>* seen_;
};

// Replaces the layout, quantization and meshing stages with canned answers and notes each use.
// Tests edit laid and lengths before a run and read the mutable members after it; the notes are
// mutable because the stage methods are const.
class ScriptedStages final : public QuadLayoutStages {
public:
    TMeshLayout laid{sound_tmesh(6), {}};
    QuantizationResult lengths;
    // Empty until a quantizer runs. It keeps its value between attempts, so a test that reuses the
    // stages must reset it to see the next run alone.
    mutable std::optional<QuantizeOptions> options;
    mutable int meshings = 0;
    mutable std::vector<double> layout_lengths;  // the edge length each layout was traced for

    ScriptedStages() {
        // Marks the lengths as usable by default; the six quads agree with the six patches of laid
        // and the six faces that mesh_patches returns.
        lengths.rectangles_hold = 1;
        lengths.sound = 1;
        lengths.quads = 6;
        lengths.lengths = {1, 1, 1};
    }
    Result<TMeshLayout> layout(const LayoutSettings& settings, const AnalysisChainResult& analysis) const override {
        layout_lengths.push_back(analysis.edge_length);
        // EXPECT is used because the ASSERT macros return void and cannot stand in a function that
        // returns a value.
        EXPECT_EQ(settings.map_rounds, 40u);
        EXPECT_EQ(settings.trace_length_factor, 20u);
        return laid;
    }
    Result<QuantizeSwitches> quantize_switches() const override { return QuantizeSwitches{}; }
    // Each call copies the current lengths, so changes made to them before an attempt take effect
    // in it.
    std::unique_ptr<Quantizer> make_quantizer() const override {
        return std::make_unique<ScriptedQuantizer>(lengths, &options);
    }
    // Ignores its inputs, so the mesh is the same whatever was quantized; only the call count
    // tells whether the attempt got this far.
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
    bool wants_records() override { return false; }
    void record(std::string_view, const RecordValue&) override {}
    Status progress(std::string_view stage) override {
        // The text is stored before the comparison, so the stage that triggers the stop is itself
        // in the list.
        stages.emplace_back(stage);
        // The whole text must match: "quantization" stops at the stage's announcement, while
        // "quantization: round 1" would pass.
        if (stage == stage_) return fail(LibraryError::stopped());
        return {};
    }
    std::vector<std::string> stages;

private:
    std::string stage_;
};

// Runs the real run_attempt with the scripted stages for 100 quads on a sphere that is built once
// and shared, so tests differ only in stages, sink and lines mode.
Result<AttemptOutcome> attempt(const ScriptedStages& stages, ProgressSink& sink, uint8_t lines_mode = 0) {
    static const TriMesh sphere = testing::icosphere(2, 1.0);
    const Settings settings = organic_settings(QuadCount{100});
    return run_attempt(QuadLayoutParams{}, sphere, RemeshInputs{}, settings, 1500,
                       AttemptOptions{1, AcuteCorners::free, lines_mode}, sink, stages);
}

// Cuts off whatever comes before first, so a test need not fix the earlier entries. If first is
// absent the result is empty, and the comparison fails without reading past the end.
std::vector<std::string> from(const std::vector<std::string>& all, const std::string& first) {
    auto it = std::find(all.begin(), all.end(), first);
    return std::vector<std::string>(it, all.end());
}

// Follows a run in which nothing fails, from the stage texts and timings to the mesh, the
// quantizer options and the records.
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
    std::vector<std::string> timings;
    for (const StageTiming& t : meshed->piece.timings) timings.emplace_back(t.stage);
    // Timings are coarser than stage texts: neither the quantizer's round nor the fitting gets an
    // entry of its own after "layout".
    EXPECT_EQ(from(timings, "layout"), (std::vector<std::string>{"layout", "quantization", "meshing", "relaxation"}));
    EXPECT_EQ(meshed->piece.mesh.faces.size(), 6u);
    EXPECT_EQ(meshed->piece.stats.quads, 6u);
    EXPECT_EQ(meshed->hard_edges_let_go, 0u);
    // Fitting pushes the corners out so that the big quads hug the sphere.
    for (const Vec3& p : meshed->piece.mesh.positions) EXPECT_GT(norm(p), 0.99);
    ASSERT_TRUE(stages.options.has_value());
    // A missing count reads as 0 and fails here, so this checks that a count was given and that it
    // is positive.
    EXPECT_GE(stages.options->wanted_quads.value_or(0), 1u);
    EXPECT_EQ(stages.options->tolerance, 0.02);
    EXPECT_TRUE(stages.options->close_loops);
    EXPECT_FALSE(stages.options->slow_limits.has_value());
    const std::vector<std::string> keys = sink.keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "meshing/quads"), 1);
}

// The stop comes back as an error, not as a Failed outcome, and arrives before the quantizer is
// asked: its options stay empty and nothing is meshed.
TEST(RunAttempt, StopAtQuantizationEndsTheAttempt) {
    ScriptedStages stages;
    StopAt sink("quantization");
    auto result = attempt(stages, sink);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), LibraryError::stopped());
    EXPECT_FALSE(stages.options.has_value());
    EXPECT_EQ(stages.meshings, 0);
}

// One guide edge let go ends mode 3 with a LinesLetGo value, which is an outcome and not an error.
// Mode 0 carries on with the same layout until the unsound lengths fail it.
TEST(RunAttempt, LinesFoldedStopMode3AfterTheLayoutButNotMode0) {
    ScriptedStages stages;
    stages.laid.map.stats.guide_edges_let_go = 1;
    stages.lengths.sound = 0;  // mode 0 goes on and fails on the lengths
    RecordingSink sink;
    auto stopped = attempt(stages, sink, 3);
    ASSERT_TRUE(stopped.has_value());
    const auto* lines = std::get_if<AttemptOutcome::LinesLetGo>(&stopped->value);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->record.guides_let_go, 1u);
    EXPECT_EQ(lines->record.problems, (std::vector<Problem>{{kMapFoldsWhole, 1}}));
    // The last text shows that the run ended before quantization was even announced.
    EXPECT_EQ(sink.stages.back(), "layout");

    RecordingSink again;
    auto going = attempt(stages, again, 0);
    ASSERT_TRUE(going.has_value());
    const auto* failed = std::get_if<AttemptOutcome::Failed>(&going->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->reason, kNoSoundLengths);
    EXPECT_FALSE(failed->fall_back);
    // The stages object served both runs, so this zero covers the mode 3 run as well.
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
        // Clears the options of the previous run, so that a value found afterwards comes from this
        // one. layout_lengths is left to grow, because the edge lengths are compared across runs
        // below.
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
        // The band surrounds the 100 quads asked for and is far from the 1001 rectangles, so it
        // would catch a target taken from the layout. It holds for both refinements.
        EXPECT_GE(stages.options->wanted_quads.value_or(0), 90u);
        EXPECT_LE(stages.options->wanted_quads.value_or(0), 110u);
    }
    // One entry per run so far: the plain one, then refinement 1 and refinement 2. The last must
    // be half the first.
    ASSERT_EQ(stages.layout_lengths.size(), 3u);
    EXPECT_EQ(stages.layout_lengths[1], stages.layout_lengths[0]);
    EXPECT_DOUBLE_EQ(stages.layout_lengths[2], stages.layout_lengths[0] / 2.0);

    // Another failed check still fails with many rectangles taken.
    stages.laid.tmesh.unended_traces = 1;
    // Taking many rectangles lifts only the count check; the lost trace is still reported.
    auto lost = run(1, 1.0);
    ASSERT_TRUE(lost.has_value());
    failed = std::get_if<AttemptOutcome::Failed>(&lost->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->reason, kTraceLost);
}

}  // namespace
}  // namespace quorvane

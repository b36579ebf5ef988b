// The retry ladder and the retries of a piece, driven by scripted attempts:
// which rungs run under which options, what comes back, and the ranking that
// keeps the better outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "remesher/quad_layout/attempt.hpp"
#include "remesher/quad_layout/piece_retries.hpp"
#include "remesher/quad_layout/retry_ladder.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;
using Meshed = AttemptOutcome::Meshed;
using Failed = AttemptOutcome::Failed;
using LinesLetGo = AttemptOutcome::LinesLetGo;

// What one scripted attempt was asked to do.
struct Call {
    AttemptOptions options;
    // Counts are enough to tell the rungs apart: one that drops the lines shows 0 curves here, and
    // one that drops the hard edges shows edge_angle false.
    std::size_t curves = 0;
    std::size_t edge_records = 0;
    bool edge_angle = false;
    double let_go_distance = 0.0;
    uint64_t work_size = 0;
};

// Attempts that hand out a fixed list of answers in order (once it is used
// up, every further attempt fails numerically) and an integer-grid chain
// whose mesh has one face.
class ScriptedAttempts final : public PieceAttempts {
public:
    // Mutable because the interface's methods are const while the script is used up as it runs. An
    // object therefore serves one ladder or retry run, and the tests build a new one for each
    // case.
    mutable std::deque<Result<AttemptOutcome>> answers;
    mutable std::vector<Call> calls;
    mutable int grid_runs = 0;
    // When set, each run of the chain fails with this error; otherwise each one gives the single
    // quad.
    std::optional<LibraryError> grid_failure;

    Result<AttemptOutcome> attempt(const QuadLayoutParams& params, const TriMesh&, const RemeshInputs& inputs,
                                   const Settings& settings, uint64_t work_size, const AttemptOptions& options,
                                   ProgressSink&) const override {
        // Recorded before an answer is chosen, so calls also counts the attempts that fail or are
        // stopped.
        calls.push_back({options, inputs.curves.size(), inputs.edge_records.size(), settings.edge_angle.has_value(),
                         params.let_go_distance, work_size});
        if (answers.empty()) return fail(LibraryError::numerical("scripted out"));
        // Moved out first, because pop_front destroys the element that front() refers to.
        Result<AttemptOutcome> a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
    Result<PieceMesh> integer_grid(const IntegerGridParams& params, const TriMesh&, const Settings&,
                                   ProgressSink&) const override {
        ++grid_runs;
        // Checked on each chain run, whichever test causes it. EXPECT is used because ASSERT
        // returns without a value and would not compile in a function with a result.
        EXPECT_EQ(params.work_triangles_per_quad, 10.0);
        EXPECT_EQ(params.max_work_triangles, 120000u);
        if (grid_failure) return fail(*grid_failure);
        PieceMesh out;
        out.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        out.mesh.faces = {{0, 1, 2, 3}};
        return out;
    }
};

// With no arguments this is a clean outcome, which ends the ladder. Guides or hard edges let go
// make it one the ladder tries to improve on, and held acute corners give the rung that frees them
// something to do. The mesh is a single triangle: one face and one border loop, which the tests on
// face counts and holes rely on.
Result<AttemptOutcome> meshed(uint64_t guides = 0, uint64_t hard = 0, uint64_t held = 0, uint64_t free = 0) {
    Meshed m;
    m.piece.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.piece.mesh.faces = {{0, 1, 2}};
    m.piece.guides_let_go = guides;
    m.piece.acute_corners_held = held;
    m.piece.acute_corners_free = free;
    m.hard_edges_let_go = hard;
    return AttemptOutcome{std::move(m)};
}
// A Result that succeeded and carries a Failed outcome. The helper below gives a Result that is
// itself an error; the ladder takes the two along different paths. With fall_back set and lines
// mode 0, the ladder goes to the integer grid without another layout attempt first.
Result<AttemptOutcome> failed(std::string_view reason, bool fall_back) {
    return AttemptOutcome{Failed{reason, fall_back}};
}
Result<AttemptOutcome> numerical(const char* text) { return fail(LibraryError::numerical(text)); }

// The input of one run. A piece with curves or given edge records has items, in the sense of the
// test names below; Piece{} has none and not even a triangle, which is enough since the scripted
// attempts ignore the mesh.
struct Piece {
    TriMesh mesh;
    std::vector<CurveRecord> curves;
    std::vector<EdgeRecord> given;
    std::vector<EdgeRecord> held;
    RemeshInputs inputs() const {
        RemeshInputs in;
        in.curves = curves;
        in.edge_records = given;
        in.held_edge_records = held;
        return in;
    }
};

// Curve i is a unit segment at z = i, so no two coincide. The record stores the opposite of the
// argument: unlocked is 0 for a locked curve.
Piece with_curves(std::size_t n, bool locked = true) {
    Piece p;
    for (std::size_t i = 0; i < n; ++i) {
        CurveRecord c;
        c.points = {{0, 0, double(i)}, {1, 0, double(i)}};
        c.unlocked = locked ? 0 : 1;
        p.curves.push_back(c);
    }
    return p;
}

// Keeps the order of the records, so comparing the whole list also proves that no further note was
// written.
std::vector<std::string> notes(const RecordingSink& sink) {
    std::vector<std::string> out;
    for (const auto& r : sink.records) out.push_back(r.key + ": " + r.text);
    return out;
}

// Enters the ladder at a work size of 1500. The mode given here is the lines mode of the first
// attempt; later rungs may ask for another.
Result<PieceMesh> ladder(const Piece& piece, const ScriptedAttempts& attempts, uint8_t mode, RecordingSink& sink,
                         Settings settings = default_settings()) {
    const RemeshInputs inputs = piece.inputs();
    return retry_ladder(QuadLayoutParams{}, piece.mesh, inputs, settings, 1500, mode, sink, attempts);
}

// Sets the leading three fields: cancelling, acute corners and lines mode. The others, such as
// over_many_rectangles and layout_refinement, keep their defaults.
AttemptOptions opts(uint8_t cancel, AcuteCorners corners, uint8_t mode) { return {cancel, corners, mode}; }

// Without items there are no corner rungs to climb, so the one failure decides. Mode 0 hands the
// piece to the integer-grid chain; mode 1 gives the attempt's error back unchanged and never
// starts the chain.
TEST(RetryLadder, NumericalFailureWithoutItemsClimbsToTheIntegerGridOnlyInLinesMode0) {
    for (const uint8_t mode : {0, 1}) {
        ScriptedAttempts attempts;
        attempts.answers.push_back(numerical("the map has no solution"));
        RecordingSink sink;
        auto result = ladder(Piece{}, attempts, mode, sink);
        ASSERT_EQ(attempts.calls.size(), 1u) << int(mode);
        if (mode == 0) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(attempts.grid_runs, 1);
            EXPECT_EQ(result->through_fallback, 1);
            // The result records the general reason for a numerical failure, while the attempt's
            // own text appears only in the note.
            EXPECT_EQ(result->fallback_reasons, (std::vector<Problem>{{kLayoutFailedNumerically, 1}}));
            EXPECT_EQ(result->mesh.faces.size(), 1u);
            EXPECT_EQ(notes(sink), (std::vector<std::string>{
                                       "notes/fallback: meshed by the integer-grid chain instead: the map has no solution"}));
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), LibraryError::numerical("the map has no solution"));
            EXPECT_EQ(attempts.grid_runs, 0);
        }
    }
}

// Each numerical failure moves one step on: corners held, then free, then curves let go round
// them. Cancelling and the lines mode stay the same. The third attempt meshes, so the chain is not
// needed.
TEST(RetryLadder, NumericalFailuresWithItemsWalkTheCornerRungs) {
    ScriptedAttempts attempts;
    attempts.answers.push_back(numerical("first"));
    attempts.answers.push_back(numerical("second"));
    attempts.answers.push_back(meshed());
    RecordingSink sink;
    auto result = ladder(with_curves(1, false), attempts, 0, sink);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(attempts.calls.size(), 3u);
    EXPECT_EQ(attempts.calls[0].options, opts(1, AcuteCorners::held, 0));
    EXPECT_EQ(attempts.calls[1].options, opts(1, AcuteCorners::free, 0));
    EXPECT_EQ(attempts.calls[2].options, opts(1, AcuteCorners::let_go, 0));
    // A note is written when the next attempt starts and quotes the failure before it: "first"
    // belongs to the attempt with corners held, "second" to the one with them free.
    EXPECT_EQ(notes(sink), (std::vector<std::string>{
                               "notes/lines: done again without its acute corners held: first",
                               "notes/lines: done again with its curves let go round acute corners: second"}));
    EXPECT_EQ(result->through_fallback, 0);
}

TEST(RetryLadder, StopRequestsEndTheLadderEvenInRungsThatDropFailures) {
    {  // At the first attempt.
        ScriptedAttempts attempts;
        attempts.answers.push_back(fail(LibraryError::stopped()));
        RecordingSink sink;
        auto result = ladder(with_curves(1), attempts, 0, sink);
        EXPECT_EQ(result.error(), LibraryError::stopped());
        EXPECT_EQ(attempts.calls.size(), 1u);
        EXPECT_EQ(attempts.grid_runs, 0);
    }
    {  // In rung 4.1, whose other failures are dropped.
        ScriptedAttempts attempts;
        // One guide let go makes this mesh worth improving, and its two held corners are what rung
        // 4.1 would free. That rung gets the stop request.
        attempts.answers.push_back(meshed(1, 0, 2));
        attempts.answers.push_back(fail(LibraryError::stopped()));
        RecordingSink sink;
        auto result = ladder(with_curves(1), attempts, 0, sink);
        // The mesh from the first attempt is at hand by now, but a stop returns the error and not
        // the best so far.
        EXPECT_EQ(result.error(), LibraryError::stopped());
        EXPECT_EQ(attempts.calls.size(), 2u);
    }
}

TEST(RetryLadder, LinesMode2RunsNoLineRungs) {
    ScriptedAttempts attempts;
    // In modes 0 and 1 an outcome like this starts rung 4.1. In mode 2 it is returned as it is,
    // with its guide still counted as let go.
    attempts.answers.push_back(meshed(1, 0, 2, 1));
    RecordingSink sink;
    auto result = ladder(with_curves(1), attempts, 2, sink);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(attempts.calls.size(), 1u);
    EXPECT_EQ(result->guides_let_go, 1u);
}

TEST(RetryLadder, LineRungsReplaceBestOnlyWithCleanResults) {
    // Meshed with lines let go and held corners: 4.1 (free, 3) dirty again,
    // 4.2 (no cancel, 3) clean and kept; step 5 does not apply to a clean best.
    ScriptedAttempts attempts;
    attempts.answers.push_back(meshed(1, 0, 2));
    attempts.answers.push_back(meshed(1, 0, 0));
    attempts.answers.push_back(meshed(0, 0, 0));
    RecordingSink sink;
    auto result = ladder(with_curves(1), attempts, 1, sink);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(attempts.calls.size(), 3u);
    // Lines mode 3, although the ladder was entered in mode 1: the line rungs ask for their own
    // mode.
    EXPECT_EQ(attempts.calls[1].options, opts(1, AcuteCorners::free, 3));
    EXPECT_EQ(attempts.calls[2].options, opts(0, AcuteCorners::held, 3));
    // The first two answers have one guide let go each, so a 0 can only come from the third.
    EXPECT_EQ(result->guides_let_go, 0u);
    EXPECT_EQ(notes(sink), (std::vector<std::string>{
                               "notes/lines: done again without its acute corners held: the map let go",
                               "notes/lines: done again with no singularities cancelled across its lines"}));
}

// With a reach of 0 no rung with cancel 0 is tried, such as the (0, held, 3) of the test above,
// and step 5 makes one attempt where it could make two. Neither answer reports a guide let go, so
// the 1 found in the result comes from marking its hard edges.
TEST(RetryLadder, SingularityReach0SkipsTheRungsWithoutCancelling) {
    Settings settings = default_settings();
    settings.singularity_reach = 0.0;
    ScriptedAttempts attempts;
    attempts.answers.push_back(meshed(0, 3));  // hard edges let go: step 5 applies
    attempts.answers.push_back(meshed(0, 1));  // (1, let go, 3): not clean, no second try
    RecordingSink sink;
    auto result = ladder(with_curves(1), attempts, 1, sink, settings);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(attempts.calls.size(), 2u);
    EXPECT_EQ(attempts.calls[1].options, opts(1, AcuteCorners::let_go, 3));
    // Mode 1 with items: marked.
    EXPECT_EQ(result->guides_let_go, 1u);
    EXPECT_EQ(result->problems, (std::vector<Problem>{{kHardEdgeLetGo, 1}}));
}

// The counterpart of the marking above: two hard edges are let go here too, but without curves or
// edge records the result gets neither a problem nor a guide count.
TEST(RetryLadder, HardEdgesLetGoAreMarkedOnlyWhenThePieceHasItems) {
    ScriptedAttempts attempts;
    attempts.answers.push_back(meshed(0, 2));
    RecordingSink sink;
    auto result = ladder(Piece{}, attempts, 1, sink);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->guides_let_go, 0u);
    EXPECT_TRUE(result->problems.empty());
}

TEST(RetryLadder, FailedOutcomesByLinesModeAndFallBack) {
    {  // fall_back with mode 0: straight to the integer grid.
        // The curve would otherwise allow more rungs, yet one attempt is all that runs: fall_back
        // skips the rest.
        ScriptedAttempts attempts;
        attempts.answers.push_back(failed("the layout has more rectangles than quads asked for", true));
        RecordingSink sink;
        auto result = ladder(with_curves(1), attempts, 0, sink);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(attempts.calls.size(), 1u);
        EXPECT_EQ(result->through_fallback, 1);
        EXPECT_EQ(result->fallback_reasons,
                  (std::vector<Problem>{{"the layout has more rectangles than quads asked for", 1}}));
    }
    {  // The same with mode 1: a numerical failure with the reason.
        // Mode 1 may not use the chain, so the ladder makes a further attempt, which the second
        // answer serves. When that fails as well, the Failed reason is turned into a numerical
        // error with the same text.
        ScriptedAttempts attempts;
        attempts.answers.push_back(failed("the map folds over", true));
        attempts.answers.push_back(failed("the map folds over", true));
        RecordingSink sink;
        auto result = ladder(with_curves(1), attempts, 1, sink);
        EXPECT_EQ(result.error(), LibraryError::numerical("the map folds over"));
        EXPECT_EQ(attempts.grid_runs, 0);
    }
    {  // LinesLetGo at the end.
        // This outcome carries no reason of its own; the text in the error is supplied by the
        // ladder.
        ScriptedAttempts attempts;
        attempts.answers.push_back(AttemptOutcome{LinesLetGo{}});
        RecordingSink sink;
        auto result = ladder(with_curves(1), attempts, 2, sink);
        EXPECT_EQ(result.error(), LibraryError::numerical("the map lets go of a line that must be held"));
    }
}

TEST(RetryLadder, RungsWithoutLinesInOrderThenTheFallback) {
    // Curves and an edge angle, no kept records: rung B (no lines, hard edges
    // kept), rung C (no lines, no edge angle), then the integer grid.
    Settings settings = default_settings();
    // Switches off the rungs without cancelling, so that the four answers fall on the first
    // attempt, step 5, rung B and rung C.
    settings.singularity_reach = 0.0;
    ScriptedAttempts attempts;
    attempts.answers.push_back(failed("the map folds over", false));
    attempts.answers.push_back(failed("the map folds over", false));  // step 5
    attempts.answers.push_back(failed("a trace got lost", false));    // rung B
    attempts.answers.push_back(meshed());                             // rung C
    RecordingSink sink;
    Piece piece = with_curves(2);
    auto result = ladder(piece, attempts, 0, sink, settings);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(attempts.calls.size(), 4u);
    EXPECT_EQ(attempts.calls[2].curves, 0u);
    EXPECT_TRUE(attempts.calls[2].edge_angle);
    EXPECT_EQ(attempts.calls[3].curves, 0u);
    EXPECT_FALSE(attempts.calls[3].edge_angle);
    // The problem kept is the first failure's, not rung B's "a trace got lost". The second entry
    // is there because rung C gave up the edge angle.
    EXPECT_EQ(result->problems, (std::vector<Problem>{{"the map folds over", 1}, {kHardEdgeLetGo, 1}}));
    // Meshed without any lines, so both curves are reported as let go, by their index in the
    // input.
    EXPECT_EQ(result->let_go_lines, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(attempts.grid_runs, 0);

    // A numerical failure of a rung climbs to the integer grid.
    ScriptedAttempts again;
    // The third answer falls on rung B. Its error sends the piece to the chain, but the reason
    // reported stays that of the folded map, not "no factor".
    again.answers.push_back(failed("the map folds over", false));
    again.answers.push_back(failed("the map folds over", false));
    again.answers.push_back(numerical("no factor"));
    RecordingSink quiet;
    auto fallback = ladder(piece, again, 0, quiet, settings);
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(again.grid_runs, 1);
    EXPECT_EQ(fallback->fallback_reasons, (std::vector<Problem>{{"the map folds over", 1}}));
}

// The comparison is exact. The second held record differs from the first given one by 1e-300 in
// one coordinate and so does not match it; the records at y = 1 are equal and give the one kept.
TEST(RetryLadder, KeptRecordsAreTheGivenOnesAlsoHeld) {
    Piece piece;
    piece.given = {{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}}, {{Vec3{0, 1, 0}, Vec3{1, 1, 0}}}};
    piece.held = {{{Vec3{0, 1, 0}, Vec3{1, 1, 0}}}, {{Vec3{0, 0, 0}, Vec3{1, 0, 1e-300}}}};
    const std::vector<EdgeRecord> kept = kept_edge_records(piece.inputs());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].ends[0].y, 1.0);
}

// Both the kind and the text of the chain's error survive. It is neither turned into a numerical
// error nor replaced by the folding that led to the chain.
TEST(RetryLadder, IntegerGridFailureIsReturnedUnchanged) {
    ScriptedAttempts attempts;
    attempts.answers.push_back(failed("the map folds over", true));
    attempts.grid_failure = LibraryError::invalid_mesh("bad");
    RecordingSink sink;
    EXPECT_EQ(ladder(Piece{}, attempts, 0, sink).error(), LibraryError::invalid_mesh("bad"));
}

TEST(RetryLadder, ManyRectanglesAreQuantizedAllTheSameWhenTheIntegerGridCannotMesh) {
    // Each case runs the same sequence: a first attempt that falls back, the chain, which fails,
    // then one more layout attempt that may have more rectangles than quads.
    struct Case {
        std::string reason;                   // of the first attempt, which falls back
        Result<AttemptOutcome> second;        // the attempt after the integer-grid chain
        double refinement;                    // the layout refinement it is asked for
        bool meshed;                          // the ladder gives its mesh, else the chain's failure
    };
    std::vector<Case> cases;
    // The last attempt keeps a refinement of 1 when rectangles were already the trouble. After
    // another reason it asks for the square root of 2, about 1.41.
    cases.push_back({std::string(kMoreRectangles), meshed(), 1.0, true});
    cases.push_back({"a trace got lost", meshed(), std::sqrt(2.0), true});
    cases.push_back({std::string(kMoreRectangles), failed("no sound whole lengths for the layout", false), 1.0, false});
    cases.push_back({"a trace got lost", numerical("no factor"), std::sqrt(2.0), false});
    for (Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ScriptedAttempts attempts;
        attempts.answers.push_back(failed(c.reason, true));
        attempts.answers.push_back(std::move(c.second));
        attempts.grid_failure = LibraryError::numerical("no faces");
        RecordingSink sink;
        auto result = ladder(Piece{}, attempts, 0, sink);
        // The chain runs once: if the last attempt fails too, the ladder does not go back to it.
        EXPECT_EQ(attempts.grid_runs, 1);
        ASSERT_EQ(attempts.calls.size(), 2u);
        EXPECT_EQ(attempts.calls[0].options.over_many_rectangles, 0);
        EXPECT_EQ(attempts.calls[1].options.over_many_rectangles, 1);
        EXPECT_EQ(attempts.calls[1].options.layout_refinement, c.refinement);
        EXPECT_EQ(attempts.calls[1].options.lines_mode, 0);
        EXPECT_EQ(notes(sink), (std::vector<std::string>{
                                   "notes/fallback: meshed by the integer-grid chain instead: " + c.reason,
                                   "notes/fallback: meshed with more rectangles than quads asked for instead: no faces"}));
        // When both fail, the chain's error is returned; that of the last attempt, "no factor" for
        // instance, is dropped.
        if (!c.meshed) {
            EXPECT_EQ(result.error(), LibraryError::numerical("no faces"));
            continue;
        }
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->mesh.faces.size(), 1u);
        // The mesh comes from a layout after all, so it does not count as a fallback. The reasons
        // still tell why the first attempt was given up.
        EXPECT_EQ(result->through_fallback, 0);
        EXPECT_EQ(result->fallback_reasons, (std::vector<Problem>{{c.reason, 1}}));
    }
}

TEST(RetryLadder, ManyRectanglesAreQuantizedAllTheSameWhenTheIntegerGridClosesAHole) {
    // An open tube: two border loops. The chain's scripted mesh is one quad,
    // which keeps one of them.
    Piece piece;
    piece.mesh = testing::tube(1.0, 2.0, 8, 3, false);
    PolyMesh band;
    // Vertices 0 to 3 form the lower ring and 4 to 7 the upper one. Four side faces join them with
    // no floor or lid, which leaves two border loops, as many as the tube has.
    band.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    band.faces = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    // Builds a new outcome on each call, because two of the cases need one and each is moved into
    // its script.
    auto band_meshed = [&] {
        Meshed m;
        m.piece.mesh = band;
        return Result<AttemptOutcome>(AttemptOutcome{std::move(m)});
    };
    struct Case {
        std::string name;
        Piece piece;
        Result<AttemptOutcome> second;  // the attempt after the chain, when there is one
        bool asked;                     // the second attempt runs
        std::size_t faces;              // of the result: 4 the band's, 1 the chain's quad
    };
    std::vector<Case> cases;
    cases.push_back({"a layout mesh that keeps both loops is taken", piece, band_meshed(), true, 4});
    // The scripted triangle keeps one loop, as the chain's mesh does.
    cases.push_back({"a layout mesh that keeps no more loops is not", piece, meshed(), true, 1});
    cases.push_back({"a layout that fails leaves the chain's mesh", piece,
                     failed("no sound whole lengths for the layout", false), true, 1});
    cases.push_back({"a piece of one loop keeps the chain's mesh", Piece{}, band_meshed(), false, 1});
    // A flat grid has one border loop and the chain's quad has one too, so nothing was closed. The
    // band stays unused in the script.
    cases.back().piece.mesh = testing::square_grid(2, 2, 1.0);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAttempts attempts;
        attempts.answers.push_back(failed(kMoreRectangles, true));
        attempts.answers.push_back(std::move(c.second));
        RecordingSink sink;
        auto result = ladder(c.piece, attempts, 0, sink);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(attempts.grid_runs, 1);
        // A chain mesh that lost a loop is not accepted at once: the layout is asked again, and
        // its mesh replaces the chain's only if it keeps more loops.
        ASSERT_EQ(attempts.calls.size(), c.asked ? 2u : 1u);
        std::vector<std::string> expected = {"notes/fallback: meshed by the integer-grid chain instead: " +
                                             std::string(kMoreRectangles)};
        if (c.asked) {
            EXPECT_EQ(attempts.calls[1].options.over_many_rectangles, 1);
            EXPECT_EQ(attempts.calls[1].options.layout_refinement, 1.0);
            expected.push_back(
                "notes/fallback: meshed with more rectangles than quads asked for instead: the integer-grid chain "
                "closed 1 of 2 border loops");
        }
        EXPECT_EQ(notes(sink), expected);
        EXPECT_EQ(result->mesh.faces.size(), c.faces);
        // The face count alone cannot tell the scripted triangle from the chain's quad, since both
        // have one face. This flag shows that in the second case the chain's mesh was kept.
        EXPECT_EQ(result->through_fallback, c.faces == 1 ? 1 : 0);
        EXPECT_EQ(result->fallback_reasons, (std::vector<Problem>{{kMoreRectangles, 1}}));
    }
}

// ---- The retries of a piece and the ranking.

PieceMesh piece_mesh(std::size_t curve_ids) {
    // The ids keep their default values, since the ranking tests need only their number.
    PieceMesh p;
    p.curve_edge_ids.resize(curve_ids);
    return p;
}

// rank_outcomes is true when its first outcome is strictly better than its second. The outcome
// that lost locked curve 3 has five curve edges against one and still ranks lower, because curves
// at stake are compared first.
TEST(RankOutcomes, CurvesAtStakeThenClassThenCurveEdges) {
    const std::vector<uint64_t> locked = {1, 3};
    PieceMesh lost3 = piece_mesh(5);
    lost3.let_go_lines = {3};
    const Result<PieceMesh> a = piece_mesh(1);
    const Result<PieceMesh> b = lost3;
    EXPECT_TRUE(rank_outcomes(locked, a, b));
    EXPECT_FALSE(rank_outcomes(locked, b, a));

    // Nine curve edges do not make up for turned-over quads: the class is compared before the edge
    // count, which decides only within one class, as 2 against 1 in the check after this.
    PieceMesh turned = piece_mesh(9);
    turned.turned_over = 2;
    EXPECT_TRUE(rank_outcomes(locked, a, Result<PieceMesh>(turned)));
    EXPECT_TRUE(rank_outcomes(locked, Result<PieceMesh>(piece_mesh(2)), a));
    // Ties keep the earlier, failures among them.
    EXPECT_FALSE(rank_outcomes(locked, a, Result<PieceMesh>(piece_mesh(1))));
    const Result<PieceMesh> f1 = fail(LibraryError::numerical("x"));
    const Result<PieceMesh> f2 = fail(LibraryError::numerical("y"));
    EXPECT_FALSE(rank_outcomes(locked, f2, f1));
    // A failed run has delivered none of the locked curves, so all of them are at stake. A stop
    // request puts none at stake, as there is nothing to retry.
    EXPECT_EQ(curves_at_stake(locked, f1), locked);
    EXPECT_TRUE(curves_at_stake(locked, Result<PieceMesh>(fail(LibraryError::stopped()))).empty());
}

// The work size of 1000 makes the factors of the reruns easy to read: 1.15, 0.87 and 1.32 times
// give 1150, 870 and 1320.
Result<PieceMesh> retries(const Piece& piece, const ScriptedAttempts& attempts, RecordingSink& sink,
                          Settings settings = default_settings()) {
    const RemeshInputs inputs = piece.inputs();
    return remesh_piece_with_retries(QuadLayoutParams{}, piece.mesh, inputs, settings, 1000, sink, attempts);
}

TEST(PieceRetries, WithoutItemsTheLadderRunsOnceAndOtherWorkIsTimed) {
    ScriptedAttempts attempts;
    auto first = meshed(0, 0);
    // Two tip edges let go are reported as one problem and one guide in the result; the number 2
    // appears in the note alone.
    std::get<Meshed>(first->value).piece.tip_edges_let_go = 2;
    attempts.answers.push_back(std::move(first));
    RecordingSink sink;
    auto result = retries(Piece{}, attempts, sink);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(attempts.calls.size(), 1u);
    // Without locked curves to protect, the ladder is entered in mode 0, where the chain is
    // allowed. The next test has locked curves and is entered in mode 1.
    EXPECT_EQ(attempts.calls[0].options.lines_mode, 0);
    ASSERT_EQ(result->timings.size(), 1u);
    EXPECT_EQ(result->timings[0].stage, "other runs and work");
    EXPECT_EQ(result->guides_let_go, 1u);
    EXPECT_EQ(result->problems, (std::vector<Problem>{{kLetGoRoundTips, 1}}));
    EXPECT_EQ(notes(sink), (std::vector<std::string>{"notes/lines: 2 edges of lines let go round acute tips"}));
}

TEST(PieceRetries, CleanFirstOutcomeRunsNoRetries) {
    ScriptedAttempts attempts;
    attempts.answers.push_back(meshed());
    RecordingSink sink;
    auto result = retries(with_curves(2), attempts, sink);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(attempts.calls.size(), 1u);
    EXPECT_EQ(attempts.calls[0].options.lines_mode, 1);
}

TEST(PieceRetries, LockedCurveLetGoIsRetriedUnderTheOptionsThenFailsWithItsIndex) {
    // Every ladder call lets go of locked curve 1 (of curves 0 unlocked, 1
    // locked) and is otherwise clean: no work-mesh reruns, the two further
    // options, then LockedCurves.
    Piece piece = with_curves(2);
    piece.curves[0].unlocked = 1;
    ScriptedAttempts attempts;
    // One answer for the first run and one for each of the two further options.
    for (int i = 0; i < 3; ++i) {
        auto m = meshed(0, 0);
        std::get<Meshed>(m->value).piece.let_go_lines = {1};
        attempts.answers.push_back(std::move(m));
    }
    RecordingSink sink;
    auto result = retries(piece, attempts, sink);
    ASSERT_FALSE(result.has_value());
    // The error names the locked curve by its index in the input. Curve 0 is unlocked and could
    // not appear here even if it were let go.
    EXPECT_EQ(result.error(), LibraryError::locked_curves({1}, "the map folds over with it"));
    ASSERT_EQ(attempts.calls.size(), 3u);
    // The first option keeps the edge angle but lets hard edges go within 2 quads of a locked
    // curve. The second drops the angle altogether and puts the distance back to 0. Mode 2 has no
    // line rungs, so the first option costs a single attempt.
    EXPECT_EQ(attempts.calls[1].let_go_distance, 2.0);
    EXPECT_TRUE(attempts.calls[1].edge_angle);
    EXPECT_EQ(attempts.calls[1].options.lines_mode, 2);
    EXPECT_EQ(attempts.calls[2].let_go_distance, 0.0);
    EXPECT_FALSE(attempts.calls[2].edge_angle);
    EXPECT_EQ(notes(sink), (std::vector<std::string>{
                               "notes/lines: done again with the hard edges found by their angle let go within 2 "
                               "quads of a locked curve",
                               "notes/lines: done again without the hard edges found by their angle: they give way "
                               "to a locked curve"}));
}

TEST(PieceRetries, TurnedOverQuadsRerunOnOtherWorkMeshesAndTheBestIsKept) {
    Piece piece;
    piece.given = {{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}}};
    ScriptedAttempts attempts;
    for (const uint64_t turned : {3u, 1u, 2u, 1u}) {
        auto m = meshed();
        std::get<Meshed>(m->value).piece.turned_over = turned;
        // The script's length so far serves as the number of ids, giving 0, 1, 0 and 3 for the
        // four answers. The second and fourth both have one quad turned over, and only the id
        // count separates them.
        std::get<Meshed>(m->value).piece.curve_edge_ids.resize(turned == 1 ? attempts.answers.size() : 0);
        attempts.answers.push_back(std::move(m));
    }
    RecordingSink sink;
    auto result = retries(piece, attempts, sink);
    ASSERT_TRUE(result.has_value());
    // No answer is free of turned-over quads, so all three reruns are used up before the best is
    // chosen.
    ASSERT_EQ(attempts.calls.size(), 4u);
    EXPECT_EQ(attempts.calls[1].work_size, 1150u);
    EXPECT_EQ(attempts.calls[2].work_size, 870u);
    EXPECT_EQ(attempts.calls[3].work_size, 1320u);
    EXPECT_EQ(attempts.calls[1].options.lines_mode, 3);
    // Same class (turned over): the one with more curve edge ids wins.
    EXPECT_EQ(result->curve_edge_ids.size(), 3u);
    EXPECT_EQ(notes(sink).front(), "notes/lines: done again on another work mesh, of 1.15 times the triangles: "
                                   "lines were let go, or quads turned over");
}

TEST(PieceRetries, CurveWithoutEdgePutsEveryLockedCurveAtStake) {
    Settings settings = default_settings();
    settings.edge_angle.reset();  // one option only
    ScriptedAttempts attempts;
    // With a single option left, these serve the first run and the three reruns on other work
    // meshes. The problem does not say which curve lacks an edge, so the error has to list all
    // three.
    for (int i = 0; i < 4; ++i) {
        auto m = meshed();
        add_problem(std::get<Meshed>(m->value).piece.problems, kCurveWithoutEdge, 1);
        attempts.answers.push_back(std::move(m));
    }
    RecordingSink sink;
    auto result = retries(with_curves(3), attempts, sink, settings);
    EXPECT_EQ(result.error(), LibraryError::locked_curves({0, 1, 2}, std::string(kCurveWithoutEdge)));
    EXPECT_EQ(attempts.calls.size(), 4u);
}

TEST(PieceRetries, AFallbackForTooManyRectanglesGetsNoReruns) {
    Piece piece;
    piece.given = {{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}}};
    ScriptedAttempts attempts;
    // The piece has an edge record but no locked curve, and this outcome reaches the chain after
    // one attempt. The result is accepted as it is: the other work meshes are not tried for it.
    attempts.answers.push_back(failed("the layout has more rectangles than quads asked for", true));
    RecordingSink sink;
    auto result = retries(piece, attempts, sink);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->through_fallback, 1);
    EXPECT_EQ(attempts.calls.size(), 1u);
}

TEST(PieceRetries, APieceWithoutLinesThatNoRungMeshesIsTriedOnOtherWorkMeshes) {
    // No edge angle: a folded map goes straight to the integer-grid chain,
    // which fails here as the library's own does.
    Settings settings = default_settings();
    settings.edge_angle.reset();
    const LibraryError grid = LibraryError::numerical("no integer-grid faces");
    {
        ScriptedAttempts attempts;
        // The chain fails on each work mesh, so a mesh can come from a layout attempt alone.
        attempts.grid_failure = grid;
        attempts.answers.push_back(failed(kMapFolds, false));
        attempts.answers.push_back(failed(kMapFolds, false));
        attempts.answers.push_back(meshed());
        RecordingSink sink;
        auto result = retries(Piece{}, attempts, sink, settings);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->mesh.faces.size(), 1u);
        EXPECT_EQ(result->through_fallback, 0);
        ASSERT_EQ(attempts.calls.size(), 3u);
        EXPECT_EQ(attempts.calls[1].work_size, 1150u);
        EXPECT_EQ(attempts.calls[2].work_size, 870u);
        for (const Call& c : attempts.calls) EXPECT_EQ(c.options.lines_mode, 0);
        // Once for each of the two folded maps. The third attempt meshes and does not need the
        // chain. A folded map also gets no attempt with more rectangles, or the answers would have
        // run out of step with the work sizes.
        EXPECT_EQ(attempts.grid_runs, 2);
        const std::vector<std::string> n = notes(sink);
        ASSERT_FALSE(n.empty());
        EXPECT_NE(std::find(n.begin(), n.end(),
                            "notes/lines: done again on another work mesh, of 0.87 times the triangles: the piece "
                            "could not be meshed"),
                  n.end());
    }
    {
        // Every work mesh fails: the failure stands after the three reruns.
        ScriptedAttempts attempts;
        // No answers are scripted, so each layout attempt fails with "scripted out". The error
        // returned is nevertheless the chain's, which failed last on each work mesh.
        attempts.grid_failure = grid;
        RecordingSink sink;
        auto result = retries(Piece{}, attempts, sink, settings);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), grid);
        EXPECT_EQ(attempts.calls.size(), 4u);
        EXPECT_EQ(attempts.calls[3].work_size, 1320u);
    }
    {
        // A stop during a rerun ends the piece.
        ScriptedAttempts attempts;
        attempts.grid_failure = grid;
        attempts.answers.push_back(failed(kMapFolds, false));
        attempts.answers.push_back(fail(LibraryError::stopped()));
        RecordingSink sink;
        auto result = retries(Piece{}, attempts, sink, settings);
        EXPECT_EQ(result.error(), LibraryError::stopped());
        // The stop falls on the 1150 work mesh. The 870 and 1320 ones are not tried, and the
        // earlier chain failure does not take the place of the stop.
        EXPECT_EQ(attempts.calls.size(), 2u);
    }
}

TEST(PieceRetries, StopDuringARerunEndsThePiece) {
    ScriptedAttempts attempts;
    // Each of these meshes has a guide let go, which keeps the search going until the stop.
    // Neither is returned afterwards, though both could serve as a best so far.
    attempts.answers.push_back(meshed(1));
    attempts.answers.push_back(meshed(1));
    attempts.answers.push_back(fail(LibraryError::stopped()));
    RecordingSink sink;
    Piece piece;
    piece.given = {{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}}};
    auto result = retries(piece, attempts, sink);
    EXPECT_EQ(result.error(), LibraryError::stopped());
}

// Layout attempts that always fail numerically, over the library's own
// integer-grid chain: the last rung meshes the piece.
class FailingLayouts final : public PieceAttempts {
public:
    Result<AttemptOutcome> attempt(const QuadLayoutParams&, const TriMesh&, const RemeshInputs&, const Settings&,
                                   uint64_t, const AttemptOptions&, ProgressSink&) const override {
        return fail(LibraryError::numerical("the map has no solution"));
    }
    Result<PieceMesh> integer_grid(const IntegerGridParams& params, const TriMesh& piece, const Settings& settings,
                                   ProgressSink& sink) const override {
        // Hands over to the library's own attempts, so this rung does real meshing while the
        // layouts stay scripted to fail.
        return quad_layout_attempts().integer_grid(params, piece, settings, sink);
    }
};

TEST(RetryLadder, TheIntegerGridRungMeshesAPieceWhoseLayoutsAllFail) {
    const TriMesh torus = testing::torus(40, 20, 1.0, 0.4);
    const FailingLayouts attempts;
    RecordingSink sink(false);
    // Lines mode 0 is needed here: in mode 1 the numerical failure would be returned and the chain
    // never run.
    auto result = retry_ladder(QuadLayoutParams{}, torus, RemeshInputs{}, organic_settings(QuadCount{200}), 1500, 0,
                               sink, attempts);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->through_fallback, 1);
    // A torus is closed, so its mesh must have no border and no edge shared by more than two
    // faces, and here all faces must be quads. The face count may lie between half and double the
    // 200 asked for, as the chain does not hit the number exactly.
    const PolyMeshStats& stats = result->stats;
    EXPECT_EQ(stats.quads, stats.faces);
    EXPECT_EQ(stats.boundary_edges, 0u);
    EXPECT_EQ(stats.non_manifold_edges, 0u);
    EXPECT_GT(stats.faces, 100u);
    EXPECT_LT(stats.faces, 400u);
}

}  // namespace
}  // namespace quorvane

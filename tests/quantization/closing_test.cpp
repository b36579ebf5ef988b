/*
 * Runs the search for whole arc lengths that close a tube, on one small T-mesh whose two
 * rectangles are offset against each other. The fixture builds the mesh, its real lengths and a
 * projector anew for each test; solve() passes them to solve_quantization and context() passes
 * them to run_cut_rounds. Turns come from way_turns first, because both calls take them as input.
 * Results are checked through the held turn's row, the rectangle condition and a lattice check, or
 * compared with plain_search on the same reals. Stored inputs, exports and cut rounds are switched
 * on through a copy of the options.
 */
#include "quantization/closing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "hand_tmesh.hpp"
#include "hand_tubes.hpp"
#include "quantization/cut_rounds.hpp"
#include "quantization/diagnostics.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/scoring.hpp"
#include "support/json_check.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the arcs, so entry i is the length of arc i, as in the vectors of whole
// lengths that the tests index by arc.
std::vector<double> arc_lengths(const TMesh& t) {
    std::vector<double> out;
    for (const TMeshArc& arc : t.arcs) out.push_back(arc.length);
    return out;
}

// A file that cannot be opened reads as an empty string, so a missing export fails the content
// checks that follow instead of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two 4 x 4 rectangles round a tube whose second rectangle sits 0.7 higher,
// with a T-junction on the seam between them: plain rounding makes the
// border stubs 1 long and the grid lines wind round the tube.
class TubeClosing : public ::testing::Test {
protected:
    // Must stay the first member: graph, reals, folds and parity are initialised from it in
    // declaration order.
    TMesh tmesh = testing::offset_ring(4.0, 4.0, 0.7);
    ArcStateGraph graph = build_arc_state_graph(tmesh_arc_halves(tmesh));
    std::vector<double> reals = arc_lengths(tmesh);
    // One empty list for each arc, so no arc has a fold but indexing by arc still works.
    std::vector<std::vector<std::pair<double, double>>> folds = std::vector<std::vector<std::pair<double, double>>>(tmesh.arcs.size());
    std::vector<uint8_t> parity = std::vector<uint8_t>(tmesh.patches.size(), 0);
    TubeQuantizer quantizer;
    QuantizeOptions options;
    // Points to a const projector, so several solves in a test can share it. A test may reset it
    // to solve without projection.
    std::shared_ptr<const LengthProjector> projector;

    void SetUp() override {
        // The two 4 x 4 rectangles cover 16 + 16 = 32 unit squares, so the wanted count fits quads
        // of about unit size at scale 1.
        options.wanted_quads = 32;
        options.tolerance = 0.1;
        std::vector<double> weights;
        // Short arcs weigh more: a length of 4 gets 1 / 5 = 0.2 and a length of 0.7 about 0.59.
        // Adding 1 keeps the weight finite for an arc of length zero.
        for (const double r : reals) weights.push_back(1.0 / (r + 1.0));
        auto exact = exact_real_lengths(tmesh, reals, weights, 0.0);
        // A fatal failure in SetUp keeps the test body from running, so no test starts with a null
        // projector by accident.
        ASSERT_TRUE(exact);
        projector = std::make_shared<const LengthProjector>(std::move(*exact));
    }

    // Fills the inputs by position, so their order must follow the fields of ClosingSolveInputs.
    // Every call is a first solve, with no earlier round's result; `with` replaces the fixture's
    // options for this call, and `search_start` offers lengths to search on from.
    Result<SearchResult> solve(const WayTurns& turns, uint64_t way, QuantizationStats& stats,
                               const QuantizeOptions* with = nullptr, const SearchResult* search_start = nullptr) {
        const ClosingSolveInputs inputs{quantizer, tmesh,      graph,    folds,    reals, with ? *with : options,
                                        turns.found, turns.held, false,   nullptr,  projector, parity, true, way,
                                        nullptr,   search_start};
        return solve_quantization(inputs, stats);
    }

    // A lattice that cannot be built counts as unsound, and the check then never dereferences the
    // empty result.
    bool sound(std::span<const int64_t> lengths) const {
        auto lattice = build_lattice(tmesh, lengths);
        return lattice && lattice_is_sound(check_lattice(*lattice, tmesh, false));
    }

    // Both counts of 32 repeat options.wanted_quads, so a job aims at the same size as solve()
    // unless the test changes a field afterwards. The switches are taken from the same `with` as
    // the options.
    WayJobContext context(const QuantizeOptions& with) const {
        return WayJobContext{quantizer, tmesh, graph, folds, reals, with, projector, parity,
                             32, 32, std::numeric_limits<double>::infinity(), with.switches};
    }
};

TEST_F(TubeClosing, HeldTurnClosesWithRectanglesAndLatticeSound) {
    // Way 2 allows a lean of 0.12, so the turn (lean 0.7 / 8) is held.
    const WayTurns turns = way_turns(tmesh, closing_way(2));
    // The lean 0.7 / 8 = 0.0875 is below 0.12, which gives one held turn. Without this check
    // held[0] below could read past the end.
    ASSERT_EQ(turns.held.size(), 1u);
    // This row over the arc lengths is zero when the turn comes back to its start; any other value
    // is the step by which a grid line winds.
    const LengthRow& shift = turns.held[0].shift;

    // The plain whole lengths wind round the tube.
    QuantizationStats plain_stats;
    auto plain = plain_search(quantizer, tmesh, graph, folds, reals, options, plain_stats, std::nullopt);
    ASSERT_TRUE(plain);
    // The sign depends on the direction of the turn, so the size alone is tested. A limit of 0.5
    // separates a whole step from rounding noise.
    EXPECT_GE(std::fabs(row_value(shift, std::vector<double>(plain->lengths.begin(), plain->lengths.end()))), 0.5);

    std::optional<SearchResult> first;
    for (int run = 0; run < 3; ++run) {
        QuantizationStats stats;
        auto closed = solve(turns, 2, stats);
        ASSERT_TRUE(closed);
        // Small whole numbers are exact as doubles, so the shift below can be compared with 0.0
        // without a tolerance.
        const std::vector<double> whole(closed->lengths.begin(), closed->lengths.end());
        EXPECT_EQ(row_value(shift, whole), 0.0);
        EXPECT_TRUE(rectangle_condition(graph, closed->lengths));
        EXPECT_TRUE(sound(closed->lengths));
        EXPECT_EQ(closed->quads, count_quads(tmesh.patches, closed->lengths));
        // All-zero lengths would give a zero shift as well; a positive quad count rules out that
        // empty answer.
        EXPECT_GT(closed->quads, 0u);
        // The first run becomes the reference and the other two must match it exactly, scale
        // included. The runs share the quantizer, so anything it carried over from one solve into
        // the next would show here.
        if (!first) {
            first = *closed;
        } else {
            EXPECT_EQ(closed->lengths, first->lengths);
            EXPECT_EQ(closed->lower_bounds, first->lower_bounds);
            EXPECT_EQ(closed->scale, first->scale);
        }
    }
}

TEST_F(TubeClosing, JobKeepsExactlyTheHeldRowsBetweenSolves) {
    const WayTurns turns = way_turns(tmesh, closing_way(2));
    ASSERT_EQ(turns.held.size(), 1u);
    QuantizationStats fresh_stats;
    auto fresh = solve(turns, 2, fresh_stats);
    ASSERT_TRUE(fresh);

    // Lives across both runs, so the second solve starts from the rows the first one left. Both
    // must still give the lengths and scale of a solve that was handed no such rows.
    RowProjector held_rows;
    for (int run = 0; run < 2; ++run) {
        QuantizationStats stats;
        const ClosingSolveInputs inputs{quantizer, tmesh,      graph,    folds,    reals, options,
                                        turns.found, turns.held, false,   nullptr,  projector, parity, true, 2,
                                        &held_rows, nullptr};
        auto solved = solve_quantization(inputs, stats);
        ASSERT_TRUE(solved);
        EXPECT_EQ(solved->lengths, fresh->lengths) << "run " << run;
        EXPECT_EQ(solved->scale, fresh->scale);
        // The job is left the held turns' rows alone, whatever else the solve added.
        ASSERT_EQ(held_rows.added.size(), 1u);
        // One added row leaves one entry here; a larger size would mean that rows dropped after
        // the solve had left parts behind.
        EXPECT_EQ(held_rows.schur.size(), 1u);
        LengthRow shift = turns.held[0].shift;
        // The projector stores its rows in normalised form, so the raw shift must be brought to
        // that form before the exact comparison.
        normalize_row(shift);
        EXPECT_EQ(held_rows.added[0].row, shift);
        EXPECT_EQ(held_rows.base, projector);
        // These lists name added rows by index. When rows are taken away their entries must go
        // too, or an index would point past the end of `added`; with one row left, 0 is the one
        // valid index.
        for (const auto& list : held_rows.arc_added)
            for (const auto& [row, coefficient] : list) EXPECT_LT(row, held_rows.added.size());
    }
}

// The number of scanned states is the measure of work: equal or sound lengths with fewer scans
// show that the search did use its start.
TEST_F(TubeClosing, FirstSolveSearchesOnFromThePlainLengths) {
    QuantizationStats plain_stats;
    auto plain = plain_search(quantizer, tmesh, graph, folds, reals, options, plain_stats, std::nullopt);
    ASSERT_TRUE(plain);

    // Without turns the plain lengths are already the answer: one scale, few scans.
    QuantizationStats again;
    auto same = solve(WayTurns{}, 2, again, nullptr, &*plain);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->lengths, plain->lengths);
    EXPECT_EQ(same->scale, plain->scale);
    EXPECT_LT(again.states_scanned, plain_stats.states_scanned);

    // With the held turn it still closes, soundly, and scans less than from zero.
    const WayTurns turns = way_turns(tmesh, closing_way(2));
    ASSERT_EQ(turns.held.size(), 1u);
    QuantizationStats from_zero, from_plain;
    auto cold = solve(turns, 2, from_zero);
    auto warm = solve(turns, 2, from_plain, nullptr, &*plain);
    ASSERT_TRUE(cold && warm);
    const std::vector<double> whole(warm->lengths.begin(), warm->lengths.end());
    EXPECT_EQ(row_value(turns.held[0].shift, whole), 0.0);
    EXPECT_TRUE(rectangle_condition(graph, warm->lengths));
    EXPECT_TRUE(sound(warm->lengths));
    EXPECT_EQ(warm->quads, count_quads(tmesh.patches, warm->lengths));
    EXPECT_LT(from_plain.states_scanned, from_zero.states_scanned);

    // Plain lengths far from the size the solve aims at (here three times as
    // long at the same scale) are no start: the solve searches from zero
    // lengths, exactly as without them.
    SearchResult far = *plain;
    for (int64_t& l : far.lengths) l *= 3;
    // Tripling both sides of a rectangle gives nine times the quads. The count must be taken
    // again, or the start would still report the size of the plain result.
    far.quads = count_quads(tmesh.patches, far.lengths);
    QuantizationStats from_far;
    auto beside = solve(turns, 2, from_far, nullptr, &far);
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->lengths, cold->lengths);
    EXPECT_EQ(beside->scale, cold->scale);
    // An equal scan count says more than equal lengths: the far start was dropped before it cost
    // or saved any work.
    EXPECT_EQ(from_far.states_scanned, from_zero.states_scanned);
}

// Without turns there is no row to close, so having a projector must not change the lengths or the
// scale.
TEST_F(TubeClosing, WithoutTurnsItIsThePlainSearchOnTheReals) {
    QuantizationStats a, b;
    auto closed = solve(WayTurns{}, 2, a);
    auto plain = plain_search(quantizer, tmesh, graph, folds, reals, options, b, std::nullopt);
    ASSERT_TRUE(closed && plain);
    EXPECT_EQ(closed->lengths, plain->lengths);
    EXPECT_EQ(closed->scale, plain->scale);
}

TEST_F(TubeClosing, NoProjectorSearchesOnTheReals) {
    // Held turns but no walks to repair them with: without a projection the
    // search runs on the real lengths.
    const WayTurns turns = way_turns(tmesh, closing_way(2));
    projector.reset();
    QuantizeOptions no_aim = options;
    no_aim.switches.aimed_repair = false;
    QuantizationStats stats;
    // The found list is empty while the held turn stays in. With the projector gone and aimed
    // repair off, the held turn has no effect and the lengths match the plain search.
    auto closed = solve(WayTurns{{}, turns.held}, 2, stats, &no_aim);
    QuantizationStats b;
    auto plain = plain_search(quantizer, tmesh, graph, folds, reals, options, b, std::nullopt);
    ASSERT_TRUE(closed && plain);
    EXPECT_EQ(closed->lengths, plain->lengths);
}

// The process id keeps test processes that run side by side apart. The name is the same for every
// object in a process, so no two may be alive at once: the second would empty the folder of the
// first.
class TempDir {
public:
    TempDir() : path_(fs::temp_directory_path() / ("quorvane-closing-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        // With an error code remove_all reports a failure instead of throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST_F(TubeClosing, StoredInputsReplaceWhatTheSolveFinds) {
    TempDir tmp;
    const WayTurns turns = way_turns(tmesh, closing_way(2));
    QuantizeOptions with = options;
    with.switches.lengths_dir = tmp.path() / "lengths";
    with.switches.aimed_dir = tmp.path() / "aimed";
    // The solve derives the same folder name from the mesh, so files must lie under it to be
    // found.
    const fs::path key_dir = call_key(tmesh);

    // Stored aimed lengths that close the tube but hold no turn number that
    // exists: the search runs on them, without projection.
    fs::create_directories(*with.switches.aimed_dir / key_dir);
    // The first line has one length for each of the eight arcs, the second the turn numbers. The
    // stream is a temporary, so the file is closed at the end of the statement, before solve()
    // reads it.
    std::ofstream(*with.switches.aimed_dir / key_dir / "aimed-2.txt") << "4 0 4 4 4 0 4 4\n9\n";
    QuantizationStats stats;
    auto aimed = solve(turns, 2, stats, &with);
    ASSERT_TRUE(aimed);
    EXPECT_EQ(aimed->lengths[1], 0);
    EXPECT_EQ(aimed->lengths[5], 0);

    // Stored whole lengths of the way replace the searched ones.
    fs::create_directories(*with.switches.lengths_dir / key_dir);
    std::ofstream(*with.switches.lengths_dir / key_dir / "way-2-integer.txt") << "8 2 6 8 8 2 8 8\n";
    auto stored = solve(turns, 2, stats, &with);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->lengths, (std::vector<int64_t>{8, 2, 6, 8, 8, 2, 8, 8}));
    // Four times the wanted 32: stored whole lengths are taken as they are and are not pulled back
    // to the wanted size.
    EXPECT_EQ(stored->quads, 128u);
    // Another way does not read them.
    auto other = solve(turns, 3, stats, &with);
    // The file name carries the way number, so way 3 looks for a file of its own, finds none and
    // searches.
    ASSERT_TRUE(other);
    EXPECT_NE(other->lengths, stored->lengths);
}

TEST_F(TubeClosing, FirstSolveExportsTheWayRecordAndHelices) {
    TempDir tmp;
    const WayTurns turns = way_turns(tmesh, closing_way(2));
    QuantizeOptions with = options;
    with.switches.export_dir = tmp.path() / "export";
    QuantizationStats stats;
    ASSERT_TRUE(solve(turns, 2, stats, &with));
    const fs::path dir = *with.switches.export_dir / call_key(tmesh);
    const std::string record = read_file(dir / "way-2.json");
    EXPECT_EQ(record.find('\n'), std::string::npos);
    auto members = testing::JsonCheck(record).object_members();
    ASSERT_TRUE(members) << record;
    // The order is part of the check, and the lines below read members by position: 0 is the call,
    // 2 the offsets, 3 the most lean and 16 the turns.
    const std::vector<std::string> keys = {"call", "way",    "offsets",  "most_lean", "longest", "scale",
                                           "quads", "spirals", "real",    "lengths",   "lower",   "stations",
                                           "arcs_at", "nodes", "arcs",    "patches",   "turns"};
    ASSERT_EQ(members->size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ((*members)[i].first, keys[i]);
    // Appended piece by piece: g++ 12 warns of a false overlap in "\"" + text.
    std::string quoted_key = "\"";
    // The record holds the key without the "call-" prefix that the folder name has.
    quoted_key += call_key_value(tmesh);
    quoted_key += '"';
    EXPECT_EQ((*members)[0].second, quoted_key);
    EXPECT_EQ((*members)[2].second, "[0.5]");
    EXPECT_EQ((*members)[3].second, "0.12");
    // Both directions round the tube are found; the first is held and kept.
    const std::string& turn_list = (*members)[16].second;
    EXPECT_NE(turn_list.find("\"held\":true,\"held_index\":0,\"kept\":true"), std::string::npos) << turn_list;
    EXPECT_NE(turn_list.find("\"held\":false,\"held_index\":-1,\"kept\":false"), std::string::npos);
    EXPECT_TRUE(testing::JsonCheck(read_file(dir / "way-2-helices.json")).is_value());
    // A cut-round solve writes nothing.
    fs::remove_all(dir);
    // Solved with the fixture's options and not with `with`, so making the start does not write
    // into the folder just removed.
    const SearchResult start = *solve(turns, 2, stats);
    // Unlike solve(), this passes an earlier result and sets the flag before the way number to
    // false. The export folder is still set, so the missing folder afterwards is due to the kind
    // of solve.
    const ClosingSolveInputs later{quantizer, tmesh, graph, folds, reals, with, turns.found, turns.held,
                                   true, &start, projector, parity, false, 2};
    ASSERT_TRUE(solve_quantization(later, stats));
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(TubeClosing, CutRoundsHoldTheStripsOfTheWholeGrid) {
    // Way 0 (lean 0.05) finds no turn round this tube, so only the strips of
    // the whole lengths can close it.
    const WayTurns turns = way_turns(tmesh, closing_way(0));
    // The lean 0.7 / 8 = 0.0875 is above the 0.05 of way 0, so the first round starts with nothing
    // held.
    ASSERT_TRUE(turns.held.empty());
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut);
        QuantizeOptions with = options;
        with.switches.cut_rounds = cut;
        const WayJobContext job = context(with);
        auto outcome = run_cut_rounds(job, 0, turns);
        ASSERT_TRUE(outcome);
        const auto& rounds = outcome->rounds;
        // With cut rounds on, round 0 solves freely, its strip is held, and round 1 solves again;
        // that adds no new strip, so the rounds end at two. With them off the first solve is the
        // whole outcome.
        ASSERT_EQ(rounds.size(), cut ? 2u : 1u);
        EXPECT_EQ(rounds[0].turns_held, 0u);
        // Arc 1 is a border stub: it is 1 long in the free round and goes to 0 once the strip is
        // held.
        EXPECT_EQ(rounds[0].found.lengths[1], 1);
        for (const RoundResult& r : rounds) {
            EXPECT_EQ(r.spirals, lattice_mesh_score(tmesh, r.found.lengths));
            EXPECT_TRUE(rectangle_condition(graph, r.found.lengths));
        }
        if (cut) {
            EXPECT_EQ(rounds[1].turns_held, 1u);
            EXPECT_EQ(rounds[1].found.lengths[1], 0);
            EXPECT_TRUE(sound(rounds[1].found.lengths));
        }
        EXPECT_GT(outcome->states_scanned, 0u);
        // The same job gives the same outcome.
        auto again = run_cut_rounds(job, 0, turns);
        ASSERT_TRUE(again);
        ASSERT_EQ(again->rounds.size(), rounds.size());
        for (std::size_t i = 0; i < rounds.size(); ++i) EXPECT_EQ(again->rounds[i].found.lengths, rounds[i].found.lengths);
    }
}

TEST_F(TubeClosing, CutRoundsReportTheirStripsWithTubesDebugging) {
    const WayTurns turns = way_turns(tmesh, closing_way(0));
    const WayJobContext job = context(options);
    ::setenv("QUORVANE_DEBUG_TUBES", "1", 1);
    ::testing::internal::CaptureStderr();
    auto outcome = run_cut_rounds(job, 0, turns);
    // Capture and variable are both ended before the first ASSERT, since a fatal failure returns
    // at once and would leave them on for later tests.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QUORVANE_DEBUG_TUBES");
    ASSERT_TRUE(outcome);
    EXPECT_NE(err.find("  cut round 0: 1 strips more held, 1 in all\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  cut round 1: 0 strips more held, 1 in all\n"), std::string::npos) << err;
    // Matched up to the comma, so the figures after it on the line are free to change.
    EXPECT_NE(err.find("  projected 1 times, 1 turns kept, "), std::string::npos) << err;
    EXPECT_NE(err.find("  after the integer search: 0 of 1 kept turns, 0 of 1 held, "), std::string::npos) << err;
}

TEST_F(TubeClosing, CutRoundsStopWhenTheFirstSolveMissesTheTarget) {
    const WayTurns turns = way_turns(tmesh, closing_way(0));
    WayJobContext job = context(options);
    // The options still ask for 32 quads, so the first solve ends far from 1000 and no second
    // round follows. Its result is still returned.
    job.target_quads = 1000;
    auto far = run_cut_rounds(job, 0, turns);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->rounds.size(), 1u);
    WayJobContext strict = context(options);
    // A limit below zero turns away even a perfect fit, so the job stops after one round here too.
    strict.most_deviation = -1.0;
    auto deviating = run_cut_rounds(strict, 0, turns);
    ASSERT_TRUE(deviating);
    EXPECT_EQ(deviating->rounds.size(), 1u);
}

TEST(TurnsInCorridor, CountsTurnsWithRoom) {
    Turn open, narrow, empty;
    add_corridor_row(open.corridor, LengthRow{{{0, 1.0}}}, true);
    add_corridor_row(open.corridor, LengthRow{{{1, 1.0}}}, false);
    add_corridor_row(narrow.corridor, LengthRow{{{2, 1.0}}}, true);
    add_corridor_row(narrow.corridor, LengthRow{{{2, 1.0}}}, false);
    // In list order, `open` has room 0 and counts, `narrow` has -1 and does not, and `empty` has
    // no rows to limit it, so its room is infinite and it counts.
    const std::vector<Turn> turns{open, narrow, empty};
    const std::vector<int64_t> lengths{1, 0, 0};
    EXPECT_EQ(count_turns_in_corridor(turns, lengths), 2u);  // rooms 0, -1 and +infinity
}

}  // namespace
}  // namespace quorvane

/*
 * Runs the tube quantizer on small hand-built T-meshes whose side lengths make the expected whole
 * numbers easy to work out. Most tests build a layout and options, call quantize_tube_lengths
 * through run() or a Texts recorder, then check the lengths, the spiral score, the alternatives
 * and the exact progress texts. Tests that pin those texts for several batches use a one-thread
 * pool, because the texts depend on how work is batched. The export and slow-log tests also go
 * through the file system and environment variables, which they clean up themselves. The last
 * tests call the jitter, parity and candidate helpers directly, without a full run.
 */
#include "quantization/driver.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/stop_flag.hpp"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "hand_tmesh.hpp"
#include "hand_tubes.hpp"
#include "parallel/pool.hpp"
#include "quantization/candidates.hpp"
#include "math/splitmix.hpp"
#include "quantization/flow.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/scoring.hpp"
#include "quantization/diagnostics.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/rings.hpp"
#include "support/json_check.hpp"

namespace quorvane {
namespace {

using testing::hand_tmesh;
using testing::single_rectangle;

// One rectangle glued into a torus: its bottom is arcs a then b, its top
// (left to right) b then a, and its left and right sides are the same arc c.
// Lines up the rectangle come back shifted by a - b, so they spiral.
TMesh shifted_torus(double a, double b, double c) {
    // Arcs: 0 = a (n0 -> n1), 1 = b (n1 -> n0), 2 = c (n0 -> n1).
    return hand_tmesh(2, {{0, 1, a}, {1, 0, b}, {0, 1, c}}, {{{0, 2, 4, 1, 3, 5}, {2, 1, 1, 2, 1, 1}}});
}

// Sets just the quad target and the loop switch; tolerance, closing work and the switches keep
// their defaults, so a test that depends on one of those sets it afterwards.
QuantizeOptions options_for(uint64_t quads, bool close_loops) {
    QuantizeOptions o;
    o.wanted_quads = quads;
    o.close_loops = close_loops;
    return o;
}

// Uses a fresh quantizer per call, so results of two calls can agree only if the computation
// itself repeats. Progress texts are appended to the caller's vector, which is not cleared here,
// or dropped when the pointer is null; the empty Status returned lets the call go on.
Result<QuantizationResult> run(const TMesh& t, const QuantizeOptions& o, std::vector<std::string>* texts = nullptr) {
    TubeQuantizer q;
    return quantize_tube_lengths(q, t, o, [texts](std::string_view text) -> Status {
        if (texts) texts->emplace_back(text);
        return {};
    });
}

// Two rectangles glued along all four arcs: a closed piece shaped like a sphere.
TMesh pillow() {
    // Half 2a runs along arc a forwards and 2a + 1 backwards. The first rectangle uses 6, 0, 2, 4
    // and the second 5, 3, 1, 7, so each arc has one half in either rectangle and no border is
    // left.
    return hand_tmesh(4, {{0, 1, 4.0}, {1, 2, 3.0}, {2, 3, 4.0}, {3, 0, 3.0}}, {{{6, 0, 2, 4}, {}}, {{5, 3, 1, 7}, {}}});
}

// Records progress texts and can ask for a stop at a chosen call. The text is stored before the
// stop is tested, so with stop_at = 2 a stopped run leaves exactly two entries in seen.
struct Texts {
    std::vector<std::string> seen;
    std::optional<std::size_t> stop_at;  // the call (from 1) that asks to stop
    // The returned callable holds a pointer to this object, so the object has to stay in place and
    // outlive the quantizer call. Texts are copied into strings because a string_view need not
    // stay valid after the callback returns.
    QuantizeProgress callable() {
        return [this](std::string_view text) -> Status {
            seen.emplace_back(text);
            if (stop_at && seen.size() >= *stop_at) return fail(LibraryError::stopped());
            return {};
        };
    }
};

// Checks which of the layout and the options is refused, and with which exact text. The accepted
// rows mark the edges: a tolerance of -0.0 is not below zero, and a missing quad target is allowed
// although a target of 0 is not.
TEST(QuantizeDriver, RefusesLayoutsAndOptionsItCannotQuantize) {
    TMesh not_rectangles = single_rectangle();
    // Clearing the tag is enough to make the patch no longer count as a rectangle; its arcs and
    // nodes stay as they were.
    not_rectangles.patches[0].tag = 0;
    const std::string mesh_text = "invalid mesh: the T-mesh is not a partition into rectangles";
    const std::string options_text = "invalid parameters: quantization needs a positive number of quads and tolerance";
    struct Case {
        const TMesh* tmesh;
        std::optional<uint64_t> wanted;
        double tolerance;
        const std::string* text;  // nullptr: accepted
    };
    // The cases hold pointers, so the meshes and texts they point to are named objects that live
    // to the end of the test.
    const TMesh rectangle = single_rectangle();
    const double inf = std::numeric_limits<double>::infinity();
    // The first row breaks both rules at once, with a bad layout and 0 quads, so its expected text
    // shows which check comes first.
    const Case cases[] = {
        {&not_rectangles, 0, 0.02, &mesh_text},  // the layout is checked first
        {&rectangle, 0, 0.02, &options_text},
        {&rectangle, 12, -0.01, &options_text},
        {&rectangle, 12, inf, &options_text},
        {&rectangle, 12, std::numeric_limits<double>::quiet_NaN(), &options_text},
        {&rectangle, 12, -0.0, nullptr},
        {&rectangle, std::nullopt, 0.02, nullptr},
    };
    for (const Case& c : cases) {
        QuantizeOptions o = options_for(1, false);
        o.wanted_quads = c.wanted;
        o.tolerance = c.tolerance;
        const Result<QuantizationResult> r = run(*c.tmesh, o);
        if (c.text == nullptr) {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // read from a result that holds a value.
            EXPECT_TRUE(r.has_value()) << r.error().text();
        } else {
            // ASSERT leaves the test at once when the call succeeded, which keeps the next line
            // from reading an error that is not there.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().text(), *c.text);
        }
    }
}

// The 4 x 3 rectangle has area 12, so 48 quads give a scale of sqrt(48 / 12) = 2 and sides of
// exactly 8 and 6. Nothing has to be rounded, which is why the quad error can be compared with 0
// exactly.
TEST(QuantizeDriver, PlainLengthsWithoutClosingLoops) {
    Texts texts;
    TubeQuantizer q;
    const Result<QuantizationResult> r = quantize_tube_lengths(q, single_rectangle(), options_for(48, false),
                                                               texts.callable());
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(texts.seen.empty());
    // Without closing loops no spiral score is computed at all: the field is absent, which is
    // different from a score of 0.
    EXPECT_FALSE(r->spirals);
    EXPECT_TRUE(r->alternatives.empty());
    EXPECT_TRUE(is_meshable(*r));
    ASSERT_EQ(r->lengths.size(), 4u);
    EXPECT_EQ(r->lengths[0], r->lengths[2]);  // opposite sides agree
    EXPECT_EQ(r->lengths[1], r->lengths[3]);
    // The first factor is widened before multiplying, so the product is taken in 64 bits.
    EXPECT_EQ(r->quads, uint64_t{r->lengths[0]} * r->lengths[1]);
    EXPECT_EQ(r->quads, 48u);  // 8 x 6 at scale 2
    ASSERT_TRUE(r->quad_error);
    EXPECT_EQ(*r->quad_error, 0.0);
    EXPECT_EQ(r->arcs, 4u);

    // The same quantizer object is used a second time, now through quantize() directly. Equal
    // lengths and an equal count of scanned states show that the first call left nothing behind
    // that changes the second.
    const Result<QuantizationResult> same = q.quantize(single_rectangle(), options_for(48, false));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->lengths, r->lengths);
    EXPECT_EQ(same->states_scanned, r->states_scanned);
}

// The torus is 5 by 4, so 20 quads mean scale 1 and the real lengths 3, 2 and 4 are already whole.
// They still spiral because of the shift, so the default twelve draws run; with the plain search
// that makes the total of 13 in the texts.
TEST(QuantizeDriver, ProgressCountsJobsDrawsAndTheCallAndStopsBetweenBatches) {
    // With one thread a batch holds one draw, so the counter goes up by one per text. A larger
    // pool would group draws and give other texts.
    parallel::with_thread_count(1, [] {
        // Spiralling sound plain lengths: the twelve draws run one per batch.
        Texts texts;
        TubeQuantizer q;
        const Result<QuantizationResult> r =
            quantize_tube_lengths(q, shifted_torus(3, 2, 4), options_for(20, true), texts.callable());
        ASSERT_TRUE(r.has_value()) << r.error().text();
        std::vector<std::string> expected;
        for (int k = 1; k <= 13; ++k) expected.push_back("quantization " + std::to_string(k) + "/13");
        EXPECT_EQ(texts.seen, expected);
        ASSERT_TRUE(r->spirals);
        EXPECT_GT(*r->spirals, 0.0);
        EXPECT_TRUE(r->alternatives.empty());  // no draw holds a turn, so P alone

        Texts stopping;
        // Stopping at the second text, after the draws have begun, must end the call with the stop
        // failure rather than with the plain lengths already found.
        stopping.stop_at = 2;
        const Result<QuantizationResult> stopped =
            quantize_tube_lengths(q, shifted_torus(3, 2, 4), options_for(20, true), stopping.callable());
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error().text(), "stopped on request");
        EXPECT_EQ(stopping.seen.size(), 2u);

        Texts first;
        // A stop at the very first text has to end the call as well, before a draw has been
        // counted.
        first.stop_at = 1;
        const Result<QuantizationResult> at_once =
            quantize_tube_lengths(q, shifted_torus(3, 2, 4), options_for(20, true), first.callable());
        ASSERT_FALSE(at_once.has_value());
        EXPECT_EQ(at_once.error().kind, ErrorKind::Stopped);
    });
}

// A stop raised while the jobs and draws run (seen by a worker of a run with
// several pieces only through the run's stop flag) ends the call with the
// stop failure instead of running the remaining draws.
TEST(QuantizeDriver, ARaisedStopFlagEndsTheCall) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        parallel::with_thread_count(threads, [] {
            std::atomic<bool> stop{false};
            // The scope is declared after the flag it points to, so it is destroyed first and
            // never refers to a dead flag.
            const StopFlagScope named(&stop);
            TubeQuantizer q;
            uint64_t texts = 0;
            const Result<QuantizationResult> r = quantize_tube_lengths(
                q, shifted_torus(3, 2, 4), options_for(20, true), [&](std::string_view) -> Status {
                    // The callback raises the flag but still returns success, so the call can
                    // learn of the stop only from the flag, not from the callback's status.
                    if (++texts == 2) stop.store(true);
                    return {};
                });
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, ErrorKind::Stopped);
        });
    }
}

TEST(QuantizeDriver, ASingularityNoFanCanHoldEndsTheCallAfterThePlainSearch) {
    // Index 2 asks for 2 quads round its point, index -3 for 7: no whole fan
    // off the border has either, so no closing job or draw can make the call
    // sound and none runs.
    for (const int8_t index : {int8_t{2}, int8_t{-3}}) {
        // Names the index in failure messages, since both passes share the same assertions.
        SCOPED_TRACE("index " + std::to_string(index));
        TMesh t = shifted_torus(3, 2, 4);
        // Node 0 is turned into a singularity after the mesh is built; the arcs and the rectangle
        // stay those of the spiralling torus, which would otherwise start twelve draws.
        t.nodes[0].kind = kSingularityNode;
        t.nodes[0].index = index;
        Texts texts;
        TubeQuantizer q;
        const Result<QuantizationResult> r = quantize_tube_lengths(q, t, options_for(20, true), texts.callable());
        ASSERT_TRUE(r.has_value()) << r.error().text();
        // Not even the first count is sent, unlike the other runs with closing loops, which send
        // \"1/n\" although no job or draw follows.
        EXPECT_TRUE(texts.seen.empty());
        EXPECT_EQ(r->sound, 0);
        EXPECT_FALSE(r->spirals);
        EXPECT_TRUE(r->alternatives.empty());
    }
}

// Two 4 x 4 rectangles round a tube whose seam is 0.7 off: the plain lengths
// make the border stubs 1 long, so the grid lines wind round the tube.
QuantizeOptions offset_ring_options() {
    // Two 4 x 4 rectangles have area 32, so 32 quads give scale 1 and the 0.7 seam rounds to 1.
    // Extra draws are off, so the total in the progress texts is 1 plus the number of closing
    // jobs.
    QuantizeOptions o = options_for(32, true);
    o.tolerance = 0.1;
    o.switches.extra_draws = 0;
    return o;
}

bool lattice_sound(const TMesh& t, const std::vector<uint32_t>& lengths) {
    // build_lattice takes signed 64-bit lengths while results store unsigned 32-bit ones, hence
    // the widened copy. A lattice that cannot be built counts as unsound instead of raising an
    // error.
    const std::vector<int64_t> wide(lengths.begin(), lengths.end());
    const Result<Lattice> lattice = build_lattice(t, wide);
    return lattice && lattice_is_sound(check_lattice(*lattice, t, false));
}

// The plain lengths split one side of the tube into 1 + 3. Closing turns this into 0 + 4, which
// keeps the side at 4 and lines the two rectangles up, so the score falls to 0. The plain lengths
// must survive as the last alternative.
TEST(QuantizeDriver, ClosingJobsCloseTheTubeWhereThePlainLengthsSpiral) {
    const TMesh t = testing::offset_ring(4.0, 4.0, 0.7);
    parallel::with_thread_count(1, [&] {
        Texts texts;
        TubeQuantizer q;
        const Result<QuantizationResult> r = quantize_tube_lengths(q, t, offset_ring_options(), texts.callable());
        ASSERT_TRUE(r.has_value()) << r.error().text();
        ASSERT_TRUE(r->spirals);
        EXPECT_EQ(*r->spirals, 0.0);
        EXPECT_EQ(r->lengths[1], 0u);  // the stubs close
        EXPECT_EQ(r->lengths[5], 0u);
        EXPECT_GE(r->turns_held, 1u);
        EXPECT_GE(r->most_turns_found, 1u);
        EXPECT_TRUE(is_meshable(*r));
        // Soundness is checked again on a lattice built here from the returned lengths,
        // independently of the score the result reports.
        EXPECT_TRUE(lattice_sound(t, r->lengths));
        // The plain lengths come last, and they spiral.
        ASSERT_FALSE(r->alternatives.empty());
        const QuantizationResult& plain = r->alternatives.back();
        ASSERT_TRUE(plain.spirals);
        EXPECT_GT(*plain.spirals, 0.0);
        EXPECT_EQ(plain.lengths[1], 1u);
        EXPECT_EQ(plain.turns_held, 0u);
        // Ways 2, 3, 6 and 7 lean enough to hold the turn, with the same rows:
        // one job, in the first batch, which needs no text of its own.
        EXPECT_EQ(texts.seen, std::vector<std::string>{"quantization 1/2"});
    });
}

// offset_ring(4, 4, 0.7) beside a second, long and low offset ring of two
// 20 x 2 rectangles (seam 0.7 off): the first is held only by the ways that
// lean up to 0.12, the second only by those that travel up to 6 sqrt(area).
TMesh two_offset_rings() {
    // Builds the eight arcs of one ring with its nodes numbered from n0. Arcs 1 and 2 are the two
    // parts of a side and add up to h, the length of arc 4: for the second ring 0.7 + 1.3 = 2.
    const auto ring_arcs = [](uint32_t n0, double w, double h, double delta) {
        return std::vector<testing::HandArc>{{n0 + 0, n0 + 1, w}, {n0 + 1, n0 + 2, delta}, {n0 + 2, n0 + 3, h - delta},
                                             {n0 + 4, n0 + 3, w}, {n0 + 0, n0 + 4, h},     {n0 + 3, n0 + 5, delta},
                                             {n0 + 2, n0 + 0, w}, {n0 + 5, n0 + 4, w}};
    };
    std::vector<testing::HandArc> arcs = ring_arcs(0, 4.0, 4.0, 0.7);
    for (const auto& arc : ring_arcs(6, 20.0, 2.0, 0.7)) arcs.push_back(arc);
    std::vector<testing::HandPatch> patches;
    // The first ring has eight arcs and so sixteen halves, which makes 16 the first half of the
    // second ring. The node numbers are shifted by 6 in the same way.
    for (const uint32_t h0 : {0u, 16u}) {
        patches.push_back({{h0 + 9, h0 + 0, h0 + 2, h0 + 4, h0 + 7}, {1, 1, 2, 1, 1}});
        patches.push_back({{h0 + 11, h0 + 5, h0 + 12, h0 + 8, h0 + 15}, {2, 1, 1, 1, 1}});
    }
    TMesh t = hand_tmesh(12, arcs, patches);
    // Six of the eight arcs lie on the border. Arcs 2 and 4 are left out because both rectangles
    // of a ring use them, and a + 8 is the matching arc of the second ring.
    for (const uint32_t a : {0u, 1u, 3u, 5u, 6u, 7u}) t.arcs[a].border = t.arcs[a + 8].border = 1;
    return t;
}

TEST(QuantizeDriver, JobBatchesSendTheirProgressAndAStopEndsTheCall) {
    const TMesh t = two_offset_rings();
    QuantizeOptions o = offset_ring_options();
    // The areas are 2 x 16 for the first ring and 2 x 40 for the second, 112 together, so the
    // scale is again 1 and both seams of 0.7 round to 1.
    o.wanted_quads = 112;
    parallel::with_thread_count(1, [&] {
        Texts texts;
        TubeQuantizer q;
        const Result<QuantizationResult> r = quantize_tube_lengths(q, t, o, texts.callable());
        ASSERT_TRUE(r.has_value()) << r.error().text();
        // Ways 2, 4 and 6 hold different turns: three jobs, one per batch, and
        // no draws.
        ASSERT_EQ(texts.seen.size(), 3u);
        // The total is the plain search plus the three jobs. With three texts the last one seen is
        // \"3/4\"; a finished run need not send its full count.
        const std::string n = "4";
        for (std::size_t k = 1; k <= texts.seen.size(); ++k)
            EXPECT_EQ(texts.seen[k - 1], "quantization " + std::to_string(k) + "/" + n);
        ASSERT_TRUE(r->spirals);
        EXPECT_EQ(*r->spirals, 0.0);  // both tubes closed
        EXPECT_TRUE(is_meshable(*r));

        Texts stopping;
        stopping.stop_at = 2;
        const Result<QuantizationResult> stopped = quantize_tube_lengths(q, t, o, stopping.callable());
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error().text(), "stopped on request");
        EXPECT_EQ(stopping.seen.size(), 2u);
    });
}

namespace fs = std::filesystem;

// Opened in binary so that the bytes are compared as written. A file that cannot be opened gives
// an empty string, which then fails the caller's comparisons.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id keeps test programs that run at the same time apart. Within one process the name
// alone has to differ.
fs::path temp_path(const std::string& name) {
    return fs::temp_directory_path() / ("quorvane-driver-" + std::to_string(::getpid()) + "-" + name);
}

// The raw text of one member of a JSON object.
std::string member(const std::vector<std::pair<std::string, std::string>>& members, const std::string& key) {
    for (const auto& [k, v] : members)
        if (k == key) return v;
    // This is not a JSON value, so a missing key fails the comparison and shows up clearly in the
    // message.
    return "<missing>";
}

TEST(QuantizeDriver, ExportWritesTheCallRecordAndTheChosenLengthsThatReplay) {
    const TMesh t = testing::offset_ring(4.0, 4.0, 0.7);
    // The directory is two levels deep and its parent is removed first, so the export has to
    // create the whole path itself.
    const fs::path dir = temp_path("export") / "nested";
    fs::remove_all(dir.parent_path());
    QuantizeOptions o = offset_ring_options();
    o.switches.export_dir = dir;
    const Result<QuantizationResult> r = run(t, o);
    ASSERT_TRUE(r.has_value()) << r.error().text();

    const std::string key = call_key(t);
    const std::string record = read_file(dir / (key + ".json"));
    EXPECT_EQ(record.find('\n'), std::string::npos);
    const auto members = testing::JsonCheck(record).object_members();
    ASSERT_TRUE(members) << record;
    const std::vector<std::string> keys = {
        "call",     "scale",         "quads",         "wanted",     "allowed",     "plain_quads",     "plain_scale",
        "plain_deviation", "deviation", "most_deviation", "off_folds", "most_off_folds", "spirals", "turns_held",
        "from_selector", "way",      "round",         "real",       "exact",       "lengths",         "plain_lengths",
        "lower",    "plain_lower",   "folds",         "reopen",     "unexplained", "wrong_singularities",
        "stations", "arcs_at",       "nodes",         "arcs",       "patches",     "strips"};
    // The size is compared before the loop indexes into the members. The loop then pins the order
    // of the keys as well as their names.
    ASSERT_EQ(members->size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ((*members)[i].first, keys[i]);
    // member() returns raw JSON text, so a string value still carries its quotes and the expected
    // value needs them too.
    const std::string quoted_key = std::string("\"").append(call_key_value(t)).append("\"");
    EXPECT_EQ(member(*members, "call"), quoted_key);
    EXPECT_EQ(member(*members, "wanted"), "32");
    EXPECT_EQ(member(*members, "spirals"), "0");
    EXPECT_EQ(member(*members, "way"), "2");  // the first way that held the turn
    EXPECT_EQ(member(*members, "round"), "0");
    EXPECT_EQ(member(*members, "from_selector"), "false");
    std::vector<int64_t> chosen(r->lengths.begin(), r->lengths.end());
    EXPECT_EQ(member(*members, "lengths"), spaced_wholes(std::span<const int64_t>(chosen)));
    EXPECT_EQ(member(*members, "reopen"), "[]");
    EXPECT_EQ(member(*members, "strips").front(), '[');

    const std::string lengths_text = read_file(dir / (key + ".txt"));
    EXPECT_EQ(lengths_text, chosen_lengths_text(r->scale, chosen));

    // Pointed at the export directory, the stored lengths replay the choice
    // even without closing loops.
    QuantizeOptions replay = options_for(32, false);
    replay.tolerance = 0.1;
    replay.switches.lengths_dir = dir;
    const Result<QuantizationResult> again = run(t, replay);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->lengths, r->lengths);

    // Without closing loops there is no way; with the cap off no deviation guard.
    QuantizeOptions plain = options_for(32, false);
    plain.tolerance = 0.1;
    // The key is made from the mesh alone, so this run writes to the same file names and replaces
    // the record of the closed run before it is read again.
    plain.switches.export_dir = dir;
    plain.switches.deviation_cap = false;
    ASSERT_TRUE(run(t, plain).has_value());
    const std::string plain_record = read_file(dir / (key + ".json"));
    // Both fields are matched together with their commas, so the test also fixes that they stand
    // next to each other and are null rather than left out.
    EXPECT_NE(plain_record.find(",\"way\":null,\"round\":null,"), std::string::npos);
    EXPECT_NE(plain_record.find(",\"most_deviation\":null,"), std::string::npos);
    fs::remove_all(dir.parent_path());
}

// A selector for the slow-quality tests: answers the query with no and hands
// out fixed lengths.
class FixedSelector final : public LengthSelector {
public:
    // Passing nullopt makes select() offer no lengths; otherwise it returns the same copy for
    // whatever problem it is given.
    explicit FixedSelector(std::optional<std::vector<int64_t>> lengths) : lengths_(std::move(lengths)) {}
    std::string_view name() const override { return "fixed"; }
    bool query(uint64_t) const override { return false; }
    std::optional<std::vector<int64_t>> select(const RingProblem&) const override {
        ++asked;
        return lengths_;
    }
    // Counts the calls of select(). It is mutable because select() is const in the interface.
    mutable int asked = 0;

private:
    std::optional<std::vector<int64_t>> lengths_;
};

// Way 0 alone leaves the tube spiralling, so the closed lengths can only come from the selector.
// The test follows them through the result, the log file and the work report on stderr, then
// repeats the run with default limits, where no round is posed.
TEST(QuantizeDriver, RingRoundsOfASelectorJoinTheCandidatesAndTheSlowLog) {
    // Way 0 holds nothing here, so without the selector the plain lengths stay.
    const TMesh t = testing::offset_ring(4.0, 4.0, 0.7);
    QuantizeOptions o = offset_ring_options();
    o.switches.close_ways = std::vector<uint64_t>{0};
    const Result<QuantizationResult> plain = run(t, o);
    ASSERT_TRUE(plain.has_value());
    ASSERT_GT(*plain->spirals, 0.0);
    // Starts from the plain lengths so that the offered lengths differ only in the seam. With 1
    // and 3 on the split side, arc 2 becomes 4 while arcs 1 and 5 become 0, and opposite sides
    // still agree.
    std::vector<int64_t> closed(plain->lengths.begin(), plain->lengths.end());
    closed[2] += closed[1];  // move the junction down onto the bottom: the stubs vanish
    closed[1] = 0;
    closed[5] = 0;

    // The test keeps its own shared pointer so that it can read the call count after the run; the
    // limits hold another one.
    const auto selector = std::make_shared<FixedSelector>(closed);
    SlowLimits limits;
    limits.selector = selector;
    o.slow_limits = limits;
    const fs::path log = temp_path("slow.log");
    fs::remove(log);
    ::setenv("QUORVANE_SLOW_LOG", log.c_str(), 1);
    ::setenv("QUORVANE_DEBUG_WORK", "1", 1);
    ::testing::internal::CaptureStderr();
    const Result<QuantizationResult> r = run(t, o);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QUORVANE_DEBUG_WORK");
    ::unsetenv("QUORVANE_SLOW_LOG");
    // The assertion waits until stderr is released and both variables are unset, because leaving
    // the test earlier would carry them over into later tests.
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_GE(selector->asked, 1);
    EXPECT_EQ(*r->spirals, 0.0);
    EXPECT_TRUE(r->from_selector);
    EXPECT_EQ(r->lengths[1], 0u);
    EXPECT_GE(r->turns_held, 1u);
    EXPECT_FALSE(r->alternatives.back().from_selector);  // the plain lengths, last

    const std::string text = read_file(log);
    fs::remove(log);
    // Log lines start with the process id, so the expected pieces are built with it instead of
    // being fixed text.
    const std::string pid = std::to_string(::getpid()) + " ";
    const std::string key = call_key(t);
    EXPECT_NE(text.find(pid + "solve " + key + " 0 1: "), std::string::npos) << text;
    EXPECT_NE(text.find(pid + "round " + key + " 0: spirals 0.00000 (engine "), std::string::npos) << text;
    EXPECT_NE(text.find(pid + "piece " + key + ": 1 kept, first selector at 0.00000, "), std::string::npos) << text;
    EXPECT_NE(err.find("slow quality: 3 rounds by fixed, 1 lengths kept, "), std::string::npos) << err;
    EXPECT_NE(err.find("; the first is the selector's\n"), std::string::npos) << err;
    EXPECT_NE(err.find("quantization work: "), std::string::npos) << err;
    EXPECT_NE(err.find(" strips held never closed\n"), std::string::npos) << err;

    // The library's own selector answers the query with yes: not posed.
    o.slow_limits = SlowLimits{};
    ::setenv("QUORVANE_DEBUG_WORK", "1", 1);
    ::testing::internal::CaptureStderr();
    // The same options run again with default limits, so the only change is the selector. The
    // result goes back to the engine's lengths, and the report says why no round took place.
    const Result<QuantizationResult> none = run(t, o);
    const std::string quiet = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QUORVANE_DEBUG_WORK");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->from_selector);
    EXPECT_NE(quiet.find("slow quality: not posed, the engine's lengths spiral "), std::string::npos) << quiet;
}

TEST(QuantizeDriver, DrawsWriteTheirSlowLogLine) {
    const TMesh t = testing::offset_ring(4.0, 4.0, 0.7);
    QuantizeOptions o = offset_ring_options();
    o.switches.close_ways = std::vector<uint64_t>{0};
    o.switches.extra_draws = 2;
    const fs::path log = temp_path("draws.log");
    // The line is expected at the very start of the file, so a leftover log of the same name has
    // to go first.
    fs::remove(log);
    ::setenv("QUORVANE_SLOW_LOG", log.c_str(), 1);
    const Result<QuantizationResult> r = run(t, o);
    ::unsetenv("QUORVANE_SLOW_LOG");
    ASSERT_TRUE(r.has_value());
    const std::string text = read_file(log);
    fs::remove(log);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // values after \"at\" are left open because they depend on the search.
    EXPECT_EQ(text.rfind(std::to_string(::getpid()) + " draws " + call_key(t) + ": 0 kept, first engine at ", 0), 0u)
        << text;
}

TEST(QuantizeDriver, ClosingJobsOnlyForTheWaysAskedAndWithinTheClosingWork) {
    const TMesh t = testing::offset_ring(4.0, 4.0, 0.7);
    // Way 0 leans at most 0.05: it holds no turn of this tube, so no job runs.
    QuantizeOptions only_way_0 = offset_ring_options();
    only_way_0.switches.close_ways = std::vector<uint64_t>{0};
    std::vector<std::string> texts;
    const Result<QuantizationResult> r = run(t, only_way_0, &texts);
    ASSERT_TRUE(r.has_value());
    // The total is 1: the plain search alone, with no closing job and no extra draw planned.
    EXPECT_EQ(texts, std::vector<std::string>{"quantization 1/1"});
    EXPECT_GT(*r->spirals, 0.0);
    EXPECT_EQ(r->most_turns_found, 0u);
    EXPECT_TRUE(r->alternatives.empty());

    // Closing work below what the plain search spent drops every job.
    QuantizeOptions poor = offset_ring_options();
    poor.closing_work = 1;
    // run() appends, so the texts of the first call must be cleared before the list is compared
    // again.
    texts.clear();
    const Result<QuantizationResult> dropped = run(t, poor, &texts);
    ASSERT_TRUE(dropped.has_value());
    // This flag tells the two cases apart. Both end with the spiralling plain lengths and the text
    // \"1/1\", but only here was the work limit the reason.
    EXPECT_TRUE(dropped->work_ran_out);
    EXPECT_EQ(texts, std::vector<std::string>{"quantization 1/1"});
    EXPECT_GT(*dropped->spirals, 0.0);
}

TEST(QuantizeDriver, NoDrawsWhenThePlainLengthsDoNotSpiral) {
    for (const std::optional<uint64_t> draws : {std::optional<uint64_t>{}, std::optional<uint64_t>{4}}) {
        Texts texts;
        TubeQuantizer q;
        QuantizeOptions o = options_for(48, true);
        o.switches.extra_draws = draws;
        const Result<QuantizationResult> r = quantize_tube_lengths(q, single_rectangle(), o, texts.callable());
        ASSERT_TRUE(r.has_value()) << r.error().text();
        // The planned draws count in the total even though none runs: the default gives \"1/13\"
        // and a setting of 4 gives \"1/5\".
        EXPECT_EQ(texts.seen, std::vector<std::string>{"quantization 1/" + std::to_string(draws.value_or(12) + 1)});
        ASSERT_TRUE(r->spirals);  // closing loops scores even the plain lengths
        EXPECT_EQ(*r->spirals, 0.0);
        // Draws that are skipped because nothing spirals must not be reported as work that ran
        // out.
        EXPECT_FALSE(r->work_ran_out);
    }
}

TEST(QuantizeDriver, DrawsThatCannotBeAffordedSetWorkRanOut) {
    QuantizeOptions o = options_for(20, true);
    o.closing_work = 1;  // below the work of the plain search
    std::vector<std::string> texts;
    const Result<QuantizationResult> r = run(shifted_torus(3, 2, 4), o, &texts);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->work_ran_out);
    EXPECT_EQ(texts, std::vector<std::string>{"quantization 1/13"});
}

bool same_result(const QuantizationResult& a, const QuantizationResult& b) {
    const auto same_stats = [](const QuantizationStats& x, const QuantizationStats& y) {
        // Floating-point fields are compared exactly and not within a tolerance, since the runs
        // are meant to repeat bit for bit. A NaN in one of them would make a result differ even
        // from itself.
        return x.quad_error == y.quad_error && x.spirals == y.spirals && x.arcs == y.arcs && x.quads == y.quads &&
               x.scale == y.scale && x.empty_arcs == y.empty_arcs && x.empty_patches == y.empty_patches &&
               x.arcs_at_lower == y.arcs_at_lower && x.deviation == y.deviation &&
               x.largest_deviation == y.largest_deviation && x.moves == y.moves &&
               x.states_scanned == y.states_scanned && x.most_turns_found == y.most_turns_found &&
               x.turns_held == y.turns_held && x.turns_in_corridor == y.turns_in_corridor &&
               x.rectangles_hold == y.rectangles_hold && x.sound == y.sound && x.work_ran_out == y.work_ran_out &&
               x.from_selector == y.from_selector;
    };
    // The sizes are compared first, which lets the loop below index both lists with one counter.
    // Each alternative is a full result, so the comparison calls itself.
    if (!same_stats(a, b) || a.lengths != b.lengths || a.alternatives.size() != b.alternatives.size()) return false;
    for (std::size_t i = 0; i < a.alternatives.size(); ++i)
        if (!same_result(a.alternatives[i], b.alternatives[i])) return false;
    return true;
}

TEST(QuantizeDriver, SameResultOnEveryRunAndPoolSize) {
    const TMesh tmeshes[] = {shifted_torus(3.3, 2.1, 4.7), pillow(), testing::fan_of_rectangles(5),
                             testing::offset_ring(4.0, 4.0, 0.7)};
    for (const TMesh& t : tmeshes) {
        QuantizeOptions o = options_for(60, true);
        // A fixed seed makes the jittered draws repeatable; what may still vary between the nine
        // runs of a mesh is the pool size and the order in which workers finish.
        o.switches.jitter_seed = 7;
        std::optional<QuantizationResult> first;
        for (const std::size_t threads : {1u, 2u, 8u})
            for (int run_index = 0; run_index < 3; ++run_index)
                parallel::with_thread_count(threads, [&] {
                    const Result<QuantizationResult> r = run(t, o);
                    ASSERT_TRUE(r.has_value()) << r.error().text();
                    EXPECT_LE(r->alternatives.size(), 3u);
                    // The first successful run, normally on one thread, becomes the reference for
                    // the others. A failed assertion above leaves only the lambda, so the
                    // remaining runs still take place.
                    if (!first)
                        first = *r;
                    else
                        EXPECT_TRUE(same_result(*first, *r)) << threads << " threads, run " << run_index;
                });
    }
}

// The jitter is relative: a target is scaled by 1 + (u - 0.5) x 0.01 with u from 0 up to 1, so it
// moves by at most 0.5 percent. A target of 0 has to stay exactly 0.
TEST(QuantizeDriver, TargetsJitterByLessThanHalfAPercent) {
    const std::vector<double> reals = {1.0, 10.0, 100.0, 0.0, 3.5};
    const std::vector<double> a = jittered_targets(reals, 0, 0.01);
    EXPECT_EQ(a, jittered_targets(reals, 0, 0.01));
    const std::vector<double> b = jittered_targets(reals, 1, 0.01);
    EXPECT_NE(a, b);
    for (std::size_t i = 0; i < reals.size(); ++i) {
        EXPECT_LE(std::fabs(a[i] - reals[i]), 0.005 * reals[i]);
        EXPECT_LE(std::fabs(b[i] - reals[i]), 0.005 * reals[i]);
    }
    // The first output of the generator whose state is 0: u = 0.2208... for arc 0.
    uint64_t state = 0;
    const double u = splitmix64_unit(state);
    // With a real length of 1 this is about (0.2208 - 0.5) x 0.01 + 1 = 0.9972. The exact
    // comparison fixes both the generator and the formula.
    EXPECT_EQ(a[0], (u - 0.5) * 0.01 + 1.0);
}

// The count is nodes minus arcs plus patches: 4 - 4 + 2 = 2 for the pillow and 2 - 3 + 1 = 0 for
// the torus. Only a closed piece with count 2 gets its patches flagged.
TEST(QuantizeDriver, ParityFlagsMarkClosedPiecesShapedLikeASphere) {
    EXPECT_EQ(patch_parity_flags(pillow()), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(patch_parity_flags(shifted_torus(3, 2, 4)), (std::vector<uint8_t>{0}));  // count 0
    EXPECT_EQ(patch_parity_flags(single_rectangle()), (std::vector<uint8_t>{0}));      // open
    TMesh bordered = pillow();
    // One border arc opens the whole piece, so the flags of both rectangles are cleared and not
    // just that of one neighbour.
    bordered.arcs[1].border = 1;
    EXPECT_EQ(patch_parity_flags(bordered), (std::vector<uint8_t>{0, 0}));
}

// The tag is stored as the only length, so a candidate can be recognised after sorting even when
// its score equals another's.
Candidate scored(std::optional<double> spirals, int64_t tag) {
    Candidate c;
    c.spirals = spirals;
    c.result.lengths = {tag};
    return c;
}

TEST(Candidates, OrderedBySpiralsStablyWithAbsentScoresFirst) {
    std::vector<Candidate> list = {scored(0.5, 0), scored(0.2, 1), scored(std::nullopt, 2), scored(0.2, 3),
                                   scored(0.1, 4)};
    sort_candidates(list);
    std::vector<int64_t> order;
    for (const Candidate& c : list) order.push_back(c.result.lengths[0]);
    // Tags 1 and 3 both score 0.2 and keep their original order; tag 2 has no score and goes
    // before them all.
    EXPECT_EQ(order, (std::vector<int64_t>{2, 4, 1, 3, 0}));
    // best_spirals looks only at the front of the sorted list and returns the fallback when there
    // is no score there, although 0.1 stands second. An empty list gives the fallback as well.
    EXPECT_EQ(best_spirals(list, 9.0), 9.0);  // the first has no score
    list.erase(list.begin());
    EXPECT_EQ(best_spirals(list, 9.0), 0.1);
    EXPECT_EQ(best_spirals({}, 9.0), 9.0);

    std::vector<Candidate> with_nan = {scored(std::numeric_limits<double>::quiet_NaN(), 0), scored(0.3, 1)};
    sort_candidates(with_nan);  // a NaN compares with nothing: nothing moves
    EXPECT_EQ(with_nan[0].result.lengths[0], 0);
}

// Starts from a result that passes and breaks one condition at a time, so a refusal points to a
// single guard.
TEST(Candidates, GuardsAndTheWholeFinishingTest) {
    const TMesh t = single_rectangle();
    const ArcStateGraph graph = build_arc_state_graph(tmesh_arc_halves(t));
    const std::vector<double> targets = {4.0, 3.0, 4.0, 3.0};
    // In this setup the plain lengths score 0.5, the target is 12 quads with an allowance of 2,
    // and an improvement has to exceed 1e-9.
    const CandidateGuards guards{t, graph, {}, targets, 0.5, 12, 2, 0.5, 1e-9, false};
    const SearchResult sound{{4, 3, 4, 3}, 1.0, 12, {0, 0, 0, 0}};
    EXPECT_TRUE(finishes_sound(t, graph, sound.lengths, false));
    EXPECT_TRUE(passes_guards(CandidateSource::ClosingJob, sound, 0.2, guards, {}));
    // As many spirals as the plain lengths, or less by at most 1e-9: refused.
    EXPECT_FALSE(passes_guards(CandidateSource::ClosingJob, sound, 0.5, guards, {}));
    EXPECT_FALSE(passes_guards(CandidateSource::ClosingJob, sound, 0.5 - 0.5e-9, guards, {}));
    // Lengths already among the candidates.
    Candidate kept;
    kept.result = sound;
    EXPECT_FALSE(passes_guards(CandidateSource::RingRound, sound, 0.2, guards, std::vector<Candidate>{kept}));
    // Too far from the quad target.
    SearchResult far = sound;
    // 15 is 3 away from 12 and so outside the allowance of 2. The lengths are unchanged, so only
    // the quad guard can refuse it.
    far.quads = 15;
    EXPECT_FALSE(passes_guards(CandidateSource::ClosingJob, far, 0.2, guards, {}));
    // Opposite sides that disagree fail the finishing test, whoever offers them.
    const SearchResult skewed{{4, 3, 5, 3}, 1.0, 12, {0, 0, 0, 0}};
    EXPECT_FALSE(finishes_sound(t, graph, skewed.lengths, false));
    const CandidateGuards loose{t, graph, {}, targets, 0.5, 12, 2, 1.0, 1e-9, false};
    for (const CandidateSource source : {CandidateSource::ClosingJob, CandidateSource::RingRound, CandidateSource::Draw})
        EXPECT_FALSE(passes_guards(source, skewed, 0.2, loose, {}, 1.0));
    // A draw also answers to its own deviation cap.
    EXPECT_TRUE(passes_guards(CandidateSource::Draw, sound, 0.2, guards, {}, 0.0));
    // 5 x 3 gives 15 quads, which needs the allowance of 3 set below. The same result then passes
    // as a closing job but fails as a draw, because only the draw is held to the extra cap of 0.4.
    const SearchResult off{{5, 3, 5, 3}, 1.0, 15, {0, 0, 0, 0}};
    const CandidateGuards wide{t, graph, {}, targets, 0.5, 12, 3, 1.0, 1e-9, false};
    EXPECT_TRUE(passes_guards(CandidateSource::ClosingJob, off, 0.2, wide, {}));
    EXPECT_FALSE(passes_guards(CandidateSource::Draw, off, 0.2, wide, {}, 0.4));
}

}  // namespace
}  // namespace quorvane

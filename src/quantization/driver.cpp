// quantize_tube_lengths: the quantization of one TMesh. It checks the inputs,
// prepares what every search of the call shares (arc halves and their graph,
// fold terms, jittered targets, parity flags), finds the plain lengths by a
// search over scales and, when loops are to be closed, gathers candidates
// that spiral less (closing jobs, ring rounds, extra jittered draws) under
// the guards of the plain lengths. The best candidate becomes the result, the
// others its alternatives.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "core/stop_flag.hpp"
#include "math/numbers.hpp"
#include "math/splitmix.hpp"
#include "parallel/pool.hpp"
#include "quantization/candidates.hpp"
#include "quantization/cut_rounds.hpp"
#include "quantization/diagnostics.hpp"
#include "quantization/driver.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/plain_search.hpp"
#include "quantization/projection.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/repair.hpp"
#include "quantization/rings.hpp"
#include "quantization/scoring.hpp"

namespace quorvane {

namespace {

// Used when the switches name no number of draws. A draw runs with extra_draws set to 0, which
// overrides this default and so ends the recursion after one level.
constexpr uint64_t kDefaultExtraDraws = 12;
// The closing branch keeps up to this many candidates and then appends the plain lengths, so its
// list has at most four entries: one result and three alternatives.
constexpr std::size_t kMostAlternatives = 3;

// A variable set to an empty text or to "0" counts as present too; it has to be unset to switch
// its output off.
bool env_present(const char* name) { return std::getenv(name) != nullptr; }

void debug_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Subtracts the smaller from the larger, since an unsigned 3 - 5 would wrap to a huge value
// instead of giving 2.
uint64_t absolute_difference(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// Whether some singularity off the border asks for a number of quads that no
// whole fan round an interior point passes (fewer than 3 or more than 6: a
// vertex of index 2 or more, or -3 or less, that the singularity stage could
// not spread). Unmerged, its point fails the lattice check under every length
// vector that keeps it off the border, so closing jobs and draws, which only
// change lengths, cannot make the call sound.
bool singularity_beyond_every_fan(const TMesh& tmesh, bool merge) {
    if (merge) return false;
    for (const TMeshNode& node : tmesh.nodes) {
        if (node.kind != kSingularityNode) continue;
        // The index is widened to signed 64 bits first, so a negative index adds quads: index 1
        // asks for 3 and index -2 for 6, the two ends of what passes, while index 2 asks for 2 and
        // index -3 for 7.
        const int64_t quads = 4 - int64_t{node.index};
        if (quads >= 3 && quads <= 6) continue;
        // One border arc among the halves is enough to excuse the node. A half whose arc number
        // lies beyond the arc list is passed over and does not count as border.
        const bool on_border = std::any_of(node.halves.begin(), node.halves.end(), [&](uint32_t half) {
            const uint32_t arc = arc_of_half_arc(half);
            return arc < tmesh.arcs.size() && tmesh.arcs[arc].border != 0;
        });
        if (!on_border) return true;
    }
    return false;
}

// A way that makes a closing job, with its turns.
struct WayJob {
    // The number is the one closing_way takes. It later becomes the first part of a candidate's
    // origin, next to the round, and is written to the call record.
    uint64_t way = 0;
    WayTurns turns;
};

// What a call prepares that does not depend on the jitter seed: the arc
// halves' graph, the fold terms, the arcs' own lengths, the parity flags and,
// once traced, the ways that make closing jobs (their turns are traced on the
// arcs' own lengths). A call builds them and hands them to its extra draws,
// which share them read-only instead of building them again.
struct TracedWays {
    std::vector<WayJob> jobs;        // the ways that make jobs, in way order
    std::vector<std::string> lines;  // the debug line of every way tried
};

struct SeedFreeData {
    ArcStateGraph graph;
    std::vector<FoldTerm> fold_list;
    std::vector<std::vector<std::pair<double, double>>> folds_per_arc;
    std::vector<double> reals;    // each arc's own length
    std::vector<uint8_t> parity;  // per patch: 1 in a closed piece shaped like a sphere
    // Filled by the call that owns this data, before its draws start, and left empty when that
    // call gets no projector. A draw sees it as read-only, so one that finds it empty has to trace
    // the ways into a local of its own.
    std::optional<TracedWays> ways;
};

// Everything one call prepares before its searches, shared read-only.
struct CallData {
    // Apart from the targets, the members are references: the quantizer, the T-mesh, the options
    // and the shared data must outlive this struct. The targets are held by value because they
    // depend on the jitter seed and so differ between a call and its draws.
    const TubeQuantizer& quantizer;
    const TMesh& tmesh;
    const QuantizeOptions& options;
    const SeedFreeData& shared;
    const ArcStateGraph& graph;
    const std::vector<FoldTerm>& fold_list;
    const std::vector<std::vector<std::pair<double, double>>>& folds_per_arc;
    const std::vector<double>& reals;    // each arc's own length
    std::vector<double> targets;         // the jittered real lengths
    const std::vector<uint8_t>& parity;  // per patch: 1 in a closed piece shaped like a sphere
};

// The values of a loop-closing call that judge every candidate.
struct ClosingFrame {
    // The infinite defaults mean "no limit": a cap that its switch leaves off keeps infinity, so
    // comparing against it refuses no finite value. plain_sound stays false until the lattice of
    // the plain lengths has been built and checked.
    uint64_t target_quads = 0;
    uint64_t allowed_miss = 0;
    double most_deviation = std::numeric_limits<double>::infinity();
    double most_off_folds = std::numeric_limits<double>::infinity();
    double plain_spirals = std::numeric_limits<double>::infinity();
    bool plain_sound = false;
};

Status check_inputs(const TMesh& tmesh, const QuantizeOptions& options) {
    for (const TMeshPatch& patch : tmesh.patches)
        if (patch.tag == 0) return fail(LibraryError::invalid_mesh("the T-mesh is not a partition into rectangles"));
    const double tol = options.tolerance;
    // The test is written as !(tol >= 0.0) so that NaN, for which each comparison is false, is
    // refused together with negative values. Infinity would pass it and needs its own test. An
    // absent number of quads is accepted; closing_frame then aims at the count of the plain
    // lengths.
    if ((options.wanted_quads && *options.wanted_quads == 0) || !(tol >= 0.0) || std::isinf(tol))
        return fail(LibraryError::invalid_parameters("quantization needs a positive number of quads and tolerance"));
    return {};
}

ClosingFrame closing_frame(const CallData& call, const SearchResult& plain, bool debug_tubes) {
    const QuantizeOptions& options = call.options;
    const QuantizeSwitches& switches = options.switches;
    ClosingFrame frame;
    frame.target_quads = options.wanted_quads.value_or(plain.quads);
    // saturate_u64 cuts toward zero, gives the largest value beyond the range
    // and 0 for negative values.
    frame.allowed_miss = std::max(saturate_u64(static_cast<double>(frame.target_quads) * options.tolerance),
                                  absolute_difference(frame.target_quads, plain.quads));

    const double plain_deviation = mean_deviation(&plain, 0.0, call.targets);
    if (debug_tubes) debug_line("plain lengths: deviation " + format_fixed(plain_deviation, 3) + "\n");
    // The cap is half as much again as the plain deviation. The floor matters for small
    // deviations: at 0.1 the cap of 0.15 is raised to 0.3, while at 1.0 the cap of 1.5 already
    // exceeds 1.2. The two meet at a plain deviation of 0.4. With the cap switched off, the floor
    // has no effect.
    if (switches.deviation_cap) {
        frame.most_deviation = 1.5 * plain_deviation;
        if (switches.deviation_floor) frame.most_deviation = std::fmax(frame.most_deviation, plain_deviation + 0.2);
    }
    const double plain_off = off_folds(call.fold_list, plain.lengths);
    if (switches.fold_guard) {
        if (call.fold_list.empty()) {
            frame.most_off_folds = 1e-9;
        } else {
            // The limit grows with the root of the summed squared weights, so many folds do not
            // add up linearly: four folds of weight 1 give 0.5 x 2 = 1 on top of what the plain
            // lengths are off. Starting from the plain value keeps the plain lengths within their
            // own limit, and 1e-9 absorbs rounding.
            double squares = 0.0;
            for (const FoldTerm& term : call.fold_list) squares += term.weight * term.weight;
            frame.most_off_folds = 0.5 * std::sqrt(squares) + plain_off + 1e-9;
        }
    }
    if (debug_tubes)
        debug_line("plain lengths: " + format_count(call.fold_list.size()) + " folds crossed, off them by " +
                   format_fixed(plain_off, 2) + "\n");

    frame.plain_spirals = lattice_mesh_score(call.tmesh, plain.lengths);
    // A score that is not finite skips the lattice, and a lattice that cannot be built skips the
    // check; both leave plain_sound false. That flag then bars the projector, hence the closing
    // jobs, and also the ring rounds and the draws.
    if (std::isfinite(frame.plain_spirals)) {
        if (const Result<Lattice> lattice = build_lattice(call.tmesh, plain.lengths)) {
            const LatticeCheck check = check_lattice(*lattice, call.tmesh, options.merge_singularities);
            frame.plain_sound = check.reopen.empty() && check.unexplained == 0;
        }
    }
    return frame;
}

CandidateGuards guards_of(const CallData& call, const ClosingFrame& frame) {
    // The values are matched by position, so their order must follow CandidateGuards. Whether the
    // plain lengths are sound is not among them; the callers test that before they spend work on
    // candidates.
    return CandidateGuards{call.tmesh,         call.graph,          call.fold_list,
                           call.targets,       frame.plain_spirals, frame.target_quads,
                           frame.allowed_miss, frame.most_deviation, frame.most_off_folds,
                           call.options.merge_singularities};
}

// The ring rounds of slow quality, posed to the selector of the slow limits
// from the best candidate so far; what passes the guards joins the list.
void run_ring_rounds(const CallData& call, const ClosingFrame& frame, const CandidateGuards& guards,
                     const SearchResult& plain, double best, std::vector<Candidate>& candidates, bool debug_work) {
    const TMesh& tmesh = call.tmesh;
    const SlowLimits& slow = *call.options.slow_limits;
    const std::string key = call_key(tmesh);
    const auto start_time = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    // The front is the best candidate because the caller has sorted the list. It is copied, not
    // referenced: the list grows in the loop below, which may move its elements, and start is
    // still read for its scale and lengths.
    const SearchResult start = candidates.empty() ? plain : candidates.front().result;
    const std::vector<RingRound> rounds = solve_rings(tmesh, call.targets, start, frame.target_quads,
                                                      frame.allowed_miss, frame.most_deviation, slow,
                                                      call.options.merge_singularities);
    uint64_t kept = 0;
    for (std::size_t k = 0; k < rounds.size(); ++k) {
        const RingRound& round = rounds[k];
        // A round brings only lengths and lower bounds. The quads are counted anew from the
        // lengths, and the scale is taken over from the start.
        SearchResult offered;
        offered.lengths = round.lengths;
        offered.lower_bounds = round.lower;
        offered.scale = start.scale;
        offered.quads = count_quads(tmesh.patches, offered.lengths);
        const double spirals = lattice_mesh_score(tmesh, offered.lengths);
        // Logged before the guards are asked, so refused rounds appear as well and the round
        // numbers in the log have no gaps.
        append_slow_log("round " + key + " " + format_count(k) + ": spirals " + format_fixed(spirals, 5) +
                        " (engine " + format_fixed(best, 5) + ", plain " + format_fixed(frame.plain_spirals, 5) +
                        "), " + format_count(round.closed) + " rings closed, same as start " +
                        (offered.lengths == start.lengths ? "true" : "false"));
        // The list is handed in as it stands, so a round is judged with the rounds kept before it
        // already present; the order of the rounds can therefore matter.
        if (!passes_guards(CandidateSource::RingRound, offered, spirals, guards, candidates)) continue;
        // At least 1 is entered as the number of held turns even if the round reports no closed
        // ring, because 0 is what the plain lengths carry. The last value marks the candidate as
        // the selector's, which the sorted list is asked for below.
        candidates.push_back(Candidate{spirals, std::nullopt, std::move(offered),
                                       std::max<uint64_t>(1, round.closed), 0, true});
        ++kept;
    }
    sort_candidates(candidates);
    const bool by_selector = !candidates.empty() && candidates.front().from_selector;
    const double seconds = seconds_since(start_time);
    const double cpu = cpu_seconds() - cpu_start;
    append_slow_log("piece " + key + ": " + format_count(kept) + " kept, first " +
                    (by_selector ? "selector" : "engine") + " at " +
                    format_fixed(best_spirals(candidates, frame.plain_spirals), 5) + ", " + format_fixed(seconds, 1) +
                    " s, cpu " + format_fixed(cpu, 1) + " s");
    if (debug_work)
        debug_line("slow quality: " + format_count(rounds.size()) + " rounds by " + std::string(slow.selector->name()) +
                   ", " + format_count(kept) + " lengths kept, " + format_fixed(seconds, 1) + " s, cpu " +
                   format_fixed(cpu, 1) + " s; the first is " + (by_selector ? "the selector's" : "the engine's") +
                   "\n");
}

// The call record (key.json) and the chosen lengths (key.txt) in the export
// directory. The file names are made of the call key alone (digits and
// dashes), so nothing but the directory named by the switch says where they go.
void export_call(const CallData& call, std::span<const Candidate> candidates, const SearchResult& plain) {
    const TMesh& tmesh = call.tmesh;
    const QuantizeOptions& options = call.options;
    // The list must not be empty. quantize_call ensures this, since each of its branches ends by
    // adding the plain lengths.
    const Candidate& first = candidates.front();
    const SearchResult& chosen = first.result;
    // The frame is worked out again here because a replayed call, or one that closes no loops, has
    // none. For the same reason the spirals are recomputed from the lengths: the candidate's own
    // value may be absent. The debug flag is off so that the lines of the plain lengths are not
    // printed twice.
    const ClosingFrame frame = closing_frame(call, plain, false);
    const double spirals = lattice_mesh_score(tmesh, chosen.lengths);
    // If no lattice can be built for the chosen lengths, the check keeps its default values and
    // the record is written all the same.
    LatticeCheck check;
    if (const Result<Lattice> lattice = build_lattice(tmesh, chosen.lengths))
        check = check_lattice(*lattice, tmesh, options.merge_singularities);

    std::string text = "{\"call\":\"" + call_key_value(tmesh) + "\"";
    text += ",\"scale\":" + format_number(chosen.scale);
    text += ",\"quads\":" + format_count(chosen.quads);
    text += ",\"wanted\":" + format_count(frame.target_quads);
    text += ",\"allowed\":" + format_count(frame.allowed_miss);
    text += ",\"plain_quads\":" + format_count(plain.quads);
    text += ",\"plain_scale\":" + format_number(plain.scale);
    text += ",\"plain_deviation\":" + format_number(mean_deviation(&plain, 0.0, call.targets));
    text += ",\"deviation\":" + format_number(mean_deviation(&chosen, 0.0, call.targets));
    text += ",\"most_deviation\":" + export_number(frame.most_deviation);
    text += ",\"off_folds\":" + format_number(off_folds(call.fold_list, chosen.lengths));
    text += ",\"most_off_folds\":" + export_number(frame.most_off_folds);
    // JSON has no infinity, so a score that is not finite is written as -1. The two limits above
    // go through export_number instead and turn into null when they are unlimited.
    text += ",\"spirals\":" + format_number(std::isfinite(spirals) ? spirals : -1.0);
    text += ",\"turns_held\":" + format_count(first.turns_held);
    text += std::string(",\"from_selector\":") + (first.from_selector ? "true" : "false");
    // Only candidates from closing jobs have an origin; for plain lengths, replays, ring rounds
    // and draws both the way and the round are null.
    text += ",\"way\":" + (first.origin ? format_count(first.origin->first) : std::string("null"));
    text += ",\"round\":" + (first.origin ? format_count(first.origin->second) : std::string("null"));
    text += ",\"real\":" + spaced_floats(call.targets);
    text += ",\"exact\":" + spaced_floats(call.reals);
    text += ",\"lengths\":" + spaced_wholes(std::span<const int64_t>(chosen.lengths));
    text += ",\"plain_lengths\":" + spaced_wholes(std::span<const int64_t>(plain.lengths));
    text += ",\"lower\":" + spaced_wholes(std::span<const int64_t>(chosen.lower_bounds));
    text += ",\"plain_lower\":" + spaced_wholes(std::span<const int64_t>(plain.lower_bounds));
    text += ",\"folds\":[";
    for (std::size_t i = 0; i < call.fold_list.size(); ++i) {
        const FoldTerm& term = call.fold_list[i];
        if (i > 0) text += ",";
        text += '[';
        text += format_count(term.arc);
        text += ',';
        text += format_number(term.coefficient);
        text += ',';
        text += format_number(term.weight);
        text += ']';
    }
    text += "]";
    text += ",\"reopen\":" + spaced_wholes(std::span<const uint64_t>(check.reopen));
    text += ",\"unexplained\":" + format_count(check.unexplained);
    text += ",\"wrong_singularities\":" + format_count(check.wrong_singularities);
    text += ",";
    write_tmesh_json(text, tmesh);
    text += ",\"strips\":[";
    const std::vector<double> now(chosen.lengths.begin(), chosen.lengths.end());
    // The limit on the strips grows with the side of a square of as many quads: 400 quads give 6 x
    // 20 = 120. The inner bound keeps it at 6 or more, even for a result without quads.
    const double longest = 6.0 * std::fmax(1.0, std::sqrt(static_cast<double>(chosen.quads)));
    const auto strips = strip_lengths(tmesh, now, cell_centres, longest, true, true);
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const Turn& strip = strips[i].turn;
        if (i > 0) text += ",";
        text += "{\"shift\":" + row_json(strip.shift);
        text += ",\"around\":" + format_number(strip.around);
        // The pitch is the strip's shift measured in the chosen whole lengths. The field value
        // below applies the same row to the jittered real lengths times the scale, so the two
        // numbers are directly comparable and their gap shows what rounding did to the strip.
        text += ",\"pitch\":" + format_number(row_value(strip.shift, now));
        text += ",\"field\":" + format_number(chosen.scale * row_value(strip.shift, call.targets));
        text += ",\"conditions\":[";
        for (std::size_t c = 0; c < strips[i].conditions.size(); ++c) {
            const StripCondition& condition = strips[i].conditions[c];
            if (c > 0) text += ",";
            text += '[';
            text += row_json(condition.row);
            text += ',';
            text += format_number(condition.constant);
            text += ']';
        }
        text += "]}";
    }
    text += "]}";

    const std::string key = call_key(tmesh);
    write_export_file(*options.switches.export_dir, key + ".json", text);
    // The text file has the name and the two-line content that read_stored_scale looks for in a
    // lengths directory, so an exported call can be replayed from it.
    write_export_file(*options.switches.export_dir, key + ".txt", chosen_lengths_text(chosen.scale, chosen.lengths));
}

// Declared ahead because the two functions call each other: quantize_call starts draws and a draw
// runs quantize_call. A null borrowed marks the outer call, which builds its own seed-free data; a
// draw passes the data of its caller.
Result<QuantizationResult> quantize_call(const TubeQuantizer& quantizer, const TMesh& tmesh,
                                         const QuantizeOptions& options, const QuantizeProgress& progress,
                                         const SeedFreeData* borrowed);

// One extra draw: the whole quantization again with the jitter seed moved by
// `k`, without draws, exports or slow rounds of its own. It borrows what the
// calling quantization prepared that does not depend on the seed.
std::optional<std::pair<SearchResult, uint64_t>> quantize_variant_job(const TubeQuantizer& quantizer,
                                                                      const TMesh& tmesh,
                                                                      const QuantizeOptions& options, uint64_t k,
                                                                      const SearchResult& plain,
                                                                      const SeedFreeData& shared) {
    QuantizeOptions copy = options;
    // The caller counts k from 1, so no draw repeats the seed the calling quantization has already
    // used.
    copy.switches.jitter_seed += k;  // modulo 2^64
    copy.switches.extra_draws = 0;
    copy.switches.export_dir.reset();
    copy.slow_limits.reset();
    // The draw's progress function accepts each step and reports nothing, since draws run side by
    // side and the caller has announced their steps already.
    const Result<QuantizationResult> drawn =
        quantize_call(quantizer, tmesh, copy, [](std::string_view) -> Status { return {}; }, &shared);
    // A draw that fails is dropped without failing the call. So is one that holds no turns, and
    // this test must come before the lengths are read, because such a draw may return without any.
    if (!drawn || drawn->turns_held == 0) return std::nullopt;
    SearchResult result;
    result.lengths.assign(drawn->lengths.begin(), drawn->lengths.end());
    result.scale = drawn->scale;
    result.quads = drawn->quads;
    // The lower bounds are those of the caller's plain lengths, not bounds found by the draw.
    result.lower_bounds = plain.lower_bounds;
    return std::pair{std::move(result), drawn->turns_held};
}

// The ways tried, in way order (only those `close_ways` lists, when given):
// each traces its turns on the arcs' own lengths, and makes a job when it
// holds turns whose rounded shift rows differ from those of every earlier job.
TracedWays trace_closing_ways(const TMesh& tmesh, const QuantizeSwitches& switches) {
    TracedWays traced;
    std::vector<WayJob>& jobs = traced.jobs;
    std::vector<std::vector<TurnKey>> held_rows;  // of every way that made a job
    for (uint64_t w = 0; w < kWayCount; ++w) {
        if (switches.close_ways && std::ranges::find(*switches.close_ways, w) == switches.close_ways->end()) continue;
        const auto start = std::chrono::steady_clock::now();
        const Way& way = closing_way(w);
        WayTurns turns = way_turns(tmesh, way);
        // The line is recorded before either test that may drop the way, so ways that make no job
        // show up in the debug output too, also when a draw prints the lines of its caller.
        traced.lines.push_back("turns from " + spaced_floats(way.offsets) + " leaning up to " +
                                   export_number(way.most_lean) + ", " + export_number(way.longest) + " long: " +
                                   format_count(turns.found.size()) + " found, " + format_count(turns.held.size()) +
                                   " held, " + format_fixed(seconds_since(start), 1) + " s\n");
        if (turns.held.empty()) continue;
        std::vector<TurnKey> rows;
        rows.reserve(turns.held.size());
        for (const Turn& turn : turns.held) rows.push_back(turn_key(turn.shift));
        // The rows are compared as whole lists in their order. If ways 0 and 1 both hold rows A, B
        // and way 2 holds B, A, then ways 0 and 2 make jobs and way 1 does not. Ways are compared
        // only with those that made a job, so the lowest way number wins.
        if (std::ranges::find(held_rows, rows) != held_rows.end()) continue;
        held_rows.push_back(std::move(rows));
        jobs.push_back(WayJob{w, std::move(turns)});
    }
    return traced;
}

SeedFreeData seed_free_data(const TMesh& tmesh) {
    // The terms per arc are derived from the fold list, so the list has to be built first. The
    // ways stay empty here: tracing them is left until a call is known to have a projector that
    // can use them.
    SeedFreeData data;
    data.graph = build_arc_state_graph(tmesh_arc_halves(tmesh));
    data.fold_list = fold_terms(tmesh);
    data.folds_per_arc = fold_terms_per_arc(data.fold_list, tmesh.arcs.size());
    data.reals.reserve(tmesh.arcs.size());
    for (const TMeshArc& arc : tmesh.arcs) data.reals.push_back(arc.length);
    data.parity = patch_parity_flags(tmesh);
    return data;
}

}  // namespace

std::vector<double> jittered_targets(std::span<const double> reals, uint64_t seed, double jitter) {
    std::vector<double> targets(reals.size());
    for (std::size_t i = 0; i < reals.size(); ++i) {
        // The state is made from the seed and the arc number alone, so an arc's jitter does not
        // depend on the other arcs or on the thread. Seed 2 and arc 5 give 2000011. Neighbouring
        // seeds share no state as long as there are at most 1000003 arcs; overflow wraps, which
        // unsigned arithmetic permits.
        uint64_t state = seed * 1000003u + i;
        const double u = splitmix64_unit(state);
        // The factor is centred on 1 and reaches half the jitter to either side. With a jitter of
        // 0.2 and u = 0.75 it is 1.05, so a length of 10 becomes 10.5. A jitter of 0 leaves the
        // lengths as they are.
        targets[i] = ((u - 0.5) * jitter + 1.0) * reals[i];
    }
    return targets;
}

// Finds the connected pieces by joining patches across shared arcs, then takes patches minus arcs
// plus nodes of each piece, its Euler characteristic. A closed piece with the value 2 is a sphere:
// the surface of a cube gives 6 - 12 + 8 = 2, a closed torus gives 0.
std::vector<uint8_t> patch_parity_flags(const TMesh& tmesh) {
    const std::size_t patches = tmesh.patches.size();
    // The patch each half-arc belongs to; a later listing replaces an earlier.
    std::vector<uint32_t> owner(2 * tmesh.arcs.size(), kNone);
    for (uint32_t p = 0; p < patches; ++p)
        for (const uint32_t h : tmesh.patches[p].boundary)
            if (h < owner.size()) owner[h] = p;

    std::vector<uint32_t> parent(patches);
    for (uint32_t p = 0; p < patches; ++p) parent[p] = p;
    const auto find = [&parent](uint32_t x) {
        while (parent[x] != x) {
            // Pointing each visited patch at its grandparent shortens the chain on the way up, so
            // later lookups stay quick without a second pass.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    for (std::size_t a = 0; a < tmesh.arcs.size(); ++a) {
        const uint32_t p0 = owner[2 * a], p1 = owner[2 * a + 1];
        if (p0 != kNone && p1 != kNone) parent[find(p0)] = find(p1);
    }

    std::vector<int64_t> count(patches, 0);
    std::vector<uint8_t> open(patches, 0);
    // Counting starts only after the last join, because a root may still change until then and the
    // counts are kept at the roots.
    for (uint32_t p = 0; p < patches; ++p) ++count[find(p)];
    std::vector<uint8_t> node_met(tmesh.nodes.size(), 0);
    for (std::size_t a = 0; a < tmesh.arcs.size(); ++a) {
        const uint32_t p0 = owner[2 * a], p1 = owner[2 * a + 1];
        if (p0 == kNone && p1 == kNone) continue;
        // Either side leads to the same piece, since the loop above joined the two patches of an
        // arc that has both. The arc then lowers the count by one, however many patches list it.
        const uint32_t piece = find(p0 != kNone ? p0 : p1);
        --count[piece];
        for (const uint32_t n : tmesh.arcs[a].nodes) {
            // A node is added once, for the piece of the first arc that meets it, so the arcs that
            // share a corner, or an arc that ends where it starts, do not count it twice. Node
            // numbers out of range are skipped.
            if (n >= node_met.size() || node_met[n]) continue;
            node_met[n] = 1;
            ++count[piece];
        }
        // A side without a patch or a border mark opens the whole piece, and an open piece never
        // gets the flag, whatever its count: a disc would otherwise give 1 and some open shapes
        // could reach 2.
        if (p0 == kNone || p1 == kNone || tmesh.arcs[a].border) open[piece] = 1;
    }
    std::vector<uint8_t> flags(patches, 0);
    for (uint32_t p = 0; p < patches; ++p) {
        const uint32_t piece = find(p);
        flags[p] = !open[piece] && count[piece] == 2 ? 1 : 0;
    }
    return flags;
}

namespace {

Result<QuantizationResult> quantize_call(const TubeQuantizer& quantizer, const TMesh& tmesh,
                                         const QuantizeOptions& options, const QuantizeProgress& progress,
                                         const SeedFreeData* borrowed) {
    if (Status ok = check_inputs(tmesh, options); !ok) return fail(ok.error());
    const bool debug_tubes = env_present("QUORVANE_DEBUG_TUBES");
    const bool debug_work = env_present("QUORVANE_DEBUG_WORK");
    const QuantizeSwitches& switches = options.switches;

    std::optional<SeedFreeData> own;
    if (!borrowed) own = seed_free_data(tmesh);
    // This refers to the call's own data and does not copy it, so the ways stored in own further
    // down become visible through shared, and through it to the draws.
    const SeedFreeData& shared = borrowed ? *borrowed : *own;
    CallData call{quantizer,          tmesh,       options, shared, shared.graph, shared.fold_list,
                  shared.folds_per_arc, shared.reals, {},      shared.parity};
    // The targets are filled after the struct is built because they are derived from its real
    // lengths. From here on the searches work on them, while finish_quantization is given the
    // arcs' unjittered lengths.
    call.targets = jittered_targets(call.reals, switches.jitter_seed, quantizer.jitter);

    QuantizationStats stats;
    stats.arcs = tmesh.arcs.size();
    stats.sound = 1;

    const double cpu_start = cpu_seconds();
    const auto plain_start = std::chrono::steady_clock::now();
    Result<SearchResult> plain_found =
        plain_search(quantizer, tmesh, call.graph, call.folds_per_arc, call.targets, options, stats, std::nullopt);
    // Without plain lengths there is nothing to compare a candidate with or to fall back on, so
    // this failure ends the call. A failing closing job or draw, by contrast, costs only its own
    // candidates.
    if (!plain_found) return fail(plain_found.error());
    const SearchResult plain = std::move(*plain_found);
    if (debug_tubes)
        debug_line("plain search " + format_fixed(seconds_since(plain_start), 1) + " s, " +
                   format_count(tmesh.arcs.size()) + " arcs, " + format_count(tmesh.patches.size()) + " patches\n");

    std::vector<Candidate> candidates;
    bool closing_candidates = false;  // the list is that of the loop-closing branch
    const std::optional<StoredScale> stored = read_stored_scale(switches, tmesh);
    if (stored) {
        // Stored lengths replay a call whatever close_loops says; like every
        // other candidate they must pass the finishing test to be chosen.
        SearchResult replay;
        replay.lengths = stored->lengths;
        // A stored file whose first line is no number still replays its lengths, with the scale of
        // the plain search.
        replay.scale = stored->scale.value_or(plain.scale);
        replay.quads = count_quads(tmesh.patches, replay.lengths);
        replay.lower_bounds = plain.lower_bounds;
        const double replay_spirals = lattice_mesh_score(tmesh, replay.lengths);
        // A replay that fails this test is left out, and the plain lengths added next become the
        // result. If it passes, it stands first and the plain lengths become its alternative. The
        // score is computed above because the replay is moved into the list here.
        if (finishes_sound(tmesh, call.graph, replay.lengths, options.merge_singularities))
            candidates.push_back(Candidate{replay_spirals, std::nullopt, std::move(replay), 1, 0, false});
        candidates.push_back(Candidate{lattice_mesh_score(tmesh, plain.lengths), std::nullopt, plain, 0, 0, false});
    } else if (!options.close_loops || singularity_beyond_every_fan(tmesh, options.merge_singularities)) {
        // The only candidate is the plain one and its spirals stay unset, since no score is
        // computed on this path.
        candidates.push_back(Candidate{std::nullopt, std::nullopt, plain, 0, 0, false});
    } else {
        closing_candidates = true;
        const ClosingFrame frame = closing_frame(call, plain, debug_tubes);
        const CandidateGuards guards = guards_of(call, frame);

        // The ways: each that holds turns not held by an earlier way makes a
        // closing job.
        std::vector<const WayJob*> jobs_made;
        std::shared_ptr<const LengthProjector> projector;
        if (frame.plain_sound) {
            std::vector<double> weights(call.targets.size());
            // Short arcs weigh more: a target of 1 gets 0.5 and a target of 9 gets 0.1. The added
            // 1 keeps the weight finite for an arc of length 0.
            for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / (call.targets[i] + 1.0);
            // When no exact real lengths are found the projector stays null and no closing job is
            // made, but ring rounds and draws may still run.
            if (std::optional<LengthProjector> exact =
                    exact_real_lengths(tmesh, call.targets, weights, switches.active_set_floor))
                projector = std::make_shared<const LengthProjector>(std::move(*exact));
        }
        // Declared outside the block because jobs_made keeps pointers into the traced jobs; they
        // are used until the outcomes have been gathered.
        std::optional<TracedWays> traced_here;
        if (projector) {
            // The ways do not depend on the seed: a draw takes those of its
            // caller, and a call that owns its data keeps them for its draws.
            const TracedWays* ways = nullptr;
            if (shared.ways) {
                ways = &*shared.ways;
            } else if (own) {
                own->ways = trace_closing_ways(tmesh, switches);
                ways = &*own->ways;
            } else {
                // Reached by a draw whose caller had no projector and so traced nothing. The
                // borrowed data is const and shared between threads, so the result is kept local.
                traced_here = trace_closing_ways(tmesh, switches);
                ways = &*traced_here;
            }
            if (debug_tubes)
                for (const std::string& line : ways->lines) debug_line(line);
            for (const WayJob& job : ways->jobs) {
                stats.most_turns_found = std::max<uint64_t>(stats.most_turns_found, job.turns.found.size());
                jobs_made.push_back(&job);
            }
        }

        // The job budget: what the closing work leaves, shared out.
        TubeQuantizer job_quantizer = quantizer;
        if (options.closing_work) {
            // The plain search is paid first. With a closing work of 1000 and 400 states scanned,
            // 600 are left and four jobs get 150 each, or less if the quantizer's own limit is
            // lower. If fewer states are left than there are jobs, the share would be 0, so the
            // jobs are dropped and the call is marked as out of work.
            const uint64_t spent = stats.states_scanned;
            const uint64_t left = *options.closing_work > spent ? *options.closing_work - spent : 0;
            const uint64_t share = left / std::max<uint64_t>(1, jobs_made.size());
            if (!jobs_made.empty() && left < jobs_made.size()) {
                jobs_made.clear();
                stats.work_ran_out = 1;
            }
            job_quantizer.search_work = std::min(quantizer.search_work, share);
        }

        // Counted after the budget may have cleared the list, so the number of steps fits the work
        // that will be tried: five jobs and twelve draws make 18 steps, the first being the plain
        // search.
        const uint64_t jobs = jobs_made.size();
        const uint64_t draws_wanted = switches.extra_draws.value_or(kDefaultExtraDraws);
        const uint64_t steps = jobs + draws_wanted + 1;
        const std::string of_steps = "/" + format_count(steps);
        if (Status sent = progress("quantization 1" + of_steps); !sent) return fail(sent.error());

        if (jobs > 0) {
            const WayJobContext context{job_quantizer,     tmesh,          call.graph,         call.folds_per_arc,
                                        call.targets,      options,        projector,          call.parity,
                                        frame.target_quads, frame.allowed_miss, frame.most_deviation, switches,
                                        &plain};
            const std::size_t threads = std::max<std::size_t>(1, parallel::thread_count());
            std::vector<std::optional<WayOutcome>> outcomes;
            outcomes.reserve(jobs);
            // Jobs go out in batches of one per thread so that progress can be reported and a stop
            // noticed in between. Ten jobs on four threads run as 4, 4 and 2, with progress sent
            // at steps 1, 5 and 9.
            for (std::size_t first = 0; first < jobs; first += threads) {
                if (first > 0)
                    if (Status sent = progress("quantization " + format_count(first + 1) + of_steps); !sent)
                        return fail(sent.error());
                const std::size_t batch = std::min<std::size_t>(threads, jobs - first);
                auto results = parallel::map_indices<std::optional<WayOutcome>>(
                    batch,
                    [&](std::size_t i) -> std::optional<WayOutcome> {
                        if (stop_requested()) return std::nullopt;
                        const WayJob& job = *jobs_made[first + i];
                        Result<WayOutcome> outcome = run_cut_rounds(context, job.way, job.turns);
                        // A failed job leaves an empty outcome, which keeps the outcomes in step
                        // with jobs_made; the later loops pair them by index.
                        if (!outcome) return std::nullopt;
                        return std::move(*outcome);
                    },
                    1);
                for (auto& r : results) outcomes.push_back(std::move(r));
                // An empty outcome may mean a failure or a stop, so the flag itself is asked
                // before the outcomes are used. Otherwise a stopped call could return a result
                // from half of its jobs.
                if (stop_requested()) return fail(LibraryError::stopped());
            }
            for (std::size_t j = 0; j < jobs; ++j) {
                if (!outcomes[j]) continue;
                const WayOutcome& outcome = *outcomes[j];
                stats.moves += outcome.moves;
                stats.states_scanned += outcome.states_scanned;
                if (outcome.work_ran_out) stats.work_ran_out = 1;
            }
            // Candidates are gathered on one thread in the order of ways and rounds, not in the
            // order in which the jobs finished. What the guards see, and so the result, does not
            // depend on how the threads were scheduled.
            for (std::size_t j = 0; j < jobs; ++j) {
                if (!outcomes[j]) continue;
                const Way& way = closing_way(jobs_made[j]->way);
                for (std::size_t r = 0; r < outcomes[j]->rounds.size(); ++r) {
                    RoundResult& round = outcomes[j]->rounds[r];
                    if (debug_tubes)
                        debug_line("closing from " + spaced_floats(way.offsets) + " leaning up to " +
                                   export_number(way.most_lean) + ", " + export_number(way.longest) + " long, round " +
                                   format_count(r) + ": spirals " + format_fixed(round.spirals, 3) + " deviation " +
                                   format_fixed(mean_deviation(&round.found, 0.0, call.targets), 3) + " quads " +
                                   format_count(round.found.quads) + " off folds " +
                                   format_fixed(off_folds(call.fold_list, round.found.lengths), 2) + " (plain " +
                                   format_fixed(frame.plain_spirals, 3) + ")\n");
                    if (!passes_guards(CandidateSource::ClosingJob, round.found, round.spirals, guards, candidates))
                        continue;
                    // The lengths are moved out of the round here, so the debug line and the
                    // guards, which read them, have to come first.
                    candidates.push_back(Candidate{round.spirals, std::pair<uint64_t, uint64_t>{jobs_made[j]->way, r},
                                                   std::move(round.found), round.turns_held, round.turns_in_corridor,
                                                   false});
                }
            }
        }

        sort_candidates(candidates);
        // Taken after the closing jobs and not updated later. It decides whether ring rounds and
        // draws are worth trying, which they are not once it is 0, and the log reports it as the
        // engine's score.
        const double best = best_spirals(candidates, frame.plain_spirals);

        if (options.slow_limits) {
            const SlowLimits& slow = *options.slow_limits;
            // The ring rounds are posed only to a selector that asks for them.
            if (frame.plain_sound && best > 0.0 && !slow.selector->query(0)) {
                run_ring_rounds(call, frame, guards, plain, best, candidates, debug_work);
            } else if (debug_work) {
                debug_line("slow quality: not posed, the engine's lengths spiral " + format_fixed(best, 4) +
                           ", sound " + (frame.plain_sound ? "true" : "false") + "\n");
            }
        }

        // Extra draws.
        const uint64_t budget =
            options.closing_work ? std::min(quantizer.total_work, *options.closing_work) : quantizer.total_work;
        const uint64_t spent = stats.states_scanned;
        // A draw is reckoned to cost as much as this call has spent so far. With a budget of 1000
        // and 150 spent, 850 / 150 allows 5 draws; if 12 are wanted, 5 are made and the call is
        // marked as out of work. The lower bound of 1 avoids a division by zero.
        const uint64_t affordable = (budget > spent ? budget - spent : 0) / std::max<uint64_t>(1, spent);
        const uint64_t draw_count = std::min(draws_wanted, affordable);
        if (frame.plain_sound && best > 0.0 && affordable < draws_wanted) stats.work_ran_out = 1;
        if (best > 0.0 && frame.plain_sound && draw_count > 0) {
            const auto draws_start = std::chrono::steady_clock::now();
            const std::size_t threads = std::max<std::size_t>(1, parallel::thread_count());
            // The progress steps are those of batches of `threads` draws; the
            // draws themselves go out in one loop, so that no thread waits for
            // the slowest draw of a batch while later draws are left.
            for (uint64_t first = 1; first <= draw_count; first += threads)
                if (Status sent = progress("quantization " + format_count(jobs + 1 + first) + of_steps); !sent)
                    return fail(sent.error());
            std::vector<std::optional<std::pair<SearchResult, uint64_t>>> drawn =
                parallel::map_indices<std::optional<std::pair<SearchResult, uint64_t>>>(
                    static_cast<std::size_t>(draw_count),
                    [&](std::size_t i) -> std::optional<std::pair<SearchResult, uint64_t>> {
                        if (stop_requested()) return std::nullopt;
                        // Indices start at 0 and seed offsets at 1, hence i + 1. The shared data
                        // is read by several draws at once; nothing writes to it after the ways
                        // were stored.
                        return quantize_variant_job(quantizer, tmesh, options, i + 1, plain, shared);
                    },
                    1);
            if (stop_requested()) return fail(LibraryError::stopped());
            // A draw may deviate no more than the best candidate so far, besides keeping to the
            // general limit. The value is fixed before the loop, so draws accepted in it do not
            // move the limit for those after them.
            const double draw_deviation =
                candidates.empty()
                    ? frame.most_deviation
                    : std::fmin(frame.most_deviation, mean_deviation(&candidates.front().result, 0.0, call.targets));
            uint64_t kept = 0;
            for (auto& d : drawn) {
                if (!d) continue;
                const double spirals = lattice_mesh_score(tmesh, d->first.lengths);
                if (!passes_guards(CandidateSource::Draw, d->first, spirals, guards, candidates, draw_deviation))
                    continue;
                candidates.push_back(Candidate{spirals, std::nullopt, std::move(d->first), d->second, 0, false});
                ++kept;
            }
            std::optional<std::vector<int64_t>> noted;
            if (!candidates.empty()) noted = candidates.front().result.lengths;
            sort_candidates(candidates);
            const bool engine = candidates.empty() || candidates.front().result.lengths == *noted;
            append_slow_log("draws " + call_key(tmesh) + ": " + format_count(kept) + " kept, first " +
                            (engine ? "engine" : "draw") + " at " +
                            format_fixed(best_spirals(candidates, frame.plain_spirals), 5) + " (engine " +
                            format_fixed(best, 5) + "), " + format_fixed(seconds_since(draws_start), 1) + " s");
        }

        // The list is sorted, so this drops the candidates that rank last. The plain lengths are
        // added after the cut: they always survive, stand last, and become the result themselves
        // when no candidate passed.
        if (candidates.size() > kMostAlternatives) candidates.resize(kMostAlternatives);
        candidates.push_back(Candidate{frame.plain_spirals, std::nullopt, plain, 0, 0, false});
    }

    if (debug_work)
        debug_line("quantization work: " + format_count(stats.moves) + " moves, " + format_count(stats.states_scanned) +
                   " states scanned, cpu " + format_fixed(cpu_seconds() - cpu_start, 2) + " s; spared so far: " +
                   format_count(spared_work().quad_meshes.load()) + " quad meshes built, " +
                   format_count(spared_work().aimed_walks.load()) + " aimed walks judged, " +
                   format_count(spared_work().aimed_turns.load()) + " turns aimed at; " +
                   format_count(spared_work().held_strips.load()) + " strips held never closed\n");

    // This is a reference into the list, which must not be changed from here on.
    const Candidate& first = candidates.front();
    if (switches.export_dir) export_call(call, candidates, plain);
    if (env_present("QUORVANE_DEBUG_CORRIDORS"))
        debug_line("corridors kept: " + format_count(first.turns_in_corridor) + " of " +
                   format_count(first.turns_held) + " turns held in their corridor, spirals " +
                   format_fixed(first.spirals.value_or(std::numeric_limits<double>::quiet_NaN()), 4) + "\n");

    // A draw hands back only the first candidate's lengths, scale, quads and
    // held turns, and is worth nothing unless some turns are held. Among the
    // closing candidates each one passed the finishing test and the plain
    // lengths were sound, so their lattices are known to build: of the
    // finishing work only its length checks can still fail the draw.
    if (borrowed != nullptr && closing_candidates) {
        QuantizationResult drawn;
        // Copies only the statistics part of the result; the fields that are set afterwards belong
        // to this draw's first candidate.
        static_cast<QuantizationStats&>(drawn) = stats;
        drawn.turns_held = first.turns_held;
        // Returned without lengths or scale, which is enough because quantize_variant_job discards
        // a result without held turns before reading them.
        if (first.turns_held == 0) return drawn;
        // The alternatives are checked too, although a draw does not return them: in the full path
        // below, one alternative that cannot be finished fails the call, and the short path must
        // fail in the same cases. The bound admits the first candidate and three more.
        for (std::size_t i = 0; i < candidates.size() && i <= kMostAlternatives; ++i) {
            if (auto fits = check_finished_lengths(tmesh, candidates[i].result.lengths); !fits)
                return fail(fits.error());
        }
        drawn.scale = first.result.scale;
        drawn.quads = first.result.quads;
        drawn.lengths.assign(first.result.lengths.begin(), first.result.lengths.end());
        return drawn;
    }

    const auto finish = [&](const Candidate& c) -> Result<QuantizationResult> {
        // Each candidate gets its own copy of the call's statistics, so the values set for one do
        // not leak into the next.
        QuantizationStats running = stats;
        running.spirals = c.spirals;
        running.turns_held = c.turns_held;
        running.turns_in_corridor = c.turns_in_corridor;
        running.from_selector = c.from_selector ? 1 : 0;
        // The real lengths passed on are the arcs' own, not the jittered targets, so the finished
        // result is measured against the lengths of the T-mesh.
        return finish_quantization(tmesh, call.graph, call.reals, options, c.result.lengths, c.result.scale,
                                   c.result.quads, c.result.lower_bounds, running);
    };
    Result<QuantizationResult> result = finish(first);
    if (!result) return result;
    for (std::size_t i = 1; i < candidates.size() && result->alternatives.size() < kMostAlternatives; ++i) {
        Result<QuantizationResult> alternative = finish(candidates[i]);
        // An alternative that cannot be finished fails the whole call instead of being left out,
        // even though the first candidate was finished.
        if (!alternative) return fail(alternative.error());
        result->alternatives.push_back(std::move(*alternative));
    }
    return result;
}

}  // namespace

Result<QuantizationResult> quantize_tube_lengths(const TubeQuantizer& quantizer, const TMesh& tmesh,
                                                 const QuantizeOptions& options, const QuantizeProgress& progress) {
    // The null pointer makes this the outer call: it builds and owns the seed-free data and takes
    // the full finishing path with alternatives.
    return quantize_call(quantizer, tmesh, options, progress, nullptr);
}

}  // namespace quorvane

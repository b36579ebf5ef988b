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
#include <string>
#include <utility>

#include "math/numbers.hpp"
#include "math/splitmix.hpp"
#include "parallel/pool.hpp"
#include "quantization/candidates.hpp"
#include "quantization/diagnostics.hpp"
#include "quantization/driver.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/plain_search.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/scoring.hpp"

namespace quorvane {

namespace {

constexpr uint64_t kDefaultExtraDraws = 12;
constexpr std::size_t kMostAlternatives = 3;

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

void debug_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint64_t absolute_difference(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// Everything one call prepares before its searches, shared read-only.
struct CallData {
    const TubeQuantizer& quantizer;
    const TMesh& tmesh;
    const QuantizeOptions& options;
    ArcStateGraph graph;
    std::vector<FoldTerm> fold_list;
    std::vector<std::vector<std::pair<double, double>>> folds_per_arc;
    std::vector<double> reals;    // each arc's own length
    std::vector<double> targets;  // the jittered real lengths
    std::vector<uint8_t> parity;  // per patch: 1 in a closed piece shaped like a sphere
};

// The values of a loop-closing call that judge every candidate.
struct ClosingFrame {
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
    if (switches.deviation_cap) {
        frame.most_deviation = 1.5 * plain_deviation;
        if (switches.deviation_floor) frame.most_deviation = std::fmax(frame.most_deviation, plain_deviation + 0.2);
    }
    const double plain_off = off_folds(call.fold_list, plain.lengths);
    if (switches.fold_guard) {
        if (call.fold_list.empty()) {
            frame.most_off_folds = 1e-9;
        } else {
            double squares = 0.0;
            for (const FoldTerm& term : call.fold_list) squares += term.weight * term.weight;
            frame.most_off_folds = 0.5 * std::sqrt(squares) + plain_off + 1e-9;
        }
    }
    if (debug_tubes)
        debug_line("plain lengths: " + format_count(call.fold_list.size()) + " folds crossed, off them by " +
                   format_fixed(plain_off, 2) + "\n");

    frame.plain_spirals = lattice_mesh_score(call.tmesh, plain.lengths);
    if (std::isfinite(frame.plain_spirals)) {
        if (const Result<Lattice> lattice = build_lattice(call.tmesh, plain.lengths)) {
            const LatticeCheck check = check_lattice(*lattice, call.tmesh, options.merge_singularities);
            frame.plain_sound = check.reopen.empty() && check.unexplained == 0;
        }
    }
    return frame;
}

CandidateGuards guards_of(const CallData& call, const ClosingFrame& frame) {
    return CandidateGuards{call.tmesh,         call.graph,          call.fold_list,
                           call.targets,       frame.plain_spirals, frame.target_quads,
                           frame.allowed_miss, frame.most_deviation, frame.most_off_folds,
                           call.options.merge_singularities};
}

// One extra draw: the whole quantization again with the jitter seed moved by
// `k`, without draws, exports or slow rounds of its own.
std::optional<std::pair<SearchResult, uint64_t>> draw_job(const TubeQuantizer& quantizer, const TMesh& tmesh,
                                                          const QuantizeOptions& options, uint64_t k,
                                                          const SearchResult& plain) {
    QuantizeOptions copy = options;
    copy.switches.jitter_seed += k;  // modulo 2^64
    copy.switches.extra_draws = 0;
    copy.switches.export_dir.reset();
    copy.slow_limits.reset();
    const Result<QuantizationResult> drawn =
        quantize_tube_lengths(quantizer, tmesh, copy, [](std::string_view) -> Status { return {}; });
    if (!drawn || drawn->turns_held == 0) return std::nullopt;
    SearchResult result;
    result.lengths.assign(drawn->lengths.begin(), drawn->lengths.end());
    result.scale = drawn->scale;
    result.quads = drawn->quads;
    result.lower_bounds = plain.lower_bounds;
    return std::pair{std::move(result), drawn->turns_held};
}

}  // namespace

std::vector<double> jittered_targets(std::span<const double> reals, uint64_t seed, double jitter) {
    std::vector<double> targets(reals.size());
    for (std::size_t i = 0; i < reals.size(); ++i) {
        uint64_t state = seed * 1000003u + i;
        const double u = splitmix64_unit(state);
        targets[i] = ((u - 0.5) * jitter + 1.0) * reals[i];
    }
    return targets;
}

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
    for (uint32_t p = 0; p < patches; ++p) ++count[find(p)];
    std::vector<uint8_t> node_met(tmesh.nodes.size(), 0);
    for (std::size_t a = 0; a < tmesh.arcs.size(); ++a) {
        const uint32_t p0 = owner[2 * a], p1 = owner[2 * a + 1];
        if (p0 == kNone && p1 == kNone) continue;
        const uint32_t piece = find(p0 != kNone ? p0 : p1);
        --count[piece];
        for (const uint32_t n : tmesh.arcs[a].nodes) {
            if (n >= node_met.size() || node_met[n]) continue;
            node_met[n] = 1;
            ++count[piece];
        }
        if (p0 == kNone || p1 == kNone || tmesh.arcs[a].border) open[piece] = 1;
    }
    std::vector<uint8_t> flags(patches, 0);
    for (uint32_t p = 0; p < patches; ++p) {
        const uint32_t piece = find(p);
        flags[p] = !open[piece] && count[piece] == 2 ? 1 : 0;
    }
    return flags;
}

Result<QuantizationResult> quantize_tube_lengths(const TubeQuantizer& quantizer, const TMesh& tmesh,
                                                 const QuantizeOptions& options, const QuantizeProgress& progress) {
    if (Status ok = check_inputs(tmesh, options); !ok) return fail(ok.error());
    const bool debug_tubes = env_present("QUORVANE_DEBUG_TUBES");
    const bool debug_work = env_present("QUORVANE_DEBUG_WORK");
    const QuantizeSwitches& switches = options.switches;

    CallData call{quantizer, tmesh, options, build_arc_state_graph(tmesh_arc_halves(tmesh)), {}, {}, {}, {}, {}};
    call.fold_list = fold_terms(tmesh);
    call.folds_per_arc = fold_terms_per_arc(call.fold_list, tmesh.arcs.size());
    call.reals.reserve(tmesh.arcs.size());
    for (const TMeshArc& arc : tmesh.arcs) call.reals.push_back(arc.length);
    call.targets = jittered_targets(call.reals, switches.jitter_seed, quantizer.jitter);
    call.parity = patch_parity_flags(tmesh);

    QuantizationStats stats;
    stats.arcs = tmesh.arcs.size();
    stats.sound = 1;

    const double cpu_start = cpu_seconds();
    const auto plain_start = std::chrono::steady_clock::now();
    Result<SearchResult> plain_found =
        plain_search(quantizer, tmesh, call.graph, call.folds_per_arc, call.targets, options, stats, std::nullopt);
    if (!plain_found) return fail(plain_found.error());
    const SearchResult plain = std::move(*plain_found);
    if (debug_tubes)
        debug_line("plain search " + format_fixed(seconds_since(plain_start), 1) + " s, " +
                   format_count(tmesh.arcs.size()) + " arcs, " + format_count(tmesh.patches.size()) + " patches\n");

    std::vector<Candidate> candidates;
    const std::optional<StoredScale> stored = read_stored_scale(switches, tmesh);
    if (stored) {
        // Stored lengths replay a call whatever close_loops says; like every
        // other candidate they must pass the finishing test to be chosen.
        SearchResult replay;
        replay.lengths = stored->lengths;
        replay.scale = stored->scale.value_or(plain.scale);
        replay.quads = count_quads(tmesh.patches, replay.lengths);
        replay.lower_bounds = plain.lower_bounds;
        const double replay_spirals = lattice_mesh_score(tmesh, replay.lengths);
        if (finishes_sound(tmesh, call.graph, replay.lengths, options.merge_singularities))
            candidates.push_back(Candidate{replay_spirals, std::nullopt, std::move(replay), 1, 0, false});
        candidates.push_back(Candidate{lattice_mesh_score(tmesh, plain.lengths), std::nullopt, plain, 0, 0, false});
    } else if (!options.close_loops) {
        candidates.push_back(Candidate{std::nullopt, std::nullopt, plain, 0, 0, false});
    } else {
        const ClosingFrame frame = closing_frame(call, plain, debug_tubes);
        const CandidateGuards guards = guards_of(call, frame);

        // Loop-closing jobs per way join here; none are made yet.
        const uint64_t jobs = 0;
        const uint64_t draws_wanted = switches.extra_draws.value_or(kDefaultExtraDraws);
        const uint64_t steps = jobs + draws_wanted + 1;
        const std::string of_steps = "/" + format_count(steps);
        if (Status sent = progress("quantization 1" + of_steps); !sent) return fail(sent.error());

        sort_candidates(candidates);
        const double best = best_spirals(candidates, frame.plain_spirals);

        if (options.slow_limits && debug_work) {
            // The ring rounds are posed only to a selector that asks for them.
            const bool posed = frame.plain_sound && best > 0.0 && !options.slow_limits->selector->query(0);
            if (!posed)
                debug_line("slow quality: not posed, the engine's lengths spiral " + format_fixed(best, 4) +
                           ", sound " + (frame.plain_sound ? "true" : "false") + "\n");
        }

        // Extra draws.
        const uint64_t budget =
            options.closing_work ? std::min(quantizer.total_work, *options.closing_work) : quantizer.total_work;
        const uint64_t spent = stats.states_scanned;
        const uint64_t affordable = (budget > spent ? budget - spent : 0) / std::max<uint64_t>(1, spent);
        const uint64_t draw_count = std::min(draws_wanted, affordable);
        if (frame.plain_sound && best > 0.0 && affordable < draws_wanted) stats.work_ran_out = 1;
        if (best > 0.0 && frame.plain_sound && draw_count > 0) {
            const std::size_t threads = std::max<std::size_t>(1, parallel::thread_count());
            std::vector<std::optional<std::pair<SearchResult, uint64_t>>> drawn;
            drawn.reserve(draw_count);
            for (uint64_t first = 1; first <= draw_count; first += threads) {
                if (Status sent = progress("quantization " + format_count(jobs + 1 + first) + of_steps); !sent)
                    return fail(sent.error());
                const std::size_t batch = static_cast<std::size_t>(std::min<uint64_t>(threads, draw_count - first + 1));
                auto results = parallel::map_indices<std::optional<std::pair<SearchResult, uint64_t>>>(
                    batch, [&](std::size_t i) { return draw_job(quantizer, tmesh, options, first + i, plain); }, 1);
                for (auto& r : results) drawn.push_back(std::move(r));
            }
            const double draw_deviation =
                candidates.empty()
                    ? frame.most_deviation
                    : std::fmin(frame.most_deviation, mean_deviation(&candidates.front().result, 0.0, call.targets));
            for (auto& d : drawn) {
                if (!d) continue;
                const double spirals = lattice_mesh_score(tmesh, d->first.lengths);
                if (!passes_guards(CandidateSource::Draw, d->first, spirals, guards, candidates, draw_deviation))
                    continue;
                candidates.push_back(Candidate{spirals, std::nullopt, std::move(d->first), d->second, 0, false});
            }
            sort_candidates(candidates);
        }

        if (candidates.size() > kMostAlternatives) candidates.resize(kMostAlternatives);
        candidates.push_back(Candidate{frame.plain_spirals, std::nullopt, plain, 0, 0, false});
    }

    if (debug_work)
        debug_line("quantization work: " + format_count(stats.moves) + " moves, " + format_count(stats.states_scanned) +
                   " states scanned, cpu " + format_fixed(cpu_seconds() - cpu_start, 2) + " s\n");

    const Candidate& first = candidates.front();
    if (env_present("QUORVANE_DEBUG_CORRIDORS"))
        debug_line("corridors kept: " + format_count(first.turns_in_corridor) + " of " +
                   format_count(first.turns_held) + " turns held in their corridor, spirals " +
                   format_fixed(first.spirals.value_or(std::numeric_limits<double>::quiet_NaN()), 4) + "\n");

    const auto finish = [&](const Candidate& c) -> Result<QuantizationResult> {
        QuantizationStats running = stats;
        running.spirals = c.spirals;
        running.turns_held = c.turns_held;
        running.turns_in_corridor = c.turns_in_corridor;
        running.from_selector = c.from_selector ? 1 : 0;
        return finish_quantization(tmesh, call.graph, call.reals, options, c.result.lengths, c.result.scale,
                                   c.result.quads, c.result.lower_bounds, running);
    };
    Result<QuantizationResult> result = finish(first);
    if (!result) return result;
    for (std::size_t i = 1; i < candidates.size() && result->alternatives.size() < kMostAlternatives; ++i) {
        Result<QuantizationResult> alternative = finish(candidates[i]);
        if (!alternative) return fail(alternative.error());
        result->alternatives.push_back(std::move(*alternative));
    }
    return result;
}

}  // namespace quorvane

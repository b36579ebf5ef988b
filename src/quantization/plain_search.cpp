/*
 * Turns real arc lengths into whole ones by nested loops: the outer one tries scales, the inner
 * one searches lengths, builds their lattice and raises the bounds of the arcs that the lattice
 * check names. The lengths, the lower bounds and the spent work carry over from one scale to the
 * next, so every search starts where the last one ended and a raised bound is never taken back.
 * The quad count reached at a scale decides whether its lengths become the best so far and which
 * scale comes next.
 */
#include "quantization/plain_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/stop_flag.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"

namespace quorvane {
namespace {

// |a - b| of two counts without wrapping.
uint64_t count_gap(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// The first step of a round: the largest power of two not above the largest
// target (at least 1), at most 2^40.
int64_t first_step(std::span<const double> targets) {
    // Starting at 1 keeps the logarithm from going below 0 when all targets are small or there are
    // none.
    double largest = 1.0;
    for (const double t : targets)
        if (!std::isnan(t)) largest = std::fmax(largest, t);
    // A largest target of 13.7 has logarithm 3.78, so d is 3 and the step 8. The cap is taken
    // while the value is still a double, so even an infinite target gives 40 and the cast stays in
    // range.
    const int d = static_cast<int>(std::min(40.0, std::floor(std::log2(largest))));
    return int64_t{1} << std::max(d, 0);
}

}  // namespace

uint64_t count_quads(std::span<const TMeshPatch> patches, std::span<const int64_t> lengths) {
    uint64_t total = 0;
    for (const TMeshPatch& patch : patches) {
        const auto sides = patch_boundary_sides(patch);
        if (!sides) continue;
        const std::size_t n = std::min(sides->size(), patch.boundary.size());
        __int128 sums[2] = {0, 0};
        for (std::size_t q = 0; q < n; ++q) {
            const uint8_t s = (*sides)[q];
            // Sides 2 and 3 lie opposite 0 and 1 and would only repeat their sums.
            if (s > 1) continue;
            const uint32_t a = arc_of_half_arc(patch.boundary[q]);
            if (a < lengths.size()) sums[s] += lengths[a];
        }
        // A collapsed rectangle has no quads; leaving here also keeps negative sums out of the
        // unsigned product below.
        if (sums[0] <= 0 || sums[1] <= 0) continue;
        const unsigned __int128 product = static_cast<unsigned __int128>(sums[0]) * static_cast<unsigned __int128>(sums[1]);
        const unsigned __int128 sum = static_cast<unsigned __int128>(total) + product;
        total = sum > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                           : static_cast<uint64_t>(sum);
    }
    return total;
}

// Example: scale 1 gave 100 quads and scale 2 gave 400, with 225 wanted. The share is 125/300, the
// square 1 + 3 * 125/300 = 2.25, and the next scale 1.5.
double scale_between(double small_scale, uint64_t small_quads, double large_scale, uint64_t large_quads,
                     uint64_t wanted) {
    const double midpoint = 0.5 * (small_scale + large_scale);
    if (!(large_quads > small_quads)) return midpoint;
    // The counts become doubles before they are subtracted, since unsigned differences would wrap
    // when the wanted count is the smaller one.
    const double share = (static_cast<double>(wanted) - static_cast<double>(small_quads)) /
                         (static_cast<double>(large_quads) - static_cast<double>(small_quads));
    const double a = small_scale * small_scale, b = large_scale * large_scale;
    const double next = std::sqrt(a + share * (b - a));
    const double lo = std::fmin(small_scale, large_scale), hi = std::fmax(small_scale, large_scale);
    return next > lo && next < hi ? next : midpoint;
}

Result<SearchResult> plain_search(const TubeQuantizer& quantizer, const TMesh& tmesh, const ArcStateGraph& graph,
                                  std::span<const std::vector<std::pair<double, double>>> fold_terms,
                                  std::span<const double> real_lengths, const QuantizeOptions& options,
                                  QuantizationStats& stats, const std::optional<SearchResult>& start) {
    const std::size_t n = tmesh.arcs.size();
    std::vector<int64_t> lengths(n, 0);
    std::vector<int64_t> lower(n, 0);
    double scale = 1.0;
    if (start) {
        std::copy_n(start->lengths.begin(), std::min(n, start->lengths.size()), lengths.begin());
        std::copy_n(start->lower_bounds.begin(), std::min(n, start->lower_bounds.size()), lower.begin());
        scale = start->scale;
    }
    // Without a wanted count there is nothing to steer towards, so one scale is enough.
    const uint64_t scales_allowed = options.wanted_quads ? quantizer.scales : 1;

    ArcLengthCosts costs;
    costs.targets.assign(n, 0.0);
    costs.weights.assign(n, 0.0);
    costs.fold_terms = fold_terms;
    const MoveTest lowers_cost = move_lowers_cost(costs);

    std::optional<SearchResult> best;
    bool best_sound = false;  // the best lengths came from a sound scale
    // The work limit holds for the whole call, not for each scale.
    uint64_t spent = 0;
    uint64_t scales_begun = 0;
    uint64_t rounds_begun = 0;
    std::optional<std::pair<double, uint64_t>> latest_small;  // scale and quad count
    std::optional<std::pair<double, uint64_t>> latest_large;

    for (uint64_t k = 0; k < scales_allowed; ++k) {
        ++scales_begun;
        for (std::size_t a = 0; a < n; ++a) {
            const double real = a < real_lengths.size() ? real_lengths[a] : 0.0;
            costs.targets[a] = scale * real;
            // A target of 9 weighs 0.1 and a target of 0 weighs 1; the added 1 keeps the division
            // finite for arcs of real length 0.
            costs.weights[a] = 1.0 / (costs.targets[a] + 1.0);
        }
        const int64_t top_step = first_step(costs.targets);

        bool scale_sound = false;
        bool ran_out = false;
        for (uint64_t round = 0; round < quantizer.separation_rounds; ++round) {
            // The closing jobs and extra draws run dozens of these searches
            // each, on the pool: a stop ends them here.
            if (stop_requested()) return fail(LibraryError::stopped());
            ++rounds_begun;
            SearchCounters counters;
            // What is left of the work, held at 0 because the unsigned difference would wrap.
            counters.scan_limit = quantizer.search_work > spent ? quantizer.search_work - spent : 0;
            costs.lower_bounds = lower;
            // A later round only raises the bounds of the arcs the check named,
            // each by one unit over its length: it starts at step 1, as a large
            // step would overshoot them and the smaller ones take it back.
            for (int64_t step = round == 0 ? top_step : 1; step >= 1; step /= 2)
                search_length_moves(graph, lengths, costs, step, kNoCycleLimit, counters, lowers_cost);
            stats.moves += counters.moves_taken;
            stats.states_scanned += counters.scans;
            spent += counters.scans;
            // Using up the limit exactly also counts as running out. The lengths of this
            // unfinished scale are dropped: the best of the earlier scales is returned, or all
            // zeros if there is none.
            if (counters.scans >= counters.scan_limit) {
                stats.work_ran_out = 1;
                if (!best) stats.sound = 0;
                ran_out = true;
                break;
            }
            auto lattice = build_lattice(tmesh, lengths);
            if (!lattice) return fail(lattice.error());
            const LatticeCheck check = check_lattice(*lattice, tmesh, options.merge_singularities);
            // Faults without an arc to blame cannot be cured by raising bounds, so the rounds end
            // here too, but the scale counts as unsound.
            if (check.reopen.empty() && check.lengthen.empty()) {
                scale_sound = check.unexplained == 0;
                break;
            }
            // The maximum keeps a bound that an earlier round had already lifted above 1.
            for (const uint64_t a : check.reopen)
                if (a < n) lower[a] = std::max<int64_t>(lower[a], 1);
            // A hole whose border closed up or merged gets a longer border arc.
            for (const uint64_t a : check.lengthen)
                if (a < n) lower[a] = std::max(lower[a], lengths[a] + 1);
        }
        if (ran_out) break;

        const uint64_t u = count_quads(tmesh.patches, lengths);
        const uint64_t v = options.wanted_quads.value_or(u);
        // Lengths compete even if their rounds ended unsound; on equal gaps the earlier scale
        // stays.
        if (!best || count_gap(u, v) < count_gap(best->quads, v)) {
            best = SearchResult{lengths, scale, u, {}};
            best_sound = scale_sound;
        }
        // The tolerance is a share of the wanted count: 0.05 of 1000 accepts 950 to 1050. With no
        // wanted count the gap is 0.
        if (options.tolerance * static_cast<double>(v) >= static_cast<double>(count_gap(u, v))) break;

        if (u < v) latest_small = std::pair{scale, u};
        else latest_large = std::pair{scale, u};
        // Until both sides are known, the scale follows the square root of the ratio of counts:
        // 400 quads with 100 wanted halve it. A count of 0 would divide by zero, so the scale
        // doubles instead.
        if (latest_small && latest_large)
            scale = scale_between(latest_small->first, latest_small->second, latest_large->first,
                                  latest_large->second, v);
        else if (u == 0) scale = 2.0 * scale;
        else scale = scale * std::sqrt(static_cast<double>(v) / static_cast<double>(u));
    }

    if (std::getenv("QUORVANE_DEBUG_WORK") != nullptr) {
        const std::string line = "  search: " + std::to_string(scales_begun) + " scales, " +
                                 std::to_string(rounds_begun) + " separation rounds, " + std::to_string(spent) +
                                 " scans\n";
        std::fputs(line.c_str(), stderr);
    }

    // The flag speaks for the lengths handed out: an unsound scale that an
    // even nearer sound one replaced does not fail them.
    if (best && !best_sound) stats.sound = 0;

    SearchResult result;
    if (best) result = std::move(*best);
    else result = SearchResult{std::vector<int64_t>(n, 0), 1.0, 0, {}};
    // These are the bounds gathered over all scales, including those raised after the best lengths
    // were found.
    result.lower_bounds = std::move(lower);
    return result;
}

}  // namespace quorvane

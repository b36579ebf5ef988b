/*
 * Repairs whole-number arc lengths in place by walks that lower the summed absolute shift of the
 * found turns. A first pass pulls on all shifted turns together, then a second aims at one turn at
 * a time, starting from the lengths the previous turn left. Each pass adds linear terms to a copy
 * of the base costs to steer search_length_moves, while a WalkJudge callback accepts or refuses
 * each walk by the base costs alone. The judge reads shift totals from a two-entry cache and
 * leaves the lattice check for last, since it has to build a whole lattice.
 */
#include "quantization/repair.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "math/numbers.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"

namespace quorvane {

// One set of counters serves the whole process, created on first use, so the numbers add up over
// all repairs and not per call.
SparedWork& spared_work() {
    static SparedWork counters;
    return counters;
}

// ------------------------------------------------------------ shift cache

TurnShiftCache make_turn_shift_cache(TurnRefs found, std::size_t arc_count) {
    TurnShiftCache cache;
    cache.found = std::move(found);
    // Reverse index from an arc to the turns whose shift row holds it, which lets a later walk
    // update just the turns it touches. An arc number at or above arc_count throws.
    cache.arc_turns.resize(arc_count);
    for (std::size_t t = 0; t < cache.found.size(); ++t)
        for (const RowEntry& e : cache.found[t].shift.entries) {
            auto& list = cache.arc_turns.at(e.arc);
            // Turns are visited in ascending order, so looking at the last entry is enough to list
            // a turn once even if its row names the arc twice.
            if (list.empty() || list.back() != t) list.push_back(t);
        }
    // The marks are zero between calls; total_turn_shift_after relies on this and clears those it
    // sets.
    cache.touched.assign(cache.found.size(), 0);
    return cache;
}

namespace {

// NaN matches NaN here, so lengths holding one can still hit the cache instead of missing on every
// call.
bool same_lengths(const std::vector<double>& a, std::span<const double> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]) && !(std::isnan(a[i]) && std::isnan(b[i]))) return false;
    return true;
}

double sum_abs(const std::vector<double>& shifts) {
    double total = 0.0;
    for (const double s : shifts) total += std::fabs(s);
    return total;
}

}  // namespace

// Sum of the absolute shifts of all found turns at these lengths. The full computation runs when
// neither cached entry matches; the lengths are compared by value, so callers need not announce a
// change.
double total_turn_shift(TurnShiftCache& cache, std::span<const double> lengths) {
    if (cache.current.valid && same_lengths(cache.current.lengths, lengths)) return cache.current.total;
    if (cache.candidate.valid && same_lengths(cache.candidate.lengths, lengths)) {
        // After a walk is taken, its candidate lengths come back as the current ones. The swap
        // reuses their shifts and keeps the former lengths as the other entry.
        std::swap(cache.current, cache.candidate);
        return cache.current.total;
    }
    TurnShiftCache::Entry& e = cache.current;
    e.lengths.assign(lengths.begin(), lengths.end());
    e.shifts.resize(cache.found.size());
    for (std::size_t t = 0; t < cache.found.size(); ++t) e.shifts[t] = row_value(cache.found[t].shift, lengths);
    e.total = sum_abs(e.shifts);
    e.valid = true;
    return e.total;
}

double total_turn_shift_after(TurnShiftCache& cache, std::span<const double> lengths,
                              std::span<const double> candidate) {
    // Brings the current entry to `lengths` first, because the shifts copied below are right only
    // for arcs that have not moved from it.
    total_turn_shift(cache, lengths);
    std::vector<uint64_t> marked;
    for (std::size_t a = 0; a < lengths.size() && a < candidate.size(); ++a) {
        if (lengths[a] == candidate[a]) continue;
        for (const uint64_t t : cache.arc_turns.at(a))
            if (cache.touched[t] == 0) {
                cache.touched[t] = 1;
                marked.push_back(t);
            }
    }
    TurnShiftCache::Entry& e = cache.candidate;
    e.lengths.assign(candidate.begin(), candidate.end());
    e.shifts = cache.current.shifts;
    for (const uint64_t t : marked) {
        e.shifts[t] = row_value(cache.found[t].shift, candidate);
        cache.touched[t] = 0;
    }
    // Summed afresh over all turns, not adjusted by differences, so the total equals that of a
    // full computation and no rounding builds up from walk to walk.
    e.total = sum_abs(e.shifts);
    e.valid = true;
    return e.total;
}

// -------------------------------------------------------------- soundness

PatchSideArcs patch_side_arcs(const TMesh& tmesh) {
    PatchSideArcs out(tmesh.patches.size());
    for (std::size_t p = 0; p < tmesh.patches.size(); ++p) {
        const TMeshPatch& patch = tmesh.patches[p];
        const auto sides = patch_boundary_sides(patch);
        // A patch without sides keeps an empty pair, so the result stays indexed by patch and the
        // patch adds 0 to the quad measure.
        if (!sides) continue;
        const std::size_t n = std::min(sides->size(), patch.boundary.size());
        for (std::size_t i = 0; i < n; ++i) {
            if ((*sides)[i] == 0) out[p].first.push_back(arc_of_half_arc(patch.boundary[i]));
            if ((*sides)[i] == 1) out[p].second.push_back(arc_of_half_arc(patch.boundary[i]));
        }
    }
    return out;
}

namespace {

// Sums, over the patches, the product of the lengths of side 0 and side 1: arcs 3 and 2 against an
// arc of 4 give 20. Summing in doubles avoids integer overflow.
double quad_measure(const PatchSideArcs& side_arcs, std::span<const int64_t> lengths) {
    double total = 0.0;
    for (const auto& [side0, side1] : side_arcs) {
        double a = 0.0;
        double b = 0.0;
        for (const uint64_t arc : side0) a += static_cast<double>(lengths[arc]);
        for (const uint64_t arc : side1) b += static_cast<double>(lengths[arc]);
        total += a * b;
    }
    return total;
}

std::vector<double> as_reals(std::span<const int64_t> lengths) {
    std::vector<double> out(lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) out[i] = static_cast<double>(lengths[i]);
    return out;
}

// A candidate may miss the wanted count by the allowed deviation or by as much as the current
// lengths do, whichever is more. With 1000 wanted, a deviation of 20 and 950 now, 960 passes (40
// is within 50) and 940 fails (60). This lets lengths that start far off still be repaired.
bool quads_stay_near(const std::optional<QuadTarget>& target, const PatchSideArcs& side_arcs,
                     std::span<const int64_t> current, std::span<const int64_t> candidate) {
    if (!target) return true;
    const double q = static_cast<double>(target->quads);
    const double now = std::fabs(q - quad_measure(side_arcs, current));
    const double then = std::fabs(q - quad_measure(side_arcs, candidate));
    return !(then > std::fmax(static_cast<double>(target->deviation), now));
}

bool corridors_keep_room(std::span<const Corridor* const> corridors, std::span<const int64_t> current,
                         std::span<const int64_t> candidate) {
    if (corridors.empty()) return true;
    const std::vector<double> now = as_reals(current);
    const std::vector<double> then = as_reals(candidate);
    for (const Corridor* corridor : corridors) {
        const double before = corridor_room(*corridor, now).room;
        const double after = corridor_room(*corridor, then).room;
        // Only a corridor that goes from open to closed refuses the walk; one already closed does
        // not block repairs. A room of 0 is open. NaN counts as open before and closed after, so
        // an undefined room after the walk is refused unless the corridor was closed before.
        const bool was_open = before >= 0.0 || std::isnan(before);
        const bool closes = after < 0.0 || std::isnan(after);
        if (was_open && closes) return false;
    }
    return true;
}

bool lattice_sound(const TMesh& tmesh, std::span<const int64_t> candidate, bool merge) {
    const auto lattice = build_lattice(tmesh, candidate);
    // Lengths from which no lattice can be built are unsound, not an error.
    if (!lattice) return false;
    const LatticeCheck check = check_lattice(*lattice, tmesh, merge);
    return check.reopen.empty() && check.unexplained == 0;
}

}  // namespace

bool lengths_sound(const std::optional<QuadTarget>& quad_target, const PatchSideArcs& side_arcs,
                   std::span<const int64_t> current, std::span<const int64_t> candidate,
                   std::span<const Corridor* const> corridors, const TMesh& tmesh, bool merge_singularities) {
    // Ordered so that the first failing test spares the later ones, with the lattice build last.
    return quads_stay_near(quad_target, side_arcs, current, candidate) &&
           corridors_keep_room(corridors, current, candidate) &&
           lattice_sound(tmesh, candidate, merge_singularities);
}

// ------------------------------------------------------------------ walks

namespace {

// Gives 0 for NaN as well as for 0, so such a shift exerts no pull.
double sign_of(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<int64_t> with_change(std::span<const int64_t> lengths, std::span<const int64_t> change) {
    std::vector<int64_t> next(lengths.begin(), lengths.end());
    for (std::size_t a = 0; a < change.size(); ++a) next[a] += change[a];
    return next;
}

uint64_t changed_arcs(std::span<const int64_t> change) {
    uint64_t n = 0;
    for (const int64_t d : change) n += d != 0 ? 1 : 0;
    return n;
}

// Scan limit of the first pass, and once more of all aimed turns together.
constexpr uint64_t kRepairScanLimit = 1'000'000'000;

}  // namespace

WalkJudge::WalkJudge(const RepairContext& context, const ArcLengthCosts& base)
    : context_(context),
      base_(base),
      cache_(make_turn_shift_cache(context.found, context.tmesh.arcs.size())),
      side_arcs_(patch_side_arcs(context.tmesh)),
      debug_(std::getenv("QUORVANE_DEBUG_REPAIR") != nullptr) {}

// Rise of the base cost if the change is applied, negative when the lengths get closer to what the
// base costs favour. The pull of the passes is not in it, so a walk cannot pay for itself with the
// terms that steered it.
double WalkJudge::change_cost(std::span<const int64_t> lengths, std::span<const int64_t> change) const {
    double cost = 0.0;
    for (std::size_t a = 0; a < change.size(); ++a)
        if (change[a] != 0) cost += length_cost(base_, a, lengths[a] + change[a]) - length_cost(base_, a, lengths[a]);
    return cost;
}

bool WalkJudge::walk_gain(std::span<const int64_t> lengths, std::span<const int64_t> change) {
    const std::vector<int64_t> next = with_change(lengths, change);
    const std::vector<double> now = as_reals(lengths);
    const std::vector<double> then = as_reals(next);
    const double before = total_turn_shift(cache_, now);
    const double after = total_turn_shift_after(cache_, now, then);
    const double cost = change_cost(lengths, change);
    // The total must fall by more than 0.5 and the cost must stay under twice the fall: from 6 to
    // 4, a walk may cost less than 4. A NaN in either total fails the comparison.
    const bool gains = after < before - 0.5 && cost < 2.0 * (before - after);
    bool sound = false;
    if (gains || debug_) {
        sound = lengths_sound(context_.quad_target, side_arcs_, lengths, next, context_.corridors, context_.tmesh,
                              context_.options.merge_singularities);
    } else {
        spared_work().quad_meshes.fetch_add(1);
    }
    if (debug_)
        std::fprintf(stderr, "    walk of %llu arcs: shift %.1f -> %.1f, cost %.2f, sound %s\n",
                     static_cast<unsigned long long>(changed_arcs(change)), before, after, cost,
                     sound ? "true" : "false");
    return gains && sound;
}

// Judges a walk for one turn: that turn's own shift must shrink by more than 0.5 while the total
// over all turns may stay equal, so a walk can close this turn at the expense of others.
bool WalkJudge::aimed_walk_gain(const Turn& turn, bool parity, std::span<const int64_t> lengths,
                                std::span<const int64_t> change) {
    const std::vector<double> now = as_reals(lengths);
    const double b = row_value(turn.shift, now);
    // From a shift of 1 or -1 the test below needs a result under 0.5 in size. For a turn with the
    // parity flag, an even change along its `along` row is therefore turned down before any totals
    // or lattice are computed.
    if (parity && !debug_ && (b == 1.0 || b == -1.0)) {
        // Only the parity of the sum of trunc(v) d counts: adding low bits
        // keeps large coefficients from overflowing it.
        uint64_t odd = 0;
        for (const RowEntry& e : turn.along.entries) {
            const int64_t v = std::isnan(e.coefficient) ? 0 : saturate_i64(std::trunc(e.coefficient));
            // The lowest bit tells odd from even for negative numbers too. Coefficients 1 and 3
            // with changes 1 and -1 give 1 xor 1 = 0, matching the even sum -2, and the walk is
            // refused.
            odd ^= static_cast<uint64_t>(v) & static_cast<uint64_t>(change[e.arc]) & 1u;
        }
        if (odd == 0) {
            spared_work().aimed_walks.fetch_add(1);
            return false;
        }
    }
    const std::vector<int64_t> next = with_change(lengths, change);
    const std::vector<double> then = as_reals(next);
    const double before = total_turn_shift(cache_, now);
    const double after = total_turn_shift_after(cache_, now, then);
    const double cost = change_cost(lengths, change);
    const double a = row_value(turn.shift, then);
    bool judged = false;
    bool sound = false;
    // The NaN tests are needed because the negated comparison would let an undefined total
    // through.
    if (!(after > before) && !std::isnan(after) && !std::isnan(before) && std::fabs(b) - 0.5 > std::fabs(a)) {
        judged = true;
        sound = quads_stay_near(context_.quad_target, side_arcs_, lengths, next) &&
                corridors_keep_room(context_.corridors, lengths, next) &&
                lattice_sound(context_.tmesh, next, context_.options.merge_singularities);
    }
    // The fall counts as at least 1, so a walk that leaves the total unchanged may still cost up
    // to, but not including, 2; a fall from 5 to 2 allows less than 6.
    const bool taken = judged && sound && cost < 2.0 * std::fmax(before - after, 1.0);
    if (debug_)
        std::fprintf(stderr, "    aimed walk: turn %.0f -> %.0f, all %.0f -> %.0f, cost %.2f, sound %s\n", b, a,
                     before, after, cost, judged && sound ? "true" : "false");
    return taken;
}


// Changes `lengths` in place and adds the moves and scans of both passes to `stats`. The real
// lengths and lower bounds need one entry per arc, in the order of `lengths`.
void repair_by_walks(const RepairContext& context, std::span<const double> real_lengths, double scale,
                     std::span<const int64_t> lower_bounds, std::span<int64_t> lengths, QuantizationStats& stats) {
    const std::size_t n = lengths.size();
    ArcLengthCosts base;
    base.targets.resize(n);
    base.weights.resize(n);
    for (std::size_t a = 0; a < n; ++a) {
        base.targets[a] = scale * real_lengths[a];
        // Deviations weigh less on long arcs: a target of 0 gives weight 1, a target of 9 gives
        // 0.1. The added 1 keeps the division defined at a target of 0.
        base.weights[a] = 1.0 / (base.targets[a] + 1.0);
    }
    base.lower_bounds.assign(lower_bounds.begin(), lower_bounds.end());
    base.fold_terms = context.fold_terms;
    WalkJudge repair(context, base);
    const bool debug_tubes = std::getenv("QUORVANE_DEBUG_TUBES") != nullptr;

    // All found turns at once: every turn still shifted pulls its arcs the way
    // that closes it.
    {
        const auto start = std::chrono::steady_clock::now();
        ArcLengthCosts costs = base;
        costs.linear.assign(n, 0.0);
        const std::vector<double> now = as_reals(lengths);
        for (const Turn& turn : context.found) {
            const double s = row_value(turn.shift, now);
            // Written as a negation so that a NaN shift is skipped along with turns that are
            // already closed.
            if (!(std::fabs(s) >= 0.5)) continue;
            // Pulls add up where turns share an arc. With coefficient 1, a shift of 2 adds 0.5 and
            // so favours a shorter arc, while another turn at -3 adds -0.5, and the two cancel.
            for (const RowEntry& e : turn.shift.entries) costs.linear.at(e.arc) += 0.5 * sign_of(s) * e.coefficient;
        }
        SearchCounters counters;
        counters.scan_limit = kRepairScanLimit;
        search_length_moves(context.graph, lengths, costs, 1, 40, counters,
                            [&](std::span<const int64_t> l, std::span<const int64_t> d) {
                                return repair.walk_gain(l, d);
                            });
        stats.moves += counters.moves_taken;
        stats.states_scanned += counters.scans;
        if (debug_tubes)
            std::fprintf(stderr, "  repaired in %.1f s: %llu walks taken, %llu turned down\n", seconds_since(start),
                         static_cast<unsigned long long>(counters.moves_taken),
                         static_cast<unsigned long long>(counters.cycles_turned_down));
    }

    // One held turn at a time. The turns share one copy of the base costs,
    // whose linear terms each turn sets afresh.
    const auto start = std::chrono::steady_clock::now();
    ArcLengthCosts costs = base;
    // Shared by all aimed turns, so the scan limit holds for their sum and the statistics are
    // added once after the loop.
    SearchCounters counters;
    counters.scan_limit = kRepairScanLimit;
    for (const Turn* aimed : context.aimed) {
        const Turn& turn = *aimed;
        // Taken again for each turn, since walks for earlier turns may have moved these arcs and
        // even closed this turn.
        const std::vector<double> now = as_reals(lengths);
        const double s = row_value(turn.shift, now);
        if (!(std::fabs(s) >= 0.5)) continue;
        bool all_positive = true;
        bool all_negative = true;
        for (const RowEntry& e : turn.shift.entries) {
            all_positive = all_positive && e.coefficient > 0.0;
            all_negative = all_negative && e.coefficient < 0.0;
        }
        // With coefficients of one sign no terms cancel, so the size of the shift is the sum of
        // |coefficient| times length and cannot drop below the same sum over the lower bounds.
        // Mixed signs or a zero coefficient rule this shortcut out.
        if (all_positive || all_negative) {
            // The shift cannot fall below what the lower bounds leave when they
            // are hard: every length meets its bound and the bound's penalty
            // dwarfs anything a walk could gain.
            double spent = 0.0;
            bool at_bounds = true;
            for (std::size_t a = 0; a < n; ++a) {
                spent += length_cost(base, a, lengths[a]);
                at_bounds = at_bounds && lengths[a] >= lower_bounds[a];
            }
            const double total = total_turn_shift(repair.cache(), now);
            double least = 0.0;
            // If the bounds cannot be taken as hard, `least` stays 0 and the turn is searched as
            // usual, because its shift is at least 0.5 here.
            if (at_bounds && 1e7 - spent >= 2.0 * std::fmax(total, 1.0))
                for (const RowEntry& e : turn.shift.entries)
                    least += std::fabs(e.coefficient) * static_cast<double>(lower_bounds[e.arc]);
            // Two arcs with coefficient 1 and lower bounds 1 and 2 give 3: at a shift of 3 no walk
            // can help and the turn is skipped, at 5 it is searched.
            if (least >= std::fabs(s)) {
                spared_work().aimed_turns.fetch_add(1);
                continue;
            }
        }
        // A patch number beyond the parity list counts as not flagged, so an empty list turns the
        // shortcut off.
        const bool parity = turn.patch < context.parity.size() && context.parity[turn.patch] != 0;
        // Clears the pull of the previous turn, which would otherwise go on steering walks towards
        // it.
        costs.linear.assign(n, 0.0);
        // Six times the pull of the first pass, on this turn's arcs alone.
        for (const RowEntry& e : turn.shift.entries) costs.linear.at(e.arc) = 3.0 * sign_of(s) * e.coefficient;
        search_length_moves(context.graph, lengths, costs, 1, 8, counters,
                            [&](std::span<const int64_t> l, std::span<const int64_t> d) {
                                return repair.aimed_walk_gain(turn, parity, l, d);
                            });
    }
    stats.moves += counters.moves_taken;
    stats.states_scanned += counters.scans;
    if (debug_tubes)
        std::fprintf(stderr, "  aimed in %.1f s: %llu walks taken, %llu turned down, %llu quads\n",
                     seconds_since(start), static_cast<unsigned long long>(counters.moves_taken),
                     static_cast<unsigned long long>(counters.cycles_turned_down),
                     static_cast<unsigned long long>(count_quads(context.tmesh.patches, lengths)));
}

}  // namespace quorvane

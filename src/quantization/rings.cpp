/*
 * Puts length problems to a selector in rounds and keeps the lengths each round ends with.
 * solve_rings builds the rectangle rows, targets and first rings once; each try then bounds the
 * arcs, asks the selector or reuses a remembered answer, and lets ring_selector_accepts decide
 * whether that answer counts. The lattice of the resulting lengths either ends the round or raises
 * lower bounds for the next try. Lengths, raised bounds and the ring list carry over between
 * rounds, so the rounds must run in order.
 */
#include "quantization/rings.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "math/numbers.hpp"
#include "quantization/diagnostics.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"

namespace quorvane {

namespace {

// Three rounds of at most six tries pose at most 18 problems, which also caps the calls to the
// selector.
constexpr int kRounds = 3;
constexpr uint64_t kMostTries = 6;

// A NaN matches nothing, itself included, while 0 and -0 match. A problem with a NaN target is
// therefore not found in the history and goes to the selector anew.
bool same_floats(std::span<const double> a, std::span<const double> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Entries are compared position by position: the same terms in another order count as a different
// row, which costs at most a repeated question.
bool same_row(const LengthRow& a, const LengthRow& b) {
    if (a.entries.size() != b.entries.size()) return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i)
        if (a.entries[i].arc != b.entries[i].arc || !(a.entries[i].coefficient == b.entries[i].coefficient))
            return false;
    return true;
}

bool same_rows(std::span<const LengthRow> a, std::span<const LengthRow> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_row(a[i], b[i])) return false;
    return true;
}

bool same_ring(const Ring& a, const Ring& b) {
    if (!same_row(a.row, b.row) || !(a.around == b.around) || a.conditions.size() != b.conditions.size())
        return false;
    for (std::size_t i = 0; i < a.conditions.size(); ++i)
        if (!same_row(a.conditions[i].row, b.conditions[i].row) ||
            !(a.conditions[i].constant == b.conditions[i].constant))
            return false;
    return true;
}

double row_on(const LengthRow& row, std::span<const int64_t> lengths) {
    const std::vector<double> as_floats(lengths.begin(), lengths.end());
    return row_value(row, as_floats);
}

uint64_t rings_closed(std::span<const Ring> rings, std::span<const int64_t> lengths) {
    uint64_t n = 0;
    for (const Ring& ring : rings)
        if (ring_closed(ring, lengths)) ++n;
    return n;
}

// A negative length becomes 0 before the unsigned strip solve, since a plain cast would turn -1
// into the largest 64-bit number.
void run_strip_solve(StripContext& context, std::vector<Ring>& rings, std::span<const int64_t> lengths) {
    std::vector<uint64_t> whole(lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) whole[i] = lengths[i] > 0 ? static_cast<uint64_t>(lengths[i]) : 0;
    strip_solve(context, rings, whole);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Decides whether an earlier answer may serve a new question. A field added to RingProblem needs a
// test here, or a changed problem would get the answer to an old one.
bool same_ring_problem(const RingProblem& a, const RingProblem& b) {
    if (a.work_limit.has_value() != b.work_limit.has_value()) return false;
    if (a.work_limit && !(*a.work_limit == *b.work_limit)) return false;
    if (!same_rows(a.rectangle_rows, b.rectangle_rows) || a.rectangle_sides != b.rectangle_sides) return false;
    if (!same_floats(a.targets, b.targets) || a.reference != b.reference || a.lower != b.lower || a.upper != b.upper)
        return false;
    if (a.rings.size() != b.rings.size()) return false;
    for (std::size_t i = 0; i < a.rings.size(); ++i)
        if (!same_ring(a.rings[i], b.rings[i])) return false;
    return a.time_limit.seconds == b.time_limit.seconds && a.time_limit.nanoseconds == b.time_limit.nanoseconds &&
           a.most_deviation == b.most_deviation && a.wanted == b.wanted && a.allowed == b.allowed;
}

bool ring_closed(const Ring& ring, std::span<const int64_t> lengths) {
    if (!(std::fabs(row_on(ring.row, lengths)) < 0.5)) return false;
    for (const StripCondition& condition : ring.conditions)
        if (!(row_on(condition.row, lengths) + condition.constant >= -1e-9)) return false;
    return true;
}

bool ring_selector_accepts(const RingProblem& problem, std::span<const int64_t> answer) {
    if (answer.size() != problem.targets.size()) return false;
    for (const LengthRow& row : problem.rectangle_rows)
        if (!(std::fabs(row_on(row, answer)) < 0.5)) return false;
    const std::size_t bounded = std::min({answer.size(), problem.lower.size(), problem.upper.size()});
    for (std::size_t i = 0; i < bounded; ++i)
        if (answer[i] < problem.lower[i] || answer[i] > problem.upper[i]) return false;
    double distance = 0.0;
    for (std::size_t i = 0; i < answer.size(); ++i)
        distance += std::fabs(static_cast<double>(answer[i]) - problem.targets[i]);
    // The mean is compared without a division: with 200 arcs and a largest mean of 0.3, the summed
    // distance may reach 60. An empty answer has distance 0 and passes this test.
    if (!(distance <= static_cast<double>(answer.size()) * problem.most_deviation + 1e-9)) return false;
    // Quads of the rectangles whose side 1 has arcs; products below 1 count 0.
    const auto side_sum = [&](const std::vector<uint64_t>& arcs) {
        double sum = 0.0;
        for (const uint64_t a : arcs)
            if (a < answer.size()) sum += static_cast<double>(answer[a]);
        return sum;
    };
    // Arcs of 1 and 2 on side 0 and one arc of 4 on side 1 add (1 + 2) x 4 = 12 quads. Summing in
    // floats lets the difference from the wanted count go negative without unsigned wrap.
    double quads = 0.0;
    for (const auto& [side0, side1] : problem.rectangle_sides) {
        if (side1.empty()) continue;
        const double product = side_sum(side0) * side_sum(side1);
        if (product >= 1.0) quads += product;
    }
    return std::fabs(quads - static_cast<double>(problem.wanted)) <= static_cast<double>(problem.allowed);
}

std::vector<RingRound> solve_rings(const TMesh& tmesh, std::span<const double> reals, const SearchResult& start,
                                   uint64_t wanted, uint64_t allowed, double most_deviation,
                                   const SlowLimits& slow_limits, bool merge) {
    const bool debug = std::getenv("QUORVANE_DEBUG_TUBES") != nullptr;
    const std::string key = call_key(tmesh);

    // Rows and sides of every rectangle, the targets, the first rings.
    std::vector<LengthRow> rows;
    std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>> sides;
    for (const TMeshPatch& patch : tmesh.patches) {
        const std::optional<std::vector<uint8_t>> numbered = patch_boundary_sides(patch);
        if (!numbered) continue;
        const std::size_t positions = std::min(patch.boundary.size(), numbered->size());
        std::pair<std::vector<uint64_t>, std::vector<uint64_t>> side_arcs;
        // Parity 0 pairs side 0 with side 2, parity 1 pairs side 1 with side 3. The opposite side
        // enters with -1, so the row is 0 when both are equally long: arcs of 2 and 3 facing one
        // of 5 give 2 + 3 - 5 = 0. Only sides 0 and 1 are kept for the quad count.
        for (uint8_t parity = 0; parity < 2; ++parity) {
            LengthRow row;
            for (std::size_t i = 0; i < positions; ++i) {
                const uint8_t side = (*numbered)[i];
                if (side % 2 != parity) continue;
                const uint64_t arc = arc_of_half_arc(patch.boundary[i]);
                row.entries.push_back(RowEntry{arc, side < 2 ? 1.0 : -1.0});
                if (side == parity) (parity == 0 ? side_arcs.first : side_arcs.second).push_back(arc);
            }
            rows.push_back(std::move(row));
        }
        sides.push_back(std::move(side_arcs));
    }
    std::vector<double> targets(reals.size());
    for (std::size_t i = 0; i < reals.size(); ++i) targets[i] = reals[i] * start.scale;

    // One context and one ring list serve the strip solve on the start lengths and the one after
    // each round; neither is reset here in between.
    std::set<TurnKey> ring_keys;
    std::vector<Ring> rings;
    StripContext strips{tmesh, start.scale, reals, ring_keys};
    run_strip_solve(strips, rings, start.lengths);

    // Kept outside the rounds, so an arc raised to 1 in one round stays raised in the later ones.
    std::vector<int64_t> lower_bounds = start.lower_bounds;
    for (int64_t& b : lower_bounds) b = std::max<int64_t>(b, 0);
    std::vector<int64_t> current = start.lengths;

    // Questions asked in any round, with their answers. A refused or missing answer is remembered
    // as empty, so it is not asked for again either.
    std::vector<std::pair<RingProblem, std::optional<std::vector<int64_t>>>> history;
    std::vector<RingRound> out;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<int64_t> tried;
        for (uint64_t attempt = 1;; ++attempt) {
            // Initialized by position, so the order must follow the fields of RingProblem. The
            // rings are copied, so a remembered problem stays as it was posed when the list
            // changes later.
            RingProblem problem{slow_limits.work_limit, rows,    sides,   targets,
                                current,                {},      {},      rings,
                                slow_limits.time_limit, most_deviation, wanted, allowed};
            const std::size_t bounded = std::min({targets.size(), current.size(), lower_bounds.size()});
            problem.lower.resize(bounded);
            problem.upper.resize(bounded);
            for (std::size_t i = 0; i < bounded; ++i) {
                const double x = targets[i];
                const double c = static_cast<double>(current[i]);
                // The window reaches 4 beyond the rounded target and is widened to hold the
                // reference: target 6.3, reference 7 and bound 0 give 2 to 11. A raised bound wins
                // over the reference: target 0.4, reference 0 and bound 1 give 1 to 5. The last
                // fmax keeps the upper end from falling below the lower one.
                const double low = std::fmax(static_cast<double>(lower_bounds[i]), std::fmin(c, std::floor(x) - 4.0));
                const double high = std::fmax(std::fmax(c, std::ceil(x) + 4.0), low);
                problem.lower[i] = saturate_i64(low);
                problem.upper[i] = saturate_i64(high);
            }
            const auto posed = std::chrono::steady_clock::now();

            std::optional<std::vector<int64_t>> answer;
            const auto asked = std::ranges::find_if(
                history, [&](const auto& entry) { return same_ring_problem(entry.first, problem); });
            if (asked != history.end()) {
                answer = asked->second;
            } else {
                answer = slow_limits.selector->select(problem);
                if (answer && !ring_selector_accepts(problem, *answer)) answer.reset();
                history.emplace_back(problem, answer);
            }

            // Counted before the answer is moved away below. Reused answers are logged too, and
            // "none" covers a refused answer as well as a missing one.
            const std::string by_selector = answer ? format_count(rings_closed(rings, *answer)) : "none";
            append_slow_log("solve " + key + " " + format_count(static_cast<uint64_t>(round)) + " " +
                            format_count(attempt) + ": " + format_count(rings.size()) + " rings, " +
                            format_count(reals.size()) + " arcs, " + format_count(rings_closed(rings, current)) +
                            " closed at the reference, " + by_selector + " closed by the selector, " +
                            format_fixed(seconds_since(posed), 1) + " s");
            if (debug)
                std::fputs(("  slow round " + format_count(static_cast<uint64_t>(round)) + " try " +
                            format_count(attempt) + ": " + format_count(rings.size()) + " rings, " + by_selector +
                            " closed by the selector, " + format_fixed(seconds_since(posed), 1) + " s\n")
                               .c_str(),
                           stderr);

            // Without an accepted answer the try falls back on the round's reference, whose
            // lattice is still checked and can still raise bounds for another try.
            tried = answer ? std::move(*answer) : current;
            std::optional<LatticeCheck> check;
            if (const Result<Lattice> lattice = build_lattice(tmesh, tried))
                check = check_lattice(*lattice, tmesh, merge);
            // The sixth try ends the round whatever the check says. When no lattice can be built,
            // no bound changes, so the next try repeats the same problem and normally finds its
            // answer in the history.
            if ((check && check->reopen.empty() && check->unexplained == 0) || attempt >= kMostTries) break;
            if (check)
                for (const uint64_t arc : check->reopen)
                    if (arc < lower_bounds.size()) lower_bounds[arc] = std::max<int64_t>(lower_bounds[arc], 1);
        }
        // The closed count refers to the rings this round was posed with, so it is taken before
        // the strip solve gets the list. That solve in turn needs the lengths before they are
        // moved into the next reference.
        out.push_back(RingRound{tried, lower_bounds, rings_closed(rings, tried)});
        run_strip_solve(strips, rings, tried);
        current = std::move(tried);
    }
    return out;
}

}  // namespace quorvane

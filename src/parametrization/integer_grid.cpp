// The integer-grid map: rounding of the whole-number quantities in batches.
#include "parametrization/integer_grid.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "math/numbers.hpp"
#include "parametrization/problem.hpp"
#include "parametrization/seamless.hpp"
#include "singularity/pairs.hpp"

namespace quorvane {

namespace {

// Lexicographic over the terms (variable, then coefficient in total order); a
// prefix comes first.
bool terms_less(const LinearQuantity& a, const LinearQuantity& b) {
    const std::size_t n = std::min(a.terms.size(), b.terms.size());
    for (std::size_t i = 0; i < n; ++i) {
        const LinearTerm& x = a.terms[i];
        const LinearTerm& y = b.terms[i];
        if (x.variable != y.variable) return x.variable < y.variable;
        if (total_less(x.coefficient, y.coefficient)) return true;
        if (total_less(y.coefficient, x.coefficient)) return false;
    }
    return a.terms.size() < b.terms.size();
}

// Evaluates the expression at a solution vector indexed by variable number.
double value_of(const LinearQuantity& q, const std::vector<double>& x) {
    double v = 0.0;
    for (const LinearTerm& t : q.terms) v += t.coefficient * x[t.variable];
    return v;
}

// Distance to the nearest whole number, 0 to 0.5 for finite values, and the position in the
// quantity list. Entries go stale once quantities are removed, so they are rebuilt on each pass.
struct RoundingEntry {
    double distance = 0.0;
    uint64_t index = 0;
};

// Numerical failures are those worth another attempt with fewer or other conditions; different
// errors are passed straight to the caller.
bool is_numerical(const LibraryError& error) { return error.kind == ErrorKind::Numerical; }

}  // namespace

// Solves once to stiffen the weights, then fixes quantities to whole numbers batch by batch, each
// success adding its equations to the conditions. The last rounds solve with all of them in place,
// and the map is scaled up at the end.
Result<Parametrization> round_parametrization(const IntegerGridSettings& settings, const WorkSurface& surface,
                                              const Singularities& singularities, double edge_length,
                                              uint64_t rounds, bool with_lines) {
    const CrossField& field = singularities.cross_field;
    // Built with twice the edge length and undone by the doubling of uv at the end. A value fixed
    // to 3 here ends as 6, and one left at 3.5 ends as 7.
    auto problem = build_param_problem(surface, field, 2.0 * edge_length);
    if (!problem) return fail(std::move(problem.error()));

    std::vector<LinearCondition> conditions = seam_conditions(*problem);
    std::vector<LinearQuantity> quantities;
    if (with_lines) {
        LineConditions lines = line_conditions(*problem);
        conditions.insert(conditions.end(), std::make_move_iterator(lines.conditions.begin()),
                          std::make_move_iterator(lines.conditions.end()));
        quantities = std::move(lines.quantities);
    }
    {
        std::vector<LinearQuantity> more = integer_quantities(*problem, field);
        quantities.insert(quantities.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    // A line and a singular vertex can name the same coordinate. Sorting by terms brings such
    // duplicates together, which unique needs in order to remove them.
    std::stable_sort(quantities.begin(), quantities.end(), terms_less);
    quantities.erase(std::unique(quantities.begin(), quantities.end()), quantities.end());

    // The plain multiplier updates alone: a map with lines whose conditions
    // they cannot meet fails, and is solved again without lines. Conjugate
    // directions meet some of those conditions (a sliver whose two acute tips
    // cannot both sit on grid lines), on a map pulled so flat that its integer
    // points close no face.
    ParamSolverSettings solver = settings;
    solver.conjugate_directions = false;
    std::vector<double> weights(surface.mesh.triangles.size(), 1.0);
    MapStats stats;
    stats.cut_edges = cut_edge_count(*problem);
    stats.corner_classes = problem->cut.class_count;

    // First rounds: only the weights they stiffen and their statistics stay.
    {
        auto first = solve_param_rounds(*problem, conditions, weights, solver, rounds, stats);
        if (!first) return fail(std::move(first.error()));
        // Copied now because the same stats object goes into the final rounds as well.
        stats.first_solve_folds = stats.first_round_folds;
    }
    // This solution under the stiffened weights supplies the values from which the first batch is
    // rounded.
    auto values = solve_param_conditions(*problem, weights, conditions, solver);
    if (!values) return fail(std::move(values.error()));
    std::vector<double> x = std::move(values->x);

    std::vector<RoundingEntry> entries;
    ConditionedSystem scratch;
    // Each pass either removes at least one quantity or leaves the loop, so the list shrinks until
    // it is empty or stuck.
    while (!quantities.empty()) {
        const std::size_t n = quantities.size();
        entries.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double v = value_of(quantities[i], x);
            entries[i] = {std::abs(v - std::round(v)), i};
        }
        // Nearest to whole comes first; ties fall back to the index, which keeps the order
        // reproducible.
        std::sort(entries.begin(), entries.end(), [](const RoundingEntry& a, const RoundingEntry& b) {
            if (total_less(a.distance, b.distance)) return true;
            if (total_less(b.distance, a.distance)) return false;
            return a.index < b.index;
        });
        // Entries already whole lead the list and are fixed along with the batch, since later
        // solves could otherwise move them away.
        std::size_t whole = 0;
        while (whole < n && entries[whole].distance <= 1e-6) ++whole;
        std::size_t end = n;
        if (whole < n) {
            std::size_t close = 0;
            for (std::size_t i = whole; i < n; ++i)
                if (entries[i].distance <= settings.largest_rounding_distance) ++close;
            const double share = std::ceil(settings.batch_fraction * static_cast<double>(n - whole));
            const uint64_t by_share = std::max<uint64_t>(1, saturate_u64(share));
            // The batch is the smaller of the share and the number of close entries, but at least
            // one. With 40 left, a fraction of 0.25 and 6 close entries, the share is 10 and the
            // batch is 6.
            const uint64_t batch = std::min<uint64_t>(by_share, std::max<std::size_t>(1, close));
            end = whole + std::min<uint64_t>(batch, n - whole);
        }

        bool rounded = false;
        for (;;) {
            // Works on a copy, so a failed attempt leaves the accepted conditions untouched.
            std::vector<LinearCondition> tried = conditions;
            for (std::size_t i = 0; i < end; ++i) {
                const LinearQuantity& q = quantities[entries[i].index];
                // The target comes from x, which changes only on success, so a smaller retry aims
                // at the same whole numbers.
                tried.push_back({q.terms, std::round(value_of(q, x))});
            }
            auto solved = solve_param_conditions(*problem, weights, tried, solver, &scratch);
            if (solved) {
                x = std::move(solved->x);
                conditions = std::move(tried);
                stats.quantities_made_whole += end;
                std::vector<uint64_t> gone;
                for (std::size_t i = 0; i < end; ++i) gone.push_back(entries[i].index);
                // Removal swaps in the last element, so indices must go from largest to smallest.
                // With 5 quantities and {4, 1} to remove, taking 1 first would move number 4 into
                // its slot and leave index 4 out of range.
                std::sort(gone.begin(), gone.end(), std::greater<>());
                for (uint64_t i : gone) {
                    quantities[i] = std::move(quantities.back());
                    quantities.pop_back();
                }
                rounded = true;
                break;
            }
            if (!is_numerical(solved.error())) return fail(std::move(solved.error()));
            // Halves the new entries after a failure, for example 8, 4, 2, 1, while keeping those
            // already whole. If that still fails, only the single closest entry is tried, and then
            // the pass gives up.
            if (end > whole + 1) end = whole + (end - whole) / 2;
            else if (end >= 2) end = 1;
            else break;
        }
        if (rounded) continue;

        // Stuck: quantities left exactly between two whole numbers come out
        // whole once the map is doubled.
        bool all_halves = true;
        // The negated comparison also counts a NaN distance as not a half, which leads to the
        // error below.
        for (const RoundingEntry& e : entries)
            if (!(std::abs(e.distance - 0.5) <= 1e-6)) all_halves = false;
        if (!all_halves)
            return fail(LibraryError::numerical("no consistent whole number for one of the " + format_count(n) +
                                                " quantities left"));
        stats.quantities_made_whole += n;
        break;
    }

    // Starts from the weights left by the first rounds and now holds every condition gathered
    // while rounding.
    auto uv = solve_param_rounds(*problem, conditions, weights, solver, rounds, stats);
    if (!uv) return fail(std::move(uv.error()));
    for (Vec2& p : *uv) p *= 2.0;
    // The mismatch is measured in map units, so it scales with the coordinates.
    stats.mismatch *= 2.0;

    Parametrization map;
    map.set_aside.resize(problem->frames.area.size());
    // Flags triangles whose frame area is zero or negative.
    for (std::size_t t = 0; t < map.set_aside.size(); ++t) map.set_aside[t] = problem->frames.area[t] <= 0.0 ? 1 : 0;
    // The cut is moved out only here, after the last solve that reads the problem.
    map.cut = std::move(problem->cut);
    map.uv = std::move(*uv);
    map.stats = std::move(stats);
    return map;
}

// Tries with line conditions first. Success, a failure of another kind, or a surface without hard
// edges returns that first result as it is.
Result<Parametrization> parametrize_integer_grid(const IntegerGridSettings& settings, const WorkSurface& surface,
                                                 const Singularities& singularities, double edge_length,
                                                 uint64_t rounds) {
    auto map = round_parametrization(settings, surface, singularities, edge_length, rounds, true);
    if (map || !is_numerical(map.error()) || surface.hard_edges.empty()) return map;
    // Starts over from fresh weights and conditions. If this attempt fails too, the caller gets
    // its error and not the first one.
    auto free = round_parametrization(settings, surface, singularities, edge_length, rounds, false);
    if (free) free->stats.solved_without_lines = 1;
    return free;
}

}  // namespace quorvane

// The integer-grid map: rounding of the whole-number quantities in batches.
#include "parametrization/integer_grid.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "math/numbers.hpp"
#include "mesh/tri_mesh.hpp"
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

double value_of(const LinearQuantity& q, const std::vector<double>& x) {
    double v = 0.0;
    for (const LinearTerm& t : q.terms) v += t.coefficient * x[t.variable];
    return v;
}

struct RoundingEntry {
    double distance = 0.0;
    uint64_t index = 0;
};

bool is_numerical(const LibraryError& error) { return error.kind == ErrorKind::Numerical; }

}  // namespace

namespace {

constexpr double kMapAreaSlack = 0.05;  // share by which a map's area may miss the surface's
// The most a map's area is corrected by: a map shrunk further than that
// (collapsed, say) is not taken at a length that would fill its triangles
// with many times the integer points asked for.
constexpr double kMostAreaCorrection = 4.0;

// The signed area of a per-corner map (corners 3t + c), summed over its triangles.
double map_area(std::span<const Vec2> uv) {
    double area = 0.0;
    for (std::size_t c = 0; c + 2 < uv.size(); c += 3) area += 0.5 * cross(uv[c + 1] - uv[c], uv[c + 2] - uv[c]);
    return area;
}

// The problem at `unit` (twice the edge length), its conditions and the
// quantities to make whole, and the map of its first rounds: their
// stiffened weights and statistics, and one conditioned solve under them.
struct Unrounded {
    std::optional<ParamProblem> problem;
    std::vector<LinearCondition> conditions;
    std::vector<LinearQuantity> quantities;
    std::vector<double> weights;
    MapStats stats;
    std::vector<double> x;
};

Result<Unrounded> pose_unrounded(const IntegerGridSettings& settings, const WorkSurface& surface,
                                 const Singularities& singularities, double unit, uint64_t rounds, bool with_lines) {
    const CrossField& field = singularities.cross_field;
    Unrounded out;
    auto problem = build_param_problem(surface, field, unit);
    if (!problem) return fail(std::move(problem.error()));
    out.problem = std::move(*problem);

    out.conditions = seam_conditions(*out.problem);
    if (with_lines) {
        LineConditions lines = line_conditions(*out.problem);
        out.conditions.insert(out.conditions.end(), std::make_move_iterator(lines.conditions.begin()),
                              std::make_move_iterator(lines.conditions.end()));
        out.quantities = std::move(lines.quantities);
    }
    {
        std::vector<LinearQuantity> more = integer_quantities(*out.problem, field);
        out.quantities.insert(out.quantities.end(), std::make_move_iterator(more.begin()),
                              std::make_move_iterator(more.end()));
    }
    std::stable_sort(out.quantities.begin(), out.quantities.end(), terms_less);
    out.quantities.erase(std::unique(out.quantities.begin(), out.quantities.end()), out.quantities.end());

    const ParamSolverSettings& solver = settings;
    out.weights.assign(surface.mesh.triangles.size(), 1.0);
    out.stats.cut_edges = cut_edge_count(*out.problem);
    out.stats.corner_classes = out.problem->cut.class_count;

    // First rounds: only the weights they stiffen and their statistics stay.
    {
        auto first = solve_param_rounds(*out.problem, out.conditions, out.weights, solver, rounds, out.stats);
        if (!first) return fail(std::move(first.error()));
        out.stats.first_solve_folds = out.stats.first_round_folds;
    }
    auto values = solve_param_conditions(*out.problem, out.weights, out.conditions, solver);
    if (!values) return fail(std::move(values.error()));
    out.x = std::move(values->x);
    return out;
}

}  // namespace

Result<Parametrization> round_parametrization(const IntegerGridSettings& settings, const WorkSurface& surface,
                                              const Singularities& singularities, double edge_length,
                                              uint64_t rounds, bool with_lines) {
    auto posed = pose_unrounded(settings, surface, singularities, 2.0 * edge_length, rounds, with_lines);
    if (!posed) return fail(std::move(posed.error()));
    // The map is solved toward one unit per length, but its conditions
    // (borders and hard edges on grid lines, seams and singular vertices
    // about to be made whole) can shrink it as a whole, the same share at
    // every length, and its integer points make about one quad per unit of
    // its area: a CAD part of 2,750 quads asked came out at 1,712 units and
    // 1,680 quads. Before any quantity is rounded, a map whose area misses
    // the surface's, in units of the length squared, by more than
    // kMapAreaSlack is posed once more at the length its shrinking asks for,
    // the correction bounded by kMostAreaCorrection (the first stays should
    // that fail).
    {
        const double unit = 2.0 * edge_length;
        const double wanted = total_triangle_area(surface.mesh) / (unit * unit);
        const double made = map_area(corner_uv(*posed->problem, posed->x));
        if (wanted > 0.0 && made > 0.0 && std::fabs(made / wanted - 1.0) > kMapAreaSlack) {
            const double share = std::clamp(made / wanted, 1.0 / kMostAreaCorrection, kMostAreaCorrection);
            auto again = pose_unrounded(settings, surface, singularities, unit * std::sqrt(share), rounds,
                                        with_lines);
            if (again) posed = std::move(again);
            else if (!is_numerical(again.error())) return fail(std::move(again.error()));
        }
    }
    std::optional<ParamProblem>& problem = posed->problem;
    std::vector<LinearCondition>& conditions = posed->conditions;
    std::vector<LinearQuantity>& quantities = posed->quantities;
    std::vector<double>& weights = posed->weights;
    MapStats& stats = posed->stats;
    std::vector<double>& x = posed->x;
    const ParamSolverSettings& solver = settings;

    std::vector<RoundingEntry> entries;
    ConditionedSystem scratch;
    while (!quantities.empty()) {
        const std::size_t n = quantities.size();
        entries.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double v = value_of(quantities[i], x);
            entries[i] = {std::abs(v - std::round(v)), i};
        }
        std::sort(entries.begin(), entries.end(), [](const RoundingEntry& a, const RoundingEntry& b) {
            if (total_less(a.distance, b.distance)) return true;
            if (total_less(b.distance, a.distance)) return false;
            return a.index < b.index;
        });
        std::size_t whole = 0;
        while (whole < n && entries[whole].distance <= 1e-6) ++whole;
        std::size_t end = n;
        if (whole < n) {
            std::size_t close = 0;
            for (std::size_t i = whole; i < n; ++i)
                if (entries[i].distance <= settings.largest_rounding_distance) ++close;
            const double share = std::ceil(settings.batch_fraction * static_cast<double>(n - whole));
            const uint64_t by_share = std::max<uint64_t>(1, saturate_u64(share));
            const uint64_t batch = std::min<uint64_t>(by_share, std::max<std::size_t>(1, close));
            end = whole + std::min<uint64_t>(batch, n - whole);
        }

        bool rounded = false;
        for (;;) {
            std::vector<LinearCondition> tried = conditions;
            for (std::size_t i = 0; i < end; ++i) {
                const LinearQuantity& q = quantities[entries[i].index];
                tried.push_back({q.terms, std::round(value_of(q, x))});
            }
            auto solved = solve_param_conditions(*problem, weights, tried, solver, &scratch);
            if (solved) {
                x = std::move(solved->x);
                conditions = std::move(tried);
                stats.quantities_made_whole += end;
                std::vector<uint64_t> gone;
                for (std::size_t i = 0; i < end; ++i) gone.push_back(entries[i].index);
                std::sort(gone.begin(), gone.end(), std::greater<>());
                for (uint64_t i : gone) {
                    quantities[i] = std::move(quantities.back());
                    quantities.pop_back();
                }
                rounded = true;
                break;
            }
            if (!is_numerical(solved.error())) return fail(std::move(solved.error()));
            if (end > whole + 1) end = whole + (end - whole) / 2;
            else if (end >= 2) end = 1;
            else break;
        }
        if (rounded) continue;

        // Stuck: quantities left exactly between two whole numbers come out
        // whole once the map is doubled.
        bool all_halves = true;
        for (const RoundingEntry& e : entries)
            if (!(std::abs(e.distance - 0.5) <= 1e-6)) all_halves = false;
        if (!all_halves)
            return fail(LibraryError::numerical("no consistent whole number for one of the " + format_count(n) +
                                                " quantities left"));
        stats.quantities_made_whole += n;
        break;
    }

    auto uv = solve_param_rounds(*problem, conditions, weights, solver, rounds, stats);
    if (!uv) return fail(std::move(uv.error()));
    for (Vec2& p : *uv) p *= 2.0;
    stats.mismatch *= 2.0;

    Parametrization map;
    map.set_aside.resize(problem->frames.area.size());
    for (std::size_t t = 0; t < map.set_aside.size(); ++t) map.set_aside[t] = problem->frames.area[t] <= 0.0 ? 1 : 0;
    map.cut = std::move(problem->cut);
    map.uv = std::move(*uv);
    map.stats = std::move(stats);
    return map;
}

Result<Parametrization> parametrize_integer_grid(const IntegerGridSettings& settings, const WorkSurface& surface,
                                                 const Singularities& singularities, double edge_length,
                                                 uint64_t rounds) {
    auto map = round_parametrization(settings, surface, singularities, edge_length, rounds, true);
    if (map || !is_numerical(map.error()) || surface.hard_edges.empty()) return map;
    auto free = round_parametrization(settings, surface, singularities, edge_length, rounds, false);
    if (free) free->stats.solved_without_lines = 1;
    return free;
}

}  // namespace quorvane

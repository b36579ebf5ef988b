// Stiffening rounds and the seamless solves.
#include "parametrization/seamless.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/types.hpp"

namespace quorvane {

Result<std::vector<Vec2>> solve_param_rounds(const ParamProblem& problem, std::span<const LinearCondition> conditions,
                                             std::vector<double>& weights, const ParamSolverSettings& settings,
                                             uint64_t rounds, MapStats& stats) {
    struct Kept {
        std::vector<Vec2> uv;
        MapStats stats;
        std::size_t folded = 0;
    };
    std::optional<Kept> kept;
    const std::vector<uint32_t>& neighbour = problem.frames.neighbour;
    for (uint64_t round = 0;; ++round) {
        auto solved = solve_param_conditions(problem, weights, conditions, settings);
        if (!solved) return fail(std::move(solved.error()));
        std::vector<Vec2> uv = corner_uv(problem, solved->x);
        const MapFoldStats folds = map_fold_statistics(problem, uv);

        if (round == 0) stats.first_round_folds = folds.folded.size();
        stats.end_folds = folds.folded.size();
        stats.mean_distortion = folds.mean_distortion;
        stats.max_anisotropy = folds.max_anisotropy;
        stats.mismatch = solved->mismatch;
        stats.stiffening_rounds = round;
        if (!kept || folds.folded.size() < kept->folded) kept = Kept{std::move(uv), stats, folds.folded.size()};

        if (folds.folded.empty() || round >= rounds) break;
        double heaviest = -std::numeric_limits<double>::infinity();
        for (uint64_t t : folds.folded) heaviest = std::fmax(heaviest, weights[t]);
        if (heaviest >= 1e6) break;
        for (uint64_t t : folds.folded) {
            weights[t] *= 4.0;
            for (uint64_t h = 3 * t; h < 3 * t + 3; ++h)
                if (neighbour[h] != kNone) weights[neighbour[h]] *= 2.0;
        }
    }
    stats = std::move(kept->stats);
    return std::move(kept->uv);
}

namespace {

MapOutcome solve_seamless(const ParamSolverSettings& settings, const WorkSurface& surface,
                          const CrossField& cross_field, double edge_length, uint64_t rounds, bool with_lines,
                          bool list_folds) {
    auto problem = build_param_problem(surface, cross_field, edge_length);
    if (!problem) return MapFailed{std::move(problem.error())};
    std::vector<LinearCondition> conditions = seam_conditions(*problem);
    if (with_lines) {
        LineConditions lines = line_conditions(*problem);
        conditions.insert(conditions.end(), std::make_move_iterator(lines.conditions.begin()),
                          std::make_move_iterator(lines.conditions.end()));
    }
    std::vector<double> weights(surface.mesh.triangles.size(), 1.0);
    MapStats stats;
    uint64_t cut_half_edges = 0;
    for (uint8_t c : problem->cut.cut) cut_half_edges += c;
    stats.cut_edges = cut_half_edges / 2;
    stats.corner_classes = problem->cut.class_count;

    auto uv = solve_param_rounds(*problem, conditions, weights, settings, rounds, stats);
    if (!uv) return MapFailed{std::move(uv.error())};
    stats.first_solve_folds = stats.first_round_folds;
    if (with_lines && stats.end_folds > 0) {
        if (!list_folds) return MapFolds{};
        return MapFolds{map_fold_statistics(*problem, *uv).folded};
    }

    Parametrization map;
    map.set_aside.resize(problem->frames.area.size());
    for (std::size_t t = 0; t < map.set_aside.size(); ++t) map.set_aside[t] = problem->frames.area[t] <= 0.0 ? 1 : 0;
    map.cut = std::move(problem->cut);
    map.uv = std::move(*uv);
    map.stats = std::move(stats);
    return map;
}

}  // namespace

MapOutcome solve_seamless_map(const ParamSolverSettings& settings, const WorkSurface& surface,
                              const CrossField& cross_field, double edge_length, uint64_t rounds) {
    return solve_seamless(settings, surface, cross_field, edge_length, rounds, true, true);
}

MapOutcome solve_seamless_map_lines(const ParamSolverSettings& settings, const WorkSurface& surface,
                                    const CrossField& cross_field, double edge_length, uint64_t rounds,
                                    bool with_lines) {
    return solve_seamless(settings, surface, cross_field, edge_length, rounds, with_lines, false);
}

}  // namespace quorvane

// Stiffening rounds and the seamless solves of a work surface. The rounds
// repeat the conditioned solve, weighting up the triangles where the map
// folds and their neighbours, and keep the round with the fewest folds. The
// seamless solves build the problem with its seam conditions (and, where
// asked, its line conditions) and hand back a Parametrization, the folded
// triangles, or the error; the seamless parametrizer, which lets go of guide
// edges until the map no longer folds, is made of calls to them.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "crossfield/cross_field.hpp"
#include "parametrization/parametrization.hpp"
#include "parametrization/problem.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

// A seamless solve that failed.
struct MapFailed {
    LibraryError error;
};

// A seamless solve whose map still folds after its rounds.
struct MapFolds {
    std::vector<uint64_t> folded;  // folded triangles, ascending (empty from solve_seamless_map_lines)
};

// Failed, Folds or Solved.
using MapOutcome = std::variant<MapFailed, MapFolds, Parametrization>;

// Rounds 0 to `rounds` of conditioned solves (at most rounds + 1), stiffening
// the caller's `weights` in place where the map folds: a folded triangle's
// weight x4, each neighbour's x2. Stops when nothing folds or a folded
// triangle's weight has reached 1e6. Gives the per-corner UV of the round with
// the fewest folded triangles (the earliest among equals) and leaves `stats`
// as that round wrote them (first round folds, end folds, kept round,
// mismatch, distortion, anisotropy). A failed solve fails the call at once.
Result<std::vector<Vec2>> solve_param_rounds(const ParamProblem& problem, std::span<const LinearCondition> conditions,
                                             std::vector<double>& weights, const ParamSolverSettings& settings,
                                             uint64_t rounds, MapStats& stats);

// The seamless map with every line edge held: Solved when the kept round has
// no folded triangle, else Folds with the folded triangles.
MapOutcome solve_seamless_map(const ParamSolverSettings& settings, const WorkSurface& surface,
                              const CrossField& cross_field, double edge_length, uint64_t rounds);

// As solve_seamless_map with the line conditions only when `with_lines` is set;
// a folded map gives Folds (without list) only with lines, and is handed back
// as a Parametrization without them.
MapOutcome solve_seamless_map_lines(const ParamSolverSettings& settings, const WorkSurface& surface,
                                    const CrossField& cross_field, double edge_length, uint64_t rounds,
                                    bool with_lines);

}  // namespace quorvane

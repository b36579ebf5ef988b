// Stiffening rounds and the seamless solves of a work surface. The rounds
// repeat the conditioned solve, weighting up the triangles where the map
// folds and their neighbours, and keep the round with the fewest folds. The
// seamless solves build the problem with its seam conditions (and, where
// asked, its line conditions) and hand back a Parametrization, the folded
// triangles, or the error. The seamless parametrizer, made of calls to them,
// lets go of guide edges in a fixed order of tries until the map no longer
// folds, and as a last resort solves without line conditions; the layout
// driver calls it for the map it traces.
//
// Edge lists of the work surface read here: the line edges are its
// `hard_edges`, the guide edges its `uncreased_edges`, the held guide edges its
// `locked_curve_edges` and the preferred guide edges its `angle_edges`.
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
// `scratch`, when given, is the assembly storage of the rounds (a caller that
// runs several series keeps it from one to the next; see
// solve_param_conditions for what of it keeps its room).
Result<std::vector<Vec2>> solve_param_rounds(const ParamProblem& problem, std::span<const LinearCondition> conditions,
                                             std::vector<double>& weights, const ParamSolverSettings& settings,
                                             uint64_t rounds, MapStats& stats, ConditionedSystem* scratch = nullptr);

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

// One connected group of guide edges (sharing vertices), in the order found.
using GuideChain = std::vector<VertexPair>;

struct SurfaceWithoutLines {
    WorkSurface surface;                // the copy without the chains' edges among its line and guide edges
    std::vector<VertexPair> removed;    // the distinct edges of the chains, in chain order
};

// A copy of `surface` whose line edges and guide edges no longer hold any edge
// of `chains` (both lists keep their order; edges compared as unordered pairs);
// every other member copied unchanged.
SurfaceWithoutLines work_mesh_without_lines(const WorkSurface& surface, std::span<const GuideChain> chains);

// The guide edges in connected groups, taken in stored order: an edge joins
// the chain of its first end, else of its second, else opens a new chain; an
// edge whose two ends lie in different chains moves the second end's chain to
// the end of the first end's. Empty chains are dropped, the order kept.
std::vector<GuideChain> guide_chains(std::span<const VertexPair> guide_edges);

// The solves that one call of parametrize_seamless made, in order.
enum class SeamlessTryKind : uint8_t {
    first_solve,   // every line held
    sparing_ring,  // guide edges near the folds let go, preferred ones spared
    plain_ring,    // guide edges near the folds let go
    held_lines,    // every guide edge but the held ones let go
    probe,         // every chain but one let go, to see whether it can be held alone
    selection,     // a selection of chains let go
    last_resort,   // no line condition at all
};

struct SeamlessTry {
    SeamlessTryKind kind = SeamlessTryKind::first_solve;
    uint64_t factorizations = 0;  // numeric factorisations of the try's stiffening rounds
};

// The seamless map of `surface` for the layout: solved with every line held;
// while it folds, guide edges are let go in a fixed order of tries (rings of
// 2, 4, ..., 32 vertex rounds around the folded triangles, first sparing the
// preferred guide edges when there are others; then every guide edge but the
// held ones, or else whole chains of guide edges), and the last resort solves
// without line conditions. At most 23 solves. The map's stats record the guide
// edges let go (sorted, but in stored order after the last resort), the
// triangles folded at the first solve, and every kept guide edge off the grid
// lines of the map as let go too. A solve error ends the call unchanged.
// `tries`, when given, receives one entry per solve made. `cache`, when
// given, lends its pattern and symbolic analysis to the first solve and keeps
// those of the last, so that calls for one mesh with other line edges (whose
// systems mostly share a pattern) skip the ordering; the map is the same
// either way.
Result<Parametrization> parametrize_seamless(const ParamSolverSettings& settings, const WorkSurface& surface,
                                             const Singularities& singularities, double edge_length,
                                             uint64_t rounds, std::vector<SeamlessTry>* tries = nullptr,
                                             SparseFactorCache* cache = nullptr);

// The seamless Parametrizer (kind 0) with its solver settings.
class SeamlessParametrizer final : public Parametrizer {
public:
    explicit SeamlessParametrizer(ParamSolverSettings settings = {}) : settings_(settings) {}
    uint8_t parametrizer_kind() const override { return 0; }
    Result<Parametrization> parametrize(const WorkSurface& surface, const Singularities& singularities,
                                        double edge_length, uint64_t rounds) const override {
        return parametrize_seamless(settings_, surface, singularities, edge_length, rounds);
    }
    const ParamSolverSettings& settings() const { return settings_; }

private:
    ParamSolverSettings settings_;
};

}  // namespace quorvane

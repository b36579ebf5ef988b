// Parametrization: a per-corner UV map on the work mesh of a piece, with the
// cut graph it was solved on, the triangles that had no say in it and how it
// was obtained; the settings of the conditioned solves, the interface of the
// two parametrizers (seamless, integer grid) and the two questions asked of a
// finished map (where it folds over, which edges run off its grid lines). The seamless map goes to the
// patch layout, which walks and traces it; the integer-grid map goes to the
// integer-grid extraction; the recorder shows both.
//
// The triangle mesh is not part of the record: corner 3t + c belongs to
// triangle t of the work surface the map was solved on, and every user of a
// map holds that work surface beside it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "math/vec2.hpp"
#include "parametrization/cut.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

struct Singularities;

// Fixed parameters of the penalty and multiplier iterations of a solve.
struct ParamSolverSettings {
    double penalty_factor = 1e4;       // penalty weight of the conditions, in units of the energy matrix's mean diagonal
    double mismatch_tolerance = 1e-9;  // a solve is done when no condition is off by more than this
    uint64_t max_iterations = 400;     // most multiplier iterations per solve
    uint64_t stall_limit = 12;         // most iterations in a row without halving the best mismatch so far
    // Whether a solve the plain multiplier updates meet slowly goes on along
    // conjugate directions; off, every solve runs the plain updates alone.
    bool conjugate_directions = true;
};

// How a map was obtained.
struct MapStats {
    std::vector<VertexPair> let_go_edges;          // guide edges whose line conditions were let go
    std::vector<uint64_t> folded_with_every_line;  // triangles folded at the first solve, every line held
    uint64_t cut_edges = 0;                        // cut edges of the cut graph
    uint64_t corner_classes = 0;                   // corner classes of the cut graph
    uint64_t first_solve_folds = 0;                // folded triangles at the first solve
    uint64_t first_round_folds = 0;                // folded triangles after round 0 of the rounds that gave the map
    uint64_t quantities_made_whole = 0;            // whole-number quantities fixed by the integer-grid map
    uint64_t end_folds = 0;                        // folded triangles of the kept round
    uint64_t stiffening_rounds = 0;                // index of the kept round
    double mismatch = 0.0;                         // largest condition residual of the kept round's solve
    double mean_distortion = 0.0;                  // area-weighted mean distance of the map's Jacobian from the identity
    double max_anisotropy = 0.0;                   // largest ratio of the Jacobian's singular values
    uint8_t solved_without_lines = 0;              // 1 when no line condition held the map
    uint8_t guide_edges_let_go = 0;                // 1 when guide edges were let go to obtain the map
};

struct Parametrization {
    CutGraph cut;                  // cut graph and corner classes of the problem the map was solved on
    std::vector<Vec2> uv;          // per corner 3t + c: (u, v) as (x, y)
    std::vector<uint8_t> set_aside;  // per triangle: 1 when its energy weight was 0, so it had no say in the map
    MapStats stats;
};

// A parametrization solver with its fixed solver settings.
class Parametrizer {
public:
    virtual ~Parametrizer() = default;
    // 0 for the seamless solver, 1 for the integer-grid solver.
    virtual uint8_t parametrizer_kind() const = 0;
    // The map of the work surface under the cross field of `singularities`,
    // one unit spanning `edge_length` (times the local size factor), with at
    // most `rounds` stiffening rounds per solve.
    virtual Result<Parametrization> parametrize(const WorkSurface& surface, const Singularities& singularities,
                                                double edge_length, uint64_t rounds) const = 0;
};

// The triangles turned over in the map: signed UV area below -1e-9 of the
// mean absolute UV area. Ascending. Flat triangles are not listed.
std::vector<uint64_t> folded_map_triangles(const Parametrization& map);

// The entries of `edges` whose image, in at least one triangle of `surface`
// holding them, runs along neither parameter direction: the smaller of |du|
// and |dv| exceeds max(0.001 x the larger, 1e-6). Given order and orientation
// are kept, repeats included; edges of no triangle are never reported.
std::vector<VertexPair> edges_off_grid_lines(const Parametrization& map, const WorkSurface& surface,
                                             std::span<const VertexPair> edges);

}  // namespace quorvane

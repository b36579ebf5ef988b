// The parametrization problem of one work surface under one cross field and
// one target edge length, its linear conditions and the conditioned solve.
//
// A problem holds the surface cut open (its CutGraph), one (u, v) pair of
// variables per corner class, the target UV of every triangle (its corners'
// positions in the combed cross frame, scaled so that one unit spans the target
// edge length times the local size factor) and the energy weight of every
// triangle (its area, 0 for a triangle set aside). The conditions tie the two
// sides of every cut together (seams), pin one corner per connected piece, and
// keep line edges on parameter lines; the integer quantities are what the
// integer-grid map rounds to whole numbers.
//
// `solve_param_conditions` minimises the map energy under the conditions by a
// penalty and multiplier iterations over one sparse Cholesky factor that the
// problem's factor cache keeps between solves of the same pattern. The seamless
// map (stiffening rounds) and the integer-grid map build on it.
//
// Variables: corner class k owns variable 2k (its u) and 2k + 1 (its v).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "linalg/sparse.hpp"
#include "math/vec2.hpp"
#include "math/vec3.hpp"
#include "mesh/topology.hpp"
#include "parametrization/cut.hpp"
#include "parametrization/parametrization.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

struct ParamProblem {
    MeshTopology topology;                     // of the work surface's triangle mesh
    // Of the work mesh's frames only what the solves read: the area (the
    // energy weight, 0 for a set-aside triangle), the normal and the
    // neighbour across each half-edge; the other lists are left empty.
    TriangleFrames frames;
    // Per triangle: a weak energy weight for a set-aside triangle that holds a
    // corner class no weighted triangle holds (an ear on a border, say), so
    // that the corner follows the triangle's shape instead of falling to the
    // origin of the map; 0 for every other triangle. The triangle stays set
    // aside: its weight is a thousandth of its area.
    std::vector<double> anchor_weights;
    CutGraph cut;                              // cut graph and corner classes
    std::vector<std::array<Vec2, 3>> targets;  // per triangle: target UV of its corners, in corner order
    std::vector<std::array<Vec3, 2>> directions;  // per triangle: d1 and d2 = n x d1, the combed cross directions
    const WorkSurface* surface = nullptr;      // borrowed: the problem must not outlive its work surface
    uint64_t variable_count = 0;               // 2 x class count
    // Pattern and symbolic analysis of the last solve, reused by the next
    // solve of the same pattern; it has its own mutex, so solves may go
    // through a const problem.
    mutable SparseFactorCache factor_cache;
};

// A line edge as seen from one triangle: the edge from `corner` to the next
// corner of `triangle`, to keep u constant (axis 0) or v constant (axis 1).
struct LineEdge {
    uint64_t triangle = 0;
    uint64_t corner = 0;
    uint8_t axis = 0;

    friend bool operator==(const LineEdge&, const LineEdge&) = default;
};

// One term of a linear row: coefficient x variable.
struct LinearTerm {
    uint64_t variable = 0;
    double coefficient = 0.0;

    friend bool operator==(const LinearTerm&, const LinearTerm&) = default;
};

// sum of coefficient x x[variable] = rhs.
struct LinearCondition {
    std::vector<LinearTerm> terms;
    double rhs = 0.0;

    friend bool operator==(const LinearCondition&, const LinearCondition&) = default;
};

// sum of coefficient x x[variable], to come out a whole number in the
// integer-grid map.
struct LinearQuantity {
    std::vector<LinearTerm> terms;

    friend bool operator==(const LinearQuantity&, const LinearQuantity&) = default;
};

// The problem of `surface` under `cross_field` with target edge length
// `edge_length`. Fails with InvalidParameters "edge length {} is not positive"
// for a length that is zero, negative, infinite or NaN, and with the errors of
// build_framed_mesh. Triangles set aside get energy weight 0: slivers below
// 1e-9 of the mean area, triangles with two line edges along one cross
// direction, and (with line edges) triangles bent over 120 degrees between two
// line edges or obtuse over 140 degrees on line edges.
Result<ParamProblem> build_param_problem(const WorkSurface& surface, const CrossField& cross_field, double edge_length);
// The same with the framed mesh of `surface.mesh` given as build_framed_mesh
// made it (copied, not rebuilt), for callers that pose several problems on
// surfaces of one mesh.
Result<ParamProblem> build_param_problem(const WorkSurface& surface, const CrossField& cross_field, double edge_length,
                                         const FramedMesh& framed_mesh);

// The edges of the problem's cut graph (each cut edge has two cut half-edges).
uint64_t cut_edge_count(const ParamProblem& problem);

// The line edges of the problem's surface seen from each of their triangles,
// with the axis they hold: an edge within acos 0.95 of d1 keeps v, of d2 keeps
// u; an edge farther from both gives nothing for that triangle.
std::vector<LineEdge> line_edges_by_axis(const ParamProblem& problem);

// Terms sorted by variable, repeated variables summed, zero coefficients dropped.
std::vector<LinearTerm> normalize_terms(std::vector<LinearTerm> terms);

// The u and v rows of x_b - R^c x_a across cut half-edge h, with c its seam
// turn and x_a, x_b the (u, v) of the classes of corners a and b; R^c turns
// (u, v) by c quarter turns: (u, v), (v, -u), (-u, -v), (-v, u).
std::array<std::vector<LinearTerm>, 2> transition_rows(const ParamProblem& problem, uint32_t h, uint32_t a, uint32_t b);

// Across every cut edge (from its lower half-edge, u before v) the two sides
// differ by the seam's quarter turns and one translation, the same at both ends;
// then one corner class pinned at (0, 0) per connected piece.
std::vector<LinearCondition> seam_conditions(const ParamProblem& problem);

struct LineConditions {
    std::vector<LinearCondition> conditions;  // per line edge entry: both ends hold the same coordinate
    std::vector<LinearQuantity> quantities;   // per line edge entry: the held coordinate
};

// One condition and one quantity per entry of line_edges_by_axis, in its order.
LineConditions line_conditions(const ParamProblem& problem);

// The coordinates of every class at a singular vertex, then the translation
// across every group of seam edges that touches no singular vertex.
std::vector<LinearQuantity> integer_quantities(const ParamProblem& problem, const CrossField& cross_field);

// The system of one conditioned solve before its multiplier iterations: the
// energy's normal equations (lower triangle) plus the conditions as a penalty
// w c c^T and a diagonal of 1e-12 w, and the energy's right-hand side.
struct ConditionedSystem {
    SparseSystem system;
    std::vector<double> rhs;  // the energy's right-hand side b
    double penalty = 0.0;     // w: penalty_factor times the mean diagonal of the energy (at least 2^-1022)
};

// The system above; fails with a numerical failure when the energy of a
// triangle is not finite.
Result<ConditionedSystem> assemble_param_system(const ParamProblem& problem, std::span<const double> weights,
                                                std::span<const LinearCondition> conditions,
                                                const ParamSolverSettings& settings);

// The same, written over `out`, whose lists keep their room: repeated solves
// of one problem assemble without allocating again.
Result<void> assemble_param_system_into(const ParamProblem& problem, std::span<const double> weights,
                                        std::span<const LinearCondition> conditions,
                                        const ParamSolverSettings& settings, ConditionedSystem& out);

// Result of one conditioned solve.
struct ConditionedMap {
    std::vector<double> x;  // variable_count values
    double mismatch = 0.0;  // largest condition residual
    uint64_t iterations = 0;  // multiplier iterations run (the solve that met the tolerance counts)
};

// The map minimising the energy sum over triangles of area x weight x
// (|grad u - (1, 0)|^2 + |grad v - (0, 1)|^2), in target coordinates, under
// the conditions, held by a penalty and updated multipliers over one factor.
// `weights` holds one caller weight per triangle (at least as many as
// triangles). Fails with the factorisation's Numerical errors, with "conditions
// not met after {} iterations (mismatch {:.3})", "conditions cannot all be met
// (mismatch stuck at {:.3} after {} iterations)", and with a numerical failure
// whenever the energy of a triangle or the solved map is not finite. A caller
// that solves one problem again and again may hand the same `scratch` to every
// call. Its triplets are handed to the factorisation, which lets them go once
// their values are read, so that they are not held beside the factor as it is
// made: only the right-hand side keeps its room from one call to the next.
Result<ConditionedMap> solve_param_conditions(const ParamProblem& problem, std::span<const double> weights,
                                              std::span<const LinearCondition> conditions,
                                              const ParamSolverSettings& settings,
                                              ConditionedSystem* scratch = nullptr);

// The (u, v) of every corner: corner j takes (x[2k], x[2k + 1]), k its class.
std::vector<Vec2> corner_uv(const ParamProblem& problem, std::span<const double> x);

struct MapFoldStats {
    std::vector<uint64_t> folded;  // folded triangles, ascending
    double mean_distortion = 0.0;  // area-weighted mean distance of the Jacobian from the identity
    double max_anisotropy = 1.0;   // largest singular-value ratio of an unfolded triangle's Jacobian
};

// Folds and distortion of a per-corner map. A triangle with positive target
// area and weight is folded when the determinant of its Jacobian (target to UV)
// is at most 0.001; any other triangle when its signed UV area is below -1e-9
// of the mean absolute UV area.
MapFoldStats map_fold_statistics(const ParamProblem& problem, std::span<const Vec2> uv);

}  // namespace quorvane

// The cross-field stage: the `CrossFieldSolver` strategy that the driver makes
// per attempt, and the power solver, which finds a smooth four-direction field
// on a work surface held along its hard edges and, as far as `alignment` asks,
// turned toward the principal curvature directions.
//
// The field is one complex number per triangle whose argument is four times
// the arm angle, so the four arms are one value. Smoothness is the sum over
// interior edges of weight |z_f - R z_g|^2 with R the transport (plus size
// term) times four. With constraints the field is the least-squares compromise
// between smoothness and the targets, sharpened by smoothing rounds toward
// unit length when hard edges hold it; without constraints it is the
// smoothest unit field, found by inverse power iteration, which starts from
// the world-axis field, or, when the surface has prescribed singularities,
// from a field walked over a spanning tree that already has their indices;
// its rounds all solve one shifted operator, factored once. Otherwise the
// operator is applied matrix-free from the frames.
//
// With QUORVANE_TRACE set (read once per solve) each inverse-power round
// writes "round {i}: energy {q}" (nine decimals) to the standard error stream.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

// What the driver passes to a cross-field solve.
struct CrossFieldOptions {
    double alignment = 0.0;  // strength of the pull toward principal directions, at least 0
    uint64_t seed = 0;       // seed of solvers with random starts (the power solver does not read it)
};

struct PowerSolverSettings {
    double cg_tolerance = 1e-7;          // relative tolerance of every CG solve but the smoothing rounds
    uint64_t cg_round_limit = 20000;     // most iterations of one CG solve
    uint64_t power_round_limit = 200;    // most rounds of the inverse power iteration
    uint64_t smoothing_rounds = 5;       // rounds of constrained smoothing when hard constraints exist
    double smoothing_weight = 0.01;      // weight of the unit-length pull, times the relative triangle area
    double smoothing_tolerance = 0.001;  // relative tolerance of the smoothing solves
};

struct HierarchySolverSettings {
    uint64_t orientation_rounds = 6;  // smoothing rounds of the orientation field
};

// The cross-field stage strategy; immutable, owned by the caller.
class CrossFieldSolver {
public:
    virtual ~CrossFieldSolver() = default;
    // 0 for the power solver, 1 for the hierarchy solver.
    virtual uint8_t strategy_kind() const = 0;
    virtual Result<CrossField> solve_cross_field(const WorkSurface& surface, const CrossFieldOptions& options) const = 0;
};

// Kind 0: the power solver with the default PowerSolverSettings; any other
// kind: the hierarchy solver with orientation_rounds 6.
std::unique_ptr<CrossFieldSolver> make_cross_field_solver(uint8_t kind);

// A complex value (real, imaginary).
struct Complex2 {
    double re = 0.0;
    double im = 0.0;

    friend bool operator==(const Complex2&, const Complex2&) = default;
};

// Per-triangle constraints: weight 0 means unconstrained; targets have unit
// length where the weight is positive and are zero elsewhere.
struct CrossFieldConstraints {
    std::vector<double> weights;
    std::vector<Complex2> targets;
};

// Curvature alignment (when `alignment` > 0) and the hard edges of the surface
// (weight 1e6, replacing curvature).
CrossFieldConstraints cross_field_constraints(const WorkSurface& surface, const TriangleFrames& frames,
                                              double alignment);

// One half-edge of the smoothness operator. The three values sit side by side
// because every conjugate-gradient round reads them together, in order.
struct CrossFieldSide {
    Complex2 rotation;           // exp(-4i (transport + size_term))
    double weight = 0.0;         // the half-edge's weight
    uint32_t neighbour = kNone;  // the triangle across, kNone on the boundary
};

// The smoothness operator of one solve: per half-edge rotation, weight and
// neighbour, per triangle the diagonal (edge weights + constraint weight + 1e-12).
struct CrossFieldOperator {
    std::vector<CrossFieldSide> sides;  // per half-edge
    std::vector<double> diagonal;       // per triangle
};

CrossFieldOperator build_cross_field_operator(const TriangleFrames& frames, std::span<const double> constraint_weights);

// (A + diag(extra)) x.
std::vector<Complex2> cross_field_operator_apply(const CrossFieldOperator& op, std::span<const Complex2> x,
                                                 std::span<const double> extra);

// Jacobi-preconditioned conjugate gradients for (A + diag(extra)) x = b from
// x0, until the preconditioned residual falls by `tolerance` (relative) or
// after `iteration_limit` iterations; `iterations`, when given, gets the count.
std::vector<Complex2> cross_field_cg_solve(const CrossFieldOperator& op, std::span<const Complex2> b,
                                           std::span<const double> extra, std::vector<Complex2> x0,
                                           double tolerance, uint64_t iteration_limit,
                                           uint64_t* iterations = nullptr);

// Start vector of the power iteration: per triangle the world axis (y, or x
// when the normal is closer to y) as a four-fold direction in the frame.
std::vector<Complex2> initial_cross_field(const TriangleFrames& frames);

// Start vector of the power iteration when the surface has prescribed
// singularities: the axis value of the lowest triangle of each component
// carried by the operator's rotations (transport plus size term) down a
// spanning tree of the triangles, whose first sides are those through the
// prescribed vertices and the rest taken breadth first. Round a prescribed
// vertex only one side is left out of the tree and the rotations there add up
// to whole turns, so the start already has the asked index at that vertex.
std::vector<Complex2> walked_cross_field(const TriMesh& mesh, const FramedMesh& framed, const CrossFieldOperator& op,
                                         std::span<const PrescribedSingularity> prescribed);

// Work counters of one power solve, for benchmarks and tests.
struct PowerSolveStats {
    uint64_t cg_iterations = 0;  // summed over every CG solve
    uint64_t power_rounds = 0;   // inverse-power rounds (0 in the constrained case)
    bool constrained = false;
    bool factored = false;       // the inverse-power rounds solved through one factorisation
};

// The power solver's solve_cross_field.
Result<CrossField> power_cross_field(const PowerSolverSettings& settings, const WorkSurface& surface,
                                     const CrossFieldOptions& options, PowerSolveStats* stats = nullptr);

}  // namespace quorvane

// Length projection: real arc lengths moved, as little as a weighted least
// squares measure allows, onto a set of linear conditions, with a floor no
// length may fall below. The quantization driver factors the rectangle
// conditions (opposite sides of every rectangle equal) once per call; each
// closing solve adds the shift rows of its held turns on top of that factor
// without refactoring it, solves the small bordered system that results, and
// repeats with arcs that fell below the floor held there (an active set).
//
// The base projector is shared read-only by all closing jobs of a call; a
// row projector belongs to one solve.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "linalg/dense.hpp"
#include "linalg/sparse.hpp"
#include "quantization/tubes.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

// The projection onto rows A x = 0 nearest to the start x0 in the norm
// sum (x - x0)^2 / D: its lengths are x0 + D A^T multipliers.
struct LengthProjector {
    std::vector<LengthRow> rows;  // A, m normalized rows
    std::vector<double> start;    // x0: the real lengths, fixed arcs at their floor
    std::vector<double> weights;  // the caller's, per arc
    std::vector<double> floor;    // least length per arc
    std::vector<double> spread;   // D: 1 / weight, 0 for a fixed arc
    // Per arc the (row, coefficient) pairs of the rows that hold it, in row order.
    std::vector<std::vector<std::pair<uint64_t, double>>> arc_rows;
    CholeskyFactor factor;             // of M = A D A^T + 1e-9 I (unused when m is 0)
    std::vector<double> multipliers;   // M^-1 (-A x0)
};

// One row added on top of a base: the row r, u = A D r^T over the base rows
// (as a normalized row whose "arcs" are base row numbers) and z = M^-1 u.
struct AddedRow {
    LengthRow row;
    LengthRow u;
    std::vector<double> z;
};

// A base projector with extra rows R added one by one; `schur` keeps, per
// added row k, column k of S = R D R^T - U^T M^-1 U: S[j][k] for j < k, then
// S[k][k] + 1e-9.
struct RowProjector {
    std::vector<AddedRow> added;
    std::vector<std::vector<double>> schur;
    std::shared_ptr<const LengthProjector> base;
    // Per arc the (added row, coefficient) pairs of the added rows that hold
    // it, in the order they were added. A new row's Schur column reads the
    // earlier rows' shared arcs through them.
    std::vector<std::vector<std::pair<uint64_t, double>>> arc_added;
};

// Lengths of a projection and the arcs it put below their floor (by more
// than 1e-9), ascending.
struct Projection {
    std::vector<double> lengths;
    std::vector<uint64_t> below_floor;
};

// The projector onto `rows` from `start`; fixed arcs start at their floor and
// do not move. None when M cannot be factored.
std::optional<LengthProjector> least_squares_lengths(std::vector<LengthRow> rows, std::span<const double> start,
                                                     std::span<const double> weights, std::span<const double> floor,
                                                     std::span<const uint64_t> fixed_arcs);

// The rectangle rows of every numbered patch (side 0 minus side 2, side 1
// minus side 3) projected from the real lengths, with floor share x real.
std::optional<LengthProjector> exact_real_lengths(const TMesh& tmesh, std::span<const double> real_lengths,
                                                  std::span<const double> weights, double floor_share);

// Adds a row (normalized first); gives its index among the added rows.
uint64_t add_projection_row(RowProjector& projector, LengthRow row);

// The small system of the last projection of a row projector, kept so that
// the next projection whose rows begin with the same added rows at the same
// targets factors only from the first row that differs. It belongs to one
// row projector (rows may be added to it in between, none changed).
struct SmallSystemCache {
    std::vector<uint64_t> indices;
    std::vector<double> targets;
    DenseSpdFactor factor;
    std::vector<double> matrix;  // room for the next system's matrix
};

// The projection onto the base rows and the added rows `indices`, each held
// at its target. None when the small system is not positive definite or a
// projected length is not finite. Lengths below the floor are raised to it.
// With a cache, the result is the same, bit for bit, as without.
std::optional<Projection> project_with_rows(const RowProjector& projector, std::span<const uint64_t> indices,
                                            std::span<const double> targets, SmallSystemCache* cache = nullptr);

// project_with_rows, then, with the active set on, up to 20 passes that hold
// the arcs below the floor at it and project again from a refactored base.
// `refactorizations`, when given, counts the bases factored by the passes.
// `cache`, when given, serves the first projection (that on `projector`).
std::optional<std::vector<double>> project_lengths(const RowProjector& projector, std::span<const uint64_t> indices,
                                                   std::span<const double> targets, bool active_set,
                                                   uint64_t* refactorizations = nullptr,
                                                   SmallSystemCache* cache = nullptr);

}  // namespace quorvane

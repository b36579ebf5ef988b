// Dense symmetric positive-definite solves for small systems (a handful of
// variables): the quantization's dense projection and the local fits of the
// reflection repair. A plain Cholesky factorisation with a fixed order of
// operations, so results are reproducible to the bit.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace quorvane {

// x with A x = rhs for the n x n matrix A given row-major in `matrix` (row i
// holds entries (i, 0) .. (i, n - 1)). Only entries on and below the diagonal
// are read. Fails with a Numerical error when a pivot is not greater than zero.
// `matrix` must hold n * n values and `rhs` n values (anything else is a
// caller's bug and throws std::invalid_argument).
Result<std::vector<double>> solve_dense_spd(std::size_t n, std::span<const double> matrix, std::span<const double> rhs);

// The factor L (packed by rows: row i holds L(i, 0) .. L(i, i)) and the forward
// solution L y = rhs of a system, kept for the next system that shares its
// leading rows: rows of L and y depend only on the matrix and right-hand side
// rows up to their own, so the next solve redoes only the rows from the first
// one that differs. `rows` is how many leading rows are valid.
struct DenseSpdFactor {
    std::vector<double> l;
    std::vector<double> y;
    std::size_t rows = 0;
};

// As solve_dense_spd, with the first `kept` rows of `factor` taken as they
// stand (kept <= factor.rows; the caller vouches that the matrix and
// right-hand side rows up to there are those they were factored from); rows of
// `matrix` before `kept` are not read. The result is bit for bit that of
// solve_dense_spd. On return `factor` holds the n rows of this system, or, on
// failure, the rows before the failing pivot.
// With `columns` (at most `kept`), the rows from `kept` on also have their
// first `columns` entries taken as they stand (see drop_factor_row); entries
// of `matrix` left of there in those rows are not read either.
Result<std::vector<double>> solve_dense_spd_reusing(std::size_t n, std::span<const double> matrix,
                                                    std::span<const double> rhs, std::size_t kept,
                                                    DenseSpdFactor& factor, std::size_t columns = 0);

// The factor of the system with row and column r left out, as far as it is
// known without more work: the valid rows before r as they are, and every
// later valid row moved up one place with its entries left of column r, which
// depend only on rows and columns before r. Afterwards `factor.rows` is r
// (when r was valid), and a solve of the smaller system passes kept = r and
// columns = r.
void drop_factor_row(DenseSpdFactor& factor, std::size_t r);

}  // namespace quorvane

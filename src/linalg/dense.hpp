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

}  // namespace quorvane

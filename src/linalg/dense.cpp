#include "linalg/dense.hpp"

#include <cmath>
#include <stdexcept>

#include "math/numbers.hpp"

namespace quorvane {

Result<std::vector<double>> solve_dense_spd(std::size_t n, std::span<const double> matrix, std::span<const double> rhs) {
    if (rhs.size() != n || (n != 0 && (matrix.size() % n != 0 || matrix.size() / n != n)) ||
        (n == 0 && !matrix.empty()))
        throw std::invalid_argument("solve_dense_spd: " + format_count(matrix.size()) + " matrix and " +
                                    format_count(rhs.size()) + " right-hand side values for n = " + format_count(n));

    // L * L^T = A row by row (only the lower triangle of A is read), each row
    // followed by its step of L y = rhs; then L^T x = y.
    DenseSpdFactor factor;
    return solve_dense_spd_reusing(n, matrix, rhs, 0, factor);
}

Result<std::vector<double>> solve_dense_spd_reusing(std::size_t n, std::span<const double> matrix,
                                                    std::span<const double> rhs, std::size_t kept,
                                                    DenseSpdFactor& factor) {
    if (rhs.size() != n || (n != 0 && (matrix.size() % n != 0 || matrix.size() / n != n)) ||
        (n == 0 && !matrix.empty()) || kept > factor.rows || kept > n)
        throw std::invalid_argument("solve_dense_spd_reusing: " + format_count(matrix.size()) + " matrix and " +
                                    format_count(rhs.size()) + " right-hand side values for n = " + format_count(n) +
                                    ", " + format_count(kept) + " rows kept");

    // Rows from `kept` on: row i of L, then step i of the forward solve.
    const auto row = [](std::size_t i) { return i * (i + 1) / 2; };
    std::vector<double>& l = factor.l;
    std::vector<double>& y = factor.y;
    l.resize(row(n));
    y.resize(n);
    factor.rows = kept;
    for (std::size_t i = kept; i < n; ++i) {
        double* li = l.data() + row(i);
        for (std::size_t j = 0; j <= i; ++j) {
            const double* lj = l.data() + row(j);
            double s = matrix[i * n + j];
            for (std::size_t k = 0; k < j; ++k) s -= li[k] * lj[k];
            if (j == i) {
                if (!(s > 0.0)) return fail(LibraryError::numerical("the dense system is not positive definite"));
                li[i] = std::sqrt(s);
            } else {
                li[j] = s / lj[j];
            }
        }
        double v = rhs[i];
        for (std::size_t k = 0; k < i; ++k) v -= li[k] * y[k];
        y[i] = v / li[i];
        factor.rows = i + 1;
    }

    std::vector<double> x(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t h = n; h-- > 0;) {
        for (std::size_t k = h + 1; k < n; ++k) x[h] -= l[row(k) + h] * x[k];
        x[h] /= l[row(h) + h];
    }
    return x;
}

}  // namespace quorvane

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
                                                    DenseSpdFactor& factor, std::size_t columns) {
    if (rhs.size() != n || (n != 0 && (matrix.size() % n != 0 || matrix.size() / n != n)) ||
        (n == 0 && !matrix.empty()) || kept > factor.rows || kept > n || columns > kept ||
        (columns > 0 && factor.l.size() < n * (n + 1) / 2))
        throw std::invalid_argument("solve_dense_spd_reusing: " + format_count(matrix.size()) + " matrix and " +
                                    format_count(rhs.size()) + " right-hand side values for n = " + format_count(n) +
                                    ", " + format_count(kept) + " rows kept");

    // Rows from `kept` on: row i of L, then step i of the forward solve.
    // Every entry is its own chain of subtractions in a fixed order; four rows
    // are worked at once, their entries left of the first row's diagonal side
    // by side, which keeps four chains in flight and changes no operation.
    const auto row = [](std::size_t i) { return i * (i + 1) / 2; };
    std::vector<double>& l = factor.l;
    std::vector<double>& y = factor.y;
    l.resize(row(n));
    y.resize(n);
    factor.rows = kept;
    // Entry j of row i (j < i) from the entries of row i before it.
    const auto below = [&](std::size_t i, std::size_t j) {
        const double* li = l.data() + row(i);
        const double* lj = l.data() + row(j);
        double s = matrix[i * n + j];
        for (std::size_t k = 0; k < j; ++k) s -= li[k] * lj[k];
        return s / lj[j];
    };
    // The diagonal entry and the forward step of row i; false when its pivot
    // is not greater than zero.
    const auto finish_row = [&](std::size_t i) {
        double* li = l.data() + row(i);
        double s = matrix[i * n + i];
        for (std::size_t k = 0; k < i; ++k) s -= li[k] * li[k];
        if (!(s > 0.0)) return false;
        li[i] = std::sqrt(s);
        double v = rhs[i];
        for (std::size_t k = 0; k < i; ++k) v -= li[k] * y[k];
        y[i] = v / li[i];
        factor.rows = i + 1;
        return true;
    };
    const auto not_definite = [] { return fail(LibraryError::numerical("the dense system is not positive definite")); };
    std::size_t i = kept;
    for (; i + 3 < n; i += 4) {
        double* a = l.data() + row(i);
        double* b = l.data() + row(i + 1);
        double* c = l.data() + row(i + 2);
        double* d = l.data() + row(i + 3);
        for (std::size_t j = columns; j < i; ++j) {
            const double* lj = l.data() + row(j);
            double sa = matrix[i * n + j];
            double sb = matrix[(i + 1) * n + j];
            double sc = matrix[(i + 2) * n + j];
            double sd = matrix[(i + 3) * n + j];
            for (std::size_t k = 0; k < j; ++k) {
                const double x = lj[k];
                sa -= a[k] * x;
                sb -= b[k] * x;
                sc -= c[k] * x;
                sd -= d[k] * x;
            }
            a[j] = sa / lj[j];
            b[j] = sb / lj[j];
            c[j] = sc / lj[j];
            d[j] = sd / lj[j];
        }
        // The four rows' entries among themselves, row by row.
        for (std::size_t r = 0; r < 4; ++r) {
            double* lr = l.data() + row(i + r);
            for (std::size_t j = i; j < i + r; ++j) lr[j] = below(i + r, j);
            if (!finish_row(i + r)) return not_definite();
        }
    }
    for (; i < n; ++i) {
        double* li = l.data() + row(i);
        for (std::size_t j = columns; j < i; ++j) li[j] = below(i, j);
        if (!finish_row(i)) return not_definite();
    }

    std::vector<double> x(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t h = n; h-- > 0;) {
        for (std::size_t k = h + 1; k < n; ++k) x[h] -= l[row(k) + h] * x[k];
        x[h] /= l[row(h) + h];
    }
    return x;
}

void drop_factor_row(DenseSpdFactor& factor, std::size_t r) {
    const std::size_t valid = factor.rows;
    if (r >= valid) return;
    // Row i starts at i (i + 1) / 2; the rows move up in order, each into room
    // that lies before the row after it.
    for (std::size_t i = r + 1; i < valid; ++i) {
        const double* from = factor.l.data() + i * (i + 1) / 2;
        double* to = factor.l.data() + (i - 1) * i / 2;
        for (std::size_t j = 0; j < r; ++j) to[j] = from[j];
    }
    factor.rows = r;
}

}  // namespace quorvane

#include "linalg/dense.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DenseCase {
    const char* name;
    std::size_t n;
    std::vector<double> matrix;
    std::vector<double> rhs;
    std::vector<double> expected;
};

TEST(DenseSolve, KnownSolutions) {
    const std::vector<DenseCase> cases = {
        {"empty", 0, {}, {}, {}},
        {"one by one", 1, {4}, {2}, {0.5}},
        {"diagonal", 3, {2, 0, 0, 0, 4, 0, 0, 0, 8}, {2, 2, 2}, {1, 0.5, 0.25}},
        // A * (1, 2, 3) = (2, 4, 10).
        {"tridiagonal", 3, {4, -1, 0, -1, 4, -1, 0, -1, 4}, {2, 4, 10}, {1, 2, 3}},
        // Full 4 x 4, diagonally dominant, with x = (1, -1, 2, 0.5).
        {"full", 4, {7, 3, 1, 2, 3, 6, 2, 1, 1, 2, 5, 1, 2, 1, 1, 4}, {7, 1.5, 9.5, 5}, {1, -1, 2, 0.5}},
    };
    for (const DenseCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto x = solve_dense_spd(c.n, c.matrix, c.rhs);
        ASSERT_TRUE(x.has_value()) << x.error().text();
        ASSERT_EQ(x->size(), c.expected.size());
        for (std::size_t i = 0; i < x->size(); ++i) EXPECT_NEAR((*x)[i], c.expected[i], 1e-12) << "entry " << i;
    }
}

TEST(DenseSolve, PivotsNotGreaterThanZeroFail) {
    const std::vector<std::vector<double>> matrices = {
        {0, 0, 0, 1},     // zero first pivot
        {1, 1, 1, 1},     // singular: second pivot is zero
        {1, 2, 2, 1},     // indefinite: second pivot negative
        {-1, 0, 0, 1},    // negative first pivot
        {kNaN, 0, 0, 1},  // NaN pivot
        {1, 0, kNaN, 1},  // NaN below the diagonal reaches the second pivot
    };
    for (const auto& m : matrices) {
        auto x = solve_dense_spd(2, m, std::vector<double>{1, 1});
        ASSERT_FALSE(x.has_value());
        EXPECT_EQ(x.error().kind, ErrorKind::Numerical);
        EXPECT_EQ(x.error().text(), "numerical failure: the dense system is not positive definite");
    }
}

TEST(DenseSolve, UpperTriangleIsNeverRead) {
    const std::vector<double> clean = {4, 0, 0, 1, 5, 0, 2, 1, 6};
    const std::vector<double> garbage = {4, kNaN, 1e300, 1, 5, -7, 2, 1, 6};
    const std::vector<double> rhs = {1, 2, 3};
    auto a = solve_dense_spd(3, clean, rhs);
    auto b = solve_dense_spd(3, garbage, rhs);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>((*a)[i]), std::bit_cast<std::uint64_t>((*b)[i]));
}

TEST(DenseSolve, WrongLengthsAreRejected) {
    EXPECT_THROW((void)solve_dense_spd(2, std::vector<double>{1, 0, 0}, std::vector<double>{1, 1}), std::invalid_argument);
    EXPECT_THROW((void)solve_dense_spd(2, std::vector<double>{1, 0, 0, 1}, std::vector<double>{1}), std::invalid_argument);
    EXPECT_THROW((void)solve_dense_spd(0, std::vector<double>{1}, std::vector<double>{}), std::invalid_argument);
}

// A well-conditioned symmetric matrix on the rows `keep` of a fixed 7 x 7 one.
std::vector<double> submatrix(const std::vector<std::size_t>& keep) {
    const std::size_t n = keep.size();
    std::vector<double> m(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t a = keep[i], b = keep[j];
            m[i * n + j] = a == b ? 9.0 + 0.37 * static_cast<double>(a) : 1.0 / (1.3 + static_cast<double>(a + b));
        }
    return m;
}

TEST(DenseSolve, ReusedLeadingRowsGiveTheSameBits) {
    // Each solve drops one row of the previous one (the way rows are dropped
    // one by one), keeping the factor of the rows before it.
    std::vector<std::size_t> keep = {0, 1, 2, 3, 4, 5, 6};
    DenseSpdFactor factor;
    std::size_t kept = 0;
    for (const std::size_t drop : {6u, 2u, 0u, 1u, 2u}) {
        SCOPED_TRACE(drop);
        std::vector<double> rhs;
        for (const std::size_t a : keep) rhs.push_back(1.0 + 0.1 * static_cast<double>(a));
        const auto plain = solve_dense_spd(keep.size(), submatrix(keep), rhs);
        const auto reused = solve_dense_spd_reusing(keep.size(), submatrix(keep), rhs, kept, factor);
        ASSERT_TRUE(plain.has_value());
        ASSERT_TRUE(reused.has_value());
        ASSERT_EQ(plain->size(), reused->size());
        for (std::size_t i = 0; i < plain->size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>((*plain)[i]), std::bit_cast<std::uint64_t>((*reused)[i])) << i;
        EXPECT_EQ(factor.rows, keep.size());
        keep.erase(keep.begin() + static_cast<std::ptrdiff_t>(drop));
        kept = drop;
    }
    // A failing pivot keeps the rows before it; more rows kept than held throw.
    auto bad = submatrix({0, 1, 2});
    bad[2 * 3 + 2] = -1.0;
    const auto failed = solve_dense_spd_reusing(3, bad, std::vector<double>{1, 1, 1}, 0, factor);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(factor.rows, 2u);
    EXPECT_THROW((void)solve_dense_spd_reusing(3, bad, std::vector<double>{1, 1, 1}, 3, factor), std::invalid_argument);
}

// The textbook row-by-row Cholesky with its forward and back solves, each
// entry one chain of subtractions in index order: the order the solver
// promises, whatever the kept rows and however it works its rows.
std::vector<double> reference_solve(std::size_t n, const std::vector<double>& m, const std::vector<double>& rhs) {
    std::vector<std::vector<double>> l(n, std::vector<double>(n, 0.0));
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double s = m[i * n + j];
            for (std::size_t k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
            l[i][j] = j == i ? std::sqrt(s) : s / l[j][j];
        }
        double v = rhs[i];
        for (std::size_t k = 0; k < i; ++k) v -= l[i][k] * y[k];
        y[i] = v / l[i][i];
    }
    std::vector<double> x = y;
    for (std::size_t h = n; h-- > 0;) {
        for (std::size_t k = h + 1; k < n; ++k) x[h] -= l[k][h] * x[k];
        x[h] /= l[h][h];
    }
    return x;
}

TEST(DenseSolve, SameBitsAsTheTextbookOrderForAnySizeAndKeptRows) {
    for (std::size_t n = 1; n <= 9; ++n) {
        std::vector<std::size_t> all(n);
        for (std::size_t i = 0; i < n; ++i) all[i] = i;
        const std::vector<double> m = submatrix(all);
        std::vector<double> rhs;
        for (std::size_t i = 0; i < n; ++i) rhs.push_back(0.3 - 0.17 * static_cast<double>(i));
        const std::vector<double> want = reference_solve(n, m, rhs);
        for (std::size_t kept = 0; kept <= n; ++kept) {
            SCOPED_TRACE("n " + std::to_string(n) + ", kept " + std::to_string(kept));
            DenseSpdFactor factor;
            ASSERT_TRUE(solve_dense_spd_reusing(n, m, rhs, 0, factor).has_value());
            const auto got = solve_dense_spd_reusing(n, m, rhs, kept, factor);
            ASSERT_TRUE(got.has_value());
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_EQ(std::bit_cast<std::uint64_t>((*got)[i]), std::bit_cast<std::uint64_t>(want[i])) << i;
        }
    }
}

// A system with one row and column left out, solved from the factor of the
// whole one with that row dropped: the later rows keep their entries left of
// it, and the result is the textbook one of the smaller system. Only those
// entries are read from the matrix (the rest is NaN here).
TEST(DenseSolve, DroppedRowKeepsTheColumnsBeforeItWithTheSameBits) {
    for (std::size_t n = 2; n <= 10; ++n)
        for (std::size_t drop = 0; drop < n; ++drop) {
            SCOPED_TRACE("n " + std::to_string(n) + ", drop " + std::to_string(drop));
            std::vector<std::size_t> all(n);
            for (std::size_t i = 0; i < n; ++i) all[i] = i;
            std::vector<double> rhs;
            for (std::size_t i = 0; i < n; ++i) rhs.push_back(0.3 - 0.17 * static_cast<double>(i));
            DenseSpdFactor factor;
            ASSERT_TRUE(solve_dense_spd_reusing(n, submatrix(all), rhs, 0, factor).has_value());

            all.erase(all.begin() + static_cast<std::ptrdiff_t>(drop));
            rhs.erase(rhs.begin() + static_cast<std::ptrdiff_t>(drop));
            const std::size_t k = n - 1;
            const std::vector<double> m = submatrix(all);
            const std::vector<double> want = reference_solve(k, m, rhs);
            std::vector<double> unread = m;
            for (std::size_t i = 0; i < k; ++i)
                for (std::size_t j = 0; j < k; ++j)
                    if (i < drop || j < drop) unread[i * k + j] = std::numeric_limits<double>::quiet_NaN();
            drop_factor_row(factor, drop);
            EXPECT_EQ(factor.rows, drop);
            const auto got = solve_dense_spd_reusing(k, unread, rhs, drop, factor, drop);
            ASSERT_TRUE(got.has_value());
            for (std::size_t i = 0; i < k; ++i)
                EXPECT_EQ(std::bit_cast<std::uint64_t>((*got)[i]), std::bit_cast<std::uint64_t>(want[i])) << i;
        }
}

TEST(DenseSolve, FailingPivotKeepsTheRowsBeforeIt) {
    for (std::size_t pivot = 0; pivot < 6; ++pivot) {
        SCOPED_TRACE(pivot);
        std::vector<double> m = submatrix({0, 1, 2, 3, 4, 5});
        m[pivot * 6 + pivot] = -1.0;
        DenseSpdFactor factor;
        EXPECT_FALSE(solve_dense_spd_reusing(6, m, std::vector<double>(6, 1.0), 0, factor).has_value());
        EXPECT_EQ(factor.rows, pivot);
    }
}

}  // namespace
}  // namespace quorvane

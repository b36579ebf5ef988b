#include "linalg/dense.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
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

}  // namespace
}  // namespace quorvane

#include "linalg/sparse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "math/splitmix.hpp"
#include "parallel/pool.hpp"

namespace quorvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The whole symmetric matrix of a 3 x 3 tridiagonal system.
const std::vector<SparseTriplet> kTridiagonal = {
    {0, 0, 4}, {1, 0, -1}, {0, 1, -1}, {1, 1, 4}, {2, 1, -1}, {1, 2, -1}, {2, 2, 4},
};

struct SolveCase {
    const char* name;
    SparseSystem system;
    std::vector<double> rhs;
    std::vector<double> expected;
};

std::vector<SolveCase> solve_cases() {
    std::vector<SolveCase> cases;
    auto add = [&](const char* name, std::vector<SparseTriplet> triplets, std::size_t n, std::vector<double> rhs,
                   std::vector<double> expected) {
        SolveCase c;
        c.name = name;
        c.system.triplets = std::move(triplets);
        c.system.dimension = n;
        c.rhs = std::move(rhs);
        c.expected = std::move(expected);
        cases.push_back(std::move(c));
    };
    add("one by one", {{0, 0, 4}}, 1, {2}, {0.5});
    // A * (1, 2, 3) = (2, 4, 10).
    add("whole symmetric matrix", kTridiagonal, 3, {2, 4, 10}, {1, 2, 3});
    add("lower triangle alone", {{0, 0, 4}, {1, 0, -1}, {1, 1, 4}, {2, 1, -1}, {2, 2, 4}}, 3, {2, 4, 10}, {1, 2, 3});
    add("repeated pairs are summed",
        {{0, 0, 1}, {1, 0, -0.5}, {1, 1, 4}, {0, 0, 3}, {2, 1, -1}, {2, 2, 2}, {1, 0, -0.5}, {2, 2, 2}}, 3, {2, 4, 10},
        {1, 2, 3});
    add("an entry above the diagonal without its mirror has no effect",
        {{0, 0, 4}, {1, 0, -1}, {1, 1, 4}, {2, 1, -1}, {2, 2, 4}, {0, 2, 100}}, 3, {2, 4, 10}, {1, 2, 3});
    // Diagonal system given in reverse order: x = rhs / diag.
    add("diagonal in any order", {{2, 2, 8}, {1, 1, 0.5}, {0, 0, 2}}, 3, {2, 1, 4}, {1, 2, 0.5});
    return cases;
}

TEST(SparseSolve, KnownSolutionsPlainAndCached) {
    for (const SolveCase& c : solve_cases()) {
        SCOPED_TRACE(c.name);
        SparseFactorCache cache;
        auto plain = factor_sparse(c.system);
        auto cached = factor_sparse_cached(c.system, cache);
        ASSERT_TRUE(plain.has_value()) << plain.error().text();
        ASSERT_TRUE(cached.has_value()) << cached.error().text();
        for (const CholeskyFactor* f : {&*plain, &*cached}) {
            EXPECT_EQ(f->dimension, c.system.dimension);
            const std::vector<double> x = cholesky_solve_vec(*f, c.rhs);
            ASSERT_EQ(x.size(), c.expected.size());
            for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.expected[i], 1e-12) << "entry " << i;
        }
    }
}

TEST(SparseSolve, EmptySystemGivesEmptySolution) {
    SparseFactorCache cache;
    for (auto f : {factor_sparse({{}, 0}), factor_sparse_cached({{}, 0}, cache)}) {
        ASSERT_TRUE(f.has_value()) << f.error().text();
        EXPECT_TRUE(cholesky_solve_vec(*f, {}).empty());
    }
}

TEST(SparseSolve, WrongRightHandSideLengthIsRejected) {
    auto f = factor_sparse({kTridiagonal, 3});
    ASSERT_TRUE(f.has_value());
    const std::vector<double> two = {1, 2};
    EXPECT_THROW(cholesky_solve_vec(*f, two), std::invalid_argument);
    EXPECT_THROW(cholesky_solve_vec(CholeskyFactor{}, two), std::invalid_argument);
}

struct FailureCase {
    const char* name;
    SparseSystem system;
    std::string text;
};

// Both the plain and the cached factorisation refuse `system` as a numerical
// failure with `text`.
void expect_both_refuse(const SparseSystem& system, const std::string& text) {
    SparseFactorCache cache;
    auto plain = factor_sparse(system);
    auto cached = factor_sparse_cached(system, cache);
    ASSERT_FALSE(plain.has_value());
    ASSERT_FALSE(cached.has_value());
    EXPECT_EQ(plain.error().kind, ErrorKind::Numerical);
    EXPECT_EQ(plain.error().text(), text);
    EXPECT_EQ(cached.error().text(), text);
}

TEST(SparseSolve, FailuresNameTheirCause) {
    const std::string assembly = "numerical failure: cannot assemble the sparse system: ";
    const std::string not_pd =
        "numerical failure: the system is not positive definite: a pivot of the Cholesky factorisation is not positive";
    std::vector<FailureCase> cases;
    auto add = [&](const char* name, std::vector<SparseTriplet> triplets, std::size_t n, std::string text) {
        cases.push_back({name, {std::move(triplets), n}, std::move(text)});
    };
    add("row equal to the dimension", {{0, 0, 1}, {3, 0, 1}}, 3, assembly + "triplet 1 names row 3 and column 0, of dimension 3");
    add("column equal to the dimension", {{0, 5, 1}}, 2, assembly + "triplet 0 names row 0 and column 5, of dimension 2");
    add("dimension zero with a triplet", {{0, 0, 1}}, 0, assembly + "triplet 0 names row 0 and column 0, of dimension 0");
    // Not wrapped round to row 1.
    add("row past 32 bits", {{0, 0, 1}, {(std::size_t{1} << 32) + 1, 0, 1}}, 3,
        assembly + "triplet 1 names row 4294967295 and column 0, of dimension 3");
    add("dimension over the index range", {}, std::size_t{1} << 40,
        assembly + "dimension 1099511627776 is over the solver's limit of 2147483647");
    add("zero 1 x 1", {{0, 0, 0}}, 1, not_pd);
    add("negative 1 x 1", {{0, 0, -2}}, 1, not_pd);
    add("no triplets at all", {}, 2, not_pd);
    add("a missing diagonal entry", {{0, 0, 1}, {2, 2, 1}}, 3, not_pd);
    add("indefinite", {{0, 0, 1}, {1, 0, 2}, {1, 1, 1}}, 2, not_pd);
    add("repeated pairs summing to zero", {{0, 0, 1}, {0, 0, -1}}, 1, not_pd);
    add("NaN on the diagonal", {{0, 0, 1}, {1, 1, kNaN}}, 2, not_pd);
    add("NaN below the diagonal", {{0, 0, 1}, {1, 0, kNaN}, {1, 1, 1}}, 2, not_pd);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        expect_both_refuse(c.system, c.text);
    }
}

TEST(SparseSolve, NaNAboveTheDiagonalIsNotRead) {
    auto f = factor_sparse({{{0, 0, 4}, {1, 1, 4}, {0, 1, kNaN}}, 2});
    ASSERT_TRUE(f.has_value()) << f.error().text();
    const std::vector<double> x = cholesky_solve_vec(*f, std::vector<double>{2, 8});
    EXPECT_EQ(x, (std::vector<double>{0.5, 2}));
}

// Laplacian of a w x h grid plus a mass term, as the whole symmetric matrix,
// with every edge contributing its four entries separately (so pairs repeat)
// and the triplets shuffled.
SparseSystem grid_system(std::size_t w, std::size_t h, double mass, std::uint64_t seed) {
    SparseSystem s;
    s.dimension = w * h;
    auto id = [&](std::size_t x, std::size_t y) { return y * w + x; };
    auto edge = [&](std::size_t a, std::size_t b, double weight) {
        s.triplets.push_back({a, a, weight});
        s.triplets.push_back({b, b, weight});
        s.triplets.push_back({a, b, -weight});
        s.triplets.push_back({b, a, -weight});
    };
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            s.triplets.push_back({id(x, y), id(x, y), mass});
            if (x + 1 < w) edge(id(x, y), id(x + 1, y), 1.0 + 0.01 * static_cast<double>(x));
            if (y + 1 < h) edge(id(x, y), id(x, y + 1), 1.0 + 0.02 * static_cast<double>(y));
        }
    }
    SplitMix64 rng{seed};
    for (std::size_t i = s.triplets.size(); i > 1; --i) std::swap(s.triplets[i - 1], s.triplets[rng.next() % i]);
    return s;
}

std::vector<double> ramp(std::size_t n) {
    std::vector<double> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::sin(0.1 * static_cast<double>(i));
    return b;
}

void expect_bit_equal(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a[i]), std::bit_cast<std::uint64_t>(b[i])) << "entry " << i;
}

std::vector<double> solve_plain(const SparseSystem& s, const std::vector<double>& b) {
    auto f = factor_sparse(s);
    EXPECT_TRUE(f.has_value());
    return f ? cholesky_solve_vec(*f, b) : std::vector<double>{};
}

// A small grid (minimum-degree ordering) and a large one (nested dissection),
// each given whole and as its lower triangle only.
TEST(SparseSolve, SolvesGridSystemsAccurately) {
    const std::pair<std::size_t, std::size_t> sizes[] = {{30, 20}, {80, 60}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const SparseSystem s = grid_system(w, h, 0.1, 7);
        SparseSystem lower{{}, s.dimension};
        for (const SparseTriplet& t : s.triplets)
            if (t.row >= t.column) lower.triplets.push_back(t);
        const std::vector<double> b = ramp(s.dimension);
        const std::vector<double> x = solve_plain(s, b);
        expect_bit_equal(solve_plain(lower, b), x);
        // Residual of the assembled matrix, read from the triplets.
        std::vector<double> r = b;
        for (const SparseTriplet& t : s.triplets) r[t.row] -= t.value * x[t.column];
        for (std::size_t i = 0; i < r.size(); ++i) ASSERT_NEAR(r[i], 0.0, 1e-12) << "row " << i;
    }
}

// The largest |A x - b| of a row against the sum of the sizes of its terms,
// for a system given as its lower triangle.
double worst_relative_residual(const SparseSystem& lower, const std::vector<double>& x, const std::vector<double>& b) {
    std::vector<double> r = b;
    std::vector<double> scale(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) scale[i] = std::fabs(b[i]);
    auto add = [&](std::size_t row, double term) {
        r[row] -= term;
        scale[row] += std::fabs(term);
    };
    for (const SparseTriplet& t : lower.triplets) {
        add(t.row, t.value * x[t.column]);
        if (t.row != t.column) add(t.column, t.value * x[t.row]);
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < r.size(); ++i) worst = std::fmax(worst, std::fabs(r[i]) / scale[i]);
    return worst;
}

// Large patterns whose factors have very different shapes: many separate
// chains, one variable coupled to every other, a dense block inside a sparse
// system, and random couplings. Lower triangles, diagonally dominant.
TEST(SparseSolve, SolvesLargePatternsOfManyShapes) {
    SplitMix64 rng{11};
    auto uniform = [&] { return static_cast<double>(rng.next() >> 11) * 0x1p-53; };
    struct Case {
        const char* name;
        SparseSystem system;
    };
    std::vector<Case> cases;
    // Off-diagonal entries with the diagonal that makes the matrix dominant.
    auto finish = [&](const char* name, std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
        SparseSystem s{{}, n};
        std::vector<double> diagonal(n, 0.5);
        for (const auto& [u, v] : pairs) {
            const double w = -0.2 - uniform();
            s.triplets.push_back({std::max(u, v), std::min(u, v), w});
            diagonal[u] -= w;
            diagonal[v] -= w;
        }
        for (std::size_t v = 0; v < n; ++v) s.triplets.push_back({v, v, diagonal[v]});
        cases.push_back({name, std::move(s)});
    };
    {
        // 80 chains of 40, numbered across the chains.
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        for (std::size_t c = 0; c < 80; ++c)
            for (std::size_t i = 1; i < 40; ++i) pairs.push_back({c + 80 * i, c + 80 * (i - 1)});
        finish("separate chains", 3200, pairs);
    }
    {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        const std::size_t n = 3000;
        for (std::size_t v = 1; v + 1 < n; ++v) pairs.push_back({v, v - 1});
        for (std::size_t v = 0; v + 1 < n; ++v) pairs.push_back({n - 1, v});
        finish("arrow", n, pairs);
    }
    {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        const std::size_t n = 2500;
        for (std::size_t r = 1; r < 150; ++r)
            for (std::size_t c = 0; c < r; ++c) pairs.push_back({r, c});
        for (std::size_t v = 151; v < n; ++v) pairs.push_back({v, v - 1});
        finish("dense block", n, pairs);
    }
    {
        // Each variable coupled to three random ones among the next 60.
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        const std::size_t n = 4000;
        for (std::size_t v = 0; v < n; ++v)
            for (int k = 0; k < 3; ++k) {
                const std::size_t u = v + 1 + rng.next() % 60;
                if (u < n) pairs.push_back({u, v});
            }
        finish("random couplings", n, pairs);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> b = ramp(c.system.dimension);
        SparseFactorCache cache;
        auto cached = factor_sparse_cached(c.system, cache);
        ASSERT_TRUE(cached.has_value()) << cached.error().text();
        const std::vector<double> x = solve_plain(c.system, b);
        ASSERT_EQ(x.size(), b.size());
        EXPECT_LE(worst_relative_residual(c.system, x, b), 1e-14);
        expect_bit_equal(cholesky_solve_vec(*cached, b), x);
    }
}

// Large systems that are not positive definite fail as small ones do, with
// the same text, plain and cached.
TEST(SparseSolve, LargeSystemsThatAreNotPositiveDefiniteFail) {
    const std::string not_pd =
        "numerical failure: the system is not positive definite: a pivot of the Cholesky factorisation is not positive";
    const SparseSystem grid = grid_system(70, 50, 0.5, 9);
    // The grid's triplets of one diagonal entry, of one entry below it, and
    // of every entry of one variable.
    auto diagonal_of = [&](std::size_t v) {
        for (std::size_t i = 0; i < grid.triplets.size(); ++i)
            if (grid.triplets[i].row == v && grid.triplets[i].column == v) return i;
        return grid.triplets.size();
    };
    auto below_of = [&](std::size_t v) {
        for (std::size_t i = 0; i < grid.triplets.size(); ++i)
            if (grid.triplets[i].row == v + 1 && grid.triplets[i].column == v) return i;
        return grid.triplets.size();
    };
    struct Case {
        const char* name;
        SparseSystem system;
    };
    std::vector<Case> cases;
    for (const std::size_t v : {std::size_t{0}, std::size_t{1777}, std::size_t{3499}}) {
        SparseSystem negative = grid;
        negative.triplets[diagonal_of(v)].value = -50.0;
        cases.push_back({"a negative diagonal entry", std::move(negative)});
        SparseSystem nan_diagonal = grid;
        nan_diagonal.triplets[diagonal_of(v)].value = kNaN;
        cases.push_back({"NaN on the diagonal", std::move(nan_diagonal)});
    }
    SparseSystem nan_below = grid;
    nan_below.triplets[below_of(1234)].value = kNaN;
    cases.push_back({"NaN below the diagonal", std::move(nan_below)});
    SparseSystem missing = grid;
    std::erase_if(missing.triplets, [](const SparseTriplet& t) { return t.row == 2000 || t.column == 2000; });
    cases.push_back({"a variable without entries", std::move(missing)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_both_refuse(c.system, not_pd);
    }
}

// Factorisations of different large systems on several threads at once,
// each with its own cache or none, give bit for bit what they give alone.
TEST(SparseSolve, ConcurrentFactorisationsMatchSerialOnes) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 4;
    auto system_for = [](int thread, int round) {
        SparseSystem s = grid_system(60 + 3 * static_cast<std::size_t>(thread % 3), 50, 0.25, 20 + thread);
        for (SparseTriplet& t : s.triplets) t.value *= 1.0 + 0.1 * round;
        return s;
    };
    std::vector<std::vector<double>> expected(kThreads * kRounds);
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRounds; ++r) {
            const SparseSystem s = system_for(t, r);
            expected[t * kRounds + r] = solve_plain(s, ramp(s.dimension));
        }
    std::vector<std::vector<double>> got(kThreads * kRounds);
    std::vector<std::string> errors(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                SparseFactorCache cache;
                for (int r = 0; r < kRounds; ++r) {
                    const SparseSystem s = system_for(t, r);
                    auto f = t % 2 == 0 ? factor_sparse(s) : factor_sparse_cached(s, cache);
                    if (!f) {
                        errors[t] = f.error().text();
                        return;
                    }
                    got[t * kRounds + r] = cholesky_solve_vec(*f, ramp(s.dimension));
                }
            });
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        expect_bit_equal(got[i], expected[i]);
    }
}

// The whole symmetric matrix of a w x h x d grid of springs with a small mass
// at every point: its nested-dissection separators are wide, so its factor
// has large dense supernodes at the top of a deep tree.
SparseSystem box_system(std::size_t w, std::size_t h, std::size_t d) {
    SparseSystem s;
    s.dimension = w * h * d;
    auto id = [&](std::size_t x, std::size_t y, std::size_t z) { return (z * h + y) * w + x; };
    auto edge = [&](std::size_t a, std::size_t b, double weight) {
        s.triplets.push_back({a, a, weight});
        s.triplets.push_back({b, b, weight});
        s.triplets.push_back({a, b, -weight});
        s.triplets.push_back({b, a, -weight});
    };
    for (std::size_t z = 0; z < d; ++z)
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t v = id(x, y, z);
                s.triplets.push_back({v, v, 0.05});
                if (x + 1 < w) edge(v, id(x + 1, y, z), 1.0 + 0.01 * static_cast<double>(y));
                if (y + 1 < h) edge(v, id(x, y + 1, z), 1.0 + 0.02 * static_cast<double>(z));
                if (z + 1 < d) edge(v, id(x, y, z + 1), 1.0 + 0.03 * static_cast<double>(x));
            }
    return s;
}

// The factorisation and the solves share their work out over the pool; the
// factor and every solution are bit for bit those of one thread, whichever
// thread count made the factor and whichever solves with it, and solves of
// one factor from several threads at once do not disturb each other.
TEST(SparseSolve, FactorsAndSolutionsDoNotDependOnTheThreadCount) {
    const struct {
        const char* name;
        SparseSystem system;
    } cases[] = {
        {"wide grid", grid_system(170, 150, 0.05, 5)},
        {"box", box_system(24, 22, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.system.dimension;
        Result<CholeskyFactor> one = fail(LibraryError::numerical("not made"));
        Result<CholeskyFactor> eight = fail(LibraryError::numerical("not made"));
        SparseFactorCache cache;
        parallel::with_thread_count(1, [&] { one = factor_sparse(c.system); });
        parallel::with_thread_count(8, [&] { eight = factor_sparse_cached(c.system, cache); });
        ASSERT_TRUE(one.has_value() && eight.has_value());

        // Each factor solved on one thread and on eight.
        const std::vector<double> b = ramp(n);
        std::vector<double> x11, x18, x81, x88;
        parallel::with_thread_count(1, [&] {
            x11 = cholesky_solve_vec(*one, b);
            x81 = cholesky_solve_vec(*eight, b);
        });
        parallel::with_thread_count(8, [&] {
            x18 = cholesky_solve_vec(*one, b);
            x88 = cholesky_solve_vec(*eight, b);
        });
        expect_bit_equal(x81, x11);
        expect_bit_equal(x18, x11);
        expect_bit_equal(x88, x11);
        std::vector<double> r = b;  // the whole matrix is given
        for (const SparseTriplet& t : c.system.triplets) r[t.row] -= t.value * x88[t.column];
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(r[i], 0.0, 1e-10) << "row " << i;

        // Four threads solving the same factor for different right-hand sides.
        std::vector<std::vector<double>> rhs(4, b), alone(4), together(4);
        for (std::size_t k = 0; k < rhs.size(); ++k) {
            for (std::size_t i = 0; i < n; ++i) rhs[k][i] *= 1.0 + static_cast<double>(k * (i % 7));
            parallel::with_thread_count(1, [&] { alone[k] = cholesky_solve_vec(*one, rhs[k]); });
        }
        {
            std::vector<std::jthread> threads;
            for (std::size_t k = 0; k < rhs.size(); ++k)
                threads.emplace_back([&, k] { together[k] = cholesky_solve_vec(*eight, rhs[k]); });
        }
        for (std::size_t k = 0; k < rhs.size(); ++k) {
            SCOPED_TRACE(k);
            expect_bit_equal(together[k], alone[k]);
        }
    }
}

// A series of solves of one factor gives each time what a plain solve gives,
// on one thread and on eight, whether the right-hand side moves in a few
// entries (on the pool the forward work of the untouched subtrees is taken
// over), in none, in the sign of a zero only, or everywhere.
TEST(CholeskySeriesTest, EverySolveMatchesThePlainSolve) {
    const struct {
        const char* name;
        SparseSystem system;
    } cases[] = {
        {"grid", grid_system(120, 90, 0.05, 3)},
        {"box", box_system(18, 16, 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.system.dimension;
        auto factor = factor_sparse(c.system);
        ASSERT_TRUE(factor.has_value());
        // The right-hand sides of the series, one after another.
        std::vector<std::vector<double>> series;
        std::vector<double> b = ramp(n);
        b[n / 3] = 0.0;
        series.push_back(b);
        for (std::size_t k = 1; k < 4; ++k) {
            b[(k * 7919) % n] += 0.5 * static_cast<double>(k);
            b[n - 1 - k] -= 0.25;
            series.push_back(b);
        }
        series.push_back(b);  // unchanged
        b[n / 3] = -0.0;      // the sign of a zero only
        series.push_back(b);
        for (std::size_t i = 0; i < n; ++i) b[i] = 1.5 * b[i] + 0.125;  // everywhere
        series.push_back(b);
        b[0] += 1.0;
        series.push_back(b);

        for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
            SCOPED_TRACE(threads);
            parallel::with_thread_count(threads, [&] {
                CholeskySeries solver(*factor);
                std::size_t taken_over = 0;
                for (std::size_t k = 0; k < series.size(); ++k) {
                    SCOPED_TRACE(k);
                    expect_bit_equal(solver.solve(series[k]), cholesky_solve_vec(*factor, series[k]));
                    const std::size_t now = solver.forward_steps_taken_over();
                    // Nothing to take over at the start, after a change
                    // everywhere, or on one thread.
                    if (k == 0 || k == 6 || threads == 1) EXPECT_EQ(now, taken_over);
                    else EXPECT_GT(now, taken_over);
                    taken_over = now;
                }
            });
        }
        CholeskySeries solver(*factor);
        EXPECT_THROW(solver.solve(std::vector<double>(n + 1, 1.0)), std::invalid_argument);
    }
}

// Run on a small pattern (minimum-degree ordering) and a large one (nested dissection).
// A series of factorisations through one cache, each factor dropped before the
// next is made, gives every time what the plain factorisation gives; a factor
// still held is never touched by later ones.
TEST(SparseFactorCacheTest, LaterFactorisationsLeaveHeldFactorsAlone) {
    SparseFactorCache cache;
    const SparseSystem s = grid_system(70, 50, 0.2, 3);
    const std::vector<double> b = ramp(s.dimension);
    auto held = factor_sparse_cached(s, cache);
    ASSERT_TRUE(held.has_value());
    const std::vector<double> held_x = cholesky_solve_vec(*held, b);
    for (int round = 1; round <= 3; ++round) {
        SparseSystem scaled = s;
        for (SparseTriplet& t : scaled.triplets) t.value *= t.row == t.column ? 1.0 + round : 1.0;
        for (int again = 0; again < 2; ++again) {
            auto factor = factor_sparse_cached(scaled, cache);
            ASSERT_TRUE(factor.has_value());
            expect_bit_equal(cholesky_solve_vec(*factor, b), solve_plain(scaled, b));
        }
    }
    expect_bit_equal(cholesky_solve_vec(*held, b), held_x);
}

TEST(SparseFactorCacheTest, ASequenceIsReusedExactlyWhenEveryTripletKeepsItsRowAndColumn) {
    const SparseSystem s = grid_system(40, 30, 0.5, 4);
    // Two triplets of one repeated (diagonal) pair, one of another column and
    // one of another row in the same column.
    const std::size_t n = s.triplets.size();
    std::size_t same_a = 0;
    while (same_a < n && s.triplets[same_a].row != s.triplets[same_a].column) ++same_a;
    ASSERT_LT(same_a, n);
    std::size_t same_b = same_a + 1, other = same_a + 1;
    const auto same_pair = [&](std::size_t i) {
        return s.triplets[i].row == s.triplets[same_a].row && s.triplets[i].column == s.triplets[same_a].column;
    };
    std::size_t same_column = same_a + 1;
    while (same_b < n && !same_pair(same_b)) ++same_b;
    while (other < n && (same_pair(other) || s.triplets[other].column == s.triplets[same_a].column)) ++other;
    while (same_column < n && (same_pair(same_column) || s.triplets[same_column].column != s.triplets[same_a].column))
        ++same_column;
    ASSERT_LT(same_b, n);
    ASSERT_LT(other, n);
    ASSERT_LT(same_column, n);
    struct Case {
        std::string name;
        std::size_t a, b;   // triplets whose places are swapped (values too)
        bool reassembled;
    };
    const std::vector<Case> cases = {
        {"two triplets of one pair swapped", same_a, same_b, false},
        {"two triplets of different columns swapped", same_a, other, true},
        {"two triplets of one column, different rows, swapped", same_a, same_column, true},
    };
    const std::vector<double> rhs = ramp(s.dimension);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseFactorCache cache;
        ASSERT_TRUE(factor_sparse_cached(s, cache).has_value());
        SparseSystem changed = s;
        std::swap(changed.triplets[c.a], changed.triplets[c.b]);
        for (SparseTriplet& t : changed.triplets) t.value *= t.row == t.column ? 2.0 : 1.5;
        auto factor = factor_sparse_cached(changed, cache);
        ASSERT_TRUE(factor.has_value());
        expect_bit_equal(cholesky_solve_vec(*factor, rhs), solve_plain(changed, rhs));
        EXPECT_EQ(sparse_factor_cache_stats(cache).pattern_assemblies, c.reassembled ? 2u : 1u);
        EXPECT_EQ(sparse_factor_cache_stats(cache).symbolic_analyses, 1u);
    }
}

TEST(SparseFactorCacheTest, ReusesPatternAndAnalysisAndMatchesThePlainFactor) {
    for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{12, 9}, {70, 50}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        SparseFactorCache cache;
        SparseSystem s = grid_system(w, h, 0.5, 1);
        const std::vector<double> b = ramp(s.dimension);

        auto first = factor_sparse_cached(s, cache);
        ASSERT_TRUE(first.has_value());
        expect_bit_equal(cholesky_solve_vec(*first, b), solve_plain(s, b));
        EXPECT_EQ(sparse_factor_cache_stats(cache).pattern_assemblies, 1u);
        EXPECT_EQ(sparse_factor_cache_stats(cache).symbolic_analyses, 1u);

        // Same (row, column) sequence, new values: nothing is assembled or analysed.
        SparseSystem scaled = s;
        for (SparseTriplet& t : scaled.triplets) t.value *= t.row == t.column ? 3.0 : 2.0;
        auto second = factor_sparse_cached(scaled, cache);
        ASSERT_TRUE(second.has_value());
        expect_bit_equal(cholesky_solve_vec(*second, b), solve_plain(scaled, b));
        EXPECT_EQ(second->analysis, first->analysis);
        EXPECT_EQ(sparse_factor_cache_stats(cache).pattern_assemblies, 1u);
        EXPECT_EQ(sparse_factor_cache_stats(cache).symbolic_analyses, 1u);

        // Same entries in another triplet order: assembled again, analysis carried over.
        SparseSystem reordered = scaled;
        std::reverse(reordered.triplets.begin(), reordered.triplets.end());
        auto third = factor_sparse_cached(reordered, cache);
        ASSERT_TRUE(third.has_value());
        expect_bit_equal(cholesky_solve_vec(*third, b), solve_plain(reordered, b));
        EXPECT_EQ(third->analysis, first->analysis);
        EXPECT_EQ(sparse_factor_cache_stats(cache).pattern_assemblies, 2u);
        EXPECT_EQ(sparse_factor_cache_stats(cache).symbolic_analyses, 1u);

        // Trimmed: the same sequence is assembled again, the analysis kept, and
        // the factors held before the trim are untouched.
        trim_sparse_factor_cache(cache);
        auto trimmed = factor_sparse_cached(reordered, cache);
        ASSERT_TRUE(trimmed.has_value());
        expect_bit_equal(cholesky_solve_vec(*trimmed, b), solve_plain(reordered, b));
        expect_bit_equal(cholesky_solve_vec(*third, b), solve_plain(reordered, b));
        EXPECT_EQ(trimmed->analysis, first->analysis);
        EXPECT_EQ(sparse_factor_cache_stats(cache).pattern_assemblies, 3u);
        EXPECT_EQ(sparse_factor_cache_stats(cache).symbolic_analyses, 1u);

        // Another pattern: assembled and analysed; older factors keep working.
        const SparseSystem other = grid_system(7, 5, 0.5, 2);
        auto fourth = factor_sparse_cached(other, cache);
        ASSERT_TRUE(fourth.has_value());
        EXPECT_NE(fourth->analysis, first->analysis);
        EXPECT_EQ(sparse_factor_cache_stats(cache).pattern_assemblies, 4u);
        EXPECT_EQ(sparse_factor_cache_stats(cache).symbolic_analyses, 2u);
        EXPECT_EQ(sparse_factor_cache_stats(cache).numeric_factorizations, 5u);
        expect_bit_equal(cholesky_solve_vec(*first, b), solve_plain(s, b));
    }
}

// A system handed over as an rvalue is factored as the same system given by
// reference, whether its pattern is assembled (first call, another triplet
// order) or reused (same sequence, new values), and its triplets are gone
// afterwards.
TEST(SparseFactorCacheTest, SystemHandedOverIsFactoredAsGivenAndLetGo) {
    const SparseSystem s = grid_system(70, 50, 0.5, 1);
    SparseSystem scaled = s;
    for (SparseTriplet& t : scaled.triplets) t.value *= t.row == t.column ? 3.0 : 2.0;
    SparseSystem reordered = scaled;
    std::reverse(reordered.triplets.begin(), reordered.triplets.end());
    const std::vector<double> b = ramp(s.dimension);
    SparseFactorCache cache;
    const std::vector<const SparseSystem*> systems{&s, &scaled, &reordered};
    for (const SparseSystem* given : systems) {
        SparseSystem handed = *given;
        auto factor = factor_sparse_cached(std::move(handed), cache);
        ASSERT_TRUE(factor.has_value());
        expect_bit_equal(cholesky_solve_vec(*factor, b), solve_plain(*given, b));
        EXPECT_TRUE(handed.triplets.empty());
        EXPECT_EQ(handed.triplets.capacity(), 0u);
    }
    EXPECT_EQ(sparse_factor_cache_stats(cache).pattern_assemblies, 2u);
}

// A factor let go before the next call lends its storage to that call, which
// factors again only the supernodes that the changed entries reach: a series
// of systems that differ in a few entries (an entry changed or set back, a
// triplet added at an entry there already, every entry changed, a failed
// factorisation between) gets the plain factor of each, to the bit.
TEST(SparseFactorCacheTest, SystemsChangedInAFewEntriesGetThePlainFactor) {
    for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{12, 9}, {70, 50}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        SparseFactorCache cache;
        const SparseSystem s = grid_system(w, h, 0.5, 1);
        const std::vector<double> b = ramp(s.dimension);
        const auto diagonal_of = [&](std::size_t variable) {
            for (std::size_t i = 0; i < s.triplets.size(); ++i)
                if (s.triplets[i].row == variable && s.triplets[i].column == variable) return i;
            ADD_FAILURE() << "no diagonal entry for " << variable;
            return std::size_t{0};
        };
        const auto solve_cached = [&](const SparseSystem& system) {
            auto factor = factor_sparse_cached(system, cache);
            EXPECT_TRUE(factor.has_value());
            return factor ? cholesky_solve_vec(*factor, b) : std::vector<double>{};
        };
        expect_bit_equal(solve_cached(s), solve_plain(s, b));

        SparseSystem changed = s;
        changed.triplets[diagonal_of(0)].value += 1.0;
        expect_bit_equal(solve_cached(changed), solve_plain(changed, b));
        changed.triplets[diagonal_of(s.dimension / 2)].value *= 3.0;
        changed.triplets[diagonal_of(s.dimension - 1)].value += 0.25;
        expect_bit_equal(solve_cached(changed), solve_plain(changed, b));
        changed.triplets[diagonal_of(0)].value = s.triplets[diagonal_of(0)].value;
        expect_bit_equal(solve_cached(changed), solve_plain(changed, b));
        for (std::size_t i = s.triplets.size(); i-- > 0;)
            if (s.triplets[i].row > s.triplets[i].column) {
                changed.triplets[i].value *= 0.5;  // below the diagonal
                break;
            }
        expect_bit_equal(solve_cached(changed), solve_plain(changed, b));
        // A longer triplet list of the same pattern is assembled again, and
        // compared entry by entry with the last values.
        SparseSystem longer = changed;
        longer.triplets.push_back({s.dimension / 4, s.dimension / 4, 0.75});
        expect_bit_equal(solve_cached(longer), solve_plain(longer, b));
        longer.triplets.push_back({s.dimension / 5, s.dimension / 5, 0.25});
        expect_bit_equal(solve_cached(longer), solve_plain(longer, b));
        EXPECT_EQ(sparse_factor_cache_stats(cache).symbolic_analyses, 1u);
        for (SparseTriplet& t : changed.triplets) t.value *= 2.0;
        expect_bit_equal(solve_cached(changed), solve_plain(changed, b));

        SparseSystem negative = changed;
        for (SparseTriplet& t : negative.triplets)
            if (t.row == s.dimension / 3 && t.column == t.row) t.value = -1.0;
        EXPECT_FALSE(factor_sparse_cached(negative, cache).has_value());
        changed.triplets[diagonal_of(s.dimension / 3)].value += 0.5;
        expect_bit_equal(solve_cached(changed), solve_plain(changed, b));
        expect_bit_equal(solve_cached(s), solve_plain(s, b));
    }
}

// Run on a small pattern (minimum-degree ordering) and a large one (nested dissection).
TEST(SparseFactorCacheTest, FailuresLeaveTheEntryUsable) {
    for (const std::size_t side : {6, 60}) {
        SCOPED_TRACE(side);
        SparseFactorCache cache;
        const SparseSystem s = grid_system(side, side, 0.5, 3);
        const std::vector<double> b = ramp(s.dimension);
        ASSERT_TRUE(factor_sparse_cached(s, cache).has_value());

        // Assembly failure: the entry stays as it was, so the next call reuses it.
        SparseSystem bad = s;
        bad.triplets[4].row = s.dimension;
        auto failed = factor_sparse_cached(bad, cache);
        ASSERT_FALSE(failed.has_value());
        EXPECT_TRUE(failed.error().message.starts_with("cannot assemble the sparse system: triplet 4 names row " +
                                                       std::to_string(s.dimension)));
        auto again = factor_sparse_cached(s, cache);
        ASSERT_TRUE(again.has_value());
        expect_bit_equal(cholesky_solve_vec(*again, b), solve_plain(s, b));
        EXPECT_EQ(sparse_factor_cache_stats(cache).pattern_assemblies, 1u);

        // Numeric failure with the same pattern: pattern and analysis are kept.
        SparseSystem negative = s;
        for (SparseTriplet& t : negative.triplets) t.value = -t.value;
        auto not_pd = factor_sparse_cached(negative, cache);
        ASSERT_FALSE(not_pd.has_value());
        EXPECT_TRUE(not_pd.error().message.starts_with("the system is not positive definite: "));
        ASSERT_TRUE(factor_sparse_cached(s, cache).has_value());
        EXPECT_EQ(sparse_factor_cache_stats(cache).pattern_assemblies, 1u);
        EXPECT_EQ(sparse_factor_cache_stats(cache).symbolic_analyses, 1u);
    }
}

TEST(SparseFactorCacheTest, MovedFromCacheIsEmptyAndUsable) {
    SparseFactorCache cache;
    const SparseSystem s = grid_system(4, 4, 1.0, 4);
    ASSERT_TRUE(factor_sparse_cached(s, cache).has_value());
    SparseFactorCache moved = std::move(cache);
    EXPECT_EQ(sparse_factor_cache_stats(moved).pattern_assemblies, 1u);
    ASSERT_TRUE(factor_sparse_cached(s, moved).has_value());
    EXPECT_EQ(sparse_factor_cache_stats(moved).pattern_assemblies, 1u);
    ASSERT_TRUE(factor_sparse_cached(s, cache).has_value());
    EXPECT_EQ(sparse_factor_cache_stats(cache).pattern_assemblies, 1u);
}

// Several threads share one cache and alternate between two patterns; every
// factor must be exactly the plain factor of the system that thread gave.
TEST(SparseFactorCacheTest, ConcurrentCallersGetTheirOwnSystemsFactor) {
    const SparseSystem a = grid_system(15, 10, 0.25, 5);
    const SparseSystem b = grid_system(9, 13, 0.75, 6);
    const std::vector<double> rhs_a = ramp(a.dimension);
    const std::vector<double> rhs_b = ramp(b.dimension);
    auto scaled = [](SparseSystem s, double k) {
        for (SparseTriplet& t : s.triplets) t.value *= k;
        return s;
    };
    constexpr int kThreads = 8;
    constexpr int kRounds = 12;
    // Expected solutions per (thread, round), computed without the cache.
    std::vector<std::vector<double>> expected(kThreads * kRounds);
    auto system_for = [&](int thread, int round) {
        const double k = 1.0 + 0.125 * thread + 0.01 * round;
        return (thread + round) % 2 == 0 ? scaled(a, k) : scaled(b, k);
    };
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRounds; ++r)
            expected[t * kRounds + r] = solve_plain(system_for(t, r), (t + r) % 2 == 0 ? rhs_a : rhs_b);

    SparseFactorCache cache;
    std::vector<std::vector<double>> got(kThreads * kRounds);
    std::vector<std::string> errors(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int r = 0; r < kRounds; ++r) {
                    auto f = factor_sparse_cached(system_for(t, r), cache);
                    if (!f) {
                        errors[t] = f.error().text();
                        return;
                    }
                    got[t * kRounds + r] = cholesky_solve_vec(*f, (t + r) % 2 == 0 ? rhs_a : rhs_b);
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        expect_bit_equal(got[i], expected[i]);
    }
    // Only the two patterns were ever analysed again (at most once per switch).
    const SparseFactorCacheStats stats = sparse_factor_cache_stats(cache);
    EXPECT_EQ(stats.pattern_assemblies, stats.symbolic_analyses);
    EXPECT_LE(stats.pattern_assemblies, static_cast<std::uint64_t>(kThreads * kRounds));
}

TEST(SparseSolve, OneFactorSolvesFromSeveralThreadsAtOnce) {
    for (const std::size_t side : {20, 60}) {
        SCOPED_TRACE(side);
        const SparseSystem s = grid_system(side, side, 0.5, 8);
        auto f = factor_sparse(s);
        ASSERT_TRUE(f.has_value());
        const std::vector<double> b = ramp(s.dimension);
        const std::vector<double> expected = cholesky_solve_vec(*f, b);
        std::vector<std::vector<double>> got(6);
        {
            std::vector<std::jthread> threads;
            for (std::size_t t = 0; t < got.size(); ++t)
                threads.emplace_back([&, t] {
                    for (int r = 0; r < 20; ++r) got[t] = cholesky_solve_vec(*f, b);
                });
        }
        for (const auto& x : got) expect_bit_equal(x, expected);
    }
}

}  // namespace
}  // namespace quorvane

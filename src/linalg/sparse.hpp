// Sparse symmetric positive-definite solves: the one door of the library to
// sparse Cholesky factorisation. Callers (the cross field's defect transport,
// the parametrization's penalty solves, the quantization's least-squares
// projection) hand over (row, column, value) triplets, factor once and solve
// per right-hand side. Solvers that factor a long series of systems with the
// same pattern go through `factor_sparse_cached`, which keeps the assembled
// pattern and its symbolic analysis between calls.
//
// Factorisations and solves share their work out over the process-wide pool;
// a factor and a solution are bit for bit the same for any thread count.
//
// The sparse back end stays inside src/linalg: this header names only our own
// types, and the factor's contents are opaque.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace quorvane {

// Row and column are kept in 32 bits, well above the solver's limit of
// INT_MAX; a larger index is kept as UINT32_MAX, which assembly refuses as
// out of range.
struct SparseTriplet {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    double value = 0.0;

    SparseTriplet() = default;
    SparseTriplet(std::size_t r, std::size_t c, double v) : row(narrowed(r)), column(narrowed(c)), value(v) {}

private:
    static std::uint32_t narrowed(std::size_t index) {
        return index > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(index);
    }
};

// The n x n symmetric matrix whose entry (r, c) is the sum of the values of
// all triplets at (r, c). Only entries on and below the diagonal (row >= column)
// are read, so either the whole symmetric matrix or its lower triangle may be
// given.
struct SparseSystem {
    std::vector<SparseTriplet> triplets;  // in the caller's order
    std::size_t dimension = 0;            // n; every row and column must be below it
};

// Opaque parts of a factor, defined by the solver.
struct SymbolicAnalysis;
struct NumericFactor;

// The sparse Cholesky factor of a SparseSystem, solved for one right-hand side
// at a time. Never changed once made, so one factor may be solved from several
// threads at once.
struct CholeskyFactor {
    // Fill-reducing ordering and the structure of the factor, shared with the
    // cache and with every other factor made from the same analysis.
    std::shared_ptr<const SymbolicAnalysis> analysis;
    std::shared_ptr<const NumericFactor> values;  // the numeric factor
    std::size_t dimension = 0;                    // n
};

// How often a cache had to do the expensive steps (for tests and tuning).
struct SparseFactorCacheStats {
    std::uint64_t pattern_assemblies = 0;  // patterns assembled from the (row, column) pairs
    std::uint64_t symbolic_analyses = 0;   // symbolic analyses made
    std::uint64_t numeric_factorizations = 0;  // numeric factorisations run
};

// Keeps the pattern of the last system factored through it and its symbolic
// analysis, behind a mutex: concurrent callers on one cache run one after
// another. Starts empty. A moved-from cache is empty again and usable.
class SparseFactorCache {
public:
    SparseFactorCache();
    ~SparseFactorCache();
    SparseFactorCache(SparseFactorCache&& other);
    SparseFactorCache& operator=(SparseFactorCache&& other);
    SparseFactorCache(const SparseFactorCache&) = delete;
    SparseFactorCache& operator=(const SparseFactorCache&) = delete;

    struct State;

private:
    friend Result<CholeskyFactor> factor_sparse_cached(const SparseSystem& system, SparseFactorCache& cache);
    friend Result<CholeskyFactor> factor_sparse_cached(SparseSystem&& system, SparseFactorCache& cache);
    friend SparseFactorCacheStats sparse_factor_cache_stats(const SparseFactorCache& cache);
    friend void trim_sparse_factor_cache(SparseFactorCache& cache);

    std::unique_ptr<State> state_;
};

SparseFactorCacheStats sparse_factor_cache_stats(const SparseFactorCache& cache);

// Lets go of what only a call with the same triplet sequence or an unchanged
// factor size would reuse (the triplet order, the storage of the last numeric
// factor, the working storage of factorisations and solves), keeping the
// assembled pattern and its symbolic analysis for a later system of the same
// pattern. For a cache kept between series of calls.
void trim_sparse_factor_cache(SparseFactorCache& cache);

// Assembles the system (repeated pairs summed), orders it to keep the fill
// small (nested dissection for large systems, minimum degree for small ones)
// and factors it as L * L^T. Fails with a Numerical error when a
// triplet lies outside the dimension or the matrix is not positive definite.
Result<CholeskyFactor> factor_sparse(const SparseSystem& system);

// Same result as factor_sparse, reusing the cache's assembled pattern when the
// (row, column) sequence of the triplets is unchanged and its symbolic analysis
// when the assembled pattern is unchanged. The cache's mutex is held for the
// whole call.
Result<CholeskyFactor> factor_sparse_cached(const SparseSystem& system, SparseFactorCache& cache);
// The same for a system the caller has no more use for: its triplets are let
// go of once their values are in the cache (whether or not the factorisation
// then succeeds), so that they are not held beside the factor as it is made.
Result<CholeskyFactor> factor_sparse_cached(SparseSystem&& system, SparseFactorCache& cache);

// x with A x = rhs. rhs must hold exactly the factor's dimension of values
// (anything else is a caller's bug and throws std::invalid_argument).
std::vector<double> cholesky_solve_vec(const CholeskyFactor& factor, std::span<const double> rhs);

// One factor solved for a series of right-hand sides, one after another,
// each solution bit for bit that of cholesky_solve_vec. Where a right-hand
// side equals the one before in every entry that a part of the forward
// substitution reads, that part is taken over from the solve before instead
// of being done again: series whose right-hand sides move in a few entries
// only (the parametrization's multiplier iterations) save part of the
// forward work. With the pool at one thread nothing is taken over (the plain
// sweep streams less memory). One series is used by one thread at a time.
class CholeskySeries {
public:
    explicit CholeskySeries(CholeskyFactor factor);
    ~CholeskySeries();
    CholeskySeries(const CholeskySeries&) = delete;
    CholeskySeries& operator=(const CholeskySeries&) = delete;

    // x with A x = rhs; rhs as for cholesky_solve_vec.
    std::vector<double> solve(std::span<const double> rhs);
    // Supernodes whose forward step was taken over, summed over the solves
    // (for tests and tuning).
    std::size_t forward_steps_taken_over() const;

    struct State;

private:
    CholeskyFactor factor_;
    std::unique_ptr<State> state_;
};

}  // namespace quorvane

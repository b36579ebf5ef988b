// Sparse Cholesky factorisation over Eigen's simplicial L * L^T solver, with a
// nested-dissection ordering (METIS) for large systems and an
// approximate-minimum-degree ordering for small ones.
//
// The cost of the factorisation is its fill. On the systems of surface meshes
// (the parametrization's, tens of thousands of variables) nested dissection
// leaves less than half of the fill and of the work of minimum degree; on
// small systems minimum degree is as good and cheaper to find. METIS runs with
// its fixed default seed, so the ordering depends only on the pattern.
//
// Eigen keeps the symbolic analysis and the numeric factor in one solver
// object. To share one analysis between many factors (and the cache), the
// solver is opened by a small subclass that exports the analysis (ordering,
// elimination tree, column counts and column starts of L) and adopts it again
// in a fresh solver before the numeric factorisation. Those members belong to
// the Eigen 3.4 simplicial solver, hence the version check below.
#include "linalg/sparse.hpp"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <metis.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#if !(EIGEN_WORLD_VERSION == 3 && EIGEN_MAJOR_VERSION == 4)
#error "the sparse solver opens Eigen 3.4's simplicial Cholesky; check it against this Eigen version"
#endif

#include "math/numbers.hpp"

namespace quorvane {

namespace linalg_detail {

using StorageIndex = int;
using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, StorageIndex>;
using Permutation = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, StorageIndex>;
using IndexVector = Eigen::Matrix<StorageIndex, Eigen::Dynamic, 1>;
template <class Ordering>
using LltSolverWith = Eigen::SimplicialLLT<SparseMatrix, Eigen::Lower, Ordering>;
using AmdOrdering = Eigen::AMDOrdering<StorageIndex>;

static_assert(sizeof(idx_t) == sizeof(StorageIndex), "METIS must be built with 32-bit indices");

// Nested dissection of the matrix graph by METIS, as an Eigen ordering: the
// solver hands it the whole symmetric matrix and takes the inverse
// permutation. Falls back to minimum degree when METIS fails. METIS keeps its
// random state in one process-wide generator that each call reseeds, so calls
// run one at a time: concurrent pieces would otherwise race on it and get
// orderings that depend on the thread timing.
inline std::mutex& metis_mutex() {
    static std::mutex m;
    return m;
}

class NestedDissection {
public:
    using PermutationType = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, StorageIndex>;

    template <class MatrixType>
    void operator()(const MatrixType& a, PermutationType& inverse) {
        const auto n = static_cast<idx_t>(a.cols());
        std::vector<idx_t> starts(static_cast<std::size_t>(n) + 1, 0);
        std::vector<idx_t> neighbours;
        neighbours.reserve(static_cast<std::size_t>(a.nonZeros()));
        for (idx_t j = 0; j < n; ++j) {
            for (typename MatrixType::InnerIterator it(a, j); it; ++it)
                if (it.index() != j) neighbours.push_back(static_cast<idx_t>(it.index()));
            starts[static_cast<std::size_t>(j) + 1] = static_cast<idx_t>(neighbours.size());
        }
        std::vector<idx_t> perm(static_cast<std::size_t>(n));
        std::vector<idx_t> iperm(static_cast<std::size_t>(n));
        idx_t count = n;
        std::unique_lock lock(metis_mutex());
        if (n > 0 && METIS_NodeND(&count, starts.data(), neighbours.data(), nullptr, nullptr, perm.data(),
                                  iperm.data()) == METIS_OK) {
            inverse.resize(n);
            for (idx_t j = 0; j < n; ++j) inverse.indices()(iperm[static_cast<std::size_t>(j)]) = j;
            return;
        }
        lock.unlock();
        AmdOrdering()(a, inverse);
    }
};

// Systems of at least this many variables are ordered by nested dissection.
constexpr Eigen::Index kNestedDissectionFrom = 2000;

// Largest dimension and triplet count the solver's 32-bit indices can hold.
constexpr std::size_t kMaxSize = static_cast<std::size_t>(INT_MAX);

// What a symbolic analysis leaves in the solver: enough to run the numeric
// factorisation of any matrix with the analysed pattern.
struct Analysis {
    Permutation p;
    Permutation p_inverse;
    IndexVector parent;         // elimination tree
    IndexVector column_counts;  // off-diagonal entries per column of L
    std::vector<StorageIndex> column_starts;  // of L, n + 1 entries
};

template <class Ordering>
class SharedLltWith : public LltSolverWith<Ordering> {
    using Base = LltSolverWith<Ordering>;
    using Base::m_P;
    using Base::m_Pinv;
    using Base::m_parent;
    using Base::m_nonZerosPerCol;
    using Base::m_matrix;
    using Base::m_info;
    using Base::m_analysisIsOk;
    using Base::m_factorizationIsOk;

public:
    // Copies the analysis out; call after analyzePattern and before factorize
    // (the numeric factorisation reuses the column counts as working storage).
    Analysis export_analysis() const {
        Analysis a;
        a.p = m_P;
        a.p_inverse = m_Pinv;
        a.parent = m_parent;
        a.column_counts = m_nonZerosPerCol;
        const StorageIndex* starts = m_matrix.outerIndexPtr();
        a.column_starts.assign(starts, starts + m_matrix.cols() + 1);
        return a;
    }

    // Puts an exported analysis into this (fresh) solver so that factorize()
    // can run without analyzePattern().
    void adopt_analysis(const Analysis& a) {
        const Eigen::Index n = a.parent.size();
        m_P = a.p;
        m_Pinv = a.p_inverse;
        m_parent = a.parent;
        m_nonZerosPerCol = a.column_counts;
        m_matrix.resize(n, n);
        std::memcpy(m_matrix.outerIndexPtr(), a.column_starts.data(), a.column_starts.size() * sizeof(StorageIndex));
        m_matrix.resizeNonZeros(a.column_starts.back());
        m_info = Eigen::Success;
        m_analysisIsOk = true;
        m_factorizationIsOk = false;
    }

    // Eigen stops at a pivot that is zero or negative but lets a NaN pivot
    // through; a NaN is not positive either, so it fails here.
    bool factored_positive_definite() const {
        if (m_info != Eigen::Success) return false;
        const StorageIndex* starts = m_matrix.outerIndexPtr();
        const double* values = m_matrix.valuePtr();
        for (Eigen::Index j = 0; j < m_matrix.cols(); ++j) {
            // The diagonal entry comes first in each column of L.
            if (!(values[starts[j]] > 0.0)) return false;
        }
        return true;
    }

    void solve_into(std::span<const double> rhs, std::span<double> out) const {
        const Eigen::Index n = m_matrix.cols();
        Eigen::Map<const Eigen::VectorXd> b(rhs.data(), n);
        Eigen::VectorXd x = m_P * b;
        this->matrixL().solveInPlace(x);
        this->matrixU().solveInPlace(x);
        Eigen::Map<Eigen::VectorXd>(out.data(), n) = m_Pinv * x;
    }
};

// Numeric factors only adopt an analysis, whatever ordering made it.
using SharedLlt = SharedLltWith<AmdOrdering>;

}  // namespace linalg_detail

struct SymbolicAnalysis {
    linalg_detail::Analysis analysis;
};

struct NumericFactor {
    linalg_detail::SharedLlt solver;
};

namespace {

using linalg_detail::kMaxSize;
using linalg_detail::SparseMatrix;
using linalg_detail::StorageIndex;

constexpr std::uint32_t kRepeatFlag = 0x8000'0000u;
constexpr std::uint32_t kTripletMask = 0x7fff'ffffu;

struct IndexPair {
    std::uint32_t row;
    std::uint32_t column;
    friend bool operator==(const IndexPair&, const IndexPair&) = default;
};

LibraryError assembly_error(const std::string& description) {
    return LibraryError::numerical("cannot assemble the sparse system: " + description);
}

LibraryError not_positive_definite(const std::string& description) {
    return LibraryError::numerical("the system is not positive definite: " + description);
}

const char* const kPivotNotPositive = "a pivot of the Cholesky factorisation is not positive";

// Checks sizes and indices before any assembly; the description names the
// offending triplet and the bound.
std::optional<std::string> check_system(const SparseSystem& system) {
    const std::size_t n = system.dimension;
    if (n > kMaxSize) return "dimension " + format_count(n) + " is over the solver's limit of " + format_count(kMaxSize);
    if (system.triplets.size() > kMaxSize)
        return format_count(system.triplets.size()) + " triplets are over the solver's limit of " + format_count(kMaxSize);
    for (std::size_t i = 0; i < system.triplets.size(); ++i) {
        const SparseTriplet& t = system.triplets[i];
        if (t.row >= n || t.column >= n)
            return "triplet " + format_count(i) + " names row " + format_count(t.row) + " and column " + format_count(t.column) +
                   ", of dimension " + format_count(n);
    }
    return std::nullopt;
}

// Lets Eigen's setFromTriplets read our triplets in place.
class TripletIterator {
public:
    struct View {
        const SparseTriplet* t;
        StorageIndex row() const { return static_cast<StorageIndex>(t->row); }
        StorageIndex col() const { return static_cast<StorageIndex>(t->column); }
        double value() const { return t->value; }
    };
    explicit TripletIterator(const SparseTriplet* p) : view_{p} {}
    const View* operator->() const { return &view_; }
    TripletIterator& operator++() {
        ++view_.t;
        return *this;
    }
    friend bool operator!=(const TripletIterator& a, const TripletIterator& b) { return a.view_.t != b.view_.t; }

private:
    View view_;
};

Result<SparseMatrix> assemble(const SparseSystem& system) {
    if (auto problem = check_system(system)) return fail(assembly_error(*problem));
    try {
        const auto n = static_cast<Eigen::Index>(system.dimension);
        SparseMatrix matrix(n, n);
        const SparseTriplet* first = system.triplets.data();
        matrix.setFromTriplets(TripletIterator(first), TripletIterator(first + system.triplets.size()));
        return matrix;
    } catch (const std::bad_alloc&) {
        return fail(assembly_error("out of memory"));
    }
}

// The pattern alone from the (row, column) pairs, with the order in which the
// triplet values fill its slots.
struct AssembledPattern {
    std::vector<IndexPair> pairs;
    SparseMatrix matrix;  // column starts and row indices; values are filled per call
    std::vector<std::uint32_t> value_order;
};

Result<AssembledPattern> assemble_pattern(const SparseSystem& system) {
    if (auto problem = check_system(system)) return fail(assembly_error(*problem));
    try {
        const std::size_t n = system.dimension;
        const std::size_t m = system.triplets.size();
        AssembledPattern out;
        out.pairs.resize(m);
        for (std::size_t i = 0; i < m; ++i)
            out.pairs[i] = {static_cast<std::uint32_t>(system.triplets[i].row),
                            static_cast<std::uint32_t>(system.triplets[i].column)};

        // Two stable counting sorts (by row, then by column) order the triplets
        // by (column, row), repeated pairs in triplet order.
        std::vector<std::uint32_t> by_row(m);
        std::vector<std::uint32_t> order(m);
        std::vector<std::uint32_t> next(n + 1);
        for (const IndexPair& p : out.pairs) ++next[p.row + 1];
        for (std::size_t r = 0; r < n; ++r) next[r + 1] += next[r];
        for (std::size_t i = 0; i < m; ++i) by_row[next[out.pairs[i].row]++] = static_cast<std::uint32_t>(i);
        std::fill(next.begin(), next.end(), 0u);
        for (const IndexPair& p : out.pairs) ++next[p.column + 1];
        for (std::size_t c = 0; c < n; ++c) next[c + 1] += next[c];
        for (std::uint32_t i : by_row) order[next[out.pairs[i].column]++] = i;
        by_row = {};

        // Walk the sorted triplets: a pair equal to the previous one adds to its
        // slot, any other opens a new slot.
        std::vector<StorageIndex> starts(n + 1, 0);
        std::vector<StorageIndex> rows;
        rows.reserve(m);
        out.value_order.resize(m);
        const IndexPair* previous = nullptr;
        for (std::size_t k = 0; k < m; ++k) {
            const std::uint32_t i = order[k];
            const IndexPair& p = out.pairs[i];
            if (previous != nullptr && *previous == p) {
                out.value_order[k] = i | kRepeatFlag;
            } else {
                out.value_order[k] = i;
                rows.push_back(static_cast<StorageIndex>(p.row));
                ++starts[p.column + 1];
            }
            previous = &p;
        }
        for (std::size_t c = 0; c < n; ++c) starts[c + 1] += starts[c];

        const auto dim = static_cast<Eigen::Index>(n);
        out.matrix.resize(dim, dim);
        out.matrix.resizeNonZeros(static_cast<Eigen::Index>(rows.size()));
        std::copy(starts.begin(), starts.end(), out.matrix.outerIndexPtr());
        std::copy(rows.begin(), rows.end(), out.matrix.innerIndexPtr());
        return out;
    } catch (const std::bad_alloc&) {
        return fail(assembly_error("out of memory"));
    }
}

bool same_pattern(const SparseMatrix& a, const SparseMatrix& b) {
    if (a.cols() != b.cols() || a.nonZeros() != b.nonZeros()) return false;
    const auto cols = static_cast<std::size_t>(a.cols());
    const auto nnz = static_cast<std::size_t>(a.nonZeros());
    return std::equal(a.outerIndexPtr(), a.outerIndexPtr() + cols + 1, b.outerIndexPtr()) &&
           std::equal(a.innerIndexPtr(), a.innerIndexPtr() + nnz, b.innerIndexPtr());
}

template <class Ordering>
Result<std::shared_ptr<const SymbolicAnalysis>> analyse_with(const SparseMatrix& matrix) {
    linalg_detail::SharedLltWith<Ordering> solver;
    solver.analyzePattern(matrix);
    if (solver.info() != Eigen::Success) return fail(not_positive_definite("the symbolic analysis failed"));
    return std::make_shared<const SymbolicAnalysis>(SymbolicAnalysis{solver.export_analysis()});
}

Result<std::shared_ptr<const SymbolicAnalysis>> analyse(const SparseMatrix& matrix) {
    if (matrix.cols() >= linalg_detail::kNestedDissectionFrom)
        return analyse_with<linalg_detail::NestedDissection>(matrix);
    return analyse_with<linalg_detail::AmdOrdering>(matrix);
}

Result<CholeskyFactor> factor_with(std::shared_ptr<const SymbolicAnalysis> analysis, const SparseMatrix& matrix) {
    auto numeric = std::make_shared<NumericFactor>();
    numeric->solver.adopt_analysis(analysis->analysis);
    numeric->solver.factorize(matrix);
    if (!numeric->solver.factored_positive_definite()) return fail(not_positive_definite(kPivotNotPositive));
    const auto n = static_cast<std::size_t>(matrix.cols());
    return CholeskyFactor{std::move(analysis), std::move(numeric), n};
}

}  // namespace

struct SparseFactorCache::State {
    struct Entry {
        AssembledPattern pattern;
        std::size_t dimension = 0;
        std::shared_ptr<const SymbolicAnalysis> analysis;  // may be absent
    };
    std::mutex mutex;
    std::optional<Entry> entry;
    SparseFactorCacheStats stats;
};

SparseFactorCache::SparseFactorCache() : state_(std::make_unique<State>()) {}
SparseFactorCache::~SparseFactorCache() = default;
SparseFactorCache::SparseFactorCache(SparseFactorCache&& other)
    : state_(std::exchange(other.state_, std::make_unique<State>())) {}
SparseFactorCache& SparseFactorCache::operator=(SparseFactorCache&& other) {
    if (this != &other) state_ = std::exchange(other.state_, std::make_unique<State>());
    return *this;
}

SparseFactorCacheStats sparse_factor_cache_stats(const SparseFactorCache& cache) {
    std::lock_guard lock(cache.state_->mutex);
    return cache.state_->stats;
}

Result<CholeskyFactor> factor_sparse(const SparseSystem& system) {
    auto matrix = assemble(system);
    if (!matrix) return fail(std::move(matrix.error()));
    auto analysis = analyse(*matrix);
    if (!analysis) return fail(std::move(analysis.error()));
    return factor_with(std::move(*analysis), *matrix);
}

Result<CholeskyFactor> factor_sparse_cached(const SparseSystem& system, SparseFactorCache& cache) {
    std::vector<double> values(system.triplets.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = system.triplets[i].value;

    SparseFactorCache::State& state = *cache.state_;
    std::lock_guard lock(state.mutex);

    auto reusable = [&] {
        if (!state.entry || state.entry->dimension != system.dimension) return false;
        const std::vector<IndexPair>& pairs = state.entry->pattern.pairs;
        if (pairs.size() != system.triplets.size()) return false;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (pairs[i].row != system.triplets[i].row || pairs[i].column != system.triplets[i].column) return false;
        }
        return true;
    };

    if (!reusable()) {
        auto pattern = assemble_pattern(system);
        if (!pattern) return fail(std::move(pattern.error()));
        ++state.stats.pattern_assemblies;
        std::shared_ptr<const SymbolicAnalysis> kept;
        if (state.entry && state.entry->dimension == system.dimension &&
            same_pattern(state.entry->pattern.matrix, pattern->matrix))
            kept = std::move(state.entry->analysis);
        state.entry.reset();
        state.entry.emplace(std::move(*pattern), system.dimension, std::move(kept));
    }
    SparseFactorCache::State::Entry& entry = *state.entry;

    double* slots = entry.pattern.matrix.valuePtr();
    std::ptrdiff_t slot = -1;
    for (const std::uint32_t word : entry.pattern.value_order) {
        const double v = values[word & kTripletMask];
        if (word & kRepeatFlag)
            slots[slot] += v;
        else
            slots[++slot] = v;
    }

    if (!entry.analysis) {
        auto analysis = analyse(entry.pattern.matrix);
        if (!analysis) return fail(std::move(analysis.error()));
        ++state.stats.symbolic_analyses;
        entry.analysis = std::move(*analysis);
    }
    ++state.stats.numeric_factorizations;
    return factor_with(entry.analysis, entry.pattern.matrix);
}

std::vector<double> cholesky_solve_vec(const CholeskyFactor& factor, std::span<const double> rhs) {
    if (rhs.size() != factor.dimension)
        throw std::invalid_argument("cholesky_solve_vec: " + format_count(rhs.size()) +
                                    " right-hand side values for a factor of dimension " + format_count(factor.dimension));
    std::vector<double> x(factor.dimension);
    if (factor.dimension == 0) return x;
    if (!factor.values) throw std::invalid_argument("cholesky_solve_vec: the factor is empty");
    factor.values->solver.solve_into(rhs, x);
    return x;
}

}  // namespace quorvane

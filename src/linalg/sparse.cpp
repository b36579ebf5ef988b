// Sparse Cholesky factorisation: a supernodal left-looking L * L^T over
// Eigen's dense kernels, with a nested-dissection ordering (METIS) for large
// systems and an approximate-minimum-degree ordering for small ones.
//
// The cost of the factorisation is its fill and how the work on it is done.
// On the systems of surface meshes (the parametrization's, tens of thousands
// of variables) nested dissection leaves less than half of the fill of
// minimum degree; on small systems minimum degree is as good and cheaper to
// find. METIS runs with its fixed default seed, so the ordering depends only
// on the pattern.
//
// The ordering is followed by a postorder of the elimination tree, which
// leaves the fill as it is and makes chains of columns with nested patterns
// contiguous. Such columns are grouped into supernodes (with a few explicit
// zeros where that makes them much larger), each stored as one dense block of
// its rows by its columns. A supernode gathers the updates of the supernodes
// below it as dense products, then factors its diagonal block and solves its
// off-diagonal block densely: most of the work runs in cache-friendly dense
// kernels instead of one sparse column at a time.
//
// Subtrees of the supernode tree that do not depend on each other are
// factored and solved on the pool, and the large supernodes near the root
// share their dense products (cut into parts of rows), subtractions, dense
// factorisations and solve sweeps out there too.
// The order of the updates each entry receives is fixed by the analysis, not
// by the threads, so a factor and a solution are bit for bit the same for any
// thread count and depend only on the system.
//
// The symbolic analysis (ordering, supernodes, their row lists and where each
// entry of the matrix goes in the factor) is shared between factors of one
// pattern; a numeric factor is only the dense blocks.
#include "linalg/sparse.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <metis.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/release.hpp"
#include "math/numbers.hpp"
#include "parallel/pool.hpp"

namespace quorvane {

namespace linalg_detail {

using StorageIndex = int;
using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, StorageIndex>;
using Permutation = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, StorageIndex>;
using AmdOrdering = Eigen::AMDOrdering<StorageIndex>;

static_assert(sizeof(idx_t) == sizeof(StorageIndex), "METIS must be built with 32-bit indices");

// METIS keeps its random state in one process-wide generator that each call
// reseeds, so calls run one at a time: concurrent pieces would otherwise race
// on it and get orderings that depend on the thread timing.
inline std::mutex& metis_mutex() {
    static std::mutex m;
    return m;
}

// Systems of at least this many variables are ordered by nested dissection.
constexpr std::size_t kNestedDissectionFrom = 2000;

// Largest dimension and triplet count the solver's 32-bit indices can hold.
constexpr std::size_t kMaxSize = static_cast<std::size_t>(INT_MAX);

// A fill-reducing ordering of the whole symmetric matrix `full`: order[k] is
// the variable eliminated k-th. Nested dissection of the matrix graph for large
// systems (minimum degree when METIS fails), minimum degree for small ones.
std::vector<StorageIndex> fill_reducing_order(const SparseMatrix& full) {
    const auto n = static_cast<std::size_t>(full.cols());
    if (n >= kNestedDissectionFrom) {
        std::vector<idx_t> starts(n + 1, 0);
        std::vector<idx_t> neighbours;
        neighbours.reserve(static_cast<std::size_t>(full.nonZeros()));
        for (std::size_t j = 0; j < n; ++j) {
            for (SparseMatrix::InnerIterator it(full, static_cast<Eigen::Index>(j)); it; ++it)
                if (static_cast<std::size_t>(it.index()) != j) neighbours.push_back(static_cast<idx_t>(it.index()));
            starts[j + 1] = static_cast<idx_t>(neighbours.size());
        }
        std::vector<idx_t> perm(n);
        std::vector<idx_t> iperm(n);
        idx_t count = static_cast<idx_t>(n);
        std::lock_guard lock(metis_mutex());
        if (METIS_NodeND(&count, starts.data(), neighbours.data(), nullptr, nullptr, perm.data(), iperm.data()) ==
            METIS_OK)
            return std::vector<StorageIndex>(perm.begin(), perm.end());
    }
    Permutation inverse;
    AmdOrdering()(full, inverse);
    std::vector<StorageIndex> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = inverse.indices()(static_cast<Eigen::Index>(k));
    return order;
}

// One dense update of a supernode by a supernode below it: the sender and
// its rows [from, to) (positions in its own row list) that fall in the
// receiver's columns.
struct Update {
    StorageIndex node = 0;
    std::size_t from = 0;
    std::size_t to = 0;
};

struct RowRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The supernode tree for the parallel sweeps: a supernode's parent is the
// owner of its first row below its columns (parents come after children, and
// each subtree is a contiguous range of supernodes ending at its root). The
// sweeps run independent subtrees on the pool, a subtree whose cost is at
// most the cut-off as one serial range. Every supernode does the same
// arithmetic in the same order whichever thread runs it, so the way the tree
// is shared out never changes a result.
struct SupernodeTree {
    std::vector<StorageIndex> roots;           // ascending
    std::vector<std::size_t> child_start;      // per supernode into `children`, then the total
    std::vector<StorageIndex> children;        // ascending per supernode
    std::vector<std::size_t> size;             // supernodes in each subtree
    std::vector<double> factor_cost;           // of each subtree: multiply-adds of the factorisation
    std::vector<double> solve_cost;            // of each subtree: entries of its blocks
    double factor_serial = 0.0;                // subtrees up to these costs run as one range
    double solve_serial = 0.0;
};

// Supernodes of a Cholesky factor: groups of contiguous columns whose rows
// below the group are the same, each stored as one dense column-major block
// of (its row count) x (its column count); the first rows of a block are the
// group's own columns.
struct Analysis {
    std::size_t n = 0;
    std::vector<StorageIndex> order;      // order[k]: original variable at position k
    std::vector<StorageIndex> first;      // first column of each supernode, then n
    std::vector<std::size_t> row_start;   // of each supernode's rows in `rows`, then their total
    std::vector<StorageIndex> rows;       // row positions of every supernode, ascending
    std::vector<std::size_t> value_start; // of each supernode's block in the values, then their total
    std::vector<StorageIndex> owner;      // supernode of each column
    // The stored entries of the analysed matrix on and below the diagonal,
    // grouped by supernode (group_start): the index of each in the matrix's
    // compressed-column order and where it goes in its supernode's block.
    std::vector<std::size_t> group_start;
    std::vector<StorageIndex> group_entry;
    std::vector<std::size_t> group_slot;
    std::size_t max_rows = 0;             // largest row count of a supernode
    // The updates each supernode gathers in the factorisation, in the order
    // in which it applies them (update_start per supernode, then the total).
    std::vector<std::size_t> update_start;
    std::vector<Update> updates;
    // The same updates for the forward solve, as ranges of `rows` (and of the
    // values sent down them), ordered by the sending supernode.
    std::vector<std::size_t> pull_start;
    std::vector<RowRange> pulls;
    SupernodeTree tree;
};

constexpr std::size_t kSkip = static_cast<std::size_t>(-1);

// Whether merging a group of `columns` columns with `zeros` explicit zeros in
// `stored` stored entries pays: larger dense blocks against more work on zeros.
bool worth_merging(std::size_t columns, std::size_t zeros, std::size_t stored) {
    // Every multiplier iteration of the parametrization streams the whole
    // factor through a solve, so the zeros are kept few even for small groups.
    const double share = static_cast<double>(zeros) / static_cast<double>(std::max<std::size_t>(stored, 1));
    if (columns <= 16) return share < 0.3;
    if (columns <= 64) return share < 0.05;
    return share < 0.02;
}

// Lower-triangle pattern of `matrix` under the ordering `position` (position
// of each original variable), strictly below the diagonal: for each column,
// the rows below it (by_column), and for each row, the columns left of it
// (by_row), both in compressed form.
struct PermutedPattern {
    std::vector<std::size_t> column_start, row_start;
    std::vector<StorageIndex> column_rows, row_columns;
};

PermutedPattern permuted_pattern(const SparseMatrix& matrix, const std::vector<StorageIndex>& position) {
    const auto n = static_cast<std::size_t>(matrix.cols());
    PermutedPattern p;
    p.column_start.assign(n + 1, 0);
    p.row_start.assign(n + 1, 0);
    auto each = [&](auto&& visit) {
        for (std::size_t c = 0; c < n; ++c) {
            for (SparseMatrix::InnerIterator it(matrix, static_cast<Eigen::Index>(c)); it; ++it) {
                const auto r = static_cast<std::size_t>(it.index());
                if (r <= c) continue;
                const StorageIndex i = position[r];
                const StorageIndex j = position[c];
                visit(std::max(i, j), std::min(i, j));
            }
        }
    };
    each([&](StorageIndex hi, StorageIndex lo) {
        ++p.column_start[static_cast<std::size_t>(lo) + 1];
        ++p.row_start[static_cast<std::size_t>(hi) + 1];
    });
    for (std::size_t k = 0; k < n; ++k) {
        p.column_start[k + 1] += p.column_start[k];
        p.row_start[k + 1] += p.row_start[k];
    }
    p.column_rows.resize(p.column_start[n]);
    p.row_columns.resize(p.row_start[n]);
    std::vector<std::size_t> at_column(p.column_start.begin(), p.column_start.end() - 1);
    std::vector<std::size_t> at_row(p.row_start.begin(), p.row_start.end() - 1);
    each([&](StorageIndex hi, StorageIndex lo) {
        p.column_rows[at_column[static_cast<std::size_t>(lo)]++] = hi;
        p.row_columns[at_row[static_cast<std::size_t>(hi)]++] = lo;
    });
    return p;
}

// Elimination tree of the permuted pattern (parent of each column, -1 at the
// roots), by path-compressed ancestor links.
std::vector<StorageIndex> elimination_tree(const PermutedPattern& p, std::size_t n) {
    std::vector<StorageIndex> parent(n, -1);
    std::vector<StorageIndex> ancestor(n, -1);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t e = p.row_start[k]; e < p.row_start[k + 1]; ++e) {
            StorageIndex i = p.row_columns[e];
            while (i != -1 && i < static_cast<StorageIndex>(k)) {
                const StorageIndex next = ancestor[static_cast<std::size_t>(i)];
                ancestor[static_cast<std::size_t>(i)] = static_cast<StorageIndex>(k);
                if (next == -1) parent[static_cast<std::size_t>(i)] = static_cast<StorageIndex>(k);
                i = next;
            }
        }
    }
    return parent;
}

// Postorder of a forest (children in ascending order), iteratively.
std::vector<StorageIndex> postorder(const std::vector<StorageIndex>& parent) {
    const std::size_t n = parent.size();
    std::vector<StorageIndex> head(n, -1), next(n, -1);
    for (std::size_t j = n; j-- > 0;) {
        if (parent[j] == -1) continue;
        next[j] = head[static_cast<std::size_t>(parent[j])];
        head[static_cast<std::size_t>(parent[j])] = static_cast<StorageIndex>(j);
    }
    std::vector<StorageIndex> out;
    out.reserve(n);
    std::vector<StorageIndex> stack;
    for (std::size_t root = 0; root < n; ++root) {
        if (parent[root] != -1) continue;
        stack.push_back(static_cast<StorageIndex>(root));
        while (!stack.empty()) {
            const auto top = static_cast<std::size_t>(stack.back());
            const StorageIndex child = head[top];
            if (child == -1) {
                out.push_back(static_cast<StorageIndex>(top));
                stack.pop_back();
            } else {
                head[top] = next[static_cast<std::size_t>(child)];
                stack.push_back(child);
            }
        }
    }
    return out;
}

// The updates every supernode receives, in the order a left-looking
// factorisation meets them: each supernode, once factored, waits on a list
// of the supernode owning its first row not yet sent; a supernode takes its
// waiting list newest first, and every sender moves on to the list of the
// supernode owning its next row. Also the same updates as row ranges ordered
// by sender, for the forward solve.
void plan_updates(Analysis& a) {
    const std::size_t supernodes = a.first.size() - 1;
    std::vector<StorageIndex> head(supernodes, -1), link(supernodes, -1);
    std::vector<std::size_t> next_row(supernodes, 0);
    a.update_start.assign(1, 0);
    a.updates.clear();
    for (std::size_t s = 0; s < supernodes; ++s) {
        const auto k2 = a.first[s + 1];
        for (StorageIndex d = head[s]; d != -1;) {
            const auto ds = static_cast<std::size_t>(d);
            const StorageIndex following = link[ds];
            const std::size_t d0 = a.row_start[ds];
            const std::size_t d_rows = a.row_start[ds + 1] - d0;
            const std::size_t from = next_row[ds];
            std::size_t to = from;
            while (to < d_rows && a.rows[d0 + to] < k2) ++to;
            a.updates.push_back({d, from, to});
            next_row[ds] = to;
            if (to < d_rows) {
                const auto up = static_cast<std::size_t>(a.owner[static_cast<std::size_t>(a.rows[d0 + to])]);
                link[ds] = head[up];
                head[up] = d;
            }
            d = following;
        }
        a.update_start.push_back(a.updates.size());
        const std::size_t columns = static_cast<std::size_t>(k2 - a.first[s]);
        const std::size_t row_count = a.row_start[s + 1] - a.row_start[s];
        if (row_count > columns) {
            next_row[s] = columns;
            const auto up = static_cast<std::size_t>(a.owner[static_cast<std::size_t>(a.rows[a.row_start[s] + columns])]);
            link[s] = head[up];
            head[up] = static_cast<StorageIndex>(s);
        }
    }
    a.pull_start.assign(1, 0);
    a.pulls.clear();
    a.pulls.reserve(a.updates.size());
    std::vector<Update> sorted;
    for (std::size_t s = 0; s < supernodes; ++s) {
        sorted.assign(a.updates.begin() + static_cast<std::ptrdiff_t>(a.update_start[s]),
                      a.updates.begin() + static_cast<std::ptrdiff_t>(a.update_start[s + 1]));
        std::sort(sorted.begin(), sorted.end(), [](const Update& x, const Update& y) { return x.node < y.node; });
        for (const Update& u : sorted) {
            const std::size_t d0 = a.row_start[static_cast<std::size_t>(u.node)];
            a.pulls.push_back({d0 + u.from, d0 + u.to});
        }
        a.pull_start.push_back(a.pulls.size());
    }
}

// Parent of every supernode in the supernode tree (-1 at the roots): the
// owner of its first row below its columns. Parents come after children.
std::vector<StorageIndex> supernode_parents(const Analysis& a) {
    const std::size_t supernodes = a.first.size() - 1;
    std::vector<StorageIndex> parent(supernodes, -1);
    for (std::size_t s = 0; s < supernodes; ++s) {
        const std::size_t columns = static_cast<std::size_t>(a.first[s + 1] - a.first[s]);
        if (a.row_start[s + 1] - a.row_start[s] > columns)
            parent[s] = a.owner[static_cast<std::size_t>(a.rows[a.row_start[s] + columns])];
    }
    return parent;
}

// The supernodes whose blocks must be computed again when the stored entries
// `changed` of the analysed matrix (indices in its compressed-column order)
// took other values: those that hold one of them, and every supernode above
// one of them. A supernode's block depends only on its own entries and on the
// blocks below it, so every other block stays what it was, to the bit.
// Entries above the diagonal are never read and change nothing.
std::vector<uint8_t> supernodes_to_redo(const Analysis& a, const SparseMatrix& matrix,
                                        std::span<const std::size_t> changed) {
    const std::size_t supernodes = a.first.size() - 1;
    std::vector<uint8_t> redo(supernodes, 0);
    std::vector<StorageIndex> position(a.n);
    for (std::size_t k = 0; k < a.n; ++k) position[static_cast<std::size_t>(a.order[k])] = static_cast<StorageIndex>(k);
    const StorageIndex* outer = matrix.outerIndexPtr();
    const StorageIndex* inner = matrix.innerIndexPtr();
    for (const std::size_t k : changed) {
        const auto c = static_cast<std::size_t>(
            std::upper_bound(outer, outer + a.n + 1, static_cast<StorageIndex>(k)) - outer - 1);
        const auto r = static_cast<std::size_t>(inner[k]);
        if (r < c) continue;
        const StorageIndex column = std::min(position[r], position[c]);
        redo[static_cast<std::size_t>(a.owner[static_cast<std::size_t>(column)])] = 1;
    }
    const std::vector<StorageIndex> parent = supernode_parents(a);
    for (std::size_t s = 0; s < supernodes; ++s)  // parents come after children
        if (redo[s] && parent[s] >= 0) redo[static_cast<std::size_t>(parent[s])] = 1;
    return redo;
}

// Multiply-adds of the dense products of supernode s's updates.
double product_work(const Analysis& a, std::size_t s) {
    double work = 0.0;
    for (std::size_t u = a.update_start[s]; u < a.update_start[s + 1]; ++u) {
        const Update& up = a.updates[u];
        const auto d = static_cast<std::size_t>(up.node);
        work += static_cast<double>(a.row_start[d + 1] - a.row_start[d] - up.from) *
                static_cast<double>(up.to - up.from) * static_cast<double>(a.first[d + 1] - a.first[d]);
    }
    return work;
}

// A subtree runs as one serial range when it costs at most 1/kTreeShare of
// the whole tree, or at most the given floor (below which the pool's start-up
// costs more than the work).
constexpr double kTreeShare = 128.0;

// The tree with the costs of the factorisation (the multiply-adds of its
// dense products and of its own factorisation) and of the solves (the block).
void plan_tree(Analysis& a) {
    const std::size_t supernodes = a.first.size() - 1;
    const std::vector<StorageIndex> parent = supernode_parents(a);
    SupernodeTree& t = a.tree;
    t.child_start.assign(supernodes + 1, 0);
    for (std::size_t s = 0; s < supernodes; ++s)
        if (parent[s] != -1) ++t.child_start[static_cast<std::size_t>(parent[s]) + 1];
    for (std::size_t s = 0; s < supernodes; ++s) t.child_start[s + 1] += t.child_start[s];
    t.children.resize(t.child_start[supernodes]);
    std::vector<std::size_t> at(t.child_start.begin(), t.child_start.end() - 1);
    t.roots.clear();
    for (std::size_t s = 0; s < supernodes; ++s) {
        if (parent[s] == -1) t.roots.push_back(static_cast<StorageIndex>(s));
        else t.children[at[static_cast<std::size_t>(parent[s])]++] = static_cast<StorageIndex>(s);
    }
    t.size.assign(supernodes, 1);
    t.factor_cost.assign(supernodes, 0.0);
    t.solve_cost.assign(supernodes, 0.0);
    double factor_total = 0.0;
    double solve_total = 0.0;
    for (std::size_t s = 0; s < supernodes; ++s) {
        const auto columns = static_cast<double>(a.first[s + 1] - a.first[s]);
        const auto rows = static_cast<double>(a.row_start[s + 1] - a.row_start[s]);
        const double c =
            columns * columns * columns / 3.0 + (rows - columns) * columns * columns + product_work(a, s);
        t.factor_cost[s] += c;
        t.solve_cost[s] += rows * columns;
        factor_total += c;
        solve_total += rows * columns;
        if (parent[s] != -1) {
            const auto p = static_cast<std::size_t>(parent[s]);
            t.factor_cost[p] += t.factor_cost[s];
            t.solve_cost[p] += t.solve_cost[s];
            t.size[p] += t.size[s];
        }
    }
    t.factor_serial = std::fmax(factor_total / kTreeShare, 1e6);
    t.solve_serial = std::fmax(solve_total / kTreeShare, 2e4);
}

// One subtree, children before parents (ChildrenFirst) or parents before
// children: `range(lo, hi)` for a subtree [lo, hi) cheap enough to run
// serially (ascending children first, descending parents first), `node(s)`
// for a supernode above such ranges, called once its children are done
// (children first) or before them; subtrees that do not depend on each other
// run on the pool.
template <bool ChildrenFirst, class Range, class Node>
void sweep_subtree(const SupernodeTree& t, std::span<const double> cost, double serial, StorageIndex root,
                   Range& range, Node& node) {
    std::vector<StorageIndex> chain;  // children first: the supernodes waiting on their children
    auto s = static_cast<std::size_t>(root);
    while (true) {
        if (cost[s] <= serial) {
            range(s + 1 - t.size[s], s + 1);
            break;
        }
        if constexpr (ChildrenFirst) chain.push_back(static_cast<StorageIndex>(s));
        else node(s);
        const std::size_t c0 = t.child_start[s];
        const std::size_t c1 = t.child_start[s + 1];
        if (c1 - c0 == 1) {
            s = static_cast<std::size_t>(t.children[c0]);
            continue;
        }
        parallel::for_each_index(
            c0, c1,
            [&](std::size_t c) { sweep_subtree<ChildrenFirst>(t, cost, serial, t.children[c], range, node); }, 1);
        break;
    }
    for (std::size_t k = chain.size(); k-- > 0;) node(static_cast<std::size_t>(chain[k]));
}

// The roots in runs: a root whose subtree costs more than the cut-off alone,
// consecutive cheaper ones together (each run a contiguous range).
struct RootRun {
    StorageIndex root = -1;  // a costly root, else -1 for the range
    std::size_t lo = 0, hi = 0;
};

inline std::vector<RootRun> root_runs(const SupernodeTree& t, std::span<const double> cost, double serial) {
    std::vector<RootRun> runs;
    double pending = 0.0;
    for (const StorageIndex r : t.roots) {
        const auto s = static_cast<std::size_t>(r);
        const std::size_t lo = s + 1 - t.size[s];
        if (cost[s] > serial) {
            runs.push_back({r, lo, s + 1});
            pending = 0.0;
            continue;
        }
        if (runs.empty() || runs.back().root != -1 || pending + cost[s] > serial) {
            runs.push_back({-1, lo, s + 1});
            pending = 0.0;
        }
        runs.back().hi = s + 1;
        pending += cost[s];
    }
    return runs;
}

// The whole tree as sweep_subtree, the runs of roots side by side on the pool.
template <bool ChildrenFirst, class Range, class Node>
void sweep_tree(const SupernodeTree& t, std::span<const double> cost, double serial, Range&& range, Node&& node) {
    const std::vector<RootRun> runs = root_runs(t, cost, serial);
    parallel::for_each_index(
        0, runs.size(),
        [&](std::size_t r) {
            if (runs[r].root == -1) range(runs[r].lo, runs[r].hi);
            else sweep_subtree<ChildrenFirst>(t, cost, serial, runs[r].root, range, node);
        },
        1);
}

// The symbolic analysis of the lower triangle of `matrix` (its stored
// pattern; values are not read).
Analysis analyse_pattern(const SparseMatrix& matrix) {
    const auto n = static_cast<std::size_t>(matrix.cols());
    Analysis a;
    a.n = n;
    {
        SparseMatrix full(matrix.rows(), matrix.cols());
        full = matrix.selfadjointView<Eigen::Lower>();
        a.order = fill_reducing_order(full);
    }
    std::vector<StorageIndex> position(n);
    for (std::size_t k = 0; k < n; ++k) position[static_cast<std::size_t>(a.order[k])] = static_cast<StorageIndex>(k);

    // Postorder the elimination tree: same fill, chains made contiguous.
    {
        const PermutedPattern p = permuted_pattern(matrix, position);
        const std::vector<StorageIndex> post = postorder(elimination_tree(p, n));
        std::vector<StorageIndex> order(n);
        for (std::size_t k = 0; k < n; ++k) order[k] = a.order[static_cast<std::size_t>(post[k])];
        a.order = std::move(order);
        for (std::size_t k = 0; k < n; ++k)
            position[static_cast<std::size_t>(a.order[k])] = static_cast<StorageIndex>(k);
    }
    const PermutedPattern p = permuted_pattern(matrix, position);
    const std::vector<StorageIndex> parent = elimination_tree(p, n);

    // Entries below the diagonal of each column of L.
    std::vector<std::size_t> below(n, 0);
    {
        std::vector<StorageIndex> mark(n, -1);
        for (std::size_t k = 0; k < n; ++k) {
            mark[k] = static_cast<StorageIndex>(k);
            for (std::size_t e = p.row_start[k]; e < p.row_start[k + 1]; ++e) {
                for (auto i = static_cast<std::size_t>(p.row_columns[e]); mark[i] != static_cast<StorageIndex>(k);
                     i = static_cast<std::size_t>(parent[i])) {
                    ++below[i];
                    mark[i] = static_cast<StorageIndex>(k);
                }
            }
        }
    }

    // Fundamental supernodes (column j + 1 continues j's when it is j's parent
    // and holds exactly j's rows below j), then merged upwards along the tree
    // while the explicit zeros stay few.
    std::vector<StorageIndex> fundamental;
    for (std::size_t j = 0; j < n; ++j) {
        const bool continues = j > 0 && parent[j - 1] == static_cast<StorageIndex>(j) && below[j - 1] == below[j] + 1;
        if (!continues) fundamental.push_back(static_cast<StorageIndex>(j));
    }
    fundamental.push_back(static_cast<StorageIndex>(n));
    {
        // `true_entries` counts the structural entries of a group's columns,
        // diagonal included; a group of c columns whose last column has b rows
        // below it stores c * (c + b) entries, c * (c - 1) / 2 of them above
        // the diagonal.
        std::size_t group_first = 0;
        std::size_t true_entries = 0;
        for (std::size_t s = 0; s + 1 < fundamental.size(); ++s) {
            const auto k1 = static_cast<std::size_t>(fundamental[s]);
            const auto k2 = static_cast<std::size_t>(fundamental[s + 1]);
            std::size_t entries = 0;
            for (std::size_t j = k1; j < k2; ++j) entries += below[j] + 1;
            bool merged = false;
            if (s > 0 && parent[k1 - 1] == static_cast<StorageIndex>(k1)) {
                const std::size_t columns = k2 - group_first;
                const std::size_t stored = columns * (columns + below[k2 - 1]) - columns * (columns - 1) / 2;
                const std::size_t total = true_entries + entries;
                if (worth_merging(columns, stored - total, stored)) {
                    true_entries = total;
                    merged = true;
                }
            }
            if (!merged) {
                if (s > 0) a.first.push_back(static_cast<StorageIndex>(group_first));
                group_first = k1;
                true_entries = entries;
            }
        }
        if (n > 0) a.first.push_back(static_cast<StorageIndex>(group_first));
        a.first.push_back(static_cast<StorageIndex>(n));
    }
    const std::size_t supernodes = a.first.size() - 1;
    a.owner.resize(n);
    for (std::size_t s = 0; s < supernodes; ++s)
        for (auto j = static_cast<std::size_t>(a.first[s]); j < static_cast<std::size_t>(a.first[s + 1]); ++j)
            a.owner[j] = static_cast<StorageIndex>(s);

    // Rows of each supernode: its columns, then the union of the rows of its
    // columns in the matrix and of its children's rows, below its columns.
    std::vector<StorageIndex> child_head(supernodes, -1), child_next(supernodes, -1);
    std::vector<std::size_t> mark(n, kSkip);
    a.row_start.assign(1, 0);
    a.value_start.assign(1, 0);
    for (std::size_t s = 0; s < supernodes; ++s) {
        const auto k1 = static_cast<std::size_t>(a.first[s]);
        const auto k2 = static_cast<std::size_t>(a.first[s + 1]);
        const std::size_t begin = a.rows.size();
        for (std::size_t j = k1; j < k2; ++j) a.rows.push_back(static_cast<StorageIndex>(j));
        auto add = [&](StorageIndex row) {
            const auto r = static_cast<std::size_t>(row);
            if (r >= k2 && mark[r] != s) {
                mark[r] = s;
                a.rows.push_back(row);
            }
        };
        for (std::size_t j = k1; j < k2; ++j)
            for (std::size_t e = p.column_start[j]; e < p.column_start[j + 1]; ++e) add(p.column_rows[e]);
        for (StorageIndex c = child_head[s]; c != -1; c = child_next[static_cast<std::size_t>(c)]) {
            const auto cs = static_cast<std::size_t>(c);
            const std::size_t c_columns = static_cast<std::size_t>(a.first[cs + 1] - a.first[cs]);
            for (std::size_t e = a.row_start[cs] + c_columns; e < a.row_start[cs + 1]; ++e) add(a.rows[e]);
        }
        std::sort(a.rows.begin() + static_cast<std::ptrdiff_t>(begin + (k2 - k1)), a.rows.end());
        a.row_start.push_back(a.rows.size());
        const std::size_t row_count = a.rows.size() - begin;
        a.value_start.push_back(a.value_start.back() + row_count * (k2 - k1));
        a.max_rows = std::max(a.max_rows, row_count);
        if (row_count > k2 - k1) {
            const auto up = static_cast<std::size_t>(a.owner[static_cast<std::size_t>(a.rows[begin + (k2 - k1)])]);
            child_next[s] = child_head[up];
            child_head[up] = static_cast<StorageIndex>(s);
        }
    }

    // Where every stored entry of the matrix on or below the diagonal goes.
    {
        const auto stored = static_cast<std::size_t>(matrix.nonZeros());
        std::vector<StorageIndex> entry_row(stored, -1), entry_column(stored, -1);
        a.group_start.assign(supernodes + 1, 0);
        std::size_t k = 0;
        for (std::size_t c = 0; c < n; ++c) {
            for (SparseMatrix::InnerIterator it(matrix, static_cast<Eigen::Index>(c)); it; ++it, ++k) {
                const auto r = static_cast<std::size_t>(it.index());
                if (r < c) continue;
                const StorageIndex i = position[r];
                const StorageIndex j = position[c];
                entry_row[k] = std::max(i, j);
                entry_column[k] = std::min(i, j);
                ++a.group_start[static_cast<std::size_t>(a.owner[static_cast<std::size_t>(entry_column[k])]) + 1];
            }
        }
        for (std::size_t g = 0; g < supernodes; ++g) a.group_start[g + 1] += a.group_start[g];
        a.group_entry.resize(a.group_start[supernodes]);
        a.group_slot.resize(a.group_start[supernodes]);
        std::vector<std::size_t> at(a.group_start.begin(), a.group_start.end() - 1);
        for (k = 0; k < stored; ++k)
            if (entry_column[k] != -1)
                a.group_entry[at[static_cast<std::size_t>(a.owner[static_cast<std::size_t>(entry_column[k])])]++] =
                    static_cast<StorageIndex>(k);
        std::vector<std::size_t> local(n, 0);
        for (std::size_t g = 0; g < supernodes; ++g) {
            const std::size_t row_count = a.row_start[g + 1] - a.row_start[g];
            for (std::size_t e = a.row_start[g]; e < a.row_start[g + 1]; ++e)
                local[static_cast<std::size_t>(a.rows[e])] = e - a.row_start[g];
            for (std::size_t e = a.group_start[g]; e < a.group_start[g + 1]; ++e) {
                const auto entry = static_cast<std::size_t>(a.group_entry[e]);
                const auto column = static_cast<std::size_t>(entry_column[entry] - a.first[g]);
                a.group_slot[e] = column * row_count + local[static_cast<std::size_t>(entry_row[entry])];
            }
        }
    }
    plan_updates(a);
    plan_tree(a);
    // The lists grown entry by entry would keep up to as much room again as
    // they hold, for as long as the cache or a factor keeps the analysis.
    a.first.shrink_to_fit();
    a.row_start.shrink_to_fit();
    a.rows.shrink_to_fit();
    a.value_start.shrink_to_fit();
    a.update_start.shrink_to_fit();
    a.updates.shrink_to_fit();
    a.pull_start.shrink_to_fit();
    return a;
}

using DenseBlock = Eigen::Map<Eigen::MatrixXd>;
using ConstDenseBlock = Eigen::Map<const Eigen::MatrixXd>;

// The storage of one task of a factorisation. A supernode that computes its
// products on the pool fills a batch; any other one update at a time, in a
// buffer grown to the largest it has met, so that the many tasks of the small
// supernodes below hold small ones.
struct FactorScratch {
    std::vector<StorageIndex> local;  // position of each row in the current supernode's rows
    std::vector<double> update;       // one dense update
    std::unique_ptr<double[]> batch;  // a batch of dense updates, of `batch_size` values
    std::size_t batch_size = 0;
};

void prepare(const Analysis& a, FactorScratch& scratch) {
    if (scratch.local.size() != a.n) scratch.local.assign(a.n, 0);
}

// Dense products of a supernode's updates computed at once on the pool, at
// most this many values at a time, when its updates are this much work.
constexpr std::size_t kProductBatch = std::size_t{1} << 18;
constexpr std::size_t kParallelProducts = std::size_t{1} << 20;
constexpr std::size_t kSubtractColumns = 8;  // columns of s per task of its subtraction
// A product of at least twice kDensePartWork multiply-adds, at least this
// many columns wide, is cut into parts of rows.
constexpr std::size_t kProductSplitInside = 4;

// The dense factorisation of a large diagonal block and the solve of the rows
// below it, shared out over the pool with the bits of the serial kernels. The
// dense kernels sum every entry of a product over its depth in an order that
// does not depend on how many rows (or, for the triangular solve and the
// symmetric update, which panel of rows) they are given, as long as each part
// starts at a multiple of kDenseRowAlign rows from the start of the whole and
// is at least that long (a single row would take the matrix-vector kernel):
// cut that way, a product, a triangular solve or a symmetric update gives
// every value the whole one gives.
constexpr std::size_t kDenseRowAlign = 48;
constexpr std::size_t kDenseOnPoolColumns = 128;  // diagonal blocks from this size are factored on the pool
constexpr std::size_t kDensePartWork = std::size_t{1} << 20;  // multiply-adds per part, about

// Parts of rows [0, count) of about `rows` rows each (a multiple of
// kDenseRowAlign), the last one taking a remainder shorter than that.
std::vector<RowRange> dense_row_parts(std::size_t count, std::size_t rows) {
    std::vector<RowRange> parts;
    for (std::size_t lo = 0; lo < count;) {
        std::size_t hi = std::min(lo + rows, count);
        if (count - hi < kDenseRowAlign) hi = count;
        parts.push_back({lo, hi});
        lo = hi;
    }
    return parts;
}

// Rows per part of a product whose rows each cost `width` x `depth`
// multiply-adds.
std::size_t dense_part_rows(Eigen::Index width, Eigen::Index depth) {
    const auto per_row = static_cast<std::size_t>(std::max<Eigen::Index>(width * depth, 1));
    const std::size_t wanted = std::max<std::size_t>(kDensePartWork / per_row, kDenseRowAlign);
    return (wanted + kDenseRowAlign - 1) / kDenseRowAlign * kDenseRowAlign;
}

// Solves X L^T = B in place of `rows` for the lower factor `lower`, in parts
// of rows on the pool when there are at least two parts' worth.
template <class Lower, class Rows>
void solve_rows_against(const Lower& lower, Rows rows) {
    const auto count = static_cast<std::size_t>(rows.rows());
    if (count < 2 * kDenseRowAlign) {
        lower.transpose().template triangularView<Eigen::Upper>().template solveInPlace<Eigen::OnTheRight>(rows);
        return;
    }
    const std::vector<RowRange> parts = dense_row_parts(count, dense_part_rows(lower.cols(), lower.cols()));
    parallel::for_each_index(
        0, parts.size(),
        [&](std::size_t k) {
            auto part = rows.middleRows(static_cast<Eigen::Index>(parts[k].begin),
                                        static_cast<Eigen::Index>(parts[k].end - parts[k].begin));
            lower.transpose().template triangularView<Eigen::Upper>().template solveInPlace<Eigen::OnTheRight>(part);
        },
        1);
}

// In-place Cholesky factor (lower triangle) of m, the blocked algorithm of
// Eigen's LLT step for step, with the same kernels on the same blocks, so the
// factor has its bits; the triangular solve of each block column and the
// symmetric update of the rest run in parts on the pool. False when a pivot
// is not positive.
bool llt_on_pool(Eigen::Ref<Eigen::MatrixXd> m) {
    using Ref = Eigen::Ref<Eigen::MatrixXd>;
    using Block = Eigen::Block<Ref, Eigen::Dynamic, Eigen::Dynamic>;
    using Kernel = Eigen::internal::llt_inplace<double, Eigen::Lower>;
    const Eigen::Index size = m.rows();
    if (size < 32) return Kernel::unblocked(m) < 0;
    Eigen::Index block_size = size / 8;
    block_size = (block_size / 16) * 16;
    block_size = std::min<Eigen::Index>(std::max<Eigen::Index>(block_size, 8), 128);
    struct Part {
        Eigen::Index column, width, row, rows;  // of A22; row == column for its diagonal part
    };
    std::vector<Part> parts;
    for (Eigen::Index k = 0; k < size; k += block_size) {
        const Eigen::Index bs = std::min(block_size, size - k);
        const Eigen::Index rs = size - k - bs;
        Block a11(m, k, k, bs, bs);
        Block a21(m, k + bs, k, rs, bs);
        Block a22(m, k + bs, k + bs, rs, rs);
        if (Kernel::unblocked(a11) >= 0) return false;
        if (rs == 0) continue;
        if (static_cast<std::size_t>(rs) < 2 * kDenseRowAlign) {
            a11.adjoint().triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(a21);
            a22.selfadjointView<Eigen::Lower>().rankUpdate(a21, -1.0);
            continue;
        }
        solve_rows_against(a11, a21);
        // A22 -= A21 A21^T by panels of columns: each panel's diagonal block
        // as a symmetric update, its rows below as products in parts.
        parts.clear();
        for (const RowRange& panel : dense_row_parts(static_cast<std::size_t>(rs), 2 * kDenseRowAlign)) {
            const auto column = static_cast<Eigen::Index>(panel.begin);
            const auto width = static_cast<Eigen::Index>(panel.end - panel.begin);
            parts.push_back({column, width, column, width});
            const Eigen::Index below = rs - column - width;
            if (below == 0) continue;
            for (const RowRange& r : dense_row_parts(static_cast<std::size_t>(below), dense_part_rows(width, bs)))
                parts.push_back({column, width, column + width + static_cast<Eigen::Index>(r.begin),
                                 static_cast<Eigen::Index>(r.end - r.begin)});
        }
        parallel::for_each_index(
            0, parts.size(),
            [&](std::size_t p) {
                const Part& part = parts[p];
                if (part.row == part.column) {
                    a22.block(part.column, part.column, part.width, part.width)
                        .selfadjointView<Eigen::Lower>()
                        .rankUpdate(a21.middleRows(part.column, part.width), -1.0);
                } else {
                    a22.block(part.row, part.column, part.rows, part.width).noalias() -=
                        a21.middleRows(part.row, part.rows) * a21.middleRows(part.column, part.width).transpose();
                }
            },
            1);
    }
    return true;
}

// Gathers the updates of supernode s (in the order of the analysis), then
// factors its diagonal block and solves its rows below. With
// `parallel_products` the dense products of its updates run on the pool in
// batches and are subtracted afterwards in the same order, which gives the
// same values. False when a pivot is not positive (zero, negative or NaN).
bool factor_node(const Analysis& a, const double* entries, std::span<double> values, std::size_t s,
                 FactorScratch& scratch, bool parallel_products) {
    const auto k1 = a.first[s];
    const auto k2 = a.first[s + 1];
    const auto columns = static_cast<Eigen::Index>(k2 - k1);
    const std::size_t r0 = a.row_start[s];
    const auto row_count = static_cast<Eigen::Index>(a.row_start[s + 1] - r0);
    DenseBlock block(values.data() + a.value_start[s], row_count, columns);
    {
        double* own = values.data() + a.value_start[s];
        std::fill(own, own + (a.value_start[s + 1] - a.value_start[s]), 0.0);
        for (std::size_t e = a.group_start[s]; e < a.group_start[s + 1]; ++e)
            own[a.group_slot[e]] = entries[a.group_entry[e]];
    }
    std::vector<StorageIndex>& local = scratch.local;
    for (Eigen::Index l = 0; l < row_count; ++l)
        local[static_cast<std::size_t>(a.rows[r0 + static_cast<std::size_t>(l)])] = static_cast<StorageIndex>(l);

    struct Shape {
        std::size_t d0, d_rows, d_columns, from, inside, rest;
        const double* d_values;
    };
    auto shape = [&](const Update& u) {
        const auto ds = static_cast<std::size_t>(u.node);
        const std::size_t d0 = a.row_start[ds];
        const std::size_t d_rows = a.row_start[ds + 1] - d0;
        return Shape{d0, d_rows, static_cast<std::size_t>(a.first[ds + 1] - a.first[ds]), u.from, u.to - u.from,
                     d_rows - u.from, values.data() + a.value_start[ds]};
    };
    auto product = [&](const Shape& d, double* out) {
        ConstDenseBlock d_block(d.d_values, static_cast<Eigen::Index>(d.d_rows), static_cast<Eigen::Index>(d.d_columns));
        const auto from = static_cast<Eigen::Index>(d.from);
        DenseBlock p(out, static_cast<Eigen::Index>(d.rest), static_cast<Eigen::Index>(d.inside));
        p.noalias() = d_block.middleRows(from, static_cast<Eigen::Index>(d.rest)) *
                      d_block.middleRows(from, static_cast<Eigen::Index>(d.inside)).transpose();
    };
    // Rows [lo, hi) of the same product, written where the whole product puts
    // them (cut as dense_row_parts cuts, with the bits of the whole product).
    auto product_rows = [&](const Shape& d, double* out, std::size_t lo, std::size_t hi) {
        ConstDenseBlock d_block(d.d_values, static_cast<Eigen::Index>(d.d_rows), static_cast<Eigen::Index>(d.d_columns));
        const auto from = static_cast<Eigen::Index>(d.from);
        DenseBlock p(out, static_cast<Eigen::Index>(d.rest), static_cast<Eigen::Index>(d.inside));
        const auto count = static_cast<Eigen::Index>(hi - lo);
        p.middleRows(static_cast<Eigen::Index>(lo), count).noalias() =
            d_block.middleRows(from + static_cast<Eigen::Index>(lo), count) *
            d_block.middleRows(from, static_cast<Eigen::Index>(d.inside)).transpose();
    };
    // Subtracts the product's columns jj in [jj_lo, jj_hi).
    auto subtract = [&](const Shape& d, const double* product_values, std::size_t jj_lo, std::size_t jj_hi) {
        const StorageIndex* d_rows = a.rows.data() + d.d0 + d.from;
        for (std::size_t jj = jj_lo; jj < jj_hi; ++jj) {
            const auto column = static_cast<std::size_t>(d_rows[jj] - k1);
            double* target = values.data() + a.value_start[s] + column * static_cast<std::size_t>(row_count);
            const double* source = product_values + jj * d.rest;
            for (std::size_t ii = jj; ii < d.rest; ++ii) target[local[static_cast<std::size_t>(d_rows[ii])]] -= source[ii];
        }
    };

    const std::size_t u0 = a.update_start[s];
    const std::size_t u1 = a.update_start[s + 1];
    if (parallel_products) {
        double* batch = nullptr;
        std::vector<std::size_t> offset;
        // One task per product, or per part of rows of a large one, so that
        // the few large products of a supernode near the root do not leave
        // the other threads waiting.
        struct ProductPart {
            std::size_t update, lo, hi;
        };
        std::vector<ProductPart> parts;
        std::size_t u = u0;
        while (u < u1) {
            offset.assign(1, 0);
            std::size_t v = u;
            while (v < u1) {
                const Shape d = shape(a.updates[v]);
                const std::size_t size = d.rest * d.inside;
                if (v > u && offset.back() + size > kProductBatch) break;
                offset.push_back(offset.back() + size);
                ++v;
            }
            if (scratch.batch_size < offset.back()) {
                scratch.batch.reset();
                scratch.batch = std::make_unique_for_overwrite<double[]>(offset.back());
                scratch.batch_size = offset.back();
            }
            batch = scratch.batch.get();
            parts.clear();
            for (std::size_t w = u; w < v; ++w) {
                const Shape d = shape(a.updates[w]);
                if (d.inside < kProductSplitInside || d.rest * d.inside * d.d_columns < 2 * kDensePartWork ||
                    d.rest < 2 * kDenseRowAlign) {
                    parts.push_back({w, 0, d.rest});
                    continue;
                }
                const auto width = static_cast<Eigen::Index>(d.inside);
                const auto depth = static_cast<Eigen::Index>(d.d_columns);
                for (const RowRange& r : dense_row_parts(d.rest, dense_part_rows(width, depth)))
                    parts.push_back({w, r.begin, r.end});
            }
            parallel::for_each_index(
                0, parts.size(),
                [&](std::size_t k) {
                    const ProductPart& part = parts[k];
                    const Shape d = shape(a.updates[part.update]);
                    double* out = batch + offset[part.update - u];
                    if (part.lo == 0 && part.hi == d.rest) product(d, out);
                    else product_rows(d, out, part.lo, part.hi);
                },
                1);
            // Each column of s takes its updates in order, the columns at once.
            parallel::for_ranges(0, static_cast<std::size_t>(columns), kSubtractColumns, [&](std::size_t lo, std::size_t hi) {
                for (std::size_t w = u; w < v; ++w) {
                    const Shape d = shape(a.updates[w]);
                    const StorageIndex* d_rows = a.rows.data() + d.d0 + d.from;
                    const auto jj_lo = static_cast<std::size_t>(
                        std::lower_bound(d_rows, d_rows + d.inside, k1 + static_cast<StorageIndex>(lo)) - d_rows);
                    const auto jj_hi = static_cast<std::size_t>(
                        std::lower_bound(d_rows, d_rows + d.inside, k1 + static_cast<StorageIndex>(hi)) - d_rows);
                    subtract(d, batch + offset[w - u], jj_lo, jj_hi);
                }
            });
            u = v;
        }
    } else {
        for (std::size_t u = u0; u < u1; ++u) {
            const Shape d = shape(a.updates[u]);
            if (scratch.update.size() < d.rest * d.inside) scratch.update.resize(d.rest * d.inside);
            product(d, scratch.update.data());
            subtract(d, scratch.update.data(), 0, d.inside);
        }
    }

    auto diagonal = block.topRows(columns);
    const bool dense_on_pool = parallel_products && static_cast<std::size_t>(columns) >= kDenseOnPoolColumns;
    if (dense_on_pool) {
        if (!llt_on_pool(diagonal)) return false;
    } else {
        Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> llt(diagonal);
        if (llt.info() != Eigen::Success) return false;
    }
    for (Eigen::Index j = 0; j < columns; ++j)
        if (!(diagonal(j, j) > 0.0)) return false;
    if (row_count > columns) {
        auto below = block.bottomRows(row_count - columns);
        if (dense_on_pool) {
            solve_rows_against(diagonal, below);
        } else {
            diagonal.transpose().triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(below);
        }
    }
    return true;
}

// The numeric factorisation over an analysis; false when a pivot is not
// positive (zero, negative or NaN).
// `values` holds the blocks of every supernode; its contents on entry do not
// matter, unless `redo` is given: then only the supernodes it flags are
// computed, and the others keep the blocks `values` holds (those of the
// earlier factorisation that `supernodes_to_redo` compared with).
// Independent subtrees run on the pool, and a costly supernode computes its
// dense products there; each supernode's arithmetic is the same whichever
// thread runs it, so the factor does not depend on the thread count.
// `scratch` lends the tasks their storage; `product_scratch` that of the
// supernodes whose products run on the pool, which are few at a time.
bool factor_supernodal(const Analysis& a, parallel::ScratchPool<FactorScratch>& scratch,
                       parallel::ScratchPool<FactorScratch>& product_scratch, const SparseMatrix& matrix,
                       std::span<double> values, const std::vector<uint8_t>* redo) {
    const double* entries = matrix.valuePtr();
    std::atomic<bool> failed{false};
    const bool pool = parallel::thread_count() > 1;
    auto fail_if = [&](bool ok) {
        if (!ok) failed.store(true, std::memory_order_relaxed);
        return ok;
    };
    auto range = [&](std::size_t lo, std::size_t hi) {
        if (failed.load(std::memory_order_relaxed)) return;
        const auto lease = scratch.take();
        prepare(a, *lease);
        for (std::size_t s = lo; s < hi; ++s) {
            if (redo != nullptr && !(*redo)[s]) continue;
            if (failed.load(std::memory_order_relaxed) || !fail_if(factor_node(a, entries, values, s, *lease, false)))
                return;
        }
    };
    auto node = [&](std::size_t s) {
        if (failed.load(std::memory_order_relaxed) || (redo != nullptr && !(*redo)[s])) return;
        const bool parallel_products =
            pool && a.update_start[s + 1] - a.update_start[s] > 1 && product_work(a, s) >= kParallelProducts;
        const auto lease = (parallel_products ? product_scratch : scratch).take();
        prepare(a, *lease);
        fail_if(factor_node(a, entries, values, s, *lease, parallel_products));
    };
    sweep_tree<true>(a.tree, a.tree.factor_cost, a.tree.factor_serial, range, node);
    return !failed.load(std::memory_order_relaxed);
}

// x = A^-1 b through the factor's blocks: forward then backward substitution
// supernode by supernode, in the factor's ordering, the inner loops over
// contiguous columns of the blocks. Supernode s of the factor: its first
// column, its column and row counts, the count of rows below its columns, its
// dense block (column after column) and the factor rows of those lower rows.
struct SupernodeBlock {
    std::size_t first = 0;
    std::size_t columns = 0;
    std::size_t row_count = 0;
    std::size_t rest = 0;
    const double* block = nullptr;
    const StorageIndex* lower_rows = nullptr;
};

SupernodeBlock supernode_block(const Analysis& a, std::span<const double> values, std::size_t s) {
    SupernodeBlock b;
    b.first = static_cast<std::size_t>(a.first[s]);
    b.columns = static_cast<std::size_t>(a.first[s + 1]) - b.first;
    const std::size_t r0 = a.row_start[s];
    b.row_count = a.row_start[s + 1] - r0;
    b.rest = b.row_count - b.columns;
    b.block = values.data() + a.value_start[s];
    b.lower_rows = a.rows.data() + r0 + b.columns;
    return b;
}

// A supernode whose block has at least this many entries below its columns
// shares its solve work out over the pool when it runs among the top ones.
constexpr std::size_t kParallelSolveNode = std::size_t{1} << 16;
constexpr std::size_t kSolveGrain = std::size_t{1} << 15;  // multiply-adds per chunk

// The solve kernels work several columns of a block side by side: each
// entry of x or of what a supernode sends still takes its terms one at a time
// in the order of one column after another (the bits of the plain loops),
// but the independent sums of neighbouring columns overlap instead of each
// waiting on the one before, and what is sent is read and written once per
// four columns instead of once per column.

// The own columns of a supernode solved in place: own[j] divided by its
// pivot, then taken off the own entries below it, column after column.
void forward_own(const SupernodeBlock& b, double* own) {
    for (std::size_t j = 0; j < b.columns; ++j) {
        const double* column = b.block + j * b.row_count;
        const double v = own[j] / column[j];
        own[j] = v;
        for (std::size_t i = j + 1; i < b.columns; ++i) own[i] -= column[i] * v;
    }
}

// Rows [lo, hi) of out[i] + b0[i] v0 + b1[i] v1 + b2[i] v2 + b3[i] v3, the
// terms added in that order.
inline void add_four_columns(double* out, const double* b0, const double* b1, const double* b2, const double* b3,
                             double v0, double v1, double v2, double v3, std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
        double o = out[i];
        o += b0[i] * v0;
        o += b1[i] * v1;
        o += b2[i] * v2;
        o += b3[i] * v3;
        out[i] = o;
    }
}

// Rows [lo, hi) of what a supernode sends down its lower rows, from its
// solved own columns: out[i] = 0 + below_0[i] v_0 + below_1[i] v_1 + ...,
// the columns in order.
void send_rows(const SupernodeBlock& b, const double* own, double* out, std::size_t lo, std::size_t hi) {
    std::fill(out + lo, out + hi, 0.0);
    const std::size_t step = b.row_count;
    const double* below = b.block + b.columns;
    std::size_t j = 0;
    for (; j + 4 <= b.columns; j += 4) {
        const double* b0 = below + j * step;
        const double* b1 = b0 + step;
        const double* b2 = b1 + step;
        const double* b3 = b2 + step;
        add_four_columns(out, b0, b1, b2, b3, own[j], own[j + 1], own[j + 2], own[j + 3], lo, hi);
    }
    for (; j < b.columns; ++j) {
        const double* b0 = below + j * step;
        const double v0 = own[j];
        for (std::size_t i = lo; i < hi; ++i) out[i] += b0[i] * v0;
    }
}

// The forward step of one supernode on the calling thread: its own columns
// of x (`own`) solved, and what it sends down its lower rows left in `out`.
// The same operations as forward_own followed by send_rows, in one pass over
// the block four columns at a time: each column is read once, from its
// diagonal down, and every entry of own and out still takes its terms column
// after column.
void forward_columns(const SupernodeBlock& b, double* own, double* out) {
    const std::size_t step = b.row_count;
    const std::size_t columns = b.columns;
    const std::size_t rest = b.rest;
    std::fill(out, out + rest, 0.0);
    std::size_t j = 0;
    for (; j + 4 <= columns; j += 4) {
        const double* c0 = b.block + j * step;
        const double* c1 = c0 + step;
        const double* c2 = c1 + step;
        const double* c3 = c2 + step;
        // The panel's own triangle, column after column.
        const double v0 = own[j] / c0[j];
        own[j] = v0;
        own[j + 1] -= c0[j + 1] * v0;
        own[j + 2] -= c0[j + 2] * v0;
        own[j + 3] -= c0[j + 3] * v0;
        const double v1 = own[j + 1] / c1[j + 1];
        own[j + 1] = v1;
        own[j + 2] -= c1[j + 2] * v1;
        own[j + 3] -= c1[j + 3] * v1;
        const double v2 = own[j + 2] / c2[j + 2];
        own[j + 2] = v2;
        own[j + 3] -= c2[j + 3] * v2;
        const double v3 = own[j + 3] / c3[j + 3];
        own[j + 3] = v3;
        // The own rows after the panel, then the rows below the columns.
        for (std::size_t i = j + 4; i < columns; ++i) {
            double o = own[i];
            o -= c0[i] * v0;
            o -= c1[i] * v1;
            o -= c2[i] * v2;
            o -= c3[i] * v3;
            own[i] = o;
        }
        const double* b0 = c0 + columns;
        const double* b1 = c1 + columns;
        const double* b2 = c2 + columns;
        const double* b3 = c3 + columns;
        add_four_columns(out, b0, b1, b2, b3, v0, v1, v2, v3, 0, rest);
    }
    for (; j < columns; ++j) {
        const double* c = b.block + j * step;
        const double v = own[j] / c[j];
        own[j] = v;
        for (std::size_t i = j + 1; i < columns; ++i) own[i] -= c[i] * v;
        const double* below = c + columns;
        for (std::size_t i = 0; i < rest; ++i) out[i] += below[i] * v;
    }
}

// Forward substitution of supernode s. Every supernode below it has left
// what it sends down its rows in `sent` (at the rows' positions in a.rows);
// s subtracts what falls in its columns, senders in ascending order (the
// order in which a sweep that subtracts as it goes would), solves its own
// columns and leaves what it sends for the supernodes above.
void forward_node(const Analysis& a, std::span<const double> values, std::size_t s, double* x, double* sent,
                  bool parallel_rows) {
    for (std::size_t p = a.pull_start[s]; p < a.pull_start[s + 1]; ++p)
        for (std::size_t g = a.pulls[p].begin; g < a.pulls[p].end; ++g) x[static_cast<std::size_t>(a.rows[g])] -= sent[g];
    const SupernodeBlock b = supernode_block(a, values, s);
    double* own = x + b.first;
    double* out = sent + a.row_start[s] + b.columns;
    if (!parallel_rows) {
        forward_columns(b, own, out);
        return;
    }
    forward_own(b, own);
    parallel::for_ranges(0, b.rest, std::max<std::size_t>(256, kSolveGrain / b.columns),
                         [&](std::size_t lo, std::size_t hi) { send_rows(b, own, out, lo, hi); });
}

// Columns [lo, hi) of a supernode's backward step, the part from its lower
// rows: own[j] -= below_j[i] * received[i] for the rows below in order, eight
// columns at once.
void subtract_received(const SupernodeBlock& b, double* own, const double* received, std::size_t lo, std::size_t hi) {
    const std::size_t step = b.row_count;
    const double* below = b.block + b.columns;
    const std::size_t rest = b.rest;
    std::size_t j = lo;
    for (; j + 8 <= hi; j += 8) {
        const double* c = below + j * step;
        double s0 = own[j], s1 = own[j + 1], s2 = own[j + 2], s3 = own[j + 3];
        double s4 = own[j + 4], s5 = own[j + 5], s6 = own[j + 6], s7 = own[j + 7];
        for (std::size_t i = 0; i < rest; ++i) {
            const double r = received[i];
            s0 -= c[i] * r;
            s1 -= c[i + step] * r;
            s2 -= c[i + 2 * step] * r;
            s3 -= c[i + 3 * step] * r;
            s4 -= c[i + 4 * step] * r;
            s5 -= c[i + 5 * step] * r;
            s6 -= c[i + 6 * step] * r;
            s7 -= c[i + 7 * step] * r;
        }
        own[j] = s0, own[j + 1] = s1, own[j + 2] = s2, own[j + 3] = s3;
        own[j + 4] = s4, own[j + 5] = s5, own[j + 6] = s6, own[j + 7] = s7;
    }
    for (; j + 2 <= hi; j += 2) {
        const double* c = below + j * step;
        double s0 = own[j], s1 = own[j + 1];
        for (std::size_t i = 0; i < rest; ++i) {
            const double r = received[i];
            s0 -= c[i] * r;
            s1 -= c[i + step] * r;
        }
        own[j] = s0, own[j + 1] = s1;
    }
    for (; j < hi; ++j) {
        const double* c = below + j * step;
        double s0 = own[j];
        for (std::size_t i = 0; i < rest; ++i) s0 -= c[i] * received[i];
        own[j] = s0;
    }
}

// Backward substitution of supernode s, once every supernode above it is
// done; `received` has room for its lower rows. Each own entry first takes
// the terms of the rows below (the columns independent of each other), then
// those of the own columns after it, last to first.
void backward_node(const Analysis& a, std::span<const double> values, std::size_t s, double* x, double* received,
                   bool parallel_columns) {
    const SupernodeBlock b = supernode_block(a, values, s);
    double* own = x + b.first;
    for (std::size_t i = 0; i < b.rest; ++i) received[i] = x[static_cast<std::size_t>(b.lower_rows[i])];
    if (b.rest > 0) {
        if (parallel_columns) {
            parallel::for_ranges(0, b.columns, std::max<std::size_t>(8, kSolveGrain / b.rest),
                                 [&](std::size_t lo, std::size_t hi) { subtract_received(b, own, received, lo, hi); });
        } else {
            subtract_received(b, own, received, 0, b.columns);
        }
    }
    for (std::size_t j = b.columns; j-- > 0;) {
        const double* column = b.block + j * b.row_count;
        double sum = own[j];
        for (std::size_t i = j + 1; i < b.columns; ++i) sum -= column[i] * own[i];
        own[j] = sum / column[j];
    }
}

// Per-solve storage, kept with the analysis between solves.
struct SolveBuffers {
    std::vector<double> x;     // the solution in the factor's ordering
    std::vector<double> sent;  // what each supernode sends down its lower rows
};

// The same substitutions in one sweep each way on the calling thread, where
// each supernode subtracts what it sends as it goes (the same operations in
// the same order per entry as the pull form above, without its storage).
void solve_in_order(const Analysis& a, std::span<const double> values, std::vector<double>& x,
                    std::vector<double>& buffer) {
    buffer.resize(a.max_rows);
    const std::size_t supernodes = a.first.size() - 1;
    for (std::size_t s = 0; s < supernodes; ++s) {
        const SupernodeBlock b = supernode_block(a, values, s);
        double* sent = buffer.data();
        forward_columns(b, x.data() + b.first, sent);
        for (std::size_t i = 0; i < b.rest; ++i) x[static_cast<std::size_t>(b.lower_rows[i])] -= sent[i];
    }
    for (std::size_t s = supernodes; s-- > 0;) backward_node(a, values, s, x.data(), buffer.data(), false);
}

bool big_solve_node(const Analysis& a, std::size_t s) {
    const std::size_t columns = static_cast<std::size_t>(a.first[s + 1] - a.first[s]);
    const std::size_t rest = a.row_start[s + 1] - a.row_start[s] - columns;
    return rest * columns >= kParallelSolveNode;
}

// The forward substitution in the pull form over the tree: independent
// subtrees on the pool (children first), a large supernode above them sharing
// its rows out there. `step(s, parallel_rows)` does supernode s.
template <class Step>
void forward_sweep(const Analysis& a, Step&& step) {
    const SupernodeTree& tree = a.tree;
    sweep_tree<true>(
        tree, tree.solve_cost, tree.solve_serial,
        [&](std::size_t lo, std::size_t hi) {
            for (std::size_t s = lo; s < hi; ++s) step(s, false);
        },
        [&](std::size_t s) { step(s, big_solve_node(a, s)); });
}

// The backward substitution over the tree, parents first; a large supernode
// shares its columns out over the pool.
void backward_sweep(const Analysis& a, std::span<const double> values, double* x) {
    const SupernodeTree& tree = a.tree;
    sweep_tree<false>(
        tree, tree.solve_cost, tree.solve_serial,
        [&](std::size_t lo, std::size_t hi) {
            std::vector<double> received(a.max_rows);
            for (std::size_t s = hi; s-- > lo;) backward_node(a, values, s, x, received.data(), false);
        },
        [&](std::size_t s) {
            std::vector<double> received(a.max_rows);
            backward_node(a, values, s, x, received.data(), big_solve_node(a, s));
        });
}

// Independent subtrees run on the pool (children first forward, parents
// first backward), and a large supernode above them shares its rows or
// columns out there, so the solution does not depend on the thread count.
void solve_supernodal(const Analysis& a, parallel::ScratchPool<SolveBuffers>& buffers, std::span<const double> values,
                      std::span<const double> rhs, std::span<double> out) {
    const std::size_t n = a.n;
    const auto lease = buffers.take();
    std::vector<double>& x = lease->x;
    std::vector<double>& sent = lease->sent;
    x.resize(n);
    for (std::size_t k = 0; k < n; ++k) x[k] = rhs[static_cast<std::size_t>(a.order[k])];
    const bool pool = parallel::thread_count() > 1;
    if (!pool) {
        solve_in_order(a, values, x, sent);
        for (std::size_t k = 0; k < n; ++k) out[static_cast<std::size_t>(a.order[k])] = x[k];
        return;
    }
    sent.resize(a.rows.size());
    forward_sweep(a, [&](std::size_t s, bool parallel_rows) {
        forward_node(a, values, s, x.data(), sent.data(), parallel_rows);
    });
    backward_sweep(a, values, x.data());
    for (std::size_t k = 0; k < n; ++k) out[static_cast<std::size_t>(a.order[k])] = x[k];
}

// What a series of solves with one factor keeps from one solve to the next:
// the last right-hand side and forward result (in the factor's ordering) and
// what every supernode sent down its rows.
struct SeriesState {
    std::vector<StorageIndex> parent;  // of each supernode, -1 at the roots
    std::vector<double> last;
    std::vector<double> forward;
    std::vector<double> sent;
    std::vector<double> x;
    std::vector<uint8_t> redo;         // per supernode: its forward step is done again
    bool primed = false;
    std::size_t skipped = 0;           // supernodes whose forward step was taken over
};

// A forward step depends only on the right-hand side within the supernode's
// subtree, so a supernode none of whose subtree's entries changed by a bit
// since the last solve takes over its last result instead; every other one
// runs as in solve_supernodal on the pool. On one thread every solve is the
// in-order sweep (the same bits), and nothing is taken over.
void solve_series(const Analysis& a, std::span<const double> values, SeriesState& st, std::span<const double> rhs,
                  std::span<double> out) {
    const std::size_t n = a.n;
    const std::size_t supernodes = a.first.size() - 1;
    std::vector<double>& x = st.x;
    x.resize(n);
    if (parallel::thread_count() <= 1) {
        // On one thread the in-order sweep, whose small buffer for what is
        // sent streams less memory than keeping all of it would save.
        st.primed = false;
        for (std::size_t k = 0; k < n; ++k) x[k] = rhs[static_cast<std::size_t>(a.order[k])];
        solve_in_order(a, values, x, st.sent);
        for (std::size_t k = 0; k < n; ++k) out[static_cast<std::size_t>(a.order[k])] = x[k];
        return;
    }
    if (st.parent.empty() && supernodes > 0) st.parent = supernode_parents(a);
    // Unprimed until this solve is through, so that one broken off (out of
    // memory on the pool) leaves nothing half-updated to take over.
    const bool primed = st.primed;
    st.primed = false;
    if (!primed) {
        for (std::size_t k = 0; k < n; ++k) x[k] = rhs[static_cast<std::size_t>(a.order[k])];
        st.last.assign(x.begin(), x.end());
        st.forward.resize(n);
        st.redo.assign(supernodes, 1);
    } else {
        // One pass marks the owners of the entries that changed, a second
        // their ancestors (parents come after children).
        st.redo.assign(supernodes, 0);
        for (std::size_t k = 0; k < n; ++k) {
            const double v = rhs[static_cast<std::size_t>(a.order[k])];
            x[k] = v;
            if (std::bit_cast<std::uint64_t>(v) != std::bit_cast<std::uint64_t>(st.last[k])) {
                st.last[k] = v;
                st.redo[static_cast<std::size_t>(a.owner[k])] = 1;
            }
        }
        for (std::size_t s = 0; s < supernodes; ++s) {
            if (!st.redo[s]) {
                ++st.skipped;
                continue;
            }
            if (st.parent[s] != -1) st.redo[static_cast<std::size_t>(st.parent[s])] = 1;
        }
    }
    st.sent.resize(a.rows.size());
    auto step = [&](std::size_t s, bool parallel_rows) {
        const auto k1 = static_cast<std::ptrdiff_t>(a.first[s]);
        const auto k2 = static_cast<std::ptrdiff_t>(a.first[s + 1]);
        if (st.redo[s]) {
            forward_node(a, values, s, x.data(), st.sent.data(), parallel_rows);
            std::copy(x.begin() + k1, x.begin() + k2, st.forward.begin() + k1);
        } else {
            std::copy(st.forward.begin() + k1, st.forward.begin() + k2, x.begin() + k1);
        }
    };
    forward_sweep(a, step);
    st.primed = true;
    backward_sweep(a, values, x.data());
    for (std::size_t k = 0; k < n; ++k) out[static_cast<std::size_t>(a.order[k])] = x[k];
}

}  // namespace linalg_detail

struct SymbolicAnalysis {
    explicit SymbolicAnalysis(linalg_detail::Analysis a) : analysis(std::move(a)) {}
    linalg_detail::Analysis analysis;
    // Storage of the solves made with factors of this analysis, lent to one
    // solve at a time (kept between solves, freed with the analysis).
    mutable parallel::ScratchPool<linalg_detail::SolveBuffers> solve_buffers;
    // Likewise for the factorisations, one per task running at once, and one
    // per supernode running its products on the pool.
    mutable parallel::ScratchPool<linalg_detail::FactorScratch> factor_scratch;
    mutable parallel::ScratchPool<linalg_detail::FactorScratch> product_scratch;
};

struct NumericFactor {
    std::unique_ptr<double[]> values;  // the supernodes' dense blocks, one after another
    std::size_t size = 0;
    std::span<const double> blocks() const { return {values.get(), size}; }
};

namespace {

using linalg_detail::kMaxSize;
using linalg_detail::SparseMatrix;
using linalg_detail::StorageIndex;

constexpr std::uint32_t kRepeatFlag = 0x8000'0000u;
constexpr std::uint32_t kTripletMask = 0x7fff'ffffu;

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

// The assembled pattern of a triplet sequence. Every triplet index appears
// once in value_order, at its slot's place, so a sequence whose triplets each
// name their slot's row and column is the same sequence of pairs.
struct AssembledPattern {
    SparseMatrix matrix;  // column starts and row indices; values are filled per call
    std::vector<std::uint32_t> value_order;
    // Where value_order is cut for filling the slots on the pool: each piece
    // starts at a word that opens a slot (fill_at) and fills the slots from
    // fill_slot on; then the total.
    std::vector<std::size_t> fill_at;
    std::vector<std::size_t> fill_slot;

    // Eigen's sparse matrix has no move constructor: moving it would copy its
    // lists, and the copy would be held beside the original until that goes.
    // A pattern is moved by swapping the matrix's lists instead.
    AssembledPattern() = default;
    AssembledPattern(AssembledPattern&& other) noexcept
        : value_order(std::move(other.value_order)), fill_at(std::move(other.fill_at)),
          fill_slot(std::move(other.fill_slot)) {
        matrix.swap(other.matrix);
    }
    AssembledPattern& operator=(AssembledPattern&& other) noexcept {
        matrix.swap(other.matrix);
        value_order = std::move(other.value_order);
        fill_at = std::move(other.fill_at);
        fill_slot = std::move(other.fill_slot);
        return *this;
    }
};

// Words of value_order per piece of the fill and of the pattern comparison.
constexpr std::size_t kFillPiece = std::size_t{1} << 15;
constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
// Changed entries above this share of the stored ones (1 / share) are not
// listed: the factorisation is then made whole.
constexpr std::size_t kMostChangedShare = 4;

// The pattern alone from the (row, column) pairs of a system that passed
// check_system, with the order in which the triplet values fill its slots.
Result<AssembledPattern> assemble_pattern(const SparseSystem& system) {
    try {
        const std::size_t n = system.dimension;
        const std::size_t m = system.triplets.size();
        const std::vector<SparseTriplet>& triplets = system.triplets;
        AssembledPattern out;

        // Two stable counting sorts (by row, then by column) order the triplets
        // by (column, row), repeated pairs in triplet order.
        std::vector<std::uint32_t> by_row(m);
        std::vector<std::uint32_t> order(m);
        std::vector<std::uint32_t> next(n + 1);
        for (const SparseTriplet& t : triplets) ++next[t.row + 1];
        for (std::size_t r = 0; r < n; ++r) next[r + 1] += next[r];
        for (std::size_t i = 0; i < m; ++i) by_row[next[triplets[i].row]++] = static_cast<std::uint32_t>(i);
        std::fill(next.begin(), next.end(), 0u);
        for (const SparseTriplet& t : triplets) ++next[t.column + 1];
        for (std::size_t c = 0; c < n; ++c) next[c + 1] += next[c];
        for (std::uint32_t i : by_row) order[next[triplets[i].column]++] = i;
        release_storage(by_row);
        release_storage(next);

        // Walk the sorted triplets: a pair equal to the previous one adds to its
        // slot, any other opens a new slot. The sorted order becomes the fill
        // order in place (repeats flagged), and the slots of each column are
        // counted into the matrix's column starts; a second walk writes the
        // slots' rows. The list of triplets is the longest one here, so no
        // other list of its length is made beside the sorted order.
        const auto dim = static_cast<Eigen::Index>(n);
        out.matrix.resize(dim, dim);
        StorageIndex* starts = out.matrix.outerIndexPtr();
        std::fill(starts, starts + n + 1, StorageIndex{0});
        const SparseTriplet* previous = nullptr;
        std::size_t opened = 0;
        for (std::size_t k = 0; k < m; ++k) {
            const std::uint32_t i = order[k];
            const SparseTriplet& p = triplets[i];
            if (previous != nullptr && previous->row == p.row && previous->column == p.column) {
                order[k] = i | kRepeatFlag;
            } else {
                if (out.fill_at.empty() || k >= out.fill_at.back() + kFillPiece) {
                    out.fill_at.push_back(k);
                    out.fill_slot.push_back(opened);
                }
                ++opened;
                ++starts[p.column + 1];
            }
            previous = &p;
        }
        out.fill_at.push_back(m);
        out.fill_slot.push_back(opened);
        for (std::size_t c = 0; c < n; ++c) starts[c + 1] += starts[c];
        out.matrix.resizeNonZeros(static_cast<Eigen::Index>(opened));
        StorageIndex* rows = out.matrix.innerIndexPtr();
        std::size_t slot = 0;
        for (std::size_t k = 0; k < m; ++k)
            if (!(order[k] & kRepeatFlag)) rows[slot++] = static_cast<StorageIndex>(triplets[order[k]].row);
        out.value_order = std::move(order);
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

Result<std::shared_ptr<const SymbolicAnalysis>> analyse(const SparseMatrix& matrix) {
    try {
        return std::make_shared<const SymbolicAnalysis>(linalg_detail::analyse_pattern(matrix));
    } catch (const std::bad_alloc&) {
        return fail(not_positive_definite("the symbolic analysis failed"));
    }
}

// `spare`, when given, may hold a numeric factor that nobody uses any more:
// its storage is taken over instead of allocating (and faulting in) a new one,
// and the new factor is left there for the next call.
// `changed`, when given, lists the stored entries of `matrix` whose values
// differ from those the spare was factored from over this same analysis: when
// the spare is taken over, only the supernodes they reach are factored again.
Result<CholeskyFactor> factor_with(std::shared_ptr<const SymbolicAnalysis> analysis, const SparseMatrix& matrix,
                                   std::shared_ptr<NumericFactor>* spare = nullptr,
                                   const std::vector<std::size_t>* changed = nullptr) {
    const std::size_t size = analysis->analysis.value_start.back();
    std::shared_ptr<NumericFactor> numeric;
    std::optional<std::vector<uint8_t>> redo;
    if (spare != nullptr && *spare && spare->use_count() == 1 && (*spare)->size == size) {
        // The last other holder released it; order its reads before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        numeric = std::move(*spare);
        if (changed != nullptr) redo = linalg_detail::supernodes_to_redo(analysis->analysis, matrix, *changed);
    } else {
        numeric = std::make_shared<NumericFactor>();
        numeric->values = std::make_unique_for_overwrite<double[]>(size);
        numeric->size = size;
    }
    if (spare != nullptr) spare->reset();
    const bool factored =
        linalg_detail::factor_supernodal(analysis->analysis, analysis->factor_scratch, analysis->product_scratch, matrix,
                                         {numeric->values.get(), size}, redo ? &*redo : nullptr);
    // The batches of the supernodes whose products ran on the pool hold the
    // largest updates, near the root (megabytes on a surface map's system),
    // and are of no use between factorisations: they go now rather than with
    // the analysis, which the cache and every factor made from it keep. The
    // other tasks' storage is small and regrown update by update, so it stays.
    analysis->product_scratch.clear();
    if (!factored) return fail(not_positive_definite(kPivotNotPositive));
    if (spare != nullptr) *spare = numeric;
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
    // The numeric factor last handed out, whose storage the next call takes
    // over once its holders have let it go. `spare_analysis` names the
    // analysis it was made over while the entry's assembled values are still
    // those it was factored from; it is cleared wherever either may change
    // otherwise, so it never names a later analysis at the same address.
    std::shared_ptr<NumericFactor> spare;
    const SymbolicAnalysis* spare_analysis = nullptr;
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

void trim_sparse_factor_cache(SparseFactorCache& cache) {
    SparseFactorCache::State& state = *cache.state_;
    std::lock_guard lock(state.mutex);
    state.spare.reset();
    state.spare_analysis = nullptr;
    if (!state.entry) return;
    AssembledPattern& pattern = state.entry->pattern;
    release_storage(pattern.value_order);
    release_storage(pattern.fill_at);
    release_storage(pattern.fill_slot);
    if (state.entry->analysis) {
        state.entry->analysis->factor_scratch.clear();
        state.entry->analysis->product_scratch.clear();
        state.entry->analysis->solve_buffers.clear();
    }
}

Result<CholeskyFactor> factor_sparse(const SparseSystem& system) {
    auto matrix = assemble(system);
    if (!matrix) return fail(std::move(matrix.error()));
    auto analysis = analyse(*matrix);
    if (!analysis) return fail(std::move(analysis.error()));
    return factor_with(std::move(*analysis), *matrix);
}

namespace {

// factor_sparse_cached on the cache's state; `release`, when given, is the
// system's triplet list, freed once the values are filled in.
Result<CholeskyFactor> factor_cached(const SparseSystem& system, SparseFactorCache::State& state,
                                     std::vector<SparseTriplet>* release) {
    std::lock_guard lock(state.mutex);

    // Each slot sums its triplets in triplet order, one piece of slots per task.
    // While the slots still hold the values the spare factor was made from,
    // the slots whose bits change are listed, piece by piece. With `check`,
    // the same pass makes sure that every triplet names the row and column of
    // the slot it is summed into (each piece starts at a word that opens its
    // first slot), which is what lets the entry's pattern be reused: one read
    // of the triplets instead of one to compare and one to fill. It answers
    // false when one does not; the slots are then spoilt, and the caller
    // assembles the pattern again.
    const auto fill = [&](SparseFactorCache::State::Entry& entry, bool check, bool track,
                          std::vector<std::vector<std::size_t>>& changed_in) {
        double* slots = entry.pattern.matrix.valuePtr();
        const AssembledPattern& pattern = entry.pattern;
        const StorageIndex* starts = pattern.matrix.outerIndexPtr();
        const StorageIndex* rows = pattern.matrix.innerIndexPtr();
        const std::size_t columns = static_cast<std::size_t>(pattern.matrix.cols());
        const std::size_t pieces = pattern.fill_at.size() - 1;
        changed_in.assign(track ? pieces : 0, {});
        std::atomic<bool> differs{false};
        parallel::for_each_index(
            0, pieces,
            [&](std::size_t piece) {
                if (check && differs.load(std::memory_order_relaxed)) return;
                std::size_t slot = pattern.fill_slot[piece];
                std::size_t open = kNoSlot;  // the slot being summed, and what it held
                double before = 0.0;
                const auto close = [&] {
                    if (open != kNoSlot &&
                        std::bit_cast<std::uint64_t>(slots[open]) != std::bit_cast<std::uint64_t>(before))
                        changed_in[piece].push_back(open);
                };
                // The column holding the piece's first slot.
                std::size_t column = 0;
                if (check) {
                    column = static_cast<std::size_t>(
                        std::upper_bound(starts, starts + columns + 1, static_cast<StorageIndex>(slot)) - starts);
                    column = column > 0 ? column - 1 : 0;
                }
                for (std::size_t k = pattern.fill_at[piece]; k < pattern.fill_at[piece + 1]; ++k) {
                    const std::uint32_t word = pattern.value_order[k];
                    const SparseTriplet& t = system.triplets[word & kTripletMask];
                    if (check) {
                        const std::size_t at = (word & kRepeatFlag) ? slot - 1 : slot;
                        while (column < columns && static_cast<std::size_t>(starts[column + 1]) <= at) ++column;
                        if (t.column != column || t.row != static_cast<std::size_t>(rows[at])) {
                            differs.store(true, std::memory_order_relaxed);
                            return;
                        }
                    }
                    const double v = t.value;
                    if (word & kRepeatFlag) {
                        slots[slot - 1] += v;
                    } else {
                        if (track) {
                            close();
                            open = slot;
                            before = slots[slot];
                        }
                        slots[slot++] = v;
                    }
                }
                if (track) close();
            },
            1);
        return !differs.load(std::memory_order_relaxed);
    };

    // The triplet sequence may be the last one's when it has as many triplets
    // and the entry keeps its fill order (a trimmed entry does not).
    std::vector<std::vector<std::size_t>> changed_in;
    bool track = false;
    bool reused = false;
    if (state.entry && state.entry->dimension == system.dimension && !state.entry->pattern.fill_at.empty() &&
        state.entry->pattern.value_order.size() == system.triplets.size()) {
        track = state.spare_analysis != nullptr && state.spare_analysis == state.entry->analysis.get();
        // The slots take this call's values (or are spoilt, below): the spare
        // factor's values are no longer here to compare with.
        state.spare_analysis = nullptr;
        reused = fill(*state.entry, true, track, changed_in);
        if (!reused) {
            track = false;
            release_storage(changed_in);
        }
    }
    // A pattern assembled again from another triplet sequence but equal to the
    // last one keeps its analysis; the values the spare factor was made from
    // then stay here, for the comparison after the fill.
    std::optional<SparseMatrix> earlier;
    if (!reused) {
        if (auto problem = check_system(system)) return fail(assembly_error(*problem));
        // The last entry's fill order is of no use past here (its matrix and
        // analysis are, below): it goes before the new one is made.
        if (state.entry) {
            AssembledPattern& old = state.entry->pattern;
            release_storage(old.value_order);
            release_storage(old.fill_at);
            release_storage(old.fill_slot);
        }
        auto pattern = assemble_pattern(system);
        if (!pattern) return fail(std::move(pattern.error()));
        ++state.stats.pattern_assemblies;
        std::shared_ptr<const SymbolicAnalysis> kept;
        if (state.entry && state.entry->dimension == system.dimension &&
            same_pattern(state.entry->pattern.matrix, pattern->matrix)) {
            kept = std::move(state.entry->analysis);
            if (state.spare_analysis != nullptr && state.spare_analysis == kept.get())
                earlier.emplace().swap(state.entry->pattern.matrix);
        }
        state.entry.reset();
        state.entry.emplace(std::move(*pattern), system.dimension, std::move(kept));
        state.spare_analysis = nullptr;  // the slots now take this call's values
        fill(*state.entry, false, false, changed_in);
    }
    if (release != nullptr) release_storage(*release);
    SparseFactorCache::State::Entry& entry = *state.entry;
    const double* slots = entry.pattern.matrix.valuePtr();

    // A factorisation that most entries reach is made whole.
    const std::size_t most_changed = static_cast<std::size_t>(entry.pattern.matrix.nonZeros()) / kMostChangedShare;
    std::optional<std::vector<std::size_t>> changed;
    if (track) {
        std::size_t count = 0;
        for (const auto& list : changed_in) count += list.size();
        if (count <= most_changed) {
            changed.emplace();
            changed->reserve(count);
            for (const auto& list : changed_in) changed->insert(changed->end(), list.begin(), list.end());
        }
        release_storage(changed_in);
    } else if (earlier) {
        const double* before = earlier->valuePtr();
        const auto entries = static_cast<std::size_t>(entry.pattern.matrix.nonZeros());
        changed.emplace();
        for (std::size_t k = 0; k < entries && changed; ++k)
            if (std::bit_cast<std::uint64_t>(before[k]) != std::bit_cast<std::uint64_t>(slots[k])) {
                if (changed->size() == most_changed) changed.reset();
                else changed->push_back(k);
            }
        earlier.reset();
    }

    if (!entry.analysis) {
        auto analysis = analyse(entry.pattern.matrix);
        if (!analysis) return fail(std::move(analysis.error()));
        ++state.stats.symbolic_analyses;
        entry.analysis = std::move(*analysis);
    }
    ++state.stats.numeric_factorizations;
    Result<CholeskyFactor> factor =
        factor_with(entry.analysis, entry.pattern.matrix, &state.spare, changed ? &*changed : nullptr);
    if (factor) state.spare_analysis = entry.analysis.get();
    return factor;
}

}  // namespace

Result<CholeskyFactor> factor_sparse_cached(const SparseSystem& system, SparseFactorCache& cache) {
    return factor_cached(system, *cache.state_, nullptr);
}

Result<CholeskyFactor> factor_sparse_cached(SparseSystem&& system, SparseFactorCache& cache) {
    return factor_cached(system, *cache.state_, &system.triplets);
}

std::vector<double> cholesky_solve_vec(const CholeskyFactor& factor, std::span<const double> rhs) {
    if (rhs.size() != factor.dimension)
        throw std::invalid_argument("cholesky_solve_vec: " + format_count(rhs.size()) +
                                    " right-hand side values for a factor of dimension " + format_count(factor.dimension));
    std::vector<double> x(factor.dimension);
    if (factor.dimension == 0) return x;
    if (!factor.values) throw std::invalid_argument("cholesky_solve_vec: the factor is empty");
    if (!factor.analysis) throw std::invalid_argument("cholesky_solve_vec: the factor is empty");
    linalg_detail::solve_supernodal(factor.analysis->analysis, factor.analysis->solve_buffers, factor.values->blocks(), rhs,
                                    x);
    return x;
}

struct CholeskySeries::State {
    linalg_detail::SeriesState series;
};

CholeskySeries::CholeskySeries(CholeskyFactor factor)
    : factor_(std::move(factor)), state_(std::make_unique<State>()) {}
CholeskySeries::~CholeskySeries() = default;

std::vector<double> CholeskySeries::solve(std::span<const double> rhs) {
    if (rhs.size() != factor_.dimension)
        throw std::invalid_argument("CholeskySeries::solve: " + format_count(rhs.size()) +
                                    " right-hand side values for a factor of dimension " + format_count(factor_.dimension));
    std::vector<double> x(factor_.dimension);
    if (factor_.dimension == 0) return x;
    if (!factor_.values || !factor_.analysis) throw std::invalid_argument("CholeskySeries::solve: the factor is empty");
    linalg_detail::solve_series(factor_.analysis->analysis, factor_.values->blocks(), state_->series, rhs, x);
    return x;
}

std::size_t CholeskySeries::forward_steps_taken_over() const { return state_->series.skipped; }

}  // namespace quorvane

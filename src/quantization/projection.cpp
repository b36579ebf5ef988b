#include "quantization/projection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "linalg/dense.hpp"

namespace quorvane {

namespace {

constexpr double kRegularization = 1e-9;
constexpr uint64_t kMostActiveSetPasses = 20;

std::vector<double> solve_base(const LengthProjector& base, std::span<const double> rhs) {
    if (base.rows.empty()) return {};
    return cholesky_solve_vec(base.factor, rhs);
}

}  // namespace

std::optional<LengthProjector> least_squares_lengths(std::vector<LengthRow> rows, std::span<const double> start,
                                                     std::span<const double> weights, std::span<const double> floor,
                                                     std::span<const uint64_t> fixed_arcs) {
    LengthProjector p;
    const std::size_t n = start.size();
    p.start.assign(start.begin(), start.end());
    p.weights.assign(weights.begin(), weights.end());
    p.floor.assign(floor.begin(), floor.end());
    p.spread.resize(n);
    for (std::size_t i = 0; i < n; ++i) p.spread[i] = 1.0 / p.weights.at(i);
    for (const uint64_t i : fixed_arcs) {
        p.start.at(i) = p.floor.at(i);
        p.spread[i] = 0.0;
    }
    for (LengthRow& row : rows) normalize_row(row);
    p.rows = std::move(rows);
    p.arc_rows.resize(n);
    for (std::size_t r = 0; r < p.rows.size(); ++r)
        for (const RowEntry& e : p.rows[r].entries) p.arc_rows.at(e.arc).emplace_back(r, e.coefficient);

    const std::size_t m = p.rows.size();
    if (m > 0) {
        SparseSystem system;
        system.dimension = m;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& list = p.arc_rows[i];
            for (const auto& [r1, c1] : list)
                for (const auto& [r2, c2] : list) {
                    const double value = c1 * p.spread[i] * c2;
                    if (value != 0.0) system.triplets.push_back({r1, r2, value});
                }
        }
        for (std::size_t k = 0; k < m; ++k) system.triplets.push_back({k, k, kRegularization});
        auto factor = factor_sparse(system);
        if (!factor) return std::nullopt;
        p.factor = std::move(*factor);
    }
    std::vector<double> rhs(m);
    for (std::size_t k = 0; k < m; ++k) rhs[k] = -row_value(p.rows[k], p.start);
    p.multipliers = solve_base(p, rhs);
    return p;
}

std::optional<LengthProjector> exact_real_lengths(const TMesh& tmesh, std::span<const double> real_lengths,
                                                  std::span<const double> weights, double floor_share) {
    std::vector<LengthRow> rows;
    for (const TMeshPatch& patch : tmesh.patches) {
        const auto sides = patch_boundary_sides(patch);
        if (!sides) continue;
        const std::size_t n = std::min(sides->size(), patch.boundary.size());
        for (uint8_t pair = 0; pair < 2; ++pair) {
            LengthRow row;
            for (std::size_t i = 0; i < n; ++i) {
                const uint8_t side = (*sides)[i];
                if (side == pair) row.entries.push_back({arc_of_half_arc(patch.boundary[i]), 1.0});
                if (side == pair + 2) row.entries.push_back({arc_of_half_arc(patch.boundary[i]), -1.0});
            }
            normalize_row(row);
            rows.push_back(std::move(row));
        }
    }
    std::vector<double> floor(real_lengths.size());
    for (std::size_t i = 0; i < floor.size(); ++i) floor[i] = floor_share * real_lengths[i];
    return least_squares_lengths(std::move(rows), real_lengths, weights, floor, {});
}

uint64_t add_projection_row(RowProjector& projector, LengthRow row) {
    const LengthProjector& base = *projector.base;
    normalize_row(row);
    LengthRow u;
    for (const RowEntry& e : row.entries)
        for (const auto& [r, a] : base.arc_rows.at(e.arc)) u.entries.push_back({r, a * e.coefficient * base.spread[e.arc]});
    normalize_row(u);
    // Merging the entries of shared base rows leaves u far shorter than it
    // was built; it is kept as long as the row, so it is kept at its size.
    u.entries.shrink_to_fit();
    std::vector<double> spread_u(base.rows.size(), 0.0);
    for (const RowEntry& e : u.entries) spread_u[e.arc] = e.coefficient;
    std::vector<double> z = solve_base(base, spread_u);

    // Column entry j: the sum, over the arcs of both rows in arc order, of
    // their coefficients and the arc's spread (the earlier row's coefficient
    // first), minus u against z_j, summed in the order of u's entries. The
    // first sums of all earlier rows are made side by side, through the added
    // rows that hold each arc of the new row.
    const std::size_t k = projector.added.size();
    if (projector.arc_added.size() < base.start.size()) projector.arc_added.resize(base.start.size());
    std::vector<double> column(k + 1, 0.0);
    for (const RowEntry& b : row.entries)
        for (const auto& [j, a] : projector.arc_added[b.arc]) column[j] += a * b.coefficient * base.spread[b.arc];
    for (std::size_t j = 0; j < k; ++j) {
        const double* zj = projector.added[j].z.data();
        double dot = 0.0;
        for (const RowEntry& e : u.entries) dot += e.coefficient * zj[e.arc];
        column[j] -= dot;
    }
    double diagonal = 0.0;
    for (const RowEntry& e : row.entries) diagonal += e.coefficient * e.coefficient * base.spread[e.arc];
    double u_z = 0.0;
    for (const RowEntry& e : u.entries) u_z += e.coefficient * z[e.arc];
    column[k] = diagonal - u_z + kRegularization;

    for (const RowEntry& e : row.entries) projector.arc_added[e.arc].emplace_back(k, e.coefficient);
    projector.added.push_back({std::move(row), std::move(u), std::move(z)});
    projector.schur.push_back(std::move(column));
    return projector.added.size() - 1;
}

std::optional<Projection> project_with_rows(const RowProjector& projector, std::span<const uint64_t> indices,
                                            std::span<const double> targets, SmallSystemCache* cache) {
    const LengthProjector& base = *projector.base;
    const std::size_t k = indices.size();
    const auto schur_at = [&](uint64_t a, uint64_t b) {
        if (a > b) std::swap(a, b);
        return projector.schur.at(b).at(a);
    };
    // Leading rows the cache still holds: same added row, same target.
    std::size_t kept = 0;
    if (cache != nullptr) {
        const std::size_t most = std::min({k, cache->indices.size(), cache->factor.rows});
        while (kept < most && cache->indices[kept] == indices[kept] &&
               std::bit_cast<uint64_t>(cache->targets[kept]) == std::bit_cast<uint64_t>(targets[kept]))
            ++kept;
    }
    // A system that is the cached one with row `kept` left out (as when the
    // closing solve drops a turn) keeps, in every later row, the entries left
    // of that row's column.
    std::size_t columns = 0;
    if (cache != nullptr && kept < k && cache->indices.size() == k + 1 && cache->factor.rows == k + 1) {
        bool dropped = true;
        for (std::size_t i = kept; dropped && i < k; ++i)
            dropped = cache->indices[i + 1] == indices[i] &&
                      std::bit_cast<uint64_t>(cache->targets[i + 1]) == std::bit_cast<uint64_t>(targets[i]);
        if (dropped) {
            drop_factor_row(cache->factor, kept);
            columns = kept;
        }
    }
    // The cache's matrix is reused as it stands: every entry the solve reads
    // is written below.
    std::vector<double> own_matrix;
    std::vector<double>& matrix = cache != nullptr ? cache->matrix : own_matrix;
    matrix.resize(k * k);
    std::vector<double> rhs(k);
    for (std::size_t i = kept; i < k; ++i) {
        // Only the lower triangle is read, and neither the matrix nor the
        // right-hand side of the kept rows.
        for (std::size_t j = columns; j <= i; ++j) matrix[i * k + j] = schur_at(indices[i], indices[j]);
        const AddedRow& added = projector.added.at(indices[i]);
        double b = targets[i] - row_value(added.row, base.start);
        for (const RowEntry& e : added.u.entries) b -= e.coefficient * base.multipliers[e.arc];
        rhs[i] = b;
    }
    std::vector<double> y;
    if (k > 0) {
        Result<std::vector<double>> solved = [&]() -> Result<std::vector<double>> {
            if (cache == nullptr) return solve_dense_spd(k, matrix, rhs);
            cache->indices.assign(indices.begin(), indices.end());
            cache->targets.assign(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(k));
            return solve_dense_spd_reusing(k, matrix, rhs, kept, cache->factor, columns);
        }();
        if (!solved) return std::nullopt;
        y = std::move(*solved);
    }
    // lambda = multipliers - sum y_i z_i, every entry's terms taken in order
    // of i; four rows at a time, in one sweep over lambda.
    std::vector<double> lambda = base.multipliers;
    const std::size_t m = lambda.size();
    std::size_t at = 0;
    for (; at + 3 < k; at += 4) {
        const double* z0 = projector.added[indices[at]].z.data();
        const double* z1 = projector.added[indices[at + 1]].z.data();
        const double* z2 = projector.added[indices[at + 2]].z.data();
        const double* z3 = projector.added[indices[at + 3]].z.data();
        const double y0 = y[at], y1 = y[at + 1], y2 = y[at + 2], y3 = y[at + 3];
        for (std::size_t r = 0; r < m; ++r) {
            double v = lambda[r];
            v -= y0 * z0[r];
            v -= y1 * z1[r];
            v -= y2 * z2[r];
            v -= y3 * z3[r];
            lambda[r] = v;
        }
    }
    for (; at < k; ++at) {
        const std::vector<double>& z = projector.added[indices[at]].z;
        for (std::size_t r = 0; r < m; ++r) lambda[r] -= y[at] * z[r];
    }
    const std::size_t n = base.start.size();
    std::vector<double> change(n, 0.0);
    for (std::size_t a = 0; a < n; ++a)
        for (const auto& [r, c] : base.arc_rows[a]) change[a] += c * lambda[r];
    for (std::size_t i = 0; i < k; ++i)
        for (const RowEntry& e : projector.added[indices[i]].row.entries) change.at(e.arc) += e.coefficient * y[i];

    Projection out;
    out.lengths.resize(n);
    for (std::size_t a = 0; a < n; ++a) {
        const double x = base.start[a] + base.spread[a] * change[a];
        // A length the solve could not give a finite value is no projection:
        // raising it to the floor would hand out a length nobody computed.
        if (!std::isfinite(x)) return std::nullopt;
        const double floor = base.floor[a];
        if (floor - kRegularization > x) out.below_floor.push_back(a);
        out.lengths[a] = std::isnan(floor) ? x : std::fmax(x, floor);
    }
    return out;
}

std::optional<std::vector<double>> project_lengths(const RowProjector& projector, std::span<const uint64_t> indices,
                                                   std::span<const double> targets, bool active_set,
                                                   uint64_t* refactorizations, SmallSystemCache* cache) {
    auto projection = project_with_rows(projector, indices, targets, cache);
    if (!projection) return std::nullopt;
    if (!active_set) return std::move(projection->lengths);
    const LengthProjector& base = *projector.base;
    std::vector<uint64_t> fixed;
    std::vector<uint64_t> again(indices.size());
    for (std::size_t i = 0; i < again.size(); ++i) again[i] = i;
    for (uint64_t pass = 0; pass < kMostActiveSetPasses && !projection->below_floor.empty(); ++pass) {
        fixed.insert(fixed.end(), projection->below_floor.begin(), projection->below_floor.end());
        auto refactored = least_squares_lengths(base.rows, base.start, base.weights, base.floor, fixed);
        if (refactorizations != nullptr) ++*refactorizations;
        if (!refactored) return std::move(projection->lengths);
        RowProjector next;
        next.base = std::make_shared<const LengthProjector>(std::move(*refactored));
        for (const uint64_t i : indices) add_projection_row(next, projector.added.at(i).row);
        projection = project_with_rows(next, again, targets);
        if (!projection) return std::nullopt;
    }
    return std::move(projection->lengths);
}

}  // namespace quorvane

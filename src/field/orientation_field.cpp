/*
 * Solves a four-fold direction field over a hierarchy and finds its singular triangles. The solver
 * gives the vertices of all levels random tangent directions, then sweeps from the coarsest level
 * down, smoothing a level and projecting the result onto its children as their start. The sweep
 * takes both steps as callbacks and owns only the level order and the shuffling. One random state
 * runs through the starting directions and then the shuffles, so changing the number or order of
 * draws changes the result.
 */
#include "field/orientation_field.hpp"

#include <cmath>
#include <numeric>

#include "field/tangent_basis.hpp"
#include "math/splitmix.hpp"

namespace quorvane {

void sweep_levels_coarse_to_fine(VertexHierarchy& hierarchy, uint64_t& state,
                                 const std::function<void(HierarchyLevel&, std::span<const uint32_t>)>& smooth,
                                 const std::function<void(const HierarchyLevel&, HierarchyLevel&)>& prolong) {
    std::vector<uint32_t> order;
    // The test comes before the decrement, so three levels are visited as 2, 1, 0 without the
    // unsigned index wrapping inside the loop.
    for (std::size_t l = hierarchy.size(); l-- > 0;) {
        HierarchyLevel& level = hierarchy[l];
        order.resize(level.size());
        std::iota(order.begin(), order.end(), 0u);
        // A Fisher-Yates shuffle: r lies in 0 to j - 1, so an entry may stay in place. The order
        // is refilled beforehand and does not build on the previous level's.
        for (uint64_t j = order.size(); j >= 2; --j) {
            const uint64_t r = splitmix64_next(state) % j;
            std::swap(order[j - 1], order[r]);
        }
        smooth(level, order);
        if (l > 0) prolong(level, hierarchy[l - 1]);
    }
}

void solve_orientation_field(VertexHierarchy& hierarchy, uint64_t rounds, uint64_t& state) {
    for (HierarchyLevel& level : hierarchy)
        for (std::size_t v = 0; v < level.size(); ++v) {
            // An angle in radians, scaled to a full turn. Below the coarsest level these starts
            // survive only where prolongation finds no usable direction.
            const double theta = 6.283185307179586 * splitmix64_unit(state);
            const auto [t1, t2] = tangent_basis(level.normals[v]);
            level.orientation[v] = std::cos(theta) * t1 + std::sin(theta) * t2;
        }
    sweep_levels_coarse_to_fine(
        hierarchy, state,
        [rounds](HierarchyLevel& level, std::span<const uint32_t> order) {
            smooth_orientation_level(level, rounds, order);
        },
        prolong_orientation);
}

// Directions are updated in place, so vertices later in the order already see the new values of
// earlier ones. With zero rounds the field is left as it is, though the sweep still prolongs it.
void smooth_orientation_level(HierarchyLevel& level, uint64_t rounds, std::span<const uint32_t> order) {
    if (rounds == 0 || order.empty()) return;
    const std::size_t n = level.size();
    for (uint64_t round = 0; round < rounds; ++round)
        for (uint32_t i : order) {
            if (i >= n) continue;
            const Vec3& ni = level.normals[i];
            Vec3 s = level.orientation[i];
            // Starting at zero, the vertex's own direction only decides which of the first
            // neighbour's four directions is matched and then drops out. With unit weights, the
            // third neighbour is blended against a running mean of weight 2.
            double weight = 0.0;
            for (const auto& [w, j] : level.adjacency.row(i)) {
                if (j >= n) continue;
                const auto [x, y] = compatible_pair(s, ni, level.orientation[j], level.normals[j]);
                Vec3 v = weight * x + (w * sign_of(dot(x, y))) * y;
                v -= ni * dot(ni, v);
                // A sum that cancels keeps the previous direction, while the neighbour's weight
                // still counts.
                if (auto u = try_normalize(v)) s = *u;
                weight += w;
            }
            const double b = level.constraints.direction_weights[i];
            // The constraint is blended in after the neighbours on every visit, so smoothing
            // cannot wash it out. A weight of 0.25 keeps three quarters of the smoothed direction;
            // 1 replaces it, up to the quarter turn that fits best.
            if (b > 0.0) {
                const auto [x, y] = compatible_pair(s, ni, level.constraints.directions[i], ni);
                Vec3 v = (1.0 - b) * x + (b * sign_of(dot(x, y))) * y;
                v -= ni * dot(ni, v);
                if (auto u = try_normalize(v)) s = *u;
            }
            level.orientation[i] = s;
        }
}

void prolong_orientation(const HierarchyLevel& coarser, HierarchyLevel& finer) {
    for (std::size_t i = 0; i < coarser.children.size(); ++i)
        for (uint32_t c : coarser.children[i]) {
            // A child that was carried over alone has kNone in second place, and this check has to
            // skip it.
            if (c >= finer.size()) continue;
            const Vec3& nc = finer.normals[c];
            const Vec3& o = coarser.orientation[i];
            // A direction along the child's normal has no tangent part; the child then keeps what
            // it had.
            if (auto u = try_normalize(o - nc * dot(nc, o))) finer.orientation[c] = *u;
        }
}

// Returns the quarter turns to apply to each side so that the two directions agree: 0 or 1 for the
// first, 0 to 3 for the second. For equal normals and opposite directions it gives {0, 2}.
std::pair<int, int> compatible_pair_index(const Vec3& o_a, const Vec3& n_a, const Vec3& o_b, const Vec3& n_b) {
    const Vec3 a[2] = {o_a, cross(n_a, o_a)};
    const Vec3 b[2] = {o_b, cross(n_b, o_b)};
    auto score = [](const Vec3& x, const Vec3& y) {
        const double s = std::fabs(dot(x, y));
        // A NaN as the first score would never be beaten, since comparing with it is false; minus
        // infinity lets a valid pair win.
        return std::isnan(s) ? -INFINITY : s;
    };
    int best = 0;
    double best_score = score(a[0], b[0]);
    for (int k = 1; k < 4; ++k) {
        const double s = score(a[k / 2], b[k % 2]);
        if (s > best_score) best_score = s, best = k;
    }
    const int i = best / 2, j = best % 2;
    return {i, j + (dot(a[i], b[j]) < 0.0 ? 2 : 0)};
}

std::vector<std::pair<uint32_t, int8_t>> orientation_singularities(std::span<const std::array<uint32_t, 3>> triangles,
                                                                  std::span<const Vec3> normals,
                                                                  std::span<const Vec3> orientation) {
    std::vector<std::pair<uint32_t, int8_t>> out;
    const std::size_t n = std::min(normals.size(), orientation.size());
    for (uint32_t t = 0; t < triangles.size(); ++t) {
        const auto& tri = triangles[t];
        if (tri[0] >= n || tri[1] >= n || tri[2] >= n) continue;
        int sum = 0;
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = tri[k], b = tri[(k + 1) % 3];
            const auto [i, j] = compatible_pair_index(orientation[a], normals[a], orientation[b], normals[b]);
            // Adds the quarter turns picked up along the side; a field that turns consistently
            // around the triangle sums to a multiple of 4.
            sum += j - i;
        }
        // In C++ the remainder of a negative sum is negative, so it is shifted into 0 to 3: a sum
        // of -1 becomes 3 and is reported as index -1.
        const int residue = ((sum % 4) + 4) % 4;
        if (residue == 1) out.emplace_back(t, int8_t{1});
        if (residue == 3) out.emplace_back(t, int8_t{-1});
    }
    return out;
}

}  // namespace quorvane

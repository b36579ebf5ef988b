/*
 * Gives vertices random points in their tangent planes, then smooths each level in place and hands
 * its result to the next finer one. Smoothing asks position_lattice_offset which lattice points of
 * a vertex and its neighbour should meet, and averages the two. Normals and orientations are only
 * read, so they must be ready first. One random state runs through the starts and the sweep, so
 * the count and order of draws affect the result.
 */
#include "field/position_field.hpp"

#include <cmath>
#include <limits>

#include "field/orientation_field.hpp"
#include "field/tangent_basis.hpp"
#include "math/splitmix.hpp"

namespace quorvane {

namespace {

// Floor or round to a signed 32-bit offset, saturating; NaN gives 0.
int32_t to_offset(double x) {
    if (std::isnan(x)) return 0;
    // Saturate before the cast: converting an out-of-range double to int32_t is undefined.
    if (x <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (x >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(x);
}

}  // namespace

LatticeOffset position_lattice_offset(const Vec3& p_a, const Vec3& n_a, const Vec3& o_a, const Vec3& x_a,
                                      const Vec3& p_b, const Vec3& n_b, const Vec3& o_b, const Vec3& x_b, double s,
                                      double inv_s) {
    const Vec3 t_a = cross(n_a, o_a), t_b = cross(n_b, o_b);
    const double c = dot(n_a, n_b);
    // The 1e-4 keeps d finite for parallel normals, so m below lies only nearly on both tangent
    // planes. With n_a equal to n_b, l_a and l_b are opposite, their terms cancel and m is the
    // midpoint.
    const double d = 1.0 / (1.0 - c * c + 1e-4);
    const double e_a = dot(n_a, p_b) - dot(n_a, p_a);
    const double e_b = dot(n_b, p_a) - dot(n_b, p_b);
    const double l_a = 2.0 * d * (e_a - c * e_b);
    const double l_b = 2.0 * d * (e_b - c * e_a);
    const Vec3 m = 0.5 * (p_a + p_b) - 0.25 * (l_a * n_a + l_b * n_b);
    // Floor gives the lower corner of the cell around m: at 2.3 steps it is 2, and kSteps then
    // tries 2 and 3.
    const int32_t fa0 = to_offset(std::floor(dot(o_a, m - x_a) * inv_s));
    const int32_t fa1 = to_offset(std::floor(dot(t_a, m - x_a) * inv_s));
    const int32_t fb0 = to_offset(std::floor(dot(o_b, m - x_b) * inv_s));
    const int32_t fb1 = to_offset(std::floor(dot(t_b, m - x_b) * inv_s));
    static constexpr int kSteps[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    LatticeOffset best{0, 0, 0, 0, INFINITY};
    // Offsets near the 32-bit ends are summed in 64 bits and saturated again.
    auto add = [](int32_t a, int b) { return to_offset(static_cast<double>(static_cast<int64_t>(a) + b)); };
    for (const auto& da : kSteps) {
        const int32_t i0 = add(fa0, da[0]), i1 = add(fa1, da[1]);
        const Vec3 a = x_a + s * (double(i0) * o_a + double(i1) * t_a);
        for (const auto& db : kSteps) {
            const int32_t j0 = add(fb0, db[0]), j1 = add(fb1, db[1]);
            const Vec3 b = x_b + s * (double(j0) * o_b + double(j1) * t_b);
            const double cost = squared_distance(a, b);
            // A tie keeps the earlier pair; a NaN cost never wins, so without a usable pair the
            // offsets stay zero and the cost infinite.
            if (cost < best.cost) best = {i0, i1, j0, j1, cost};
        }
    }
    return best;
}

void smooth_position_level(HierarchyLevel& level, double s, uint64_t rounds, std::span<const uint32_t> order) {
    if (rounds == 0 || order.empty()) return;
    const std::size_t n = level.size();
    const double inv_s = 1.0 / s;
    for (uint64_t round = 0; round < rounds; ++round)
        for (uint32_t i : order) {
            if (i >= n) continue;
            const Vec3& p = level.positions[i];
            const Vec3& ni = level.normals[i];
            const Vec3& oi = level.orientation[i];
            const Vec3 ti = cross(ni, oi);
            // The old point only steers the first offset choice: at weight 0 the average is b
            // alone. With weights 1 then 2, the second step gives (a + 2b) / 3.
            Vec3 x = level.position_field[i];
            double weight = 0.0;
            for (const auto& [w, j] : level.adjacency.row(i)) {
                if (j >= n) continue;
                const Vec3& oj = level.orientation[j];
                const Vec3& nj = level.normals[j];
                const LatticeOffset off = position_lattice_offset(p, ni, oi, x, level.positions[j], nj, oj,
                                                                  level.position_field[j], s, inv_s);
                const Vec3 a = x + s * (double(off.i0) * oi + double(off.i1) * ti);
                const Vec3 b = level.position_field[j] + s * (double(off.j0) * oj + double(off.j1) * cross(nj, oj));
                x = (weight * a + w * b) / (weight + w);
                x -= ni * dot(x - p, ni);
                weight += w;
            }
            const double pw = level.constraints.position_weights[i];
            if (pw > 0.0) {
                const double r = std::fmin(level.constraints.direction_weights[i], 1.0);
                // The pull spares r squared of the gap along the direction: for a unit direction,
                // r = 1 lets the vertex slide along it, and r = 0.5 spares a quarter.
                const Vec3 d = r * level.constraints.directions[i];
                const Vec3 gap = level.constraints.target_points[i] - x;
                x += pw * (gap - d * dot(d, gap));
                x -= ni * dot(x - p, ni);
            }
            // Weights summing to zero, for example, give 0/0; the vertex then keeps its old point.
            if (!is_finite(x)) continue;
            // Whole steps leave the lattice unchanged while choosing its point nearest p. With s =
            // 2 and 3.2 along oi, k0 is 2, leaving -0.8.
            const double k0 = std::round(dot(oi, p - x) * inv_s);
            const double k1 = std::round(dot(ti, p - x) * inv_s);
            const Vec3 rounded = x + (k0 * s) * oi + (k1 * s) * ti;
            if (is_finite(rounded)) level.position_field[i] = rounded;
        }
}

void prolong_position(const HierarchyLevel& coarser, HierarchyLevel& finer) {
    for (std::size_t i = 0; i < coarser.children.size(); ++i)
        for (uint32_t c : coarser.children[i]) {
            if (c >= finer.size()) continue;
            const Vec3& nc = finer.normals[c];
            const Vec3& x = coarser.position_field[i];
            // The parent's point is projected onto the child's own tangent plane, replacing the
            // child's random start.
            finer.position_field[c] = x - nc * dot(x - finer.positions[c], nc);
        }
}

void solve_position_field(VertexHierarchy& hierarchy, double s, uint64_t rounds, uint64_t& state) {
    for (HierarchyLevel& level : hierarchy)
        for (std::size_t v = 0; v < level.size(); ++v) {
            // Separate statements fix the order of the two draws.
            const double r1 = splitmix64_unit(state) - 0.5;
            const double r2 = splitmix64_unit(state) - 0.5;
            const auto [t1, t2] = tangent_basis(level.normals[v]);
            level.position_field[v] = level.positions[v] + s * (r1 * t1 + r2 * t2);
        }
    sweep_levels_coarse_to_fine(
        hierarchy, state,
        [s, rounds](HierarchyLevel& level, std::span<const uint32_t> order) {
            smooth_position_level(level, s, rounds, order);
        },
        prolong_position);
}

}  // namespace quorvane

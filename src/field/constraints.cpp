/*
 * Turns feature edges into per-vertex constraints and passes them down to coarser levels. Both
 * builders start from lists filled with zeros and write only the entries they can justify, so a
 * weight of zero marks a missing constraint. Level 0 counts the edge ends at each vertex before
 * deciding whether it lies inside a line. Coarsening takes the finer level's lists, aligns the
 * children's directions through compatible_pair and sign_of, then projects the results with the
 * coarse normals.
 */
#include "field/constraints.hpp"

#include <cmath>
#include <limits>

#include "core/types.hpp"

namespace quorvane {

OrientationConstraints empty_orientation_constraints(std::size_t n) {
    OrientationConstraints c;
    c.directions.assign(n, Vec3{});
    c.direction_weights.assign(n, 0.0);
    c.target_points.assign(n, Vec3{});
    c.position_weights.assign(n, 0.0);
    return c;
}

OrientationConstraints build_orientation_constraints(std::span<const Vec3> positions, std::span<const Vec3> normals,
                                                     std::span<const std::pair<uint32_t, uint32_t>> feature_edges) {
    const std::size_t n = positions.size();
    OrientationConstraints c = empty_orientation_constraints(n);

    // Per vertex the number of feature-edge ends at it and the other ends of
    // its first two edges, in list order. Walking the vertices in index order
    // afterwards is the ascending walk over a map keyed by vertex.
    std::vector<uint32_t> ends(n, 0);
    std::vector<std::array<uint32_t, 2>> first_two(n, {kNone, kNone});
    auto append = [&](uint32_t v, uint32_t other) {
        // The guard keeps the write inside the two slots, while the count runs on so that a
        // junction ends above 2. An edge listed twice counts twice.
        if (ends[v] < 2) first_two[v][ends[v]] = other;
        ++ends[v];
    };
    for (const auto& [a, b] : feature_edges) {
        if (a >= n || b >= n) continue;
        append(a, b);
        append(b, a);
    }

    for (std::size_t v = 0; v < n; ++v) {
        if (ends[v] == 0) continue;
        const Vec3& p = positions[v];
        c.target_points[v] = p;
        c.position_weights[v] = 1.0;
        if (ends[v] != 2) continue;  // a line end or a junction
        const Vec3& pa = positions[first_two[v][0]];
        const Vec3& pb = positions[first_two[v][1]];
        // A missing normal becomes zero, which leaves the chord below unprojected.
        const Vec3 nv = v < normals.size() ? normals[v] : Vec3{};
        const Vec3 d = pb - pa;
        const Vec3 t = normalize_or_zero(d - nv * dot(nv, d));
        const Vec3 e1 = normalize_or_zero(p - pa);
        const Vec3 e2 = normalize_or_zero(pb - p);
        // The turn is measured on the unprojected edges: 45 degrees gives 0.707 and passes, 60
        // degrees gives 0.5 and leaves only the position target. A zero t, as when both neighbours
        // coincide, gives no direction.
        if (dot(e1, e2) > 0.7 && t != Vec3{}) {
            c.directions[v] = t;
            c.direction_weights[v] = 1.0;
        }
    }
    return c;
}

// Never returns 0 for a number, so perpendicular directions still both enter the average in
// coarsen_constraints.
double sign_of(double x) {
    if (std::isnan(x)) return x;
    return std::signbit(x) ? -1.0 : 1.0;
}

std::pair<Vec3, Vec3> compatible_pair(const Vec3& o_a, const Vec3& n_a, const Vec3& o_b, const Vec3& n_b) {
    const Vec3 a[2] = {o_a, cross(n_a, o_a)};
    const Vec3 b[2] = {o_b, cross(n_b, o_b)};
    auto score = [](const Vec3& x, const Vec3& y) {
        const double s = std::fabs(dot(x, y));
        // A NaN kept as the first best score would make every later comparison false and block the
        // other candidates.
        return std::isnan(s) ? -std::numeric_limits<double>::infinity() : s;
    };
    std::pair<Vec3, Vec3> best{a[0], b[0]};
    double best_score = score(a[0], b[0]);
    for (int k = 1; k < 4; ++k) {
        // k = 1, 2, 3 picks (a[0], b[1]), (a[1], b[0]), (a[1], b[1]).
        const Vec3& x = a[k / 2];
        const Vec3& y = b[k % 2];
        const double s = score(x, y);
        if (s > best_score) {
            best_score = s;
            best = {x, y};
        }
    }
    return best;
}

// All lists of `finer` must be as long as its direction weights, the only length checked here.
OrientationConstraints coarsen_constraints(const OrientationConstraints& finer,
                                           std::span<const std::array<uint32_t, 2>> pairs,
                                           std::span<const Vec3> finer_normals, std::span<const Vec3> coarse_positions,
                                           std::span<const Vec3> coarse_normals) {
    const std::size_t n = pairs.size();
    OrientationConstraints c = empty_orientation_constraints(n);
    const std::size_t fine_count = finer.direction_weights.size();
    auto fine_normal = [&](uint32_t v) { return v < finer_normals.size() ? finer_normals[v] : Vec3{}; };

    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t a = pairs[i][0];
        const uint32_t b = pairs[i][1];
        if (a >= fine_count) continue;  // a coarse vertex without a child has nothing to inherit
        const bool has_b = b != kNone && b < fine_count;
        const Vec3 X = i < coarse_positions.size() ? coarse_positions[i] : Vec3{};
        const Vec3 N = i < coarse_normals.size() ? coarse_normals[i] : Vec3{};

        // Direction: match b's direction to a's before averaging.
        const double wa = finer.direction_weights[a];
        const double wb = has_b ? finer.direction_weights[b] : 0.0;
        Vec3 v;
        double weight = 0.0;
        if (has_b && wb > 0.0 && wa > 0.0) {
            const auto [x, y] = compatible_pair(finer.directions[a], fine_normal(a), finer.directions[b], fine_normal(b));
            // The pair was matched by absolute value, so y may point against x and would cancel
            // it. With both normals +z, o_a = +x and o_b = +y, the match is +x with -x; the sign
            // flips the latter and the sum is +2x.
            v = x * wa + y * (wb * sign_of(dot(x, y)));
            weight = (wa + wb) * 0.5;
        } else if (has_b && wb > 0.0) {
            v = finer.directions[b];
            weight = wb;
        } else {
            // Also reached when neither child has a direction; the weight is then 0 and nothing is
            // stored.
            v = finer.directions[a] * wa;
            weight = wa;
        }
        v = normalize_or_zero(v - N * dot(N, v));
        if (weight > 0.0 && v != Vec3{}) {
            c.directions[i] = v;
            c.direction_weights[i] = weight;
        }

        // Position: the weighted mean of the children's targets.
        const double pa = finer.position_weights[a];
        const double pb = has_b ? finer.position_weights[b] : 0.0;
        Vec3 q;
        double pw = 0.0;
        if (pa > 0.0 && pb > 0.0) {
            q = (finer.target_points[a] * pa + finer.target_points[b] * pb) / (pa + pb);
            pw = (pa + pb) * 0.5;
        } else if (pa > 0.0) {
            // A lone target keeps its full weight instead of being halved against the other
            // child's zero.
            q = finer.target_points[a];
            pw = pa;
        } else if (pb > 0.0) {
            q = finer.target_points[b];
            pw = pb;
        } else {
            continue;
        }
        // Moves q only along N, onto the plane through X: with X at the origin and N = +z, (1, 2,
        // 3) becomes (1, 2, 0).
        c.target_points[i] = q - N * dot(q - X, N);
        c.position_weights[i] = pw;
    }
    return c;
}

}  // namespace quorvane

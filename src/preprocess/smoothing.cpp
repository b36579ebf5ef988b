#include "preprocess/smoothing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "math/numbers.hpp"
#include "parallel/pool.hpp"
#include "preprocess/crossing_guard.hpp"
#include "preprocess/validity.hpp"

namespace quorvane {

namespace {

constexpr double kSliverAngle = std::numbers::pi / 36.0;  // 5 degrees
constexpr double kCapDegrees = 150.0;

// The smoothing job of one vertex with caller-owned lists.
std::optional<Vec3> smoothed_position_with(const EditableMesh& mesh, const RemeshReference& reference, double L,
                                           std::optional<std::span<const double>> targets, uint32_t v,
                                           std::vector<uint32_t>& around, uint32_t& hint) {
    if (mesh.incident[v].empty() || mesh.corner_flags[v] == 1) return std::nullopt;
    const Vec3& pv = mesh.positions[v];
    // One walk of the fan gives the neighbours; those across feature edges
    // (feature_neighbours, in the same order) decide the kind of move.
    vertex_neighbours(mesh, v, around);
    if (!mesh.features.empty()) {
        uint32_t on_features[2] = {kNone, kNone};
        std::size_t feature_count = 0;
        for (const uint32_t w : around) {
            if (!mesh.features.contains(v, w)) continue;
            if (feature_count < 2) on_features[feature_count] = w;
            ++feature_count;
        }
        if (feature_count == 2) {
            const Vec3 p = ((mesh.positions[on_features[0]] + mesh.positions[on_features[1]]) * 0.5 + pv) * 0.5;
            if (reference.feature_bvh) {
                const ClosestPointHit hit = bvh_closest_point(*reference.feature_bvh, p);
                if (hit.found) return hit.point;
            }
            return pv;
        }
        if (feature_count != 0) return std::nullopt;
    }
    if (around.empty()) return std::nullopt;
    Vec3 centroid;
    if (targets) {
        double weights = 0.0;
        for (const uint32_t u : around) {
            const double w = 1.0 / (*targets)[u];
            centroid += mesh.positions[u] * w;
            weights += w;
        }
        centroid /= weights;
    } else {
        for (const uint32_t u : around) centroid += mesh.positions[u];
        centroid /= static_cast<double>(around.size());
    }
    const Vec3 n = vertex_normal(mesh, v);
    const Vec3 p = centroid + n * dot(pv - centroid, n);
    const ClosestPointHit facing =
        bvh_closest_normal_facing_hinted(reference.surface_bvh, p, 2.0 * L, reference.triangle_normals, n, hint);
    if (facing.found) {
        hint = facing.item;
        return facing.point;
    }
    const ClosestPointHit nearest = bvh_closest_point_hinted(reference.surface_bvh, p, hint);
    if (nearest.found) {
        hint = nearest.item;
        return nearest.point;
    }
    return p;
}

// The angle at `apex` between its two sides toward v and w, in radians.
double corner_angle(const EditableMesh& mesh, uint32_t v, uint32_t w, uint32_t apex) {
    const Vec3& pa = mesh.positions[apex];
    const Vec3 u = normalize_or_zero(mesh.positions[v] - pa);
    const Vec3 x = normalize_or_zero(mesh.positions[w] - pa);
    return std::acos(std::clamp(dot(u, x), -1.0, 1.0));
}

// Merges the short edge (x, y): x into y at y's position, else y into x.
bool collapse_short_edge(EditableMesh& mesh, uint32_t x, uint32_t y) {
    const Vec3 py = mesh.positions[y];
    if (can_collapse(mesh, x, y, py, true)) {
        collapse_edge(mesh, x, y, py);
        return true;
    }
    const Vec3 px = mesh.positions[x];
    if (can_collapse(mesh, y, x, px, true)) {
        collapse_edge(mesh, y, x, px);
        return true;
    }
    return false;
}

// Answers smallest_angle(mesh, t) < threshold, sparing the arc cosines of a
// triangle whose corners are all clearly wider than the threshold: on [0, pi]
// a cosine below cos(threshold) by 1e-9 (far beyond the rounding of either
// function) means a wider corner.
class SmallAngleTest {
public:
    explicit SmallAngleTest(double threshold)
        : threshold_(threshold),
          clear_below_(threshold > 0.0 && threshold <= std::numbers::pi ? std::cos(threshold) - 1e-9 : -INFINITY) {}

    bool operator()(const EditableMesh& mesh, const Triangle& t) const {
        // The sides as unit vectors from each corner to the next: corner k
        // lies between side k and side k + 2 taken backwards (negating is exact).
        Vec3 sides[3];
        for (int k = 0; k < 3; ++k) sides[k] = normalize_or_zero(mesh.positions[t[(k + 1) % 3]] - mesh.positions[t[k]]);
        bool clear = true;
        for (int k = 0; k < 3 && clear; ++k)
            clear = -dot(sides[k], sides[(k + 2) % 3]) < clear_below_;  // NaN: not clear
        return !clear && smallest_angle(mesh, t) < threshold_;
    }

private:
    double threshold_;
    double clear_below_;
};

bool triangle_present(const EditableMesh& mesh, const Triangle& r) {
    for (const uint32_t t : mesh.incident[r[0]]) {
        const Triangle& tri = mesh.triangles[t];
        if (triangle_has(tri, r[1]) && triangle_has(tri, r[2])) return true;
    }
    return false;
}

}  // namespace

std::optional<Vec3> smoothed_position(const EditableMesh& mesh, const RemeshReference& reference, double L,
                                      std::optional<std::span<const double>> targets, uint32_t v) {
    std::vector<uint32_t> around;
    uint32_t hint = kNone;
    return smoothed_position_with(mesh, reference, L, targets, v, around, hint);
}

void smooth_vertices(EditableMesh& mesh, const RemeshReference& reference, double L,
                     std::optional<std::span<const double>> targets, CrossingGuard* kept_guard,
                     std::vector<uint32_t>* kept_hints) {
    const std::size_t n = mesh.positions.size();
    std::vector<std::optional<Vec3>> moved(n);
    std::vector<uint32_t> own_hints;
    std::vector<uint32_t>& hints = kept_hints ? *kept_hints : own_hints;
    hints.resize(n, kNone);
    const EditableMesh& before = mesh;
    parallel::for_ranges(0, n, 512, [&](std::size_t lo, std::size_t hi) {
        std::vector<uint32_t> around;
        around.reserve(16);
        for (std::size_t v = lo; v < hi; ++v)
            moved[v] = smoothed_position_with(before, reference, L, targets, static_cast<uint32_t>(v), around,
                                              hints[v]);
    });
    std::optional<CrossingGuard> own;
    CrossingGuard& guard = kept_guard ? *kept_guard : own.emplace(mesh);
    guard.make_moves(mesh, moved);
}

std::vector<Triangle> collect_slivers(const EditableMesh& mesh, double threshold) {
    // Chunks of triangles on the pool, joined in chunk order: the list is in
    // index order for any number of threads.
    const SmallAngleTest below(threshold);
    return parallel::concat_ordered<Triangle>(
        0, mesh.triangles.size(), 1024, [&](std::size_t lo, std::size_t hi, std::vector<Triangle>& slivers) {
            for (std::size_t i = lo; i < hi; ++i) {
                const Triangle& t = mesh.triangles[i];
                if (t[0] == kNone) continue;
                if (below(mesh, t)) slivers.push_back(t);
            }
        });
}

std::array<TriangleEdgeItem, 3> triangle_edge_items(const EditableMesh& mesh, const Triangle& corners) {
    std::array<TriangleEdgeItem, 3> items;
    for (int k = 0; k < 3; ++k) {
        const uint32_t x = corners[(k + 1) % 3];
        const uint32_t y = corners[(k + 2) % 3];
        items[k] = {distance(mesh.positions[x], mesh.positions[y]), x, y, corners[k]};
    }
    return items;
}

bool repair_cap_triangle(EditableMesh& mesh, uint32_t v, uint32_t w, uint32_t apex) {
    if (can_flip(mesh, v, w)) {
        flip_edge(mesh, v, w);
        return true;
    }
    if (!mesh.features.empty() && feature_degree(mesh, apex) > 0) return false;
    const Vec3 pv = mesh.positions[v];
    const Vec3 edge = mesh.positions[w] - pv;
    const double l2 = squared_norm(edge);
    if (l2 == 0.0) return false;
    const double s = std::clamp(dot(mesh.positions[apex] - pv, edge) / l2, 0.0, 1.0);
    const Vec3 foot = pv + edge * s;
    const uint32_t m = split_edge(mesh, v, w, foot);
    if (can_collapse(mesh, apex, m, foot, false)) {
        collapse_edge(mesh, apex, m, foot);
        return true;
    }
    // Merge the new vertex back: the shape and the feature edges are as before.
    collapse_edge(mesh, m, v, pv);
    return false;
}

void flip_small_angles(EditableMesh& mesh, double threshold, CrossingGuard& guard) {
    // The tests of a sliver (whether it is still there, its longest side and
    // whether that side may be flipped) read the fans of its corners and of
    // the far corners of that side, and the positions, which no flip moves.
    // A flip changes only the fans of its own four corners, so a sliver none
    // of whose corners or far corners a flip of this sweep has touched keeps
    // the answer the pool worked out for every sliver before the sweep.
    struct FlipTest {
        bool flippable = false;
        uint32_t x = kNone;
        uint32_t y = kNone;
        uint32_t far[2] = {kNone, kNone};
    };
    auto test = [&](const Triangle& r) {
        FlipTest result;
        if (!triangle_present(mesh, r)) return result;
        if (!(smallest_angle(mesh, r) < threshold)) return result;
        std::array<TriangleEdgeItem, 3> items = triangle_edge_items(mesh, r);
        std::stable_sort(items.begin(), items.end(), [](const TriangleEdgeItem& a, const TriangleEdgeItem& b) {
            return total_less(a.length, b.length);
        });
        result.x = items[2].x;
        result.y = items[2].y;
        uint32_t count = 0;
        for (const uint32_t t : mesh.incident[result.x]) {
            const Triangle& tri = mesh.triangles[t];
            if (!triangle_has(tri, result.y)) continue;
            if (count < 2) result.far[count] = third_corner(tri, result.x, result.y);
            ++count;
        }
        result.flippable = can_flip(mesh, result.x, result.y);
        return result;
    };
    std::vector<uint8_t> touched;
    auto untouched = [&](uint32_t v) { return v == kNone || v >= touched.size() || touched[v] == 0; };
    for (int sweep = 0; sweep < 4; ++sweep) {
        uint64_t flips = 0;
        const std::vector<Triangle> slivers = collect_slivers(mesh, threshold);
        const std::vector<FlipTest> first_tests = parallel::map_indices<FlipTest>(
            slivers.size(), [&](std::size_t i) { return test(slivers[i]); }, 256);
        touched.assign(mesh.positions.size(), 0);
        for (std::size_t i = 0; i < slivers.size(); ++i) {
            const Triangle& r = slivers[i];
            const FlipTest& first = first_tests[i];
            const bool still = untouched(r[0]) && untouched(r[1]) && untouched(r[2]) && untouched(first.far[0]) &&
                               untouched(first.far[1]);
            const FlipTest now = still ? first : test(r);
            if (!now.flippable) continue;
            if (guard.flip_if_clear(mesh, now.x, now.y)) {
                ++flips;
                for (const uint32_t v : {now.x, now.y, now.far[0], now.far[1]})
                    if (v != kNone && v < touched.size()) touched[v] = 1;
            }
        }
#ifndef NDEBUG
        detail::expect_consistent(mesh, "small-angle flips");
#endif
        if (flips == 0) break;
    }
}

void repair_slivers(EditableMesh& mesh) {
    for (int round = 0; round < 8; ++round) {
        const std::vector<Triangle> slivers = collect_slivers(mesh, kSliverAngle);
        if (round == 0 && slivers.size() > 16 && 10 * static_cast<uint64_t>(slivers.size()) > mesh.live_triangles)
            return;
        uint64_t repaired = 0;
        for (const Triangle& r : slivers) {
            if (!triangle_present(mesh, r)) continue;
            if (!(smallest_angle(mesh, r) < kSliverAngle)) continue;
            std::array<TriangleEdgeItem, 3> items = triangle_edge_items(mesh, r);
            std::stable_sort(items.begin(), items.end(), [](const TriangleEdgeItem& a, const TriangleEdgeItem& b) {
                return total_less(a.length, b.length);
            });
            const TriangleEdgeItem longest = items[2];
            const TriangleEdgeItem shortest = items[0];
            const double apex_degrees = corner_angle(mesh, longest.x, longest.y, longest.apex) * (180.0 / std::numbers::pi);
            bool done;
            if (apex_degrees > kCapDegrees) {
                done = repair_cap_triangle(mesh, longest.x, longest.y, longest.apex) ||
                       collapse_short_edge(mesh, shortest.x, shortest.y);
            } else {
                done = collapse_short_edge(mesh, shortest.x, shortest.y) ||
                       repair_cap_triangle(mesh, longest.x, longest.y, longest.apex);
            }
            if (done) ++repaired;
        }
#ifndef NDEBUG
        detail::expect_consistent(mesh, "sliver repair");
#endif
        if (repaired == 0) break;
    }
}

}  // namespace quorvane

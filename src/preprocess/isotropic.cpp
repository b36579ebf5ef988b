#include "preprocess/isotropic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>

#include "core/stop_flag.hpp"
#include "math/barycentric.hpp"
#include "parallel/pool.hpp"
#include "preprocess/crossing_guard.hpp"
#include "preprocess/validity.hpp"

namespace quorvane {

namespace {

constexpr double kLongFactor = 1.3333333333333333;  // 4/3
constexpr double kShortFactor = 0.8;
constexpr double kSettledShare = 0.01;  // a round changing the count, and leaving long edges, by at most this share has settled
constexpr uint64_t kMostRoundsFactor = 4;
constexpr std::size_t kSettledSpan = 3;  // rounds whose counts a settled round's count stays among
constexpr double kCoarseNearShare = 0.05;  // a coarse round's collapse keeps its removed vertex this near, in targets
constexpr uint64_t kMostSplitGrowth = 16;  // a spanning mesh's first splits beyond this many wanted triangles are undone
constexpr double kMostCoarsening = 1048576.0;  // 2^20: the coarsest length of a spanning mesh, in target lengths

// Triangles with a corner below this get their long edge flipped after smoothing.
constexpr double kSmallAngle = std::numbers::pi / 6.0;  // 30 degrees

// Whether two points are the same to the bit (a NaN is the same as no point).
bool same_finite_bits(const Vec3& a, const Vec3& b) { return same_bits(a, b) && !std::isnan(a.x + a.y + a.z); }

double target_at(std::span<const double> targets, uint32_t v) {
    if (v >= targets.size())
        throw std::logic_error("isotropic remeshing: vertex " + std::to_string(v) + " has no target length");
    return targets[v];
}

// The smaller of two targets; a NaN gives way to the other number.
double edge_target(std::span<const double> targets, uint32_t a, uint32_t b) {
    return std::fmin(target_at(targets, a), target_at(targets, b));
}

// The live triangles on edge (a, b), and whether two of them have the same
// third corner (a pair back to back: splitting the edge would join the new
// vertex to that corner in both, an edge of four triangles).
struct EdgeTriangles {
    uint32_t count = 0;
    bool back_to_back = false;
};

EdgeTriangles triangles_on_edge(const EditableMesh& mesh, uint32_t a, uint32_t b) {
    EdgeTriangles out;
    uint32_t corner = kNone;
    for (const uint32_t t : mesh.incident[a]) {
        const Triangle& tri = mesh.triangles[t];
        if (!triangle_has(tri, b)) continue;
        ++out.count;
        const uint32_t c = third_corner(tri, a, b);
        if (corner == kNone) corner = c;
        else if (c == corner) out.back_to_back = true;
    }
    return out;
}

// The target an edge is split against: the smaller target at its ends and,
// for a border edge (one triangle), also the target at the far corner of its
// triangle. A border edge cannot be flipped away, so when it is short for its
// ends but long for the corner facing it, the splits of the two other sides
// would halve them again and again toward it and press that corner onto the
// border edge, leaving a flat triangle on a border chord; splitting the
// border edge along with them keeps the triangle in shape.
double split_target(const EditableMesh& mesh, std::span<const double> targets, uint32_t a, uint32_t b) {
    double target = edge_target(targets, a, b);
    uint32_t far = kNone;
    uint32_t count = 0;
    for (const uint32_t t : mesh.incident[a]) {
        const Triangle& tri = mesh.triangles[t];
        if (!triangle_has(tri, b)) continue;
        far = third_corner(tri, a, b);
        ++count;
    }
    if (count == 1 && far != kNone) target = std::fmin(target, target_at(targets, far));
    return target;
}

}  // namespace

namespace {

// size_value_at from the hit of the size mesh's hierarchy at the point.
double size_value_from(const RefinedSizeField& sizes, const ClosestPointHit& hit);

}  // namespace

double size_value_at(const RefinedSizeField& sizes, const Vec3& point) {
    return size_value_from(sizes, bvh_closest_point(sizes.bvh, point));
}

namespace {

// size_value_at with the size triangle that the vertex's previous lookup hit
// (kNone: none) as a hint; the hint becomes this lookup's triangle.
double size_value_hinted(const RefinedSizeField& sizes, const Vec3& point, uint32_t& hint) {
    const ClosestPointHit hit = bvh_closest_point_hinted(sizes.bvh, point, hint);
    hint = hit.item;
    return size_value_from(sizes, hit);
}

double size_value_from(const RefinedSizeField& sizes, const ClosestPointHit& hit) {
    if (!hit.found) return 1.0;
    const Triangle& tri = sizes.mesh.triangles[hit.item];
    auto [w0, w1, w2] = barycentric_weights(hit.point, sizes.mesh.positions[tri[0]], sizes.mesh.positions[tri[1]],
                                            sizes.mesh.positions[tri[2]]);
    // Clamped into [0, 1] each, and normalised below: a point the hierarchy
    // finds just outside the triangle takes the value at its edge.
    if (w1 < 0.0) w1 = 0.0;
    if (w2 < 0.0) w2 = 0.0;
    w0 = std::clamp(w0, 0.0, 1.0);
    w1 = std::min(w1, 1.0);
    w2 = std::min(w2, 1.0);
    const double value = w0 * sizes.factors[tri[0]] + w1 * sizes.factors[tri[1]] + w2 * sizes.factors[tri[2]];
    return value / std::fmax(w0 + w1 + w2, 2.2250738585072014e-308);
}

}  // namespace

void split_long_edges(EditableMesh& mesh, std::vector<double>& targets, uint64_t cap) {
    auto is_long = [&](uint32_t a, uint32_t b) {
        return distance(mesh.positions[a], mesh.positions[b]) > kLongFactor * split_target(mesh, targets, a, b);
    };
    // The first pass judges every edge, in runs on the pool joined in order.
    const std::vector<VertexPair> edges = unique_edges(mesh);
    std::vector<VertexPair> long_edges = parallel::concat_ordered<VertexPair>(
        0, edges.size(), 2048, [&](std::size_t lo, std::size_t hi, std::vector<VertexPair>& part) {
            for (std::size_t i = lo; i < hi; ++i)
                if (is_long(edges[i].first, edges[i].second)) part.push_back(edges[i]);
        });
    // After the first pass over all edges, a pass's long edges are among the
    // long edges the pass before left (splits move no vertex), the edges at
    // the vertices it made (the only edges a split makes) and the edges facing
    // those vertices (a border edge is judged by its facing corner too).
    std::vector<VertexPair> candidates;
    std::vector<uint64_t> keys;
    for (int round = 0; round < 16; ++round) {
        if (long_edges.empty()) break;
        candidates.clear();
        const auto first_new = static_cast<uint32_t>(mesh.positions.size());
        for (const auto& [a, b] : long_edges) {
            if (mesh.live_triangles >= cap) {
#ifndef NDEBUG
                detail::expect_consistent(mesh, "splits");
#endif
                return;
            }
            // An edge with more than two triangles is never split: the split
            // would spread it into more such edges; nor is one between two
            // triangles back to back, whose split would make one.
            const EdgeTriangles on_edge = triangles_on_edge(mesh, a, b);
            if (on_edge.count == 0 || on_edge.count > 2 || on_edge.back_to_back) {
                candidates.emplace_back(a, b);
                continue;
            }
            // An earlier split of this pass can have given a border edge a
            // facing corner of smaller target, never of a larger one.
            if (!is_long(a, b)) continue;
            const double target = edge_target(targets, a, b);
            const uint32_t m = split_edge(mesh, a, b, (mesh.positions[a] + mesh.positions[b]) * 0.5);
            if (targets.size() <= m) targets.resize(m + 1, target);
        }
        // The candidates as (smaller << 32 | larger) keys, whose order is
        // that of the pairs; judged on the pool in runs joined in order.
        keys.clear();
        for (const auto& [a, b] : candidates) keys.push_back(uint64_t{a} << 32 | b);
        for (uint32_t m = first_new; m < mesh.positions.size(); ++m)
            for (const uint32_t t : mesh.incident[m])
                for (int k = 0; k < 3; ++k) {
                    const uint32_t c = mesh.triangles[t][k];
                    const uint32_t d = mesh.triangles[t][(k + 1) % 3];
                    keys.push_back(uint64_t{std::min(c, d)} << 32 | std::max(c, d));
                }
        parallel::sort_values(keys);
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        long_edges = parallel::concat_ordered<VertexPair>(
            0, keys.size(), 1024, [&](std::size_t lo, std::size_t hi, std::vector<VertexPair>& part) {
                for (std::size_t i = lo; i < hi; ++i) {
                    const auto a = static_cast<uint32_t>(keys[i] >> 32);
                    const auto b = static_cast<uint32_t>(keys[i]);
                    if (has_edge(mesh, a, b) && is_long(a, b)) part.emplace_back(a, b);
                }
            });
    }
#ifndef NDEBUG
    detail::expect_consistent(mesh, "splits");
#endif
}

namespace {

// Whether the triangles around `removed`, with it put at `kept`'s position,
// pass within `tolerance` of where it is now.
bool collapse_keeps_near(const EditableMesh& mesh, uint32_t removed, uint32_t kept, double tolerance) {
    const Vec3& p = mesh.positions[removed];
    const double limit = tolerance * tolerance;
    for (const uint32_t t : mesh.incident[removed]) {
        const Triangle& tri = mesh.triangles[t];
        if (triangle_has(tri, kept)) continue;
        Vec3 corners[3];
        for (int k = 0; k < 3; ++k) corners[k] = mesh.positions[tri[k] == removed ? kept : tri[k]];
        if (squared_distance(p, closest_point_on_triangle(p, corners[0], corners[1], corners[2])) <= limit)
            return true;
    }
    return false;
}

// collapse_short_edges; with `near_share`, only collapses whose new triangles
// pass within that share of the removed vertex's target of it.
void collapse_short_edges_near(EditableMesh& mesh, std::span<const double> targets, CrossingGuard* kept_guard,
                               std::optional<double> near_share) {
    std::optional<CrossingGuard> own;
    CrossingGuard& guard = kept_guard ? *kept_guard : own.emplace(mesh);
    // A collapse moves no vertex, so an edge's length holds for the pass: the
    // short edges are picked on the pool first, in order.
    const std::vector<VertexPair> edges = unique_edges(mesh);
    const std::vector<VertexPair> short_edges = parallel::concat_ordered<VertexPair>(
        0, edges.size(), 2048, [&](std::size_t lo, std::size_t hi, std::vector<VertexPair>& part) {
            for (std::size_t i = lo; i < hi; ++i) {
                const auto [v, w] = edges[i];
                if (!(distance(mesh.positions[v], mesh.positions[w]) >= kShortFactor * edge_target(targets, v, w)))
                    part.push_back(edges[i]);
            }
        });
    for (const auto& [v, w] : short_edges) {
        if (!has_edge(mesh, v, w)) continue;
        for (const auto& [removed, kept] : {VertexPair{v, w}, VertexPair{w, v}}) {
            const Vec3 p_kept = mesh.positions[kept];
            const double t_kept = target_at(targets, kept);
            // The corners of the removed vertex's fan, some more than once
            // (which does not change the answer), in the order of its
            // neighbour list.
            bool stays_short = true;
            for (const uint32_t t : mesh.incident[removed]) {
                for (const uint32_t f : mesh.triangles[t]) {
                    if (f == removed) continue;
                    const double limit = kLongFactor * std::fmin(target_at(targets, f), t_kept);
                    if (!(distance(mesh.positions[f], p_kept) <= limit)) {
                        stays_short = false;
                        break;
                    }
                }
                if (!stays_short) break;
            }
            if (!stays_short) continue;
            if (near_share && !collapse_keeps_near(mesh, removed, kept, *near_share * target_at(targets, removed)))
                continue;
            if (can_collapse(mesh, removed, kept, p_kept, false) &&
                guard.collapse_if_clear(mesh, removed, kept, p_kept))
                break;
        }
    }
#ifndef NDEBUG
    detail::expect_consistent(mesh, "collapses");
#endif
}

}  // namespace

void collapse_short_edges(EditableMesh& mesh, std::span<const double> targets, CrossingGuard* kept_guard) {
    collapse_short_edges_near(mesh, targets, kept_guard, std::nullopt);
}

void flip_toward_regular_valence(EditableMesh& mesh, CrossingGuard* kept_guard) {
    // Neighbour counts of every vertex, once per pass on the pool; a flip
    // takes one neighbour from each end of its edge and gives one to each far
    // corner, so they are kept up to date without walking a fan again.
    std::vector<uint32_t> neighbours = parallel::map_indices<uint32_t>(
        mesh.positions.size(), [&](std::size_t v) { return neighbour_count(mesh, static_cast<uint32_t>(v)); },
        1024);
    std::optional<CrossingGuard> own;
    CrossingGuard& guard = kept_guard ? *kept_guard : own.emplace(mesh);
    const int change[4] = {-1, -1, 1, 1};
    // Whether flipping (a, b) over to (c, d) brings the four corners nearer
    // their ideal neighbour counts.
    auto evens_valence = [&](const uint32_t (&corners)[4]) {
        int before = 0, after = 0;
        for (int i = 0; i < 4; ++i) {
            const uint32_t x = corners[i];
            const auto count = static_cast<int>(neighbours[x]);
            const bool border = count != static_cast<int>(mesh.incident[x].size());
            const int ideal = border ? 4 : 6;
            before += std::abs(count - ideal);
            after += std::abs(count + change[i] - ideal);
        }
        return after < before;
    };
    // The quick test of an edge (its two triangles, far corners and whether
    // the flip would even the valences) reads only the triangles on the
    // edge and the counts and fans of its four corners. A flip changes just
    // those of its own four corners, so an edge none of whose corners a flip
    // of this pass has touched still gets the answer the pool worked out
    // for every edge before the pass began.
    enum class Quick : uint8_t { kSkip, kTry };
    struct QuickTest {
        Quick verdict;
        uint32_t c;
        uint32_t d;
    };
    auto quick_test = [&](uint32_t a, uint32_t b) {
        // The far corners as the flip test finds them, so that an edge whose
        // flip would not even the valences skips the costlier tests (a
        // repeated corner is left for the flip test to report).
        uint32_t on_edge[2] = {kNone, kNone};
        uint32_t count = 0;
        for (const uint32_t t : mesh.incident[a]) {
            if (!triangle_has(mesh.triangles[t], b)) continue;
            if (count < 2) on_edge[count] = t;
            ++count;
        }
        if (count != 2) return QuickTest{Quick::kSkip, kNone, kNone};  // no edge, or not one the flip test takes
        const uint32_t c = third_corner(mesh.triangles[on_edge[0]], a, b);
        const uint32_t d = third_corner(mesh.triangles[on_edge[1]], a, b);
        if (c != kNone && d != kNone && (c == d || !evens_valence({a, b, c, d}))) return QuickTest{Quick::kSkip, c, d};
        return QuickTest{Quick::kTry, c, d};
    };
    const std::vector<VertexPair> edges = unique_edges(mesh);
    const std::vector<QuickTest> first_tests = parallel::map_indices<QuickTest>(
        edges.size(), [&](std::size_t i) { return quick_test(edges[i].first, edges[i].second); }, 2048);
    std::vector<uint8_t> touched(mesh.positions.size(), 0);
    auto untouched = [&](uint32_t x) { return x == kNone || touched[x] == 0; };
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto [a, b] = edges[i];
        const QuickTest& first = first_tests[i];
        const bool still = untouched(a) && untouched(b) && untouched(first.c) && untouched(first.d);
        if ((still ? first : quick_test(a, b)).verdict == Quick::kSkip) continue;
        const auto facing = can_flip_planar(mesh, a, b);
        if (!facing) continue;
        const uint32_t corners[4] = {a, b, facing->first, facing->second};
        if (evens_valence(corners) && guard.flip_if_clear(mesh, a, b)) {
            for (int k = 0; k < 4; ++k) {
                neighbours[corners[k]] += static_cast<uint32_t>(change[k]);
                touched[corners[k]] = 1;
            }
        }
    }
#ifndef NDEBUG
    detail::expect_consistent(mesh, "valence flips");
#endif
}

void refine_toward_length(EditableMesh& mesh, double L, uint64_t cap) {
    std::vector<double> targets(mesh.positions.size(), L);
    split_long_edges(mesh, targets, cap);
}

namespace {

// The edges of live triangles longer than 4/3 of the smaller target at their
// ends, each counted once per triangle side. Vertices the sliver repair made
// have no target: their edges are judged by the other end's (and not at all
// between two of them).
uint64_t count_long_edges(const EditableMesh& mesh, std::span<const double> targets) {
    auto target = [&](uint32_t v) { return v < targets.size() ? targets[v] : NAN; };
    uint64_t count = 0;
    for (const Triangle& t : mesh.triangles) {
        if (t[0] == kNone) continue;
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = t[k], b = t[(k + 1) % 3];
            if (distance(mesh.positions[a], mesh.positions[b]) > kLongFactor * std::fmin(target(a), target(b)))
                ++count;
        }
    }
    return count;
}

}  // namespace

namespace {

constexpr int kThinningPasses = 16;
constexpr uint64_t kCapPerTriangle = 32;  // the preprocessing pipeline's triangle cap per wanted triangle

// What the splits of a first round would make of the mesh.
enum class FirstSplits {
    fit,        // no more than it holds or is to hold
    overfill,   // more than that
    far_beyond  // more than kMostSplitGrowth times that, counting the fans of the cuts
};

// Every side longer than the longest edge wanted there is cut into pieces of
// at most that length, and each cut adds a triangle on either side: the
// splits overfill when that adds more triangles than the mesh holds or is to
// hold (`wanted`). A mesh finer than the target, or one refined toward it,
// adds fewer; slivers across whole spans (as CAD tessellations of long thin
// parts make them) add far more. The fans of the cuts then add more again: a
// triangle whose longest side is cut into p pieces and its second into q
// becomes about p * q triangles (p needles from the cuts to the far corner,
// each cut about q times), as many as its area holds when it is well shaped
// and far more when it is a sliver. A lone thin triangle fills the mesh that
// way while its sides' cuts alone add less than the mesh is to hold.
FirstSplits first_splits(const EditableMesh& mesh, std::span<const double> targets, uint64_t wanted) {
    const double bound = static_cast<double>(std::max(mesh.live_triangles, wanted));
    const double most_made = static_cast<double>(kMostSplitGrowth) * bound;
    double added = 0.0;
    double made = 0.0;
    for (const Triangle& t : mesh.triangles) {
        if (t[0] == kNone) continue;
        std::array<double, 3> cut{};
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = t[k], b = t[(k + 1) % 3];
            const double pieces = distance(mesh.positions[a], mesh.positions[b]) / (kLongFactor * edge_target(targets, a, b));
            if (pieces > 1.0) added += std::ceil(pieces) - 1.0;
            cut[k] = pieces > 1.0 ? std::ceil(pieces) : 1.0;
        }
        std::sort(cut.begin(), cut.end());
        made += cut[1] * cut[2];
        if (made > most_made) return FirstSplits::far_beyond;
    }
    return added > bound ? FirstSplits::overfill : FirstSplits::fit;
}

// The most pieces the splits would cut one side of a live triangle into: its
// length over the longest wanted there, 4/3 of the smaller target at its ends.
double most_pieces(const EditableMesh& mesh, std::span<const double> targets) {
    double most = 0.0;
    for (const Triangle& t : mesh.triangles) {
        if (t[0] == kNone) continue;
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = t[k], b = t[(k + 1) % 3];
            most = std::fmax(most, distance(mesh.positions[a], mesh.positions[b]) /
                                       (kLongFactor * edge_target(targets, a, b)));
        }
    }
    return most;
}

// Collapses short edges of a mesh whose first splits would overfill it until none goes,
// each only where no edge at the kept vertex that was no longer than the
// longest wanted edge comes out longer (edges already longer may grow by the
// collapsed length). The splits of the first round
// would otherwise cut every spanning side into target-length pieces, fill the
// triangle cap with thin fans, and leave the collapses (which refuse to make
// long edges) nothing they could take back.
void thin_spanning_slivers(EditableMesh& mesh, std::span<const double> targets) {
    std::vector<uint32_t> around;
    for (int pass = 0; pass < kThinningPasses; ++pass) {
        uint64_t collapsed = 0;
        for (const auto& [v, w] : unique_edges(mesh)) {
            if (!has_edge(mesh, v, w)) continue;
            if (!(distance(mesh.positions[v], mesh.positions[w]) < kShortFactor * edge_target(targets, v, w))) continue;
            for (const auto& [removed, kept] : {VertexPair{v, w}, VertexPair{w, v}}) {
                const Vec3 p_kept = mesh.positions[kept];
                const Vec3 p_removed = mesh.positions[removed];
                const double t_kept = target_at(targets, kept);
                const double step = distance(p_kept, p_removed);
                vertex_neighbours(mesh, removed, around);
                bool no_longer = true;
                for (const uint32_t f : around) {
                    if (f == kept) continue;
                    // A short edge stays short; a long one grows by no more
                    // than the collapsed edge (which it may always do).
                    const double longest = kLongFactor * std::fmin(target_at(targets, f), t_kept);
                    const double before = distance(mesh.positions[f], p_removed);
                    const double limit = before > longest ? before + step : longest;
                    if (!(distance(mesh.positions[f], p_kept) <= limit)) {
                        no_longer = false;
                        break;
                    }
                }
                if (!no_longer) continue;
                if (can_collapse(mesh, removed, kept, p_kept, false)) {
                    collapse_edge(mesh, removed, kept, p_kept);
                    ++collapsed;
                    break;
                }
            }
        }
        if (collapsed == 0) break;
    }
#ifndef NDEBUG
    detail::expect_consistent(mesh, "sliver thinning");
#endif
}

}  // namespace

uint64_t isotropic_remesh(EditableMesh& mesh, const RemeshReference& reference, double L, uint64_t rounds,
                          uint64_t cap, const RefinedSizeField* sizes, bool small_angle_flips) {
    std::vector<double> targets;
    // Per vertex, the size triangle and the input triangle its last lookup
    // and projection hit: a vertex moves little between rounds, so they make
    // the next lookups start near their answers (which they do not change).
    std::vector<uint32_t> size_hints;
    std::vector<uint32_t> projection_hints;
    // Per vertex, the point of its last size lookup and the value found
    // there: a vertex that has not moved since (a corner, a vertex whose
    // moves were refused, one a collapse kept in place) keeps its value, which
    // the lookup would only find again. A NaN point is never the same.
    const Vec3 kUnlooked{NAN, NAN, NAN};
    std::vector<Vec3> size_points;
    std::vector<double> size_values;
    // After the asked rounds, more (up to kMostRoundsFactor times as many in
    // all) until a round has settled: a mesh that starts far from its target
    // length (slivers across a whole span, whose splits fill the cap before
    // the collapses can thin them out) needs them. A round has settled when
    // its splits leave no more than kSettledShare of the edges long (those
    // they could not cut: the cap, edges of more than two triangles, more than
    // 16 halvings) and its count stays within kSettledShare of the counts of
    // the kSettledSpan rounds before. Long edges are judged after the splits
    // and not at the end of the round: the valence flips and the smoothing
    // make a steady share of new ones every round (over 1 % on thin parts and
    // under steep sizes), which the next splits cut again. Under steep sizes
    // the count swings by a few percent around a level it no longer leaves,
    // while a mesh still on its way goes beyond the recent counts.
    const uint64_t most_rounds = rounds > UINT64_MAX / kMostRoundsFactor ? rounds : kMostRoundsFactor * rounds;
    std::vector<double> counts{static_cast<double>(mesh.live_triangles)};
    uint64_t ran = 0;
    // One guard for every round, made again after each round's splits in the
    // storage it had.
    std::optional<CrossingGuard> guard;
    auto set_targets = [&](double length) {
        const std::size_t n = mesh.positions.size();
        if (sizes) {
            size_hints.resize(n, kNone);
            size_points.resize(n, kUnlooked);
            size_values.resize(n, 0.0);
            targets = parallel::map_indices<double>(
                n,
                [&](std::size_t v) {
                    const Vec3& p = mesh.positions[v];
                    if (!same_finite_bits(size_points[v], p)) {
                        size_values[v] = size_value_hinted(*sizes, p, size_hints[v]);
                        size_points[v] = p;
                    }
                    return length * size_values[v];
                },
                256);
        } else {
            targets.assign(n, length);
        }
    };
    // The passes of a round after its splits, at edge length `length`.
    auto after_splits = [&](double length, std::optional<double> near_share) {
        // Collapses, flips and moves make no new triangle and the guard
        // follows each edit, so one guard built after the splits serves the
        // three passes; rebuilt when the collapses leave fewer than half of
        // its triangles, it answers as fast as a new one.
        if (guard) guard->rebuild(mesh);
        else guard.emplace(mesh);
        collapse_short_edges_near(mesh, targets, &*guard, near_share);
        guard->rebuild_when_thinned(mesh);
        flip_toward_regular_valence(mesh, &*guard);
        smooth_vertices(mesh, reference, length,
                        sizes ? std::optional<std::span<const double>>(targets) : std::nullopt, &*guard,
                        &projection_hints);
        if (small_angle_flips) flip_small_angles(mesh, kSmallAngle, *guard);
        repair_slivers(mesh);
    };
    for (uint64_t round = 0; round < most_rounds; ++round) {
        // A stop ends the rounds; the caller sees the flag and fails.
        if (stop_requested()) break;
        ++ran;
        set_targets(L);
        // The cap is kCapPerTriangle times the larger of the mesh and the work size.
        if (round == 0 && first_splits(mesh, targets, cap / kCapPerTriangle) != FirstSplits::fit) {
            thin_spanning_slivers(mesh, targets);
            // A side that even the coarsest length cuts into more than two
            // pieces is over 2^21 targets long; the area that L stands for
            // (a few million target triangles at the most) would not cover a
            // strip a third of a target wide along it, so the surface there
            // is a strip or a spike far narrower than the target (a vertex
            // thrown far off). No splits bring such a strip to equilateral
            // triangles: those of every round, coarse or not, fill the cap
            // with needles across it that the collapses cannot take back.
            // The thinned mesh is left as it is, and no round runs.
            const double pieces = most_pieces(mesh, targets);
            if (pieces > 2.0 * kMostCoarsening) return 0;
            // Cut straight to the target length, slivers across a whole span
            // become fans of needles, many times the triangles the surface
            // holds (up to the cap), which the collapses then take back one
            // by one, each looking among needles across the span. Splits that
            // reach kMostSplitGrowth times the wanted count are undone, and
            // the mesh is brought to the target length through coarser
            // lengths instead, each half the one before, starting from the
            // first at which no side is cut into more than two pieces: a
            // round at each leaves triangles in shape for the next one's
            // splits. Their collapses keep every removed vertex near the
            // surface they leave. These rounds are not counted.
            // When the fans of the cuts would make over kMostSplitGrowth times
            // the wanted count by the thinned mesh's own figures, the mesh goes
            // to the coarser lengths without the splits being tried.
            const uint64_t spanning_cap = std::min(cap, kMostSplitGrowth * (cap / kCapPerTriangle));
            bool coarse = spanning_cap < cap && first_splits(mesh, targets, cap / kCapPerTriangle) ==
                                                    FirstSplits::far_beyond;
            if (!coarse) {
                EditableMesh unsplit = mesh;
                split_long_edges(mesh, targets, spanning_cap);
                coarse = spanning_cap < cap && mesh.live_triangles >= spanning_cap;
                // Undone, the mesh is the thinned one again: `pieces` holds.
                if (coarse) mesh = std::move(unsplit);
            }
            if (coarse) {
                double scale = 1.0;
                while (scale < kMostCoarsening && 2.0 * scale < pieces) scale *= 2.0;
                for (; scale > 1.0; scale *= 0.5) {
                    set_targets(scale * L);
                    split_long_edges(mesh, targets, cap);
                    after_splits(scale * L, kCoarseNearShare / scale);
                }
                set_targets(L);
                split_long_edges(mesh, targets, cap);
            }
        } else {
            split_long_edges(mesh, targets, cap);
        }
        const bool few_left_long = round + 1 < rounds ||
                                   !(static_cast<double>(count_long_edges(mesh, targets)) >
                                     kSettledShare * 3.0 * static_cast<double>(mesh.live_triangles));
        after_splits(L, std::nullopt);
        const double live = static_cast<double>(mesh.live_triangles);
        if (round + 1 >= rounds && few_left_long) {
            const std::size_t from = counts.size() > kSettledSpan ? counts.size() - kSettledSpan : 0;
            const auto [lowest, highest] =
                std::minmax_element(counts.begin() + static_cast<std::ptrdiff_t>(from), counts.end());
            if (!(live < (1.0 - kSettledShare) * *lowest) && !(live > (1.0 + kSettledShare) * *highest)) break;
        }
        counts.push_back(live);
    }
    return ran;
}

}  // namespace quorvane

/*
 * Builds the items for the segment and corner indexes of feature lines, and tests output edges
 * against the segment index. Points and segments are both stored as triangles with repeated
 * corners, so the same closest-point query serves them and the surface. The edge collection runs
 * the test on each edge shared by two face sides.
 */
#include "relax/feature_lines.hpp"

#include <algorithm>
#include <cassert>

namespace quorvane {

std::vector<BvhTriangle> feature_segment_items(std::span<const std::pair<uint32_t, uint32_t>> edges,
                                               std::span<const Vec3> positions) {
    std::vector<BvhTriangle> items;
    items.reserve(edges.size());
    for (const auto& [a, b] : edges) {
        assert(a < positions.size() && b < positions.size());
        // Without asserts, an index out of range gives a default point instead of being skipped,
        // so item indices still match positions in the edge list.
        const Vec3 pa = a < positions.size() ? positions[a] : Vec3{};
        const Vec3 pb = b < positions.size() ? positions[b] : Vec3{};
        items.push_back({pa, pb, pb});
    }
    return items;
}

std::vector<BvhTriangle> feature_corner_items(const OrientationConstraints& constraints,
                                              std::span<const Vec3> positions, uint32_t first, uint32_t end) {
    std::vector<BvhTriangle> items;
    // The shortest of the three arrays bounds the walk, so an end beyond them is cut off.
    const std::size_t limit = std::min({constraints.position_weights.size(), constraints.direction_weights.size(),
                                        positions.size()});
    for (std::size_t v = first; v < end && v < limit; ++v) {
        if (constraints.position_weights[v] > 0.0 && constraints.direction_weights[v] == 0.0) {
            const Vec3& p = positions[v];
            items.push_back({p, p, p});
        }
    }
    return items;
}

// For a segment of length 10 the ends must lie within 0.2 and the midpoint within 2. The midpoint
// test rejects a chord whose ends touch lines but whose middle runs far from them. At length 0
// both reaches are 0, so the point must lie exactly on a line.
bool segment_follows_feature_line(const Bvh& segments, const Vec3& pa, const Vec3& pb) {
    const double length = distance(pa, pb);
    const double end_reach = 0.02 * length;
    const double mid_reach = 0.2 * length;
    const ClosestPointHit at_a = bvh_closest_point(segments, pa);
    // The negated comparison also rejects a NaN distance, which a plain greater-than test would
    // let through.
    if (!at_a.found || !(at_a.squared_distance <= end_reach * end_reach)) return false;
    const ClosestPointHit at_b = bvh_closest_point(segments, pb);
    if (!at_b.found || !(at_b.squared_distance <= end_reach * end_reach)) return false;
    const ClosestPointHit at_mid = bvh_closest_point(segments, (pa + pb) / 2.0);
    return at_mid.found && at_mid.squared_distance <= mid_reach * mid_reach;
}

bool edge_follows_feature_line(const Bvh& segments, std::span<const Vec3> positions, uint32_t a, uint32_t b) {
    assert(a < positions.size() && b < positions.size());
    if (a >= positions.size() || b >= positions.size()) return false;
    return segment_follows_feature_line(segments, positions[a], positions[b]);
}

std::vector<std::pair<uint32_t, uint32_t>> collect_two_face_edges(const Bvh& segments, const PolyMesh& mesh) {
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (const EdgeUse& e : edge_use_counts(mesh)) {
        // Edges with one use or more than two are passed over before the costlier distance
        // queries.
        if (e.uses == 2 && edge_follows_feature_line(segments, mesh.positions, e.smaller, e.larger))
            edges.emplace_back(e.smaller, e.larger);
    }
    return edges;
}

}  // namespace quorvane

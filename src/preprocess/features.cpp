/*
 * Sorts the hard edges of a surface by the angle of their two faces and by what they lie on, then
 * lets some of them go or splits faces so that narrow corners between them are eased. The shared
 * state is the edge lists of WorkSurface: transfer_feature_edges refills them from hard_edges and
 * must run first, since the let_go functions and split_feature_corners only read and prune what it
 * left. Angle edges and curve edges are subsets of the uncreased edges, which are a subset of the
 * hard edges, and each removal is applied to every list that can hold the edge. Pairs are copied
 * between lists with their orientation unchanged, which the directed keys used for erasing rely
 * on.
 */
#include "preprocess/features.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "mesh/edge_keys.hpp"
#include "parallel/pool.hpp"

namespace quorvane {

namespace {

// The unit normals of the first two triangles on an edge and how many use it.
struct EdgeNormals {
    // Goes on counting past two, so that an edge with three or more triangles can be told from an
    // ordinary one although only two normals are kept.
    uint32_t count = 0;
    Vec3 first;
    Vec3 second;
};

// Follows the winding of the corners. A triangle whose cross product cannot be normalised gives
// the zero vector, whose dot product with any finite normal is 0, as if the faces met at 90
// degrees.
Vec3 unit_normal(const TriMesh& mesh, const Triangle& t) {
    const Vec3& p0 = mesh.positions[t[0]];
    const Vec3& p1 = mesh.positions[t[1]];
    const Vec3& p2 = mesh.positions[t[2]];
    return normalize_or_zero(cross(p1 - p0, p2 - p0));
}

// The normals and use counts of the edges `edges` alone (listed in either
// orientation), from the triangles in order.
edge_keys::KeyTable<EdgeNormals> edge_normal_map(const TriMesh& mesh, std::span<const VertexPair> edges) {
    edge_keys::KeyTable<EdgeNormals> map(edges.size() + 1);
    if (edges.empty()) return map;
    // Gives each asked edge an entry with count 0 first, so that the lookup below tells listed
    // edges from the rest and the triangle loop adds no entries.
    for (const auto& [a, b] : edges) map[edge_keys::undirected(a, b)];
    for (const Triangle& t : mesh.triangles) {
        uint64_t keys[3];
        bool listed[3];
        for (int k = 0; k < 3; ++k) {
            keys[k] = edge_keys::undirected(t[k], t[(k + 1) % 3]);
            listed[k] = map.find(keys[k]) != nullptr;
        }
        // Most of the cost is the normal, so it is computed only for a triangle that touches a
        // listed edge.
        if (!(listed[0] || listed[1] || listed[2])) continue;
        const Vec3 n = unit_normal(mesh, t);
        for (int k = 0; k < 3; ++k) {
            if (!listed[k]) continue;
            EdgeNormals& e = map[keys[k]];
            if (e.count == 0) e.first = n;
            if (e.count == 1) e.second = n;
            ++e.count;
        }
    }
    return map;
}

// Marks are directed keys: a mark made from (3, 8) does not remove an entry stored as (8, 3).
// Marks must therefore be built from pairs in the orientation the lists hold. The `key` function
// must return a reference into the item, not to a temporary.
template <class T, class Key>
void erase_marked(std::vector<T>& list, const edge_keys::KeySet& marked, Key key) {
    std::erase_if(list, [&](const T& item) {
        const VertexPair& e = key(item);
        return marked.contains(edge_keys::directed(e.first, e.second));
    });
}

void erase_pairs(std::vector<VertexPair>& list, const edge_keys::KeySet& marked) {
    erase_marked(list, marked, [](const VertexPair& e) -> const VertexPair& { return e; });
}

// For callers that reach an edge from one of its vertices and so do not know which way round it
// was stored.
bool in_either(const edge_keys::KeySet& set, uint32_t a, uint32_t b) {
    return set.contains(edge_keys::directed(a, b)) || set.contains(edge_keys::directed(b, a));
}

Vec3 midpoint_of(const WorkSurface& s, const VertexPair& e) {
    return (s.mesh.positions[e.first] + s.mesh.positions[e.second]) * 0.5;
}

}  // namespace

// Items of the tree below n_input are the input's hard edges and the rest are curve segments.
// False without a tree or without a hit.
bool follows_input_hard_edge(const Bvh* feature_bvh, uint32_t n_input, double L, const Vec3& midpoint) {
    if (feature_bvh == nullptr) return false;
    const ClosestPointHit hit = bvh_closest_point(*feature_bvh, midpoint);
    if (!hit.found) return false;
    if (hit.item < n_input) return true;
    // A curve segment may win by rounding alone where it runs along an input edge, so an input
    // edge that is farther by no more than 1e-6 L still counts. With L = 10 and a hit at distance
    // 0.02 the second search reaches 0.02001.
    const double radius = 1e-6 * L + std::sqrt(hit.squared_distance);
    return bvh_closest_below_index(*feature_bvh, midpoint, radius, n_input).found;
}

// The counterpart of follows_input_hard_edge: it uses the same radius, so for the same arguments
// an edge is never both on an input edge and on a curve. Nothing is returned without a tree,
// without a hit or when an input edge is as near.
std::optional<uint32_t> curve_of_edge(const Bvh* feature_bvh, uint32_t n_input, double L, const Vec3& midpoint,
                                      std::span<const uint32_t> segment_curves) {
    if (feature_bvh == nullptr) return std::nullopt;
    const ClosestPointHit hit = bvh_closest_point(*feature_bvh, midpoint);
    if (!hit.found || hit.item < n_input) return std::nullopt;
    const double radius = 1e-6 * L + std::sqrt(hit.squared_distance);
    if (bvh_closest_below_index(*feature_bvh, midpoint, radius, n_input).found) return std::nullopt;
    // Segments are numbered after the input edges: with n_input = 12, item 15 is segment 3.
    const uint32_t segment = hit.item - n_input;
    if (segment >= segment_curves.size()) throw std::out_of_range("feature edges: curve segment out of range");
    return segment_curves[segment];
}

// Refills the derived lists from hard_edges and leaves hard_edges itself alone. The order matters:
// the uncreased edges are chosen first, and the angle and curve edges are picked from them.
void transfer_feature_edges(WorkSurface& surface, const PreprocessOptions& options, const Bvh* feature_bvh,
                            uint32_t n_input, double L, const ImprintResult& imprint) {
    constexpr double kDegree = std::numbers::pi / 180.0;
    {
        const auto map = edge_normal_map(surface.mesh, surface.hard_edges);
        std::vector<std::pair<Vec3, Vec3>> normals;  // of each uncreased edge, for the angle test
        surface.uncreased_edges.clear();
        for (const VertexPair& e : surface.hard_edges) {
            const EdgeNormals* found = map.find(edge_keys::undirected(e.first, e.second));
            // Border edges, edges with more than two triangles and edges of no triangle have no
            // single angle, so they stay hard edges but enter none of the derived lists.
            if (found == nullptr || found->count != 2) continue;
            const EdgeNormals& n = *found;
            // A larger dot product means a flatter edge. With a crease angle of 40 degrees the
            // limit is about 0.766: normals 30 degrees apart (0.866) pass, normals 60 degrees
            // apart (0.5) do not. The negated test also drops a NaN.
            if (options.crease_angle && !(dot(n.first, n.second) > std::cos(*options.crease_angle * kDegree)))
                continue;
            surface.uncreased_edges.push_back(e);
            normals.emplace_back(n.first, n.second);
        }
        surface.angle_edges.clear();
        if (options.edge_angle) {
            // Here the edge must turn by more than the limit. With an edge angle of 15 degrees
            // (0.966) and the crease angle of 40, the edge at 30 degrees is kept if its midpoint
            // also follows an input hard edge.
            const double limit = std::cos(*options.edge_angle * kDegree);
            // Each edge's test on the pool into its own place, then the
            // edges kept in order.
            const std::vector<uint8_t> kept = parallel::map_indices<uint8_t>(
                surface.uncreased_edges.size(),
                [&](std::size_t i) -> uint8_t {
                    const VertexPair& e = surface.uncreased_edges[i];
                    return dot(normals[i].first, normals[i].second) < limit &&
                           follows_input_hard_edge(feature_bvh, n_input, L, midpoint_of(surface, e));
                },
                256);
            for (std::size_t i = 0; i < kept.size(); ++i)
                if (kept[i] != 0) surface.angle_edges.push_back(surface.uncreased_edges[i]);
        }
    }

    // Cleared before the early return, so that a run without imprinted segments leaves no curve
    // edges from an earlier one.
    surface.curve_edges.clear();
    surface.locked_curve_edges.clear();
    surface.sharp_curve_edges.clear();
    if (imprint.segments.empty()) return;
    for (const VertexPair& e : surface.uncreased_edges)
        if (const auto c = curve_of_edge(feature_bvh, n_input, L, midpoint_of(surface, e), imprint.segment_curves))
            surface.curve_edges.push_back({e, *c});
    // A curve number beyond the options' curves counts as not locked.
    for (const CurveEdge& ce : surface.curve_edges)
        if (ce.curve < options.curves.size() && curve_is_locked(options.curves[ce.curve]))
            surface.locked_curve_edges.push_back(ce.edge);
    // Flags are per segment but the result is per curve: one flagged segment makes every edge of
    // its curve sharp. segment_flags is read at the indices of segment_curves and must be at least
    // as long.
    std::unordered_set<uint32_t> flagged;
    for (std::size_t i = 0; i < imprint.segment_curves.size(); ++i)
        if (imprint.segment_flags[i] != 0) flagged.insert(imprint.segment_curves[i]);
    for (const CurveEdge& ce : surface.curve_edges)
        if (flagged.contains(ce.curve)) surface.sharp_curve_edges.push_back(ce.edge);
}

// Drops the angle edges that have an end within `reach` of an end of a locked curve edge. Only end
// points are measured, so an edge passing close to the middle of a long locked edge stays. A reach
// that is zero, negative or NaN changes nothing.
void let_go_near_locked_curves(WorkSurface& surface, double reach) {
    if (!(reach > 0.0) || surface.locked_curve_edges.empty()) return;
    const std::vector<Vec3>& pos = surface.mesh.positions;
    std::vector<Vec3> points;
    points.reserve(2 * surface.locked_curve_edges.size());
    for (const auto& [a, b] : surface.locked_curve_edges) {
        points.push_back(pos[a]);
        points.push_back(pos[b]);
    }
    edge_keys::KeySet marked;
    for (const auto& [u, v] : surface.angle_edges) {
        const bool near = std::any_of(points.begin(), points.end(), [&](const Vec3& p) {
            return distance(p, pos[u]) <= reach || distance(p, pos[v]) <= reach;
        });
        if (near) marked.insert(edge_keys::directed(u, v));
    }
    if (marked.empty()) return;
    // The curve lists need no erasing: transfer_feature_edges makes an angle edge only where the
    // midpoint follows an input edge, and curve_of_edge returns nothing there.
    erase_pairs(surface.hard_edges, marked);
    erase_pairs(surface.uncreased_edges, marked);
    erase_pairs(surface.angle_edges, marked);
}

// Compares directed keys, so `keys` and `other` must store an edge the same way round.
void insert_edge_keys_not_in(std::span<const VertexPair> keys, const edge_keys::KeySet& other, edge_keys::KeySet& into) {
    for (const auto& [a, b] : keys) {
        const uint64_t key = edge_keys::directed(a, b);
        if (other.empty() || !other.contains(key)) into.insert(key);
    }
}

// Vertices are sorted and unique, with neighbours[i] belonging to vertices[i] in the order of the
// edges. Edges (7, 2) and (2, 9) give vertices 2, 7, 9 with neighbours {7, 9}, {2}, {2}. An edge
// listed twice gives each end a repeated neighbour.
HardEdgeAdjacency hard_edge_adjacency(std::span<const VertexPair> hard_edges) {
    std::vector<uint32_t> vertices;
    vertices.reserve(2 * hard_edges.size());
    for (const auto& [a, b] : hard_edges) {
        vertices.push_back(a);
        vertices.push_back(b);
    }
    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    HardEdgeAdjacency adj{std::move(vertices), {}};
    adj.neighbours.resize(adj.vertices.size());
    // The search needs no check for a miss, because every end of every edge was put in the sorted
    // list above.
    auto slot = [&](uint32_t v) -> std::vector<uint32_t>& {
        const auto it = std::lower_bound(adj.vertices.begin(), adj.vertices.end(), v);
        return adj.neighbours[static_cast<std::size_t>(it - adj.vertices.begin())];
    };
    for (const auto& [a, b] : hard_edges) {
        slot(a).push_back(b);
        slot(b).push_back(a);
    }
    return adj;
}

// Tests every pair of hard edges that meet at a vertex and gives at most one tip per vertex, with
// the flags gathered over all its narrow pairs. A pair with one edge in non_angle_edges and one
// outside sets neither flag, though the tip is still returned.
std::vector<AcuteTip> find_acute_tips(const WorkSurface& surface, const HardEdgeAdjacency& adjacency,
                                      const edge_keys::KeySet& non_angle_edges) {
    const std::vector<Vec3>& pos = surface.mesh.positions;
    std::vector<AcuteTip> tips;
    std::vector<Vec3> dirs;
    for (std::size_t k = 0; k < adjacency.vertices.size(); ++k) {
        const uint32_t v = adjacency.vertices[k];
        const std::vector<uint32_t>& nbrs = adjacency.neighbours[k];
        dirs.clear();
        for (const uint32_t n : nbrs) dirs.push_back(normalize_or_zero(pos[n] - pos[v]));
        bool acute = false;
        AcuteTip tip{pos[v], false, false};
        for (std::size_t i = 0; i < nbrs.size(); ++i) {
            for (std::size_t j = i + 1; j < nbrs.size(); ++j) {
                if (!(dot(dirs[i], dirs[j]) > kAcuteDot)) continue;
                acute = true;
                const bool in_i = in_either(non_angle_edges, v, nbrs[i]);
                const bool in_j = in_either(non_angle_edges, v, nbrs[j]);
                if (!in_i && !in_j) tip.between_others = true;
                if (in_i && in_j) tip.between_curve_edges = true;
            }
        }
        if (acute) tips.push_back(tip);
    }
    return tips;
}

// Removes uncreased edges near narrow corners. Other hard edges can form a tip but are never
// removed here. Tips are found once, before any removal, so the result does not depend on the
// order of the edges.
void let_go_round_acute_tips(WorkSurface& surface, const PreprocessOptions& options) {
    if (!options.length_scale || surface.uncreased_edges.empty()) return;
    edge_keys::KeySet angle;
    for (const auto& [a, b] : surface.angle_edges) angle.insert(edge_keys::directed(a, b));
    edge_keys::KeySet non_angle_edges;
    // Without curve segments the set stays empty, and every edge is then treated as one of the
    // others.
    if (!surface.curve_segments.empty()) insert_edge_keys_not_in(surface.uncreased_edges, angle, non_angle_edges);

    const HardEdgeAdjacency adjacency = hard_edge_adjacency(surface.hard_edges);
    const std::vector<AcuteTip> tips = find_acute_tips(surface, adjacency, non_angle_edges);
    if (tips.empty()) return;

    // An edge goes when either end is within this distance of a tip of the matching kind: with a
    // length scale of 2 that is 3.
    const double radius = 1.5 * *options.length_scale;
    const std::vector<Vec3>& pos = surface.mesh.positions;
    edge_keys::KeySet let_go;
    for (const auto& [a, b] : surface.uncreased_edges) {
        const bool in = in_either(non_angle_edges, a, b);
        const bool qualifies = std::any_of(tips.begin(), tips.end(), [&](const AcuteTip& t) {
            // An edge in the set needs a tip between two such edges, unless acute_corners_free
            // lets any tip count; the others always need a tip between two others. A tip with
            // mixed pairs alone thus frees nothing unless that option is set.
            const bool kind = in ? (t.between_curve_edges || options.acute_corners_free) : t.between_others;
            return kind && (distance(t.position, pos[a]) <= radius || distance(t.position, pos[b]) <= radius);
        });
        if (qualifies) let_go.insert(edge_keys::directed(a, b));
    }
    surface.tip_edges_let_go += let_go.size();
    if (let_go.empty()) return;
    erase_pairs(surface.hard_edges, let_go);
    erase_pairs(surface.uncreased_edges, let_go);
    erase_pairs(surface.sharp_curve_edges, let_go);
    erase_pairs(surface.angle_edges, let_go);
    erase_pairs(surface.locked_curve_edges, let_go);
    erase_marked(surface.curve_edges, let_go, [](const CurveEdge& c) -> const VertexPair& { return c.edge; });
}

// Looks for the mixed pair that find_acute_tips leaves unflagged: two hard sides of one triangle
// at a narrow corner, exactly one of them uncreased and not an angle edge. The triangle may walk
// an edge in either direction, hence undirected sets here.
bool triangle_has_feature_corner(const Triangle& triangle, const EdgeKeySet& hard, const EdgeKeySet& angle,
                                 const EdgeKeySet& uncreased, std::span<const Vec3> positions) {
    for (int i = 0; i < 3; ++i) {
        const uint32_t v = triangle[i];
        const uint32_t next = triangle[(i + 1) % 3];
        const uint32_t prev = triangle[(i + 2) % 3];
        if (!hard.contains(v, next) || !hard.contains(v, prev)) continue;
        const bool f1 = uncreased.contains(v, next) && !angle.contains(v, next);
        const bool f2 = uncreased.contains(v, prev) && !angle.contains(v, prev);
        if (f1 == f2) continue;
        const Vec3 u = normalize_or_zero(positions[next] - positions[v]);
        const Vec3 w = normalize_or_zero(positions[prev] - positions[v]);
        if (dot(u, w) > kAcuteDot) return true;
    }
    return false;
}

// Splits each triangle with such a corner at its centroid, so that the two hard sides end in
// different triangles. Does nothing when acute_corners_free is set, as let_go_round_acute_tips
// then treats these corners.
void split_feature_corners(WorkSurface& surface, const PreprocessOptions& options) {
    if (surface.curve_segments.empty() || surface.hard_edges.empty() || options.acute_corners_free) return;
    EdgeKeySet hard, angle, uncreased;
    for (const auto& [a, b] : surface.hard_edges) hard.insert(a, b);
    for (const auto& [a, b] : surface.angle_edges) angle.insert(a, b);
    for (const auto& [a, b] : surface.uncreased_edges) uncreased.insert(a, b);

    const TriMesh& mesh = surface.mesh;
    std::vector<uint8_t> marked(mesh.triangles.size(), 0);
    bool any = false;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        marked[t] = triangle_has_feature_corner(mesh.triangles[t], hard, angle, uncreased, mesh.positions) ? 1 : 0;
        any = any || marked[t] != 0;
    }
    if (!any) return;

    TriMesh split;
    // Old vertices keep their indices and centroids are appended, so all stored edge pairs stay
    // valid. No point is put on an edge, so neighbouring triangles need no change.
    split.positions = mesh.positions;
    split.triangles.reserve(mesh.triangles.size() + 8);
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& q = mesh.triangles[t];
        if (!marked[t]) {
            split.triangles.push_back(q);
            continue;
        }
        // With 100 vertices, the first marked triangle (4, 7, 9) becomes (4, 7, 100), (7, 9, 100)
        // and (9, 4, 100), with the winding kept.
        const uint32_t c = static_cast<uint32_t>(split.positions.size());
        split.positions.push_back((mesh.positions[q[0]] + mesh.positions[q[1]] + mesh.positions[q[2]]) / 3.0);
        split.triangles.push_back({q[0], q[1], c});
        split.triangles.push_back({q[1], q[2], c});
        split.triangles.push_back({q[2], q[0], c});
    }
    // The surface is built anew from the mesh and hard edges; the lists and counters below are
    // carried over by hand, so a new WorkSurface field that earlier steps fill needs a line here
    // too. `mesh` refers into the old surface and must not be used after the final assignment.
    WorkSurface rebuilt = build_work_surface(std::move(split), std::move(surface.hard_edges), options.length_scale);
    rebuilt.curve_segments = std::move(surface.curve_segments);
    rebuilt.segment_curves = std::move(surface.segment_curves);
    rebuilt.curve_gaps = surface.curve_gaps;
    rebuilt.tip_edges_let_go = surface.tip_edges_let_go;
    rebuilt.uncreased_edges = std::move(surface.uncreased_edges);
    rebuilt.sharp_curve_edges = std::move(surface.sharp_curve_edges);
    rebuilt.curve_edges = std::move(surface.curve_edges);
    rebuilt.locked_curve_edges = std::move(surface.locked_curve_edges);
    rebuilt.angle_edges = std::move(surface.angle_edges);
    surface = std::move(rebuilt);
}

}  // namespace quorvane

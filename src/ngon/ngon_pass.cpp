/*
 * Merges the flat faces of a finished remesh and then rewrites the outcome's records to fit the
 * smaller mesh. The outcome's edges are first read in input indices to tell the merge what to
 * keep; the vertex map it returns then drives the renumbering of the edge lists and the pruning of
 * poles. Creases are compared with the borders of merged polygons only after that, since both must
 * be in output indices. Counter and statistics come last.
 */
#include "ngon/ngon_pass.hpp"

#include <set>
#include <vector>

#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "ngon/merge.hpp"

namespace quorvane {

namespace {

// Each pair through the vertex map, in order; pairs with a dropped end go.
void remap_pairs(std::vector<VertexPair>& pairs, const std::vector<uint32_t>& vertex_map) {
    // Compacts in place: `kept` never passes the read position, so a slot is overwritten only
    // after it was read. With vertex_map {0, kNone, 1} the pairs (0, 2) and (1, 2) shrink to the
    // single pair (0, 1).
    std::size_t kept = 0;
    for (const VertexPair& pair : pairs) {
        const uint32_t a = pair.first < vertex_map.size() ? vertex_map[pair.first] : kNone;
        const uint32_t b = pair.second < vertex_map.size() ? vertex_map[pair.second] : kNone;
        if (a == kNone || b == kNone) continue;
        pairs[kept++] = {a, b};
    }
    pairs.resize(kept);
}

// The vertex nearest to `point` (smallest squared distance in the total
// order, the lowest index on ties); kNone without vertices.
uint32_t nearest_vertex(const std::vector<Vec3>& positions, const Vec3& point) {
    uint32_t best = kNone;
    double best_distance = 0.0;
    for (uint32_t v = 0; v < positions.size(); ++v) {
        const double d = squared_distance(positions[v], point);
        // The kNone test takes the first vertex unconditionally, so `best_distance` is never
        // compared before it holds a real distance.
        if (best == kNone || total_less(d, best_distance)) {
            best = v;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace

PolyMesh ngon_pass(const PolyMesh& mesh, PieceMesh& outcome) {
    // 1. held edges
    std::vector<VertexPair> held;
    held.reserve(outcome.hard_edges.size() + outcome.curve_edges.size() + outcome.sharp_curve_edges.size() +
                 outcome.curve_edge_ids.size());
    held.insert(held.end(), outcome.hard_edges.begin(), outcome.hard_edges.end());
    held.insert(held.end(), outcome.curve_edges.begin(), outcome.curve_edges.end());
    held.insert(held.end(), outcome.sharp_curve_edges.begin(), outcome.sharp_curve_edges.end());
    for (const CurveEdgeId& edge : outcome.curve_edge_ids) held.push_back(edge.edge);

    // 2. the merge
    std::vector<WeightedEdge> weighted;
    weighted.reserve(outcome.creases.size());
    for (const Crease& crease : outcome.creases)
        weighted.push_back({crease.edge.first, crease.edge.second, crease.weight});
    // Has to run before any list is remapped: `weighted`, `held` and the face groups still use the
    // indices of `mesh`.
    NgonMerge merge = merge_ngons(NgonParams{}, mesh, weighted, held, outcome.face_groups);
    const std::vector<uint32_t>& vertex_map = merge.vertex_map;

    // 3. poles whose nearest vertex is still used
    if (!mesh.positions.empty()) {
        // The search runs over the input positions because the vertex map is indexed by input
        // vertex.
        std::size_t kept = 0;
        for (const PoleRecord& pole : outcome.poles)
            if (vertex_map[nearest_vertex(mesh.positions, pole.point)] != kNone) outcome.poles[kept++] = pole;
        outcome.poles.resize(kept);
    }

    // 4.-5. edge lists, curve edges and creases
    remap_pairs(outcome.hard_edges, vertex_map);
    remap_pairs(outcome.curve_edges, vertex_map);
    remap_pairs(outcome.sharp_curve_edges, vertex_map);
    auto mapped = [&](uint32_t v) { return v < vertex_map.size() ? vertex_map[v] : kNone; };
    std::erase_if(outcome.curve_edge_ids, [&](CurveEdgeId& edge) {
        edge.edge = {mapped(edge.edge.first), mapped(edge.edge.second)};
        return edge.edge.first == kNone || edge.edge.second == kNone;
    });
    std::erase_if(outcome.creases, [&](Crease& crease) {
        crease.edge = {mapped(crease.edge.first), mapped(crease.edge.second)};
        return crease.edge.first == kNone || crease.edge.second == kNone;
    });

    // 6.-7. borders of merged polygons become full creases
    const EdgeUseCounts uses = edge_use_counts(merge.mesh);
    // A set, so that a side shared by two merged polygons counts once; its order makes the creases
    // appended below come in key order.
    std::set<uint64_t> border;
    for (std::size_t f = 0; f < merge.mesh.faces.size(); ++f) {
        if (merge.merged[f] == 0) continue;
        const std::vector<uint32_t>& face = merge.mesh.faces[f];
        for (std::size_t k = 0; k < face.size(); ++k) {
            const uint32_t a = face[k];
            const uint32_t b = face[(k + 1) % face.size()];
            // Sides used once (open) or more than twice get no crease here.
            if (uses.uses(a, b) == 2) border.insert(edge_keys::undirected(a, b));
        }
    }
    // A border edge that already has a crease is raised to full weight and leaves the set, so the
    // next loop adds only edges still without one.
    for (Crease& crease : outcome.creases)
        if (border.erase(edge_keys::undirected(crease.edge.first, crease.edge.second)) != 0) crease.weight = 1.0;
    for (const uint64_t key : border)
        outcome.creases.push_back({{edge_keys::first_of(key), edge_keys::second_of(key)}, 1.0});

    // 8. face groups follow the face each output face takes the place of
    if (!outcome.face_groups.empty()) {
        std::vector<uint32_t> groups;
        groups.reserve(merge.face_origins.size());
        for (const uint32_t origin : merge.face_origins)
            groups.push_back(origin < outcome.face_groups.size() ? outcome.face_groups[origin] : 0);
        outcome.face_groups = std::move(groups);
    }

    // 9.-10. counter and statistics
    for (const uint8_t m : merge.merged) outcome.merged_faces += m;
    outcome.stats = poly_mesh_stats(merge.mesh);
    // The mesh is a member of a local, which a plain return would copy. The move empties it, so
    // the statistics are taken before.
    return std::move(merge.mesh);
}

}  // namespace quorvane

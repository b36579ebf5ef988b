/*
 * Filters, renumbers and converts flat lists of edges and triangles, one pass over the input per
 * function and no state kept between calls. A vertex index is checked against the array it reads
 * from before the read, so a list and its positions or id map must belong together. Finding
 * face-group borders takes two calls in order: each triangle edge is first counted into the table,
 * and the table is read only once all uses are in. Steps that take a list by rvalue reference
 * leave it empty.
 */
#include "remesher/records/steps.hpp"

#include <algorithm>

namespace quorvane {

std::vector<VertexPair> edges_used_once(const EdgeUseCounts& counts) {
    std::vector<VertexPair> edges;
    for (const EdgeUse& e : counts)
        if (e.uses == 1) edges.emplace_back(e.smaller, e.larger);
    return edges;
}

void keep_edges_on_surface(std::vector<VertexPair>& edges, std::span<const Vec3> positions, const Bvh& surface,
                           double squared_limit) {
    // An end whose query finds nothing counts as off the surface. The limit is compared with a
    // squared distance, so a tolerance of 0.1 has to arrive as 0.01.
    const auto near = [&](uint32_t v) {
        detail::check_index(v, positions.size(), "keep_edges_on_surface");
        const ClosestPointHit hit = bvh_closest_point(surface, positions[v]);
        return hit.found && hit.squared_distance <= squared_limit;
    };
    // Both ends must pass, and the second is not queried when the first fails. Only the ends are
    // tested, so an edge whose middle leaves the surface still stays.
    std::erase_if(edges, [&](const VertexPair& e) { return !(near(e.first) && near(e.second)); });
}

std::vector<BvhTriangle> edges_as_items(std::span<const VertexPair> edges, std::span<const Vec3> positions) {
    std::vector<BvhTriangle> items;
    items.reserve(edges.size());
    for (const auto& [a, b] : edges) {
        // Checking the larger index covers both ends with one test.
        detail::check_index(std::max(a, b), positions.size(), "edges_as_items");
        items.push_back({positions[a], positions[b], positions[b]});
    }
    return items;
}

std::vector<BvhTriangle> screened_edges_as_items(std::span<const VertexPair> edges, std::span<const Vec3> positions,
                                                 const EdgeKeySet& first, const EdgeKeySet& second) {
    std::vector<BvhTriangle> items;
    for (const VertexPair& edge : edges) {
        // Ordering comes before the lookups so that (7, 3) and (3, 7) ask both sets the same
        // question. It also makes e.second the larger index, which is why the range check below
        // tests that end alone.
        const VertexPair e = ordered_edge(edge);
        // An edge in neither set, or only in the second, is kept; being in the first set alone is
        // what drops it.
        if (first.contains(e.first, e.second) && !second.contains(e.first, e.second)) continue;
        detail::check_index(e.second, positions.size(), "screened_edges_as_items");
        items.push_back({positions[e.first], positions[e.second], positions[e.second]});
    }
    return items;
}

edge_keys::KeyTable<uint32_t> edge_value_map(std::span<const CurveEdge> records) {
    edge_keys::KeyTable<uint32_t> map(records.size());
    // The ends are not ordered here, so a lookup has to build its key from the ends in the order
    // they were recorded.
    for (const CurveEdge& r : records) map[edge_keys::directed(r.edge.first, r.edge.second)] = r.curve;
    return map;
}

void insert_edges(std::vector<VertexPair>&& edges, EdgeKeySet& set) {
    for (const auto& [a, b] : edges) set.insert(a, b);
    // Binding to an rvalue reference moves nothing by itself; the clear is what leaves the
    // caller's list empty.
    edges.clear();
}

std::vector<VertexPair> map_edges_through_repair(std::span<const VertexPair> edges,
                                                 const std::optional<RepairedTriMesh>& repair) {
    // Without a repair the indices already are the wanted ones, so a plain copy is returned and no
    // range is checked.
    if (!repair) return {edges.begin(), edges.end()};
    const std::vector<uint32_t>& origin = repair->vertex_origin;
    std::vector<VertexPair> out;
    out.reserve(edges.size());
    for (const auto& [a, b] : edges) {
        detail::check_index(std::max(a, b), origin.size(), "map_edges_through_repair");
        out.emplace_back(origin[a], origin[b]);
    }
    return out;
}

void map_piece_edges(std::span<const VertexPair> edges, std::span<const uint32_t> vertex_ids,
                     const std::optional<RepairedTriMesh>& repair, std::vector<VertexPair>& destination) {
    // Two lookups chained: with vertex_ids {5, 8, 3}, end 2 becomes 3, and with a repair it then
    // becomes vertex_origin[3]. The middle id is checked separately because it indexes a different
    // array.
    const auto map = [&](uint32_t v) {
        detail::check_index(v, vertex_ids.size(), "map_piece_edges");
        uint32_t id = vertex_ids[v];
        if (repair) {
            detail::check_index(id, repair->vertex_origin.size(), "map_piece_edges");
            id = repair->vertex_origin[id];
        }
        return id;
    };
    // Growing the destination can move its storage, so the edges passed in must not be a view of
    // that same vector.
    destination.reserve(destination.size() + edges.size());
    for (const auto& [a, b] : edges) destination.emplace_back(map(a), map(b));
}

void add_group_edge_use(GroupEdgeTable& table, uint32_t a, uint32_t b, uint32_t group) {
    bool inserted = false;
    GroupEdgeState& s = table.get_or_insert(edge_keys::undirected(a, b), inserted);
    if (inserted) {
        s = {1, group};
        return;
    }
    // State 2 is reached only from 1 by a different group, and no later use returns to it. Uses by
    // groups 7, 9 give 1, 2; groups 7, 7 give 1, 3; groups 7, 9, 7 give 1, 2, 4. The stored group
    // stays that of the first use.
    s.state += (s.state == 1 && s.group != group) ? 1 : 2;
}

std::vector<VertexPair> group_crossing_edges(const GroupEdgeTable& table) {
    std::vector<VertexPair> edges;
    table.for_each([&](uint64_t key, const GroupEdgeState& s) {
        if (s.state == 2) edges.emplace_back(edge_keys::first_of(key), edge_keys::second_of(key));
    });
    return edges;
}

std::vector<EdgeRecord> edges_as_segments(std::vector<VertexPair>&& edges, std::span<const Vec3> positions) {
    std::vector<EdgeRecord> records;
    records.reserve(edges.size());
    for (const auto& [a, b] : edges) {
        detail::check_index(std::max(a, b), positions.size(), "edges_as_segments");
        records.push_back({{positions[a], positions[b]}});
    }
    edges.clear();
    return records;
}

void append_records(std::vector<EdgeRecord>& destination, std::vector<EdgeRecord>&& source) {
    // The two lists must be different vectors, since insert may not read from the vector it is
    // growing.
    destination.insert(destination.end(), source.begin(), source.end());
    source.clear();
}

std::vector<uint32_t> groups_of_triangles(std::span<const Triangle> triangles, std::span<const Vec3> positions,
                                          const Bvh& surface, std::span<const uint32_t> surface_groups) {
    std::vector<uint32_t> groups;
    groups.reserve(triangles.size());
    for (const Triangle& t : triangles) {
        detail::check_index(std::max({t[0], t[1], t[2]}), positions.size(), "groups_of_triangles");
        const Vec3 centroid = (positions[t[0]] + positions[t[1]] + positions[t[2]]) / 3.0;
        const ClosestPointHit hit = bvh_closest_point(surface, centroid);
        if (!hit.found) {
            // An entry is pushed even without a hit, which keeps groups[i] matched to
            // triangles[i].
            groups.push_back(0);
            continue;
        }
        // The hit's item number is used directly as a group index, so the hierarchy's items must
        // be numbered like surface_groups.
        detail::check_index(hit.item, surface_groups.size(), "groups_of_triangles");
        groups.push_back(surface_groups[hit.item]);
    }
    return groups;
}

std::vector<std::vector<uint32_t>> triangles_to_polygons(std::span<const Triangle> triangles) {
    std::vector<std::vector<uint32_t>> faces;
    faces.reserve(triangles.size());
    for (const Triangle& t : triangles) faces.push_back({t[0], t[1], t[2]});
    return faces;
}

std::vector<CurveEdgeId> order_edge_record_ends(std::span<const CurveEdgeId> records) {
    std::vector<CurveEdgeId> out(records.begin(), records.end());
    // Only the ends are swapped where needed; the other fields and the order of the records stay
    // as given.
    for (CurveEdgeId& r : out) r.edge = ordered_edge(r.edge);
    return out;
}

}  // namespace quorvane

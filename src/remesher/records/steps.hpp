// Small list steps over edges, vertex maps and meshes that the hard-edge passes
// of an attempt, the hard-edge queries of the quad-layout method, the
// face-group edges of the input, the triangles method and the finishing of a
// quad-layout result are built from. An edge is a pair of vertex indices; a
// step that orders an edge puts the smaller index first; unless said
// otherwise a step keeps the order of its input. Hash containers here are only
// looked up, or their contents sorted by the caller, so no result depends on
// their layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/remesh_inputs.hpp"
#include "core/types.hpp"
#include "math/vec3.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/repair.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "remesher/records/outcome.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// (min, max) of an edge.
inline VertexPair ordered_edge(const VertexPair& e) {
    return e.first < e.second ? e : VertexPair{e.second, e.first};
}

// --- Edges and the surface ---

// The edges used exactly once (the border edges of a polygon mesh), ascending.
std::vector<VertexPair> edges_used_once(const EdgeUseCounts& counts);

// Keeps, in place, the edges both of whose ends have a closest surface point at
// squared distance at most `squared_limit`.
void keep_edges_on_surface(std::vector<VertexPair>& edges, std::span<const Vec3> positions, const Bvh& surface,
                           double squared_limit);

// Per edge (a, b) the degenerate triangle (p_a, p_b, p_b): the item form of a
// hierarchy over edges.
std::vector<BvhTriangle> edges_as_items(std::span<const VertexPair> edges, std::span<const Vec3> positions);

// The edges, each ordered, that are not in `first` or are in both `first` and
// `second`, as degenerate triangles (p_min, p_max, p_max).
std::vector<BvhTriangle> screened_edges_as_items(std::span<const VertexPair> edges, std::span<const Vec3> positions,
                                                 const EdgeKeySet& first, const EdgeKeySet& second);

// Edge to value (for curve edges: to curve index), keyed by
// edge_keys::directed of the edge as recorded; a later record with the same
// edge replaces an earlier one.
edge_keys::KeyTable<uint32_t> edge_value_map(std::span<const CurveEdge> records);

// Inserts every edge into the set.
void insert_edges(std::vector<VertexPair>&& edges, EdgeKeySet& set);

// --- Vertex maps and gathers ---

// Each end replaced by its vertex origin when the repair is present; the edges
// unchanged otherwise.
std::vector<VertexPair> map_edges_through_repair(std::span<const VertexPair> edges,
                                                 const std::optional<RepairedTriMesh>& repair);

// Each end through the piece's vertex ids, then through the repair's vertex
// origins when present; appended to `destination` in order.
void map_piece_edges(std::span<const VertexPair> edges, std::span<const uint32_t> vertex_ids,
                     const std::optional<RepairedTriMesh>& repair, std::vector<VertexPair>& destination);

// values[indices[i]] for every i. An index beyond the values is an internal
// failure.
template <class T>
std::vector<T> gather_by_index(std::span<const uint32_t> indices, std::span<const T> values) {
    std::vector<T> out;
    out.reserve(indices.size());
    for (const uint32_t i : indices) {
        detail::check_index(i, values.size(), "gather_by_index");
        out.push_back(values[i]);
    }
    return out;
}

// --- Face groups and segments ---

// Per undirected edge of the caller's triangles: 1 after its first use (with
// that use's group), +1 for a second use of a different group, +2 otherwise.
struct GroupEdgeState {
    uint32_t state = 0;
    uint32_t group = 0;
};
using GroupEdgeTable = edge_keys::KeyTable<GroupEdgeState>;  // keyed by edge_keys::undirected

// Notes one use of the edge {a, b} by a triangle of face group `group`.
void add_group_edge_use(GroupEdgeTable& table, uint32_t a, uint32_t b, uint32_t group);

// The edges used by exactly two triangles of different groups (state 2), in
// table order: the caller sorts them.
std::vector<VertexPair> group_crossing_edges(const GroupEdgeTable& table);

// Per edge (a, b) the two-point record (p_a, p_b).
std::vector<EdgeRecord> edges_as_segments(std::vector<VertexPair>&& edges, std::span<const Vec3> positions);

// Appends `source` (consumed) to `destination`.
void append_records(std::vector<EdgeRecord>& destination, std::vector<EdgeRecord>&& source);

// Per triangle of an output mesh the face group of the surface triangle closest
// to its centroid; 0 when no closest point is found.
std::vector<uint32_t> groups_of_triangles(std::span<const Triangle> triangles, std::span<const Vec3> positions,
                                          const Bvh& surface, std::span<const uint32_t> surface_groups);

// --- Meshes of the triangles method and of the result ---

// One face of three indices per triangle, same order.
std::vector<std::vector<uint32_t>> triangles_to_polygons(std::span<const Triangle> triangles);

// The records with their ends ordered (min, max).
std::vector<CurveEdgeId> order_edge_record_ends(std::span<const CurveEdgeId> records);

// For every vertex j in [begin, end) whose first flag byte is neither 0 nor 4
// and whose second is 0, `lookup(j)` (an optional record); the records found,
// in vertex order.
template <class Lookup>
auto curve_points_of_vertices(uint32_t begin, uint32_t end, std::span<const std::array<uint8_t, 2>> flags,
                              Lookup&& lookup) {
    using Record = typename std::invoke_result_t<Lookup&, uint32_t>::value_type;
    std::vector<Record> records;
    for (uint32_t j = begin; j < end; ++j) {
        detail::check_index(j, flags.size(), "curve_points_of_vertices");
        const auto& f = flags[j];
        if (f[0] == 0 || f[0] == 4 || f[1] != 0) continue;
        if (auto found = lookup(j)) records.push_back(std::move(*found));
    }
    return records;
}

}  // namespace quorvane

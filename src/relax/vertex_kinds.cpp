#include "relax/vertex_kinds.hpp"

#include <limits>

namespace quorvane {

namespace {

// Line and corner snapping by distance.
void snap_by_distance(PolyMesh& mesh, const FeatureLines& lines, std::vector<RelaxVertexKind>& kinds) {
    const double r = lines.snap_radius;
    const double r2 = r * r;
    const std::size_t corner_count = bvh_item_count(lines.corners);
    std::vector<uint32_t> corner_vertex(corner_count, kNone);
    std::vector<double> corner_distance(corner_count, std::numeric_limits<double>::infinity());

    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
        const Vec3 p = mesh.positions[v];
        const ClosestPointHit on_line = bvh_closest_point(lines.segments, p);
        if (on_line.found && on_line.squared_distance < r2) {
            kinds[v] = RelaxVertexKind::Line;
            mesh.positions[v] = on_line.point;
        }
        const ClosestPointHit at_corner = bvh_closest_point(lines.corners, p);
        if (at_corner.found && at_corner.squared_distance < r2 &&
            at_corner.squared_distance < corner_distance[at_corner.item]) {
            corner_distance[at_corner.item] = at_corner.squared_distance;
            corner_vertex[at_corner.item] = static_cast<uint32_t>(v);
        }
    }

    for (std::size_t c = 0; c < corner_count; ++c) {
        const uint32_t v = corner_vertex[c];
        if (v == kNone) continue;
        kinds[v] = RelaxVertexKind::Fixed;
        const ClosestPointHit again = bvh_closest_point(lines.corners, mesh.positions[v]);
        if (again.found) mesh.positions[v] = again.point;
    }
}

// Kinds from the lists that came with the mesh.
void class_from_lists(PolyMesh& mesh, const FeatureLines& lines, std::vector<RelaxVertexKind>& kinds) {
    const std::size_t n = mesh.positions.size();
    for (const uint32_t v : *lines.line_vertices) {
        if (v >= n) continue;
        kinds[v] = RelaxVertexKind::Line;
        const ClosestPointHit on_line = bvh_closest_point(lines.segments, mesh.positions[v]);
        if (on_line.found) mesh.positions[v] = on_line.point;
    }
    for (const uint32_t v : lines.fixed_vertices) {
        if (v < n) kinds[v] = RelaxVertexKind::Fixed;
    }
}

}  // namespace

RelaxAdjacency relax_adjacency(PolyMesh& mesh, const FeatureLines* lines) {
    const std::size_t n = mesh.positions.size();
    RelaxAdjacency adjacency;
    adjacency.kinds.assign(n, RelaxVertexKind::Free);

    // The edge map is ascending by (smaller, larger), so filling the lists in
    // its order leaves each of them ascending. A face side from a vertex to
    // itself names no neighbour.
    const EdgeUseCounts edges = edge_use_counts(mesh);
    std::vector<uint8_t> open(n, 0);
    std::vector<uint64_t> degree(n + 1, 0);
    for (const EdgeUse& e : edges) {
        assert(e.larger < n);
        if (e.larger >= n) continue;
        if (e.uses != 2) open[e.smaller] = open[e.larger] = 1;
        if (e.smaller == e.larger) continue;
        ++degree[e.smaller];
        ++degree[e.larger];
    }
    VertexNeighbours& nb = adjacency.neighbours;
    nb.offsets.assign(n + 1, 0);
    for (std::size_t v = 0; v < n; ++v) nb.offsets[v + 1] = nb.offsets[v] + degree[v];
    nb.items.resize(nb.offsets[n]);
    std::vector<uint64_t> fill(nb.offsets.begin(), nb.offsets.end() - 1);
    // Entries land in edge-map order: for vertex v, first the edges (u, v)
    // with u < v by ascending u, then (v, w) by ascending w, which is the
    // ascending order of the neighbours.
    for (const EdgeUse& e : edges) {
        if (e.larger >= n || e.smaller == e.larger) continue;
        nb.items[fill[e.smaller]++] = e.larger;
        nb.items[fill[e.larger]++] = e.smaller;
    }

    if (lines != nullptr) {
        if (lines->line_vertices.has_value())
            class_from_lists(mesh, *lines, adjacency.kinds);
        else
            snap_by_distance(mesh, *lines, adjacency.kinds);
    }

    for (std::size_t v = 0; v < n; ++v) {
        if (open[v] && adjacency.kinds[v] == RelaxVertexKind::Free) adjacency.kinds[v] = RelaxVertexKind::Fixed;
    }
    return adjacency;
}

}  // namespace quorvane

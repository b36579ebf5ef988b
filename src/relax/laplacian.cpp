/*
 * Smooths a polygon mesh while holding it to its surface and feature lines. Vertex kinds and
 * neighbours are worked out once, before the first pass, and stay the same however far vertices
 * move. Each pass computes all new positions from the old ones, and a last projection finishes the
 * free vertices.
 */
#include "relax/laplacian.hpp"

#include "parallel/pool.hpp"

namespace quorvane {

Vec3 laplacian_relax_step(uint32_t i, std::span<const Vec3> positions, const RelaxAdjacency& adjacency,
                          const Bvh& surface, const FeatureLines* lines) {
    const Vec3 p = positions[i];
    const RelaxVertexKind kind = adjacency.kinds[i];
    if (kind == RelaxVertexKind::Fixed) return p;
    const auto neighbours = adjacency.neighbours[i];

    if (kind == RelaxVertexKind::Free) {
        // An isolated vertex has no mean; going on would divide by zero.
        if (neighbours.empty()) return p;
        Vec3 sum;
        for (const uint32_t j : neighbours) sum += positions[j];
        // A vertex at 0 whose neighbours average 4 goes to 2 before it is projected.
        const Vec3 m = (p + sum / static_cast<double>(neighbours.size())) / 2.0;
        const ClosestPointHit hit = bvh_closest_point(surface, m);
        return hit.found ? hit.point : m;
    }

    // A line vertex follows only the neighbours held on lines or fixed, and
    // only between two of them: a line end stays.
    Vec3 sum;
    std::size_t counted = 0;
    for (const uint32_t j : neighbours) {
        if (adjacency.kinds[j] == RelaxVertexKind::Free) continue;
        sum += positions[j];
        ++counted;
    }
    if (counted < 2) return p;
    const Vec3 m = (p + sum / static_cast<double>(counted)) / 2.0;
    // Without lines, or when the query finds nothing, the averaged point is kept unprojected.
    if (lines != nullptr) {
        const ClosestPointHit hit = bvh_closest_point(lines->segments, m);
        if (hit.found) return hit.point;
    }
    return m;
}

// Each index writes only its own position, so the parallel loop needs no locking.
void project_free_vertices(std::span<Vec3> positions, std::span<const RelaxVertexKind> kinds, const Bvh& surface) {
    parallel::for_each_index(0, positions.size(), [&](std::size_t v) {
        if (kinds[v] != RelaxVertexKind::Free) return;
        const ClosestPointHit hit = bvh_closest_point(surface, positions[v]);
        if (hit.found) positions[v] = hit.point;
    }, 128);
}

void relax_polygon_mesh(PolyMesh& mesh, const Bvh& surface, const FeatureLines* lines, uint64_t passes) {
    const RelaxAdjacency adjacency = relax_adjacency(mesh, lines);
    const std::size_t n = mesh.positions.size();
    for (uint64_t pass = 0; pass < passes; ++pass) {
        // Results go into a separate array because neighbours still read mesh.positions; writing
        // in place would make the outcome depend on thread timing.
        std::vector<Vec3> next = parallel::map_indices<Vec3>(
            n,
            [&](std::size_t i) {
                return laplacian_relax_step(static_cast<uint32_t>(i), mesh.positions, adjacency, surface, lines);
            },
            128);
        mesh.positions = std::move(next);
    }
    // This runs even with zero passes, so free vertices are projected in that case too.
    project_free_vertices(mesh.positions, adjacency.kinds, surface);
}

}  // namespace quorvane

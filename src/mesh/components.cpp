#include "mesh/components.hpp"

#include <algorithm>

#include "math/numbers.hpp"

namespace quorvane {
namespace {

// Root of v with path halving: each visited entry is pointed at its grandparent.
uint32_t find_root(std::vector<uint32_t>& parent, uint32_t v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

}  // namespace

std::vector<MeshComponent> split_components(const TriMesh& mesh) {
    detail::check_triangle_indices(mesh, "split_components");
    const std::size_t vertex_count = mesh.positions.size();

    // Vertex connectivity: every triangle links its corners to the root of corner 0.
    std::vector<uint32_t> parent(vertex_count);
    for (std::size_t v = 0; v < vertex_count; ++v) parent[v] = static_cast<uint32_t>(v);
    for (const Triangle& tri : mesh.triangles) {
        const uint32_t root = find_root(parent, tri[0]);
        parent[find_root(parent, tri[1])] = root;
        parent[find_root(parent, tri[2])] = root;
    }

    // Pieces open in order of their first triangle; one renumbering over the
    // input vertices serves them all, since each vertex lies in one piece.
    std::vector<MeshComponent> pieces;
    std::vector<double> areas;
    std::vector<uint32_t> piece_of_root(vertex_count, kNone);
    FirstUseRenumbering numbering(vertex_count);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        const uint32_t root = find_root(parent, tri[0]);
        if (piece_of_root[root] == kNone) {
            piece_of_root[root] = static_cast<uint32_t>(pieces.size());
            pieces.emplace_back();
            areas.push_back(0.0);
        }
        const uint32_t p = piece_of_root[root];
        MeshComponent& piece = pieces[p];
        Triangle renumbered{};
        for (int c = 0; c < 3; ++c)
            renumbered[c] = numbering.map(tri[c], mesh.positions[tri[c]], piece.mesh.positions, tri[c], piece.vertex_ids);
        piece.mesh.triangles.push_back(renumbered);
        areas[p] += norm(triangle_area_vector(mesh, t));
    }

    // Largest area first (IEEE total order); equal areas keep their order.
    std::vector<uint32_t> order(pieces.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return total_less(areas[b], areas[a]); });
    std::vector<MeshComponent> sorted;
    sorted.reserve(pieces.size());
    for (const uint32_t i : order) sorted.push_back(std::move(pieces[i]));
    return sorted;
}

TriMesh drop_degenerate_triangles(const TriMesh& mesh) {
    detail::check_triangle_indices(mesh, "drop_degenerate_triangles");
    TriMesh out;
    FirstUseRenumbering numbering(mesh.positions.size());
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[2] == tri[0]) continue;
        // Exactly zero only; a NaN squared length compares unequal and is kept.
        if (squared_norm(triangle_area_vector(mesh, t)) == 0.0) continue;
        Triangle renumbered{};
        for (int c = 0; c < 3; ++c) renumbered[c] = numbering.map(tri[c], mesh.positions[tri[c]], out.positions);
        out.triangles.push_back(renumbered);
    }
    return out;
}

}  // namespace quorvane

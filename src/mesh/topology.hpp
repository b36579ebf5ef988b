// Half-edge pairing and vertex neighbours of a TriMesh, the arrays through which
// nearly every later stage walks a mesh. The pairing looks only at vertex
// indices, never at positions, and always makes the same choice among repeated
// directed edges, which it counts (non-manifold or inconsistently oriented
// edges). Neither record refers back to the mesh: keep the mesh unchanged while
// they are in use.
#pragma once

#include <cassert>
#include <concepts>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mesh/tri_mesh.hpp"

namespace quorvane {

struct HalfEdgeOpposites {
    // Per half-edge (3 x triangle count): the half-edge running the other way
    // along the same two vertices, or kNone. Among several candidates b -> a the
    // one with the largest index is chosen.
    std::vector<uint32_t> opposite;
    // For every ordered vertex pair run by k > 1 half-edges, k - 1, summed.
    uint64_t bad_edges = 0;
};

// Per-vertex lists of neighbour vertices, stored flat: list v is
// items[offsets[v], offsets[v + 1]).
struct VertexNeighbours {
    std::vector<uint64_t> offsets;  // vertex count + 1 entries (empty when there are no vertices)
    std::vector<uint32_t> items;

    std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    std::span<const uint32_t> operator[](std::size_t v) const {
        assert(v + 1 < offsets.size());
        return std::span<const uint32_t>(items.data() + offsets[v], offsets[v + 1] - offsets[v]);
    }
};

struct MeshTopology {
    std::vector<uint32_t> opposite;  // as in HalfEdgeOpposites
    VertexNeighbours neighbours;     // per vertex: every vertex joined to it by a triangle side, ascending, once each
    uint64_t bad_edges = 0;          // as in HalfEdgeOpposites
};

HalfEdgeOpposites build_half_edge_opposites(const TriMesh& mesh);

// The opposites and count above, then the neighbour lists.
MeshTopology build_topology(const TriMesh& mesh);

// (origin, target) of half-edge h: the vertices at corners h % 3 and
// (h + 1) % 3 of triangle h / 3.
// The next half-edge round the same triangle (half-edge h runs from corner h % 3
// of triangle h / 3 to the corner after it).
template <std::unsigned_integral Index>
constexpr Index next_half_edge(Index h) {
    return h % 3 == 2 ? h - 2 : h + 1;
}

inline std::pair<uint32_t, uint32_t> half_edge_endpoints(const TriMesh& mesh, uint32_t h) {
    assert(h / 3 < mesh.triangles.size());
    const Triangle& tri = mesh.triangles[h / 3];
    const uint32_t c = h % 3;
    return {tri[c], tri[c == 2 ? 0 : c + 1]};
}

}  // namespace quorvane

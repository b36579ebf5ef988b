/*
 * Checks how half-edges are paired across triangles and how vertex neighbour lists are built.
 * Half-edge 3t + k runs from corner k of triangle t to the next corner, and the expected tables
 * are indexed that way. Hand-made index lists cover borders, clashing orientation, over-used edges
 * and repeated corners; the last test then checks the general rules on loaded meshes. The pairing
 * comes both from build_half_edge_opposites and from build_topology, and the two must agree.
 */
#include "mesh/topology.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/meshes.hpp"

namespace quorvane {
namespace {

using Ids = std::vector<uint32_t>;

// The expected results depend on the indices alone; the points are merely distinct, since x = i.
// An n above the largest index in use leaves unused vertices at the end.
TriMesh with_points(uint32_t n, std::vector<Triangle> triangles) {
    TriMesh mesh;
    for (uint32_t i = 0; i < n; ++i) mesh.positions.push_back({double(i), double(i * i % 5), 0.0});
    mesh.triangles = std::move(triangles);
    return mesh;
}

Ids list(const VertexNeighbours& nb, uint32_t v) { return Ids(nb[v].begin(), nb[v].end()); }

TEST(MeshTopology, SmallCases) {
    struct Case {
        std::string name;
        TriMesh mesh;
        Ids opposite;
        uint64_t bad_edges;
    };
    const uint32_t N = kNone;
    // With triangles 0 1 2 and 0 2 3, half-edge 2 runs 2 -> 0 and half-edge 3 runs 0 -> 2, so
    // entries 2 and 3 name each other and the rest are kNone. Two triangles that both run 0 -> 1
    // offer no reverse, so nothing is paired and the edge counts as bad.
    const std::vector<Case> cases = {
        {"single triangle", with_points(3, {{0, 1, 2}}), {N, N, N}, 0},
        {"two triangles across 0-2", with_points(4, {{0, 1, 2}, {0, 2, 3}}), {N, N, 3, 2, N, N}, 0},
        {"same orientation along 0-1", with_points(4, {{0, 1, 2}, {0, 1, 3}}), {N, N, N, N, N, N}, 1},
        // Half-edges 0 and 3 run 0 -> 1, half-edge 6 runs 1 -> 0.
        {"three triangles on one edge", with_points(5, {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}}),
         {6, N, N, 6, N, N, 3, N, N}, 1},
        {"no triangles", with_points(2, {}), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HalfEdgeOpposites pairs = build_half_edge_opposites(c.mesh);
        EXPECT_EQ(pairs.opposite, c.opposite);
        EXPECT_EQ(pairs.bad_edges, c.bad_edges);
        const MeshTopology topology = build_topology(c.mesh);
        EXPECT_EQ(topology.opposite, c.opposite);
        EXPECT_EQ(topology.bad_edges, c.bad_edges);
        // Unused vertices get a list too: the case without triangles still has two.
        EXPECT_EQ(topology.neighbours.size(), c.mesh.positions.size());
    }
}

TEST(MeshTopology, NeighbourLists) {
    const MeshTopology one = build_topology(with_points(4, {{0, 1, 2}}));
    EXPECT_EQ(list(one.neighbours, 0), (Ids{1, 2}));
    EXPECT_EQ(list(one.neighbours, 1), (Ids{0, 2}));
    EXPECT_EQ(list(one.neighbours, 2), (Ids{0, 1}));
    EXPECT_TRUE(list(one.neighbours, 3).empty());  // unused vertex

    const MeshTopology repeated = build_topology(with_points(2, {{0, 0, 1}}));
    EXPECT_EQ(list(repeated.neighbours, 0), (Ids{0, 1}));
    EXPECT_EQ(repeated.opposite[0], 0u);  // 0 -> 0 finds itself

    // Vertex 4 is the hub of the closed ring 0 1 2 3, so every spoke belongs to two triangles yet
    // is listed once.
    const MeshTopology fan = build_topology(with_points(5, {{4, 0, 1}, {4, 1, 2}, {4, 2, 3}, {4, 3, 0}}));
    EXPECT_EQ(list(fan.neighbours, 4), (Ids{0, 1, 2, 3}));
    EXPECT_EQ(list(fan.neighbours, 1), (Ids{0, 2, 4}));

    EXPECT_EQ(build_topology(TriMesh{}).neighbours.size(), 0u);
}

TEST(MeshTopology, HalfEdgeEndpoints) {
    const TriMesh mesh = with_points(4, {{0, 1, 2}, {3, 2, 1}});
    // Half-edge 2 wraps round from the last corner of triangle 0 to its first. Half-edge 4 is
    // corner 4 % 3 = 1 of triangle 4 / 3 = 1, so it runs from 2 to 1.
    EXPECT_EQ(half_edge_endpoints(mesh, 2), (std::pair<uint32_t, uint32_t>{2, 0}));
    EXPECT_EQ(half_edge_endpoints(mesh, 4), (std::pair<uint32_t, uint32_t>{2, 1}));
}

// On every shared mesh: an opposite runs the same two vertices the other way;
// where a directed edge occurs once the pairing is an involution; neighbour
// lists are sorted, unique and symmetric. On manifold meshes with consistent
// orientation nothing is repeated and closed meshes have no open half-edge.
TEST(MeshTopology, InvariantsOnSharedMeshes) {
    for (const testing::MeshAsset& asset : testing::mesh_assets()) {
        if (testing::sanitized_build() && !asset.small) continue;
        SCOPED_TRACE(asset.name);
        const TriMesh mesh = testing::load_mesh(asset.name);
        const MeshTopology topology = build_topology(mesh);
        ASSERT_EQ(topology.opposite.size(), 3 * mesh.triangles.size());
        uint64_t open = 0;
        for (uint32_t h = 0; h < topology.opposite.size(); ++h) {
            const uint32_t o = topology.opposite[h];
            if (o == kNone) {
                ++open;
                continue;
            }
            const auto [a, b] = half_edge_endpoints(mesh, h);
            ASSERT_EQ(half_edge_endpoints(mesh, o), (std::pair<uint32_t, uint32_t>{b, a})) << "half-edge " << h;
            // With bad edges the pairing need not be mutual: in the three-triangle case above,
            // half-edge 0 names 6 while 6 names 3.
            if (topology.bad_edges == 0) {
                ASSERT_EQ(topology.opposite[o], h) << "half-edge " << h;
            }
        }
        if (asset.manifold) {
            EXPECT_EQ(topology.bad_edges, 0u);
        }
        if (asset.closed) {
            EXPECT_EQ(open, 0u);
        }
        if (!asset.closed) {
            EXPECT_GT(open, 0u);
        }
        for (uint32_t v = 0; v < topology.neighbours.size(); ++v) {
            const auto nb = topology.neighbours[v];
            // Finding no adjacent pair with x >= y means strictly ascending, which covers order
            // and uniqueness at once and is the order binary_search needs.
            ASSERT_TRUE(std::adjacent_find(nb.begin(), nb.end(), [](uint32_t x, uint32_t y) { return x >= y; }) ==
                        nb.end());
            for (const uint32_t u : nb) {
                const auto back = topology.neighbours[u];
                ASSERT_TRUE(std::binary_search(back.begin(), back.end(), v)) << v << " - " << u;
            }
        }
        EXPECT_EQ(build_half_edge_opposites(mesh).opposite, topology.opposite);
    }
}

}  // namespace
}  // namespace quorvane

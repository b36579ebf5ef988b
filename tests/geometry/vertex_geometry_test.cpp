#include "geometry/vertex_geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "mesh/topology.hpp"
#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

// Unit cube of 12 outward-facing triangles.
TriMesh cube() { return testing::unit_cube(); }

// Unit square in z = 0 split along the diagonal 0-2, plus one vertex no
// triangle uses.
TriMesh square_with_unused_vertex() {
    TriMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}};
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

using Edge = std::pair<uint32_t, uint32_t>;

std::set<Edge> undirected(const std::vector<Edge>& edges) {
    std::set<Edge> keys;
    for (auto [a, b] : edges) keys.insert({std::min(a, b), std::max(a, b)});
    return keys;
}

TEST(VertexGeometry, SquareNormalsAndAreas) {
    const TriMesh m = square_with_unused_vertex();
    const auto normals = vertex_normals(m);
    const auto areas = vertex_areas(m);
    ASSERT_EQ(normals.size(), 5u);
    ASSERT_EQ(areas.size(), 5u);
    for (int v = 0; v < 4; ++v) EXPECT_EQ(normals[v], (Vec3{0, 0, 1})) << v;
    EXPECT_EQ(normals[4], (Vec3{}));
    EXPECT_NEAR(areas[0], 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(areas[2], 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(areas[1], 1.0 / 6.0, 1e-15);
    EXPECT_NEAR(areas[3], 1.0 / 6.0, 1e-15);
    EXPECT_EQ(areas[4], 0.0);
}

TEST(VertexGeometry, CornerAnglesWeightTheNormal) {
    // A vertex shared by a wide flat corner (angle pi/2, normal +z) and a narrow
    // tilted one leans towards the wide corner's normal.
    TriMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, -0.1, 1}};
    m.triangles = {{0, 1, 2}, {0, 3, 1}};
    const Vec3 n = vertex_normals(m)[0];
    EXPECT_NEAR(norm(n), 1.0, 1e-15);
    const Vec3 n_flat{0, 0, 1};
    const Vec3 n_tilt = normalize_or_zero(cross(m.positions[3], m.positions[1]));
    const double a_flat = std::acos(0.0);
    const double a_tilt = std::acos(dot(normalize_or_zero(m.positions[3]), Vec3{1, 0, 0}));
    const Vec3 expected = normalize_or_zero(n_flat * a_flat + n_tilt * a_tilt);
    EXPECT_NEAR(distance(n, expected), 0.0, 1e-14);
}

TEST(SharpEdges, CubeEdgesAreSharpAndDiagonalsAreNot) {
    const TriMesh m = cube();
    const MeshTopology topo = build_topology(m);
    const auto edges = sharp_edges_by_angle(m, topo.opposite, true, 60.0 * kRadiansPerDegree, false);
    ASSERT_EQ(edges.size(), 12u);
    const auto keys = undirected(edges);
    EXPECT_EQ(keys.size(), 12u);  // each reported once
    for (auto [a, b] : keys) {
        // A cube edge changes exactly one coordinate; a diagonal changes two.
        EXPECT_EQ(__builtin_popcount(a ^ b), 1) << a << "-" << b;
    }
    // Every edge from its lower half-edge, in half-edge order.
    const auto& opp = topo.opposite;
    std::vector<Edge> expected;
    for (uint32_t h = 0; h < opp.size(); ++h) {
        const auto [a, b] = half_edge_endpoints(m, h);
        if (h < opp[h] && __builtin_popcount(a ^ b) == 1) expected.push_back({a, b});
    }
    EXPECT_EQ(edges, expected);
}

TEST(SharpEdges, BoundaryAndInteriorSwitches) {
    TriMesh m = square_with_unused_vertex();
    m.positions[3].z = 1.0;  // fold the square along its diagonal, by about 55 degrees
    const MeshTopology topo = build_topology(m);
    std::vector<Edge> boundary;
    for (uint32_t h = 0; h < topo.opposite.size(); ++h)
        if (topo.opposite[h] == kNone) boundary.push_back(half_edge_endpoints(m, h));
    ASSERT_EQ(boundary.size(), 4u);

    const double angle = 30.0 * kRadiansPerDegree;
    EXPECT_EQ(sharp_edges_by_angle(m, topo.opposite, false, angle, true), boundary);
    EXPECT_TRUE(sharp_edges_by_angle(m, topo.opposite, false, angle, false).empty());
    EXPECT_EQ(sharp_edges_by_angle(m, topo.opposite, true, angle, false), (std::vector<Edge>{{2, 0}}));
    // In half-edge order, boundary and interior interleaved.
    const std::vector<Edge> both = {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}};
    EXPECT_EQ(sharp_edges_by_angle(m, topo.opposite, true, angle, true), both);
    // A fold below the angle is not sharp.
    EXPECT_TRUE(sharp_edges_by_angle(m, topo.opposite, true, 60.0 * kRadiansPerDegree, false).empty());
}

TEST(SharpEdges, ZeroAreaTriangleIsNeverSharp) {
    // Triangle 1 has collinear corners; its edge with triangle 0 is at any angle.
    TriMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}};
    m.triangles = {{0, 1, 2}, {1, 0, 3}};
    const MeshTopology topo = build_topology(m);
    EXPECT_TRUE(sharp_edges_by_angle(m, topo.opposite, true, 1e-9, false).empty());
}

TEST(SharpEdges, RepeatedHalfEdgesMayReportAnEdgeTwice) {
    // Three triangles on edge 0-1: two run 0 -> 1 and both name the third.
    TriMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0.1}};
    m.triangles = {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}};
    const MeshTopology topo = build_topology(m);
    const auto edges = sharp_edges_by_angle(m, topo.opposite, true, 1.0 * kRadiansPerDegree, false);
    EXPECT_EQ(edges, (std::vector<Edge>{{0, 1}, {0, 1}}));
}

TEST(VertexGeometry, RealMeshesHaveUnitNormalsAndAreasSummingToTheSurface) {
    for (const auto& asset : testing::mesh_assets()) {
        if (testing::sanitized_build() && !asset.small) continue;
        SCOPED_TRACE(asset.name);
        const TriMesh m = testing::load_mesh(asset.name);
        const auto normals = vertex_normals(m);
        for (std::size_t v = 0; v < normals.size(); ++v) {
            const double len = norm(normals[v]);
            ASSERT_TRUE(len == 0.0 || std::abs(len - 1.0) < 1e-12) << "vertex " << v;
        }
        const auto areas = vertex_areas(m);
        double vertex_sum = 0.0, triangle_sum = 0.0;
        for (double a : areas) vertex_sum += a;
        for (uint32_t t = 0; t < m.triangles.size(); ++t) triangle_sum += norm(triangle_area_vector(m, t));
        EXPECT_NEAR(vertex_sum, triangle_sum, 1e-9 * triangle_sum);
    }
}

}  // namespace
}  // namespace quorvane

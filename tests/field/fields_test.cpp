// The orientation and position fields over a vertex hierarchy and the
// lattice graph extracted from them: fixed points on a flat grid, the index
// sum on a sphere, constraints that win over neighbours, and lattice points
// that cluster into graph points one step apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "field/graph_extraction.hpp"
#include "field/hierarchy.hpp"
#include "field/orientation_field.hpp"
#include "field/position_field.hpp"
#include "field/tangent_basis.hpp"
#include "geometry/vertex_geometry.hpp"
#include "mesh/topology.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

VertexHierarchy hierarchy_of(const TriMesh& mesh, OrientationConstraints constraints) {
    const MeshTopology topology = build_topology(mesh);
    return build_hierarchy(make_level(mesh.positions, vertex_normals(mesh), vertex_areas(mesh),
                                      level_vectors(topology.neighbours), std::move(constraints)));
}

VertexHierarchy hierarchy_of(const TriMesh& mesh) {
    return hierarchy_of(mesh, empty_orientation_constraints(mesh.positions.size()));
}

// How far a direction is from the x or y axis (0 when on one).
double off_axis(const Vec3& o) { return std::fmin(std::fabs(o.x), std::fabs(o.y)); }

TEST(FieldBasics, TangentBasisAndLatticeOffsetOfEqualVertices) {
    const auto [t1, t2] = tangent_basis(Vec3{0, 0, -1});
    EXPECT_EQ(t1, (Vec3{0, -1, 0}));
    EXPECT_EQ(t2, (Vec3{-1, 0, 0}));
    const Vec3 p{0.3, 0.2, 0}, n{0, 0, 1}, o{1, 0, 0}, x{0.1, 0.4, 0};
    const LatticeOffset same = position_lattice_offset(p, n, o, x, p, n, o, x, 0.5, 2.0);
    EXPECT_EQ(same.cost, 0.0);
    EXPECT_EQ(same.i0, same.j0);
    EXPECT_EQ(same.i1, same.j1);
    // Field points far beyond the 32-bit range give saturated offsets, not UB.
    const LatticeOffset far = position_lattice_offset(p, n, o, Vec3{-1e12, 0, 0}, p, n, o, x, 1.0, 1.0);
    EXPECT_EQ(far.i0, INT32_MAX);
    EXPECT_TRUE(std::isfinite(far.cost));
}

TEST(OrientationField, SmoothingAlignsAFlatGridAndAConstraintWins) {
    const TriMesh grid = testing::square_grid(8, 8, 1.0);
    VertexHierarchy h = hierarchy_of(grid);
    uint64_t state = 5;
    solve_orientation_field(h, 6, state);
    // A flat grid has no reason to turn: the field is one direction up to quarter turns.
    const Vec3 first = h[0].orientation[0];
    for (const Vec3& o : h[0].orientation)
        EXPECT_NEAR(std::fmax(std::fabs(dot(o, first)), std::fabs(dot(o, cross(Vec3{0, 0, 1}, first)))), 1.0, 1e-3);
    EXPECT_TRUE(orientation_singularities(grid.triangles, h[0].normals, h[0].orientation).empty());

    // The axis directions are a fixed point of the smoothing.
    std::vector<uint32_t> order(h[0].size());
    for (uint32_t v = 0; v < order.size(); ++v) order[v] = v;
    for (std::size_t v = 0; v < h[0].size(); ++v) h[0].orientation[v] = v % 2 ? Vec3{1, 0, 0} : Vec3{0, -1, 0};
    smooth_orientation_level(h[0], 3, order);
    for (const Vec3& o : h[0].orientation) EXPECT_LT(off_axis(o), 1e-12);

    // Every vertex constrained to a diagonal ends on it.
    OrientationConstraints k = empty_orientation_constraints(grid.positions.size());
    for (std::size_t v = 0; v < k.directions.size(); ++v) {
        k.directions[v] = normalize_or_zero(Vec3{1, 1, 0});
        k.direction_weights[v] = 1.0;
    }
    VertexHierarchy held = hierarchy_of(grid, k);
    uint64_t other = 9;
    solve_orientation_field(held, 6, other);
    for (const Vec3& o : held[0].orientation) EXPECT_NEAR(std::fabs(o.x), std::fabs(o.y), 1e-12);
}

TEST(OrientationField, SphereCarriesIndexEightAndTheSeedDrivesTheField) {
    const TriMesh sphere = testing::icosphere(3, 1.0);
    VertexHierarchy a = hierarchy_of(sphere), b = hierarchy_of(sphere), c = hierarchy_of(sphere);
    uint64_t sa = 1, sb = 1, sc = 2;
    solve_orientation_field(a, 6, sa);
    solve_orientation_field(b, 6, sb);
    solve_orientation_field(c, 6, sc);
    EXPECT_EQ(a[0].orientation, b[0].orientation);
    EXPECT_EQ(sa, sb);
    EXPECT_NE(a[0].orientation, c[0].orientation);
    int64_t sum = 0;
    for (const auto& [t, index] : orientation_singularities(sphere.triangles, a[0].normals, a[0].orientation))
        sum += index;
    EXPECT_EQ(sum, 8);
}

TEST(OrientationField, WithoutRoundsLevelZeroCarriesTheCoarsestStart) {
    const TriMesh grid = testing::square_grid(6, 6, 1.0);
    VertexHierarchy h = hierarchy_of(grid);
    ASSERT_EQ(h.back().size(), 1u);
    uint64_t state = 4;
    solve_orientation_field(h, 0, state);
    const Vec3 top = h.back().orientation[0];
    for (const Vec3& o : h[0].orientation) EXPECT_NEAR(distance(o, top), 0.0, 1e-12);
}

TEST(PositionAndGraph, FlatGridGivesALatticeGraphOfUnitSteps) {
    // A 10 x 10 patch refined to steps of 0.25, lattice spacing 1.
    const TriMesh grid = testing::square_grid(40, 40, 0.25);
    VertexHierarchy h = hierarchy_of(grid);
    uint64_t state = 3;
    solve_orientation_field(h, 6, state);
    solve_position_field(h, 1.0, 6, state);
    // Every field point is in the plane, within a lattice step of its vertex.
    for (std::size_t v = 0; v < h[0].size(); ++v) {
        EXPECT_NEAR(h[0].position_field[v].z, 0.0, 1e-9);
        EXPECT_LE(distance(h[0].position_field[v], h[0].positions[v]), 0.75);
    }
    const FieldGraph g = extract_field_graph(h[0], 1.0);
    // About one point per unit square, most of them of degree 4 with unit edges.
    std::size_t points = 0, four = 0;
    double longest = 0.0;
    for (uint32_t v = 0; v < g.positions.size(); ++v) {
        if (g.weights[v] == 0) continue;
        ++points;
        if (g.neighbours[v].size() == 4) ++four;
        for (uint32_t u : g.neighbours[v]) {
            longest = std::fmax(longest, distance(g.positions[v], g.positions[u]));
            EXPECT_TRUE(std::binary_search(g.neighbours[u].begin(), g.neighbours[u].end(), v));
        }
    }
    EXPECT_GT(points, 90u);
    EXPECT_LT(points, 150u);
    EXPECT_GT(four, points / 2);
    EXPECT_LT(longest, 1.5);
}

TEST(PositionAndGraph, CoincidentLatticePointsMergeIntoOnePoint) {
    // Two adjacent level-0 vertices whose field points coincide.
    HierarchyLevel level = make_level({{0, 0, 0}, {0.1, 0, 0}}, {{0, 0, 1}, {0, 0, 1}}, {1, 1},
                                      level_vectors(std::vector<std::vector<uint32_t>>{{1}, {0}}),
                                      empty_orientation_constraints(2));
    level.orientation = {{1, 0, 0}, {1, 0, 0}};
    level.position_field = {{0.05, 0, 0}, {0.05, 0, 0}};
    const FieldGraph g = extract_field_graph(level, 1.0);
    ASSERT_EQ(g.positions.size(), 1u);
    EXPECT_EQ(g.weights[0], 2u);
    EXPECT_NEAR(g.positions[0].x, 0.05, 1e-15);
    EXPECT_TRUE(g.neighbours[0].empty());

    // A corner target: the field point lands on the vertex.
    HierarchyLevel corner = make_level({{0.3, 0.3, 0}}, {{0, 0, 1}}, {1},
                                       level_vectors(std::vector<std::vector<uint32_t>>{{}}),
                                       empty_orientation_constraints(1));
    corner.orientation = {{1, 0, 0}};
    corner.position_field = {{0, 0, 0}};
    corner.constraints.target_points[0] = {0.3, 0.3, 0};
    corner.constraints.position_weights[0] = 1.0;
    const std::vector<uint32_t> order{0};
    smooth_position_level(corner, 1.0, 1, order);
    EXPECT_NEAR(distance(corner.position_field[0], Vec3{0.3, 0.3, 0}), 0.0, 1e-15);
}

}  // namespace
}  // namespace quorvane

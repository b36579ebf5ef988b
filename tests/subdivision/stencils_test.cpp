/*
 * Checks Catmull-Clark subdivision weights on small meshes whose values can be worked out by hand.
 * A face list goes through subdivision_topology, which yields the edges and the class of a vertex,
 * through subdivision_stencils for one refinement step, or through limit_stencils for limit
 * positions over the given vertices. A step numbers its points with the old vertices first, then
 * one per face, then one per edge, and the index sums in the tests rely on that order. Small
 * helpers read a weight, add up the weights and check the vertex order of a stencil.
 */
#include "subdivision/stencils.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "support/poly_fixtures.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

// A vertex missing from the stencil and one stored with weight zero both give 0.0, so tests that
// care about the difference also check the size or compare whole stencils.
double weight_of(const Stencil& s, uint32_t v) {
    for (const StencilEntry& e : s)
        if (e.vertex == v) return e.weight;
    return 0.0;
}

double total(const Stencil& s) {
    double w = 0.0;
    for (const StencilEntry& e : s) w += e.weight;
    return w;
}

// The comparison is strict, so a vertex listed twice fails as well. Empty and one-entry stencils
// pass.
bool ascending(const Stencil& s) {
    for (std::size_t i = 1; i < s.size(); ++i)
        if (!(s[i - 1].vertex < s[i].vertex)) return false;
    return true;
}

TEST(CatmullClarkStencils, CubeLimitWeights) {
    const PolyMesh cube = testing::quad_cube();
    const std::vector<Stencil> limits = limit_stencils(cube.faces, 8);
    ASSERT_EQ(limits.size(), 8u);
    const SubdivisionTopology t = subdivision_topology(cube.faces, 8);
    for (uint32_t v = 0; v < 8; ++v) {
        EXPECT_EQ(subdivision_vertex_class(t, v).role, SubdivisionVertexRole::Interior);
        ASSERT_EQ(limits[v].size(), 7u) << v;  // itself, three edge neighbours, three diagonal corners
        EXPECT_TRUE(ascending(limits[v]));
        for (uint32_t u = 0; u < 8; ++u) {
            const int differing = std::popcount(u ^ v);  // cube corners: 1 = edge, 2 = face diagonal
            // With valence n = 3 these are n/(n + 5), 4/(n(n + 5)) and 1/(n(n + 5)). They sum to
            // 3/8 + 3/6 + 3/24 = 1, which leaves nothing for the opposite corner, where three bits
            // differ.
            const double expected = differing == 0 ? 3.0 / 8 : differing == 1 ? 1.0 / 6 : differing == 2 ? 1.0 / 24 : 0.0;
            EXPECT_NEAR(weight_of(limits[v], u), expected, 1e-15) << v << " " << u;
        }
    }
}

TEST(CatmullClarkStencils, SingleQuadIsAllBoundary) {
    const FaceList quad = {{0, 1, 2, 3}};
    const SubdivisionTopology t = subdivision_topology(quad, 4);
    // Edges are numbered as the walk round the face meets them, but each stores its smaller end
    // first: the closing edge 3-0 is {0, 3} and still comes last.
    EXPECT_EQ(t.edges, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 2}, {2, 3}, {0, 3}}));
    const SubdivisionVertexClass c = subdivision_vertex_class(t, 0);
    EXPECT_EQ(c.role, SubdivisionVertexRole::Boundary);
    EXPECT_EQ(c.boundary_neighbours, (std::pair<uint32_t, uint32_t>{1, 3}));
    EXPECT_EQ(limit_stencils(quad, 4)[0], (Stencil{{0, 2.0 / 3}, {1, 1.0 / 6}, {3, 1.0 / 6}}));

    const SubdivisionStep step = subdivision_stencils(quad, 4);
    ASSERT_EQ(step.stencils.size(), 9u);  // 4 vertex points, 1 face point, 4 edge points
    EXPECT_EQ(step.stencils[0], (Stencil{{0, 0.75}, {1, 0.125}, {3, 0.125}}));
    EXPECT_EQ(step.stencils[4], (Stencil{{0, 0.25}, {1, 0.25}, {2, 0.25}, {3, 0.25}}));
    // Edge points start at 4 vertices + 1 face = 5, so edge 0-1 is point 5 and edge 3-0, the
    // fourth, is point 8.
    EXPECT_EQ(step.stencils[5], (Stencil{{0, 0.5}, {1, 0.5}}));  // border edge: its midpoint
    ASSERT_EQ(step.faces.size(), 4u);
    // Corner 0: its vertex point, edge 0-1, the face point, edge 3-0.
    EXPECT_EQ(step.faces[0], (std::vector<uint32_t>{0, 5, 4, 8}));
    EXPECT_EQ(step.parents, (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST(CatmullClarkStencils, InteriorVertexPointOfAGrid) {
    const PolyMesh grid = testing::quad_grid(2, 2);  // centre vertex 4 of valence 4
    const SubdivisionStep step = subdivision_stencils(grid.faces, 9);
    const Stencil& centre = step.stencils[4];
    // (n - 2)/n + 4 / n^2 x 1/4 on itself, 1/16 + 1/64 x 2 on edge neighbours,
    // 1/64 on diagonal corners.
    EXPECT_DOUBLE_EQ(weight_of(centre, 4), 0.5 + 1.0 / 16);
    EXPECT_DOUBLE_EQ(weight_of(centre, 1), 1.0 / 16 + 2.0 / 64);
    EXPECT_DOUBLE_EQ(weight_of(centre, 0), 1.0 / 64);
    EXPECT_DOUBLE_EQ(total(centre), 1.0);
    // Interior edge 1-4: 1/4 on each end and 1/16 on each corner of its two faces.
    const uint32_t e = subdivision_topology(grid.faces, 9).edge_of(1, 4);
    // Skips 9 vertex points and 4 face points to reach the edge points.
    const Stencil& edge = step.stencils[9 + 4 + e];
    EXPECT_DOUBLE_EQ(weight_of(edge, 1), 0.25 + 2.0 / 16);
    EXPECT_DOUBLE_EQ(weight_of(edge, 0), 1.0 / 16);
    EXPECT_DOUBLE_EQ(total(edge), 1.0);
}

TEST(CatmullClarkStencils, TrianglesGoThroughOneStepOntoTheGivenVertices) {
    const TriMesh tet = testing::tetrahedron();
    FaceList faces;
    for (const auto& t : tet.triangles) faces.push_back({t[0], t[1], t[2]});
    const std::vector<Stencil> limits = limit_stencils(faces, 4);
    ASSERT_EQ(limits.size(), 4u);
    for (const Stencil& s : limits) {
        EXPECT_TRUE(ascending(s));
        EXPECT_NEAR(total(s), 1.0, 1e-15);
        // One step on the tetrahedron makes 4 + 4 + 6 = 14 points; an index of 4 or more would
        // mean a refined point had not been expressed through the original corners.
        for (const StencilEntry& e : s) EXPECT_LT(e.vertex, 4u);
    }
    // By symmetry every vertex weighs itself the same.
    for (uint32_t v = 1; v < 4; ++v) EXPECT_NEAR(weight_of(limits[v], v), weight_of(limits[0], 0), 1e-15);
}

TEST(CatmullClarkStencils, KeptVertices) {
    // Vertex 4 is in no face; edge 1-2 is used by three faces; vertex 0 is a
    // border corner where three open edges meet.
    const FaceList faces = {{0, 1, 2}, {1, 3, 2}, {2, 1, 5}, {0, 6, 7}};
    const SubdivisionTopology t = subdivision_topology(faces, 8);
    for (uint32_t v : {0u, 1u, 2u, 4u}) EXPECT_EQ(subdivision_vertex_class(t, v).role, SubdivisionVertexRole::Kept) << v;
    const SubdivisionStep step = subdivision_stencils(faces, 8);
    EXPECT_EQ(step.stencils[4], (Stencil{{4, 1.0}}));
    EXPECT_EQ(step.stencils[1], (Stencil{{1, 1.0}}));
    // With three faces on the edge, the point is the plain midpoint and takes no weight from the
    // face corners 0, 3 and 5.
    EXPECT_EQ(step.stencils[8 + 4 + t.edge_of(1, 2)], (Stencil{{1, 0.5}, {2, 0.5}}));
    EXPECT_EQ(limit_stencils(faces, 8)[4], (Stencil{{4, 1.0}}));
}

TEST(CatmullClarkStencils, CompositionListsCancelledVertices) {
    const std::vector<Stencil> inner = {{{0, 1.0}, {1, 1.0}}, {{0, -1.0}, {2, 1.0}}, {{3, 1.0}}};
    const std::vector<Stencil> outer = {{{0, 0.5}, {1, 0.5}}, {{2, 2.0}}, {}};
    const std::vector<Stencil> composed = compose_stencils(outer, inner, 4);
    ASSERT_EQ(composed.size(), 3u);
    // Half of each inner stencil gives vertex 0 the weight 0.5 - 0.5 = 0. The entry stays, so the
    // list still names each vertex that was reached.
    EXPECT_EQ(composed[0], (Stencil{{0, 0.0}, {1, 0.5}, {2, 0.5}}));
    EXPECT_EQ(composed[1], (Stencil{{3, 2.0}}));
    EXPECT_TRUE(composed[2].empty());
}

TEST(CatmullClarkStencils, RegularTorusVerticesWeighThemselvesFourNinths) {
    // Valence 4 everywhere: 16/36 on the vertex, 4/36 on each edge neighbour,
    // 1/36 on each diagonal corner.
    const PolyMesh torus = testing::quad_torus(12, 8);
    const auto n = static_cast<uint32_t>(torus.positions.size());
    const std::vector<Stencil> limits = limit_stencils(torus.faces, n);
    for (uint32_t v = 0; v < n; ++v) {
        // Nine entries are the vertex, four edge neighbours and four diagonal corners: 16/36 + 4 x
        // 4/36 + 4 x 1/36 = 1.
        EXPECT_EQ(limits[v].size(), 9u);
        EXPECT_NEAR(total(limits[v]), 1.0, 1e-15);
        EXPECT_NEAR(weight_of(limits[v], v), 16.0 / 36, 1e-15);
    }
}

}  // namespace
}  // namespace quorvane

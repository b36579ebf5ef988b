// Face tracing of a lattice graph: quads come out counter-clockwise, walks
// that revisit a point are cut into loops, loops of too many sides are
// counted, and walks along the surface's border that are not faces (around
// the outside of a patch, against the normals, or around one of the
// surface's own holes) give no face.
#include "field/graph_faces.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mesh/poly_mesh.hpp"

namespace quorvane {
namespace {

// An n x n lattice of unit spacing in the plane z = 0, normals (0, 0, 1),
// neighbours sorted counter-clockwise. Points listed in `missing` are left out.
FieldGraph lattice(uint32_t n, const std::vector<uint32_t>& missing = {}) {
    FieldGraph g;
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) g.positions.push_back({double(x), double(y), 0.0});
    g.normals.assign(n * n, Vec3{0, 0, 1});
    g.weights.assign(n * n, 1);
    g.neighbours.resize(n * n);
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            if (x + 1 < n) g.neighbours[y * n + x].push_back(y * n + x + 1), g.neighbours[y * n + x + 1].push_back(y * n + x);
            if (y + 1 < n) g.neighbours[y * n + x].push_back((y + 1) * n + x), g.neighbours[(y + 1) * n + x].push_back(y * n + x);
        }
    for (uint32_t v : missing) graph_remove_vertex(g, v);
    graph_sort_neighbours_by_angle(g);
    return g;
}

// Signed area about +z of a face.
double signed_area(const PolyMesh& m, const std::vector<uint32_t>& f) {
    double a = 0.0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        const Vec3& p = m.positions[f[i]];
        const Vec3& q = m.positions[f[(i + 1) % f.size()]];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2;
}

// The square [0, n-1]^2 as two triangles per unit cell, leaving out the cells
// whose lower-left corner is listed.
TriMesh square(uint32_t n, const std::vector<std::pair<uint32_t, uint32_t>>& holes = {}) {
    TriMesh m;
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) m.positions.push_back({double(x), double(y), 0.0});
    for (uint32_t y = 0; y + 1 < n; ++y)
        for (uint32_t x = 0; x + 1 < n; ++x) {
            bool hole = false;
            for (auto [hx, hy] : holes) hole = hole || (hx == x && hy == y);
            if (hole) continue;
            const uint32_t a = y * n + x;
            m.triangles.push_back({a, a + 1, a + n + 1});
            m.triangles.push_back({a, a + n + 1, a + n});
        }
    return m;
}

TEST(GraphFaces, LatticeGivesCounterClockwiseQuadsAndNoFaceForItsOutside) {
    struct Case {
        uint32_t n;
        std::size_t quads;
    };
    for (const Case c : {Case{3, 4}, Case{4, 9}}) {
        const SurfaceBorder border(square(c.n));
        const GraphFaces faces = extract_graph_faces(lattice(c.n), 8, &border);
        ASSERT_EQ(faces.mesh.faces.size(), c.quads) << c.n;
        for (const auto& f : faces.mesh.faces) {
            EXPECT_EQ(f.size(), 4u);
            EXPECT_NEAR(signed_area(faces.mesh, f), 1.0, 1e-12);
        }
        // The walk around the outside runs along the border, clockwise:
        // neither a face nor a dropped one.
        EXPECT_EQ(faces.dropped, 0u) << c.n;
        const PolyMeshStats stats = poly_mesh_stats(faces.mesh);
        EXPECT_EQ(stats.boundary_edges, 4 * (c.n - 1)) << c.n;
        EXPECT_EQ(stats.non_manifold_edges, 0u) << c.n;
    }
}

TEST(GraphFaces, EdgesAndBowTiesGiveOnlyTheirTrueFaces) {
    FieldGraph none = lattice(3);
    for (uint32_t v = 0; v < 9; ++v) graph_remove_vertex(none, v);
    const GraphFaces empty = extract_graph_faces(none, 8);
    EXPECT_TRUE(empty.mesh.faces.empty());
    EXPECT_TRUE(empty.mesh.positions.empty());
    EXPECT_EQ(empty.dropped, 0u);

    FieldGraph edge;
    edge.positions = {{0, 0, 0}, {1, 0, 0}};
    edge.normals.assign(2, Vec3{0, 0, 1});
    edge.weights = {1, 1};
    edge.neighbours = {{1}, {0}};
    const GraphFaces two = extract_graph_faces(edge, 8);
    EXPECT_TRUE(two.mesh.faces.empty());
    EXPECT_EQ(two.dropped, 0u);

    // Two triangles sharing the point 0, on a surface of those two triangles.
    FieldGraph bow;
    bow.positions = {{0, 0, 0}, {1, -0.5, 0}, {1, 0.5, 0}, {-1, 0.5, 0}, {-1, -0.5, 0}};
    bow.normals.assign(5, Vec3{0, 0, 1});
    bow.weights.assign(5, 1);
    bow.neighbours = {{1, 2, 3, 4}, {0, 2}, {0, 1}, {0, 4}, {0, 3}};
    graph_sort_neighbours_by_angle(bow);
    const SurfaceBorder bow_border(TriMesh{bow.positions, {{0, 1, 2}, {0, 3, 4}}});
    const GraphFaces tie = extract_graph_faces(bow, 8, &bow_border);
    ASSERT_EQ(tie.mesh.faces.size(), 2u);
    for (const auto& f : tie.mesh.faces) EXPECT_GT(signed_area(tie.mesh, f), 0.0);
}

TEST(GraphFaces, LoopsBeyondTheLargestSideCountAreDroppedAndCounted) {
    // A 5 x 5 lattice without its middle point on the whole square: a gap of
    // 8 sides (kept with 8, dropped and counted with 7).
    const FieldGraph g = lattice(5, {12});
    const SurfaceBorder border(square(5));
    const GraphFaces eight = extract_graph_faces(g, 8, &border);
    EXPECT_EQ(eight.mesh.faces.size(), 13u);
    EXPECT_EQ(eight.dropped, 0u);
    const GraphFaces seven = extract_graph_faces(g, 7, &border);
    EXPECT_EQ(seven.mesh.faces.size(), 12u);
    EXPECT_EQ(seven.dropped, 1u);
    // Without a border every walk is a face: the 16 sides around the outside
    // are dropped and counted too.
    EXPECT_EQ(extract_graph_faces(g, 8).dropped, 1u);
}

TEST(GraphFaces, AWalkAlongTheBorderAroundAHoleOfTheSurfaceIsNoFace) {
    // A 4 x 4 lattice on a square surface whose middle cell is a hole: the
    // walk around the hole runs counter-clockwise but along the border, so it
    // gives no face; the same lattice on the whole square keeps it.
    const FieldGraph g = lattice(4);
    const SurfaceBorder holed(square(4, {{1, 1}}));
    const GraphFaces around = extract_graph_faces(g, 8, &holed);
    EXPECT_EQ(around.mesh.faces.size(), 8u);
    EXPECT_EQ(poly_mesh_stats(around.mesh).boundary_edges, 16u);

    const SurfaceBorder whole(square(4));
    EXPECT_EQ(extract_graph_faces(g, 8, &whole).mesh.faces.size(), 9u);
    // A one-cell patch keeps its one face although every side is border.
    const SurfaceBorder cell(square(2));
    EXPECT_EQ(extract_graph_faces(lattice(2), 8, &cell).mesh.faces.size(), 1u);
}

}  // namespace
}  // namespace quorvane

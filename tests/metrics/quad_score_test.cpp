/*
 * Checks a chain of three steps that judge how regular a quad mesh is: faces become half-edge
 * arrays, grid lines are traced along those half-edges, and the share of spiralling line edges
 * gives one number. Small meshes with known vertex numbers pin the exact arrays, while tori, grids
 * and a cube pin line counts and shares. The half-edges must be built first, from the same mesh
 * that is later passed to the tracer and to the score, because half-edge indices follow that
 * mesh's face order.
 */
#include "metrics/quad_score.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "support/meshes.hpp"
#include "support/poly_fixtures.hpp"

namespace quorvane {
namespace {

using testing::quad_cube;
using testing::quad_grid;
using testing::quad_torus;

// Builds a mesh from connectivity alone. The positions hold no useful values, which is enough
// where a test reads just indices; `vertices` must be larger than the highest index in `faces`,
// and may count vertices that no face uses.
PolyMesh with_faces(uint32_t vertices, std::vector<std::vector<uint32_t>> faces) {
    PolyMesh mesh;
    mesh.positions.resize(vertices);
    mesh.faces = std::move(faces);
    return mesh;
}

// A 4 x 4 grid whose quad in column 1, row 1 is cut into two triangles.
PolyMesh grid_with_triangles() {
    PolyMesh mesh = quad_grid(4, 4);
    // Copied, not referenced: the next line overwrites this face and push_back may move the face
    // list. The cut runs along q[0]-q[2]; one half takes the old slot 5 and the other goes to the
    // end, so the remaining 15 quads keep their indices.
    const std::vector<uint32_t> q = mesh.faces[1 * 4 + 1];
    mesh.faces[1 * 4 + 1] = {q[0], q[1], q[2]};
    mesh.faces.push_back({q[0], q[2], q[3]});
    return mesh;
}

// Two closed cubes that share only one vertex (7 of the first, 0 of the second).
PolyMesh cubes_sharing_a_vertex() {
    PolyMesh mesh = quad_cube();
    const PolyMesh b = quad_cube();
    for (uint32_t v = 1; v < 8; ++v) mesh.positions.push_back(b.positions[v] + Vec3{1, 1, 1});
    for (auto f : b.faces) {
        // Vertex 0 of the second cube becomes the shared 7 and any other v becomes v + 7: 1 maps
        // to 8 and 7 to 14, matching the seven positions appended above. The mesh ends with 15
        // vertices.
        for (uint32_t& v : f) v = v == 0 ? 7 : v + 7;
        mesh.faces.push_back(f);
    }
    return mesh;
}

TEST(PolyHalfEdges, NumbersHalfEdgesFaceByFaceAndPairsThem) {
    // Faces (0, 1, 4, 3) and (1, 2, 5, 4) share edge 1-4.
    const PolyMesh mesh = quad_grid(2, 1);
    const PolyHalfEdges he = build_poly_half_edges(mesh);
    EXPECT_EQ(he.origin, (std::vector<uint32_t>{0, 1, 4, 3, 1, 2, 5, 4}));
    EXPECT_EQ(he.next, (std::vector<uint32_t>{1, 2, 3, 0, 5, 6, 7, 4}));
    EXPECT_EQ(he.face, (std::vector<uint32_t>{0, 0, 0, 0, 1, 1, 1, 1}));
    // Half-edge 1 runs 1 -> 4 in the first face and half-edge 7 runs 4 -> 1 in the second, so they
    // name each other; the other six lie on the border.
    EXPECT_EQ(he.opposite, (std::vector<uint32_t>{kNone, 7, kNone, kNone, kNone, kNone, kNone, 1}));
    // One entry per undirected edge: lower vertex, higher vertex, number of faces using it, in
    // ascending order.
    const std::vector<EdgeUse> edges = {{0, 1, 1}, {0, 3, 1}, {1, 2, 1}, {1, 4, 2},
                                        {2, 5, 1}, {3, 4, 1}, {4, 5, 1}};
    EXPECT_EQ(he.edges, edges);
    // Degree counts edges, not faces: vertex 1 has neighbours 0, 2 and 4 and gets 3, although two
    // faces meet there.
    EXPECT_EQ(he.degree, (std::vector<uint32_t>{2, 3, 2, 2, 3, 2}));
    EXPECT_EQ(he.boundary, (std::vector<uint8_t>(6, 1)));
    EXPECT_EQ(he.irregular, (std::vector<uint8_t>(6, 0)));
    EXPECT_EQ(he.misoriented_edges, 0u);
}

TEST(PolyHalfEdges, ShowWhatTheScoreRejects) {
    // Both quads run 1 -> 4: the edge is misoriented and has no opposite pair.
    const PolyHalfEdges same_way = build_poly_half_edges(with_faces(6, {{0, 1, 4, 3}, {1, 4, 5, 2}}));
    EXPECT_EQ(same_way.misoriented_edges, 1u);
    // Half-edge 1 is the second side of the first quad, half-edge 4 the first side of the second
    // quad.
    EXPECT_EQ(same_way.opposite[1], kNone);
    EXPECT_EQ(same_way.opposite[4], kNone);

    const PolyHalfEdges fin = build_poly_half_edges(with_faces(8, {{0, 1, 2, 3}, {1, 0, 4, 5}, {0, 1, 6, 7}}));
    EXPECT_EQ(fin.edges.front(), (EdgeUse{0, 1, 3}));
    // Edge 0-1 runs 0 -> 1 twice and 1 -> 0 once, yet it is not counted as misoriented; its use
    // count of 3 is what gives it away.
    EXPECT_EQ(fin.misoriented_edges, 0u);
}

TEST(PolyHalfEdges, FlagsVerticesWhoseFacesFormSeveralFans) {
    const PolyHalfEdges touching = build_poly_half_edges(cubes_sharing_a_vertex());
    std::vector<uint8_t> expected(15, 0);
    // Each cube brings three faces round vertex 7 and no edge there joins one trio to the other,
    // so the vertex has two fans. Its degree of 6 is the sum of three edges from each cube.
    expected[7] = 1;
    EXPECT_EQ(touching.irregular, expected);
    EXPECT_EQ(touching.degree[7], 6u);

    const PolyHalfEdges torus = build_poly_half_edges(quad_torus(5, 4));
    EXPECT_EQ(torus.irregular, std::vector<uint8_t>(20, 0));
    EXPECT_EQ(torus.boundary, std::vector<uint8_t>(20, 0));
    EXPECT_EQ(torus.degree, std::vector<uint32_t>(20, 4));
}

TEST(PolyHalfEdges, PairEveryHalfEdgeOfClosedRealMeshes) {
    for (const auto& asset : testing::mesh_assets()) {
        // An open border would leave half-edges without a partner, so the pairing below can be
        // demanded just of closed, manifold assets.
        if (!asset.small || !asset.closed || !asset.manifold) continue;
        const PolyMesh mesh = split_polygons_into_quads(testing::poly_from_tri(testing::load_mesh(asset.name)));
        const PolyHalfEdges he = build_poly_half_edges(mesh);
        EXPECT_EQ(he.misoriented_edges, 0u) << asset.name;
        bool paired = true;
        // Pairing must be mutual, and the partner must start where h ends. The kNone test has to
        // come first, since kNone must not be used as an index. One flag gathers the result, so a
        // broken asset reports once instead of once per half-edge.
        for (std::size_t h = 0; h < he.opposite.size(); ++h) {
            paired = paired && he.opposite[h] != kNone && he.opposite[he.opposite[h]] == h &&
                     he.origin[he.opposite[h]] == he.origin[he.next[h]];
        }
        EXPECT_TRUE(paired) << asset.name;
        EXPECT_EQ(std::count(he.irregular.begin(), he.irregular.end(), 1), 0) << asset.name;
        EXPECT_EQ(std::count(he.boundary.begin(), he.boundary.end(), 1), 0) << asset.name;
        const double share = quad_mesh_composition(he, mesh);
        EXPECT_GE(share, 0.0) << asset.name;
        EXPECT_LE(share, 1.0) << asset.name;
    }
}

TEST(GridLineStep, GoesStraightOnThroughRegularVerticesOnly) {
    const PolyMesh torus = quad_torus(5, 5);
    const PolyHalfEdges he = build_poly_half_edges(torus);
    const std::vector<uint8_t> all_quads(torus.positions.size(), 0);
    // Bottom side of quad (0, 0) continues as the bottom side of quad (1, 0).
    EXPECT_EQ(grid_line_step(he, 0, all_quads), 4u);
    // The same step is refused when the vertex touches a face that is not a quad.
    std::vector<uint8_t> marked = all_quads;
    // Half-edge 0 ends at vertex 1, the vertex the line would have to pass.
    marked[1] = 1;
    EXPECT_EQ(grid_line_step(he, 0, marked), kNone);

    // On a grid, a boundary vertex ends the line.
    const PolyMesh grid = quad_grid(2, 2);
    const PolyHalfEdges ghe = build_poly_half_edges(grid);
    EXPECT_EQ(grid_line_step(ghe, 0, std::vector<uint8_t>(grid.positions.size(), 0)), kNone);
}

struct CompositionCase {
    std::string name;
    PolyMesh mesh;
    // Spiralling line edges divided by the edges of the traced lines; 0 when there are no lines.
    double share;
    std::size_t lines;
    std::size_t closed_lines;
};

TEST(QuadMeshComposition, SpiralShareOfTypicalMeshes) {
    std::vector<std::vector<uint32_t>> triangles;
    // Nine quads cut along a diagonal give 18 triangles on the grid's 16 vertices, so no quad is
    // left to carry a line.
    for (const auto& f : quad_grid(3, 3).faces) {
        triangles.push_back({f[0], f[1], f[2]});
        triangles.push_back({f[0], f[2], f[3]});
    }
    // An untwisted torus of m x n quads has m + n closed lines, so 6 x 5 gives 11. In the 4 x 3
    // grid the three inner columns and two inner rows give 5 open lines; border edges belong to
    // none.
    const std::vector<CompositionCase> cases = {
        {"torus 5 x 5", quad_torus(5, 5), 0.0, 10, 10},
        {"torus 6 x 5", quad_torus(6, 5), 0.0, 11, 11},
        // The short rings of four quads cross the four lines that run the long
        // way; those 24 of the 48 line edges spiral.
        {"torus 4 x 6", quad_torus(4, 6), 0.5, 10, 10},
        {"torus 3 x 3", quad_torus(3, 3), 1.0, 6, 6},
        // Lines across the rows form one helix of 30 edges that runs beside
        // itself one quad over; the five rows of 6 edges do not spiral.
        {"twisted torus 6 x 5", quad_torus(6, 5, 1), 0.5, 6, 6},
        {"grid 4 x 3", quad_grid(4, 3), 0.0, 5, 0},
        // Every vertex has degree 3: each edge is a line, crossed by a ring of
        // four quads.
        {"cube", quad_cube(), 1.0, 12, 0},
        {"triangles only", with_faces(16, triangles), 0.0, 0, 0},
        {"quads sharing no edge", with_faces(8, {{0, 1, 2, 3}, {4, 5, 6, 7}}), 0.0, 0, 0},
        {"no faces", with_faces(3, {}), 0.0, 0, 0},
    };
    for (const CompositionCase& c : cases) {
        const PolyHalfEdges he = build_poly_half_edges(c.mesh);
        const GridLines g = trace_grid_lines(he, c.mesh);
        EXPECT_EQ(g.lines.size(), c.lines) << c.name;
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(g.lines.begin(), g.lines.end(),
                                                         [](const GridLine& l) { return l.closed == 1; })),
                  c.closed_lines)
            << c.name;
        EXPECT_DOUBLE_EQ(quad_mesh_composition(he, c.mesh), c.share) << c.name;
    }
}

TEST(QuadMeshComposition, LinesRunOppositeHalfEdgesTogether) {
    const PolyMesh mesh = quad_torus(6, 5, 1);
    const PolyHalfEdges he = build_poly_half_edges(mesh);
    const GridLines g = trace_grid_lines(he, mesh);
    for (std::size_t h = 0; h < he.origin.size(); ++h) {
        ASSERT_NE(g.line[h], kNone) << h;
        EXPECT_EQ(g.line[he.opposite[h]], g.line[h]) << h;
        // One half-edge of a pair has forward 1 and the other 0, so a line walks each of its edges
        // in a single direction. The torus is closed, which makes the opposite a valid index here.
        EXPECT_EQ(g.forward[h] + g.forward[he.opposite[h]], 1) << h;
    }
    std::vector<uint64_t> lengths;
    for (const GridLine& l : g.lines) lengths.push_back(l.edges);
    std::sort(lengths.begin(), lengths.end());
    // Five rows of 6 edges plus the helix of 30 make 60, which is the edge count of a closed mesh
    // of 30 quads (30 * 4 / 2), so no edge is missed or counted in two lines.
    EXPECT_EQ(lengths, (std::vector<uint64_t>{6, 6, 6, 6, 6, 30}));
}

TEST(QuadMeshComposition, LinesStopAtCornersOfOtherFaces) {
    const PolyMesh mesh = grid_with_triangles();
    const PolyHalfEdges he = build_poly_half_edges(mesh);
    const GridLines g = trace_grid_lines(he, mesh);
    std::vector<uint64_t> lengths;
    for (const GridLine& l : g.lines) {
        lengths.push_back(l.edges);
        EXPECT_EQ(l.closed, 0);
    }
    std::sort(lengths.begin(), lengths.end());
    // Rows and columns 1 and 2 are cut at the triangles' corners; rows and
    // columns 3 run through from border to border.
    EXPECT_EQ(lengths, (std::vector<uint64_t>{1, 1, 1, 1, 2, 2, 2, 2, 4, 4}));
    EXPECT_EQ(quad_mesh_composition(he, mesh), 0.0);
}

TEST(QuadMeshComposition, IgnoresPositions) {
    // Taken by value because the loop overwrites the positions, and elements of a braced list are
    // const.
    for (PolyMesh mesh : {quad_torus(6, 5, 1), quad_torus(4, 6), grid_with_triangles()}) {
        const PolyHalfEdges he = build_poly_half_edges(mesh);
        const GridLines before = trace_grid_lines(he, mesh);
        const double share = quad_mesh_composition(he, mesh);
        for (Vec3& p : mesh.positions) p = {};
        // Built again from the collapsed mesh, so the half-edge step is covered too. With the
        // vertices all at one point, anything derived from lengths or angles could change the
        // lines, flags or share.
        const PolyHalfEdges he0 = build_poly_half_edges(mesh);
        const GridLines after = trace_grid_lines(he0, mesh);
        EXPECT_EQ(after.line, before.line);
        EXPECT_EQ(after.forward, before.forward);
        EXPECT_EQ(after.spiral, before.spiral);
        EXPECT_EQ(quad_mesh_composition(he0, mesh), share);
    }
}

}  // namespace
}  // namespace quorvane

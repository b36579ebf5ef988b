/*
 * Checks the polygon mesh functions on small meshes written out by hand, where the expected counts
 * and face lists can be worked out on paper, and on the shared triangle meshes. Most tests are
 * tables: each row holds a mesh and the exact result, and a loop runs the function and names the
 * row on failure. Functions that edit a mesh in place get a copy of the row's mesh, so the row
 * still holds the input. Faces are compared as plain lists, so the starting corner, the face order
 * and the vertex numbering are all part of what is fixed here.
 */
#include "mesh/poly_mesh.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/meshes.hpp"
#include "support/poly_fixtures.hpp"

namespace quorvane {
namespace {

using testing::poly_from_tri;
using testing::quad_cube;
using testing::quad_grid;
using testing::quad_torus;
using Faces = std::vector<std::vector<uint32_t>>;

// n points on a line, enough for meshes whose geometry does not matter.
std::vector<Vec3> points(uint32_t n) {
    std::vector<Vec3> p;
    // x equals the index, so no two points coincide and a test can tell from a position which
    // vertex it was. y runs 0, 1, 4, 2, 2, 4, 1 and then repeats.
    for (uint32_t i = 0; i < n; ++i) p.push_back({double(i), double(i * i % 7), 0.0});
    return p;
}

// Both arguments are taken by value, so a caller that passes a named vector keeps it unchanged to
// compare with afterwards.
PolyMesh make(std::vector<Vec3> positions, Faces faces) { return {std::move(positions), std::move(faces)}; }

// Two closed cubes that share the edge 3-7 (used by four face sides) and nothing
// else: the ends of that edge stay interior, with valence 5.
PolyMesh cubes_sharing_an_edge() {
    PolyMesh a = quad_cube();
    const PolyMesh b = quad_cube();
    // Maps the second cube's vertices to the joined mesh: 0 and 4 become 3 and 7, while 1, 2, 3
    // become 8, 9, 10 and 5, 6, 7 become 11, 12, 13. That gives 8 + 6 = 14 vertices and 12 + 12 -
    // 1 = 23 edges, and each end of the shared edge has valence 3 + 3 - 1 = 5.
    std::vector<uint32_t> map(8);
    for (uint32_t v = 0; v < 8; ++v) {
        if (v == 0) {
            map[v] = 3;
        } else if (v == 4) {
            map[v] = 7;
        } else {
            // The size must be read before the push: it is the index the new point is about to
            // get.
            map[v] = static_cast<uint32_t>(a.positions.size());
            a.positions.push_back(b.positions[v] + Vec3{1, 1, 0});
        }
    }
    // Each face is copied because b is const and its indices are rewritten.
    for (auto f : b.faces) {
        for (uint32_t& v : f) v = map[v];
        a.faces.push_back(f);
    }
    return a;
}

struct StatsCase {
    std::string name;
    PolyMesh mesh;
    PolyMeshStats expected;
};

TEST(PolyMeshStats, CountsEdgesFacesAndInteriorValences) {
    // The expected numbers are vertices, edges, faces, triangles, quads, other faces, boundary
    // edges, non-manifold edges, irregular vertices and the histogram from valence to count. The
    // histogram covers interior vertices only, and those with a valence other than 4 are the
    // irregular ones. A 40x40 grid has 41 * 41 = 1681 vertices, 2 * 40 * 41 = 3280 edges and 4 *
    // 40 = 160 on the boundary. Unused vertices count as vertices but never enter the histogram.
    const std::vector<StatsCase> cases = {
        {"cube", quad_cube(), {8, 12, 6, 0, 6, 0, 0, 0, 8, {{3, 8}}}},
        {"single quad", quad_grid(1, 1), {4, 4, 1, 0, 1, 0, 4, 0, 0, {}}},
        {"grid 3x3", quad_grid(3, 3), {16, 24, 9, 0, 9, 0, 12, 0, 0, {{4, 4}}}},
        {"grid 40x40", quad_grid(40, 40), {1681, 3280, 1600, 0, 1600, 0, 160, 0, 0, {{4, 39 * 39}}}},
        {"torus 5x6", quad_torus(5, 6), {30, 60, 30, 0, 30, 0, 0, 0, 0, {{4, 30}}}},
        // The shared edge counts as non-manifold but leaves its ends interior.
        {"cubes sharing an edge", cubes_sharing_an_edge(), {14, 23, 12, 0, 12, 0, 0, 1, 14, {{3, 12}, {5, 2}}}},
        // Three quads on edge 0-1: its ends lie on boundary edges as well.
        {"fin of three quads",
         make(points(8), {{0, 1, 2, 3}, {1, 0, 4, 5}, {0, 1, 6, 7}}),
         {8, 10, 3, 0, 3, 0, 9, 1, 0, {}}},
        // Triangle and pentagon on edge 0-1, a two-corner face whose edge has two
        // uses (vertex 6 is interior with valence 1), and unused vertex 7.
        {"mixed faces",
         make(points(8), {{0, 1, 2}, {1, 0, 3, 4, 5}, {5, 6}}),
         {8, 8, 3, 1, 0, 2, 6, 0, 1, {{1, 1}}}},
        // A one-corner face has the side (v, v): one boundary edge.
        {"one-corner face", make(points(1), {{0}}), {1, 1, 1, 0, 0, 1, 1, 0, 0, {}}},
        {"no faces", make(points(3), {}), {3, 0, 0, 0, 0, 0, 0, 0, 0, {}}},
    };
    for (const StatsCase& c : cases) {
        const PolyMeshStats s = poly_mesh_stats(c.mesh);
        // The message prints five of the fields. If those agree, the difference is in the face
        // counts or the histogram.
        EXPECT_EQ(s, c.expected) << c.name << ": got " << s.vertices << " vertices, " << s.edges << " edges, "
                                 << s.boundary_edges << " boundary, " << s.non_manifold_edges << " non-manifold, "
                                 << s.irregular_vertices << " irregular";
    }
}

TEST(PolyMeshBoundaryLoops, JoinBoundaryEdgesWhereTheyMeet) {
    struct Case {
        std::string name;
        PolyMesh mesh;
        uint64_t loops;
    };
    // A band of four quads round a square: an inner and an outer loop.
    PolyMesh band = make(points(8), {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
    // Loops are counted as groups of boundary edges connected through shared vertices, not as
    // simple cycles. The bow tie has eight boundary edges that all hang together at vertex 2,
    // hence one loop. In the band the four spokes 0-4 to 3-7 have two uses each, which separates
    // the two squares.
    const std::vector<Case> cases = {
        {"cube", quad_cube(), 0},
        {"grid 3x3", quad_grid(3, 3), 1},
        {"band", band, 2},
        {"torus 5x6", quad_torus(5, 6), 0},
        // Two quads meeting at vertex 2 only: their borders touch there.
        {"bow tie", make(points(7), {{0, 1, 2, 3}, {2, 4, 5, 6}}), 1},
        {"two apart", make(points(8), {{0, 1, 2, 3}, {4, 5, 6, 7}}), 2},
        {"no faces", make(points(3), {}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(boundary_loop_count(c.mesh), c.loops) << c.name;
}

TEST(PolyMeshEdgeUses, AreAscendingAndCountEverySide) {
    // Nine corners give nine sides, so the uses below must add up to nine. The one-corner face
    // adds side 5-5 once, and the two-corner face runs 2-5 and back, which is two uses of one
    // edge.
    const PolyMesh mesh = make(points(6), {{3, 1, 0}, {0, 1, 4}, {5}, {2, 5}});
    const EdgeUseCounts counts = edge_use_counts(mesh);
    // Each entry is the lower vertex, the higher vertex and the number of uses, sorted by the two
    // vertices.
    const std::vector<EdgeUse> expected = {{0, 1, 2}, {0, 3, 1}, {0, 4, 1}, {1, 3, 1},
                                           {1, 4, 1}, {2, 5, 2}, {5, 5, 1}};
    EXPECT_EQ(counts.entries, expected);
    // The lookup accepts the ends in either order. An absent edge gives 0, and so does an index
    // past the last vertex.
    EXPECT_EQ(counts.uses(1, 0), 2u);
    EXPECT_EQ(counts.uses(5, 2), 2u);
    EXPECT_EQ(counts.uses(5, 5), 1u);
    EXPECT_EQ(counts.uses(1, 2), 0u);
    EXPECT_EQ(counts.uses(9, 9), 0u);
}

TEST(QuadFoldedOnBothDiagonals, OnlyAQuadBentOverItselfEitherWay) {
    // The unit square with corners 1 and 3 lifted by h is folded along both
    // diagonals once h passes 1 / sqrt(2).
    const auto saddle = [](double h) {
        // Along either diagonal the two triangle normals have the dot product 1 - 2h^2: 0.28 for h
        // = 0.6 and -0.28 for h = 0.8, where they point apart.
        return std::vector<Vec3>{{0, 0, 0}, {1, 0, h}, {1, 1, 0}, {0, 1, h}};
    };
    struct Case {
        const char* name;
        std::vector<Vec3> positions;
        std::vector<uint32_t> face;
        bool folded;
    };
    const std::vector<uint32_t> quad = {0, 1, 2, 3};
    // Walking the other way flips both normals, so the answer stays. The quad bent along one
    // diagonal has normal products 0.04 across 0-2 and -0.6 across 1-3, and one good diagonal is
    // enough. Coinciding corners give zero normals, which do not count as folded. Faces without
    // exactly four corners are not folded, however bent they are.
    const std::vector<Case> cases = {
        {"flat square", saddle(0.0), quad, false},
        {"mild saddle", saddle(0.6), quad, false},
        {"saddle over a sharp ridge", saddle(0.8), quad, true},
        {"the same saddle walked the other way", saddle(0.8), {3, 2, 1, 0}, true},
        {"bent sharply along one diagonal only", {{0, 0, 0}, {1, 0, 0}, {0.2, 0.2, 1}, {0, 1, 0}}, quad, false},
        {"a flat bow tie", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, quad, true},
        {"every corner in one point", {{1, 1, 1}}, {0, 0, 0, 0}, false},
        {"a triangle", saddle(0.8), {0, 1, 2}, false},
        {"a pentagon", {{0, 0, 0}, {1, 0, 5}, {1, 1, 0}, {0, 1, 5}, {-1, 0.5, 0}}, {0, 1, 2, 3, 4}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(quad_folded_on_both_diagonals(c.positions, c.face), c.folded) << c.name;
}

TEST(PolyMeshFanTriangulate, FansFromTheFirstCornerAndSkipsShortFaces) {
    const PolyMesh mesh = make(points(7), {{4, 0, 1, 2, 3}, {5, 6}, {0, 2, 6}});
    const TriMesh tri = fan_triangulate(mesh);
    EXPECT_EQ(tri.positions, mesh.positions);
    // Five corners give three triangles, all starting at vertex 4, and the two-corner face gives
    // none. Its vertices stay in the positions, because nothing is compacted here.
    const std::vector<Triangle> expected = {{4, 0, 1}, {4, 1, 2}, {4, 2, 3}, {0, 2, 6}};
    EXPECT_EQ(tri.triangles, expected);
}

TEST(PolyMeshSplitIntoQuads, MakesCornerMidpointCentroidQuads) {
    const PolyMesh quad = quad_grid(1, 1);
    const PolyMesh out = split_polygons_into_quads(quad);
    ASSERT_EQ(out.positions.size(), 9u);
    // The original vertices keep indices 0 to 3. The midpoints follow in the order the face walks
    // its edges, 0-1, 1-3, 3-2, 2-0, and then comes the centroid as vertex 8.
    const std::vector<Vec3> made = {{0.5, 0, 0}, {1, 0.5, 0}, {0.5, 1, 0}, {0, 0.5, 0}, {0.5, 0.5, 0}};
    EXPECT_EQ(std::vector<Vec3>(out.positions.begin() + 4, out.positions.end()), made);
    // The grid's quad is (0, 1, 3, 2).
    EXPECT_EQ(out.faces, (Faces{{0, 4, 8, 7}, {1, 5, 8, 4}, {3, 6, 8, 5}, {2, 7, 8, 6}}));
}

TEST(PolyMeshSplitIntoQuads, SharesMidpointsBetweenNeighbours) {
    // Faces (0, 1, 4, 3) and (1, 2, 5, 4) share edge 1-4.
    const PolyMesh out = split_polygons_into_quads(quad_grid(2, 1));
    ASSERT_EQ(out.positions.size(), 6u + 7u + 2u);
    // First face: midpoints 6..9, centroid 10; second: midpoints 11..13 and the
    // shared 7, centroid 14.
    EXPECT_EQ(out.faces[4], (std::vector<uint32_t>{1, 11, 14, 7}));
    // The second face walks the shared edge as 4-1, against the first face, and must still find
    // midpoint 7.
    EXPECT_EQ(out.faces[7], (std::vector<uint32_t>{4, 7, 14, 13}));
    EXPECT_EQ(out.positions[7], (Vec3{1, 0.5, 0}));
    EXPECT_EQ(out.positions[14], (Vec3{1.5, 0.5, 0}));
    const PolyMeshStats s = poly_mesh_stats(out);
    EXPECT_EQ(s.quads, 8u);
    EXPECT_EQ(s.faces, 8u);
    // The three interior vertices are the two centroids and the shared midpoint, which joins 1, 4,
    // 10 and 14.
    EXPECT_EQ(s.valence_histogram, (std::map<std::size_t, std::size_t>{{4, 3}}));
}

TEST(PolyMeshSplitIntoQuads, KeepsTheSurfaceOfRealMeshes) {
    for (const auto& asset : testing::mesh_assets()) {
        // The check for zero non-manifold edges below needs a manifold input, since both halves of
        // a split edge keep its number of uses.
        if (!asset.small || !asset.manifold) continue;
        const PolyMesh mesh = poly_from_tri(testing::load_mesh(asset.name));
        const PolyMeshStats before = poly_mesh_stats(mesh);
        const PolyMesh split = split_polygons_into_quads(mesh);
        const PolyMeshStats after = poly_mesh_stats(split);
        EXPECT_EQ(after.vertices, before.vertices + before.edges + before.faces) << asset.name;
        // Each edge becomes two halves, and each triangle adds three edges from its midpoints to
        // its centroid.
        EXPECT_EQ(after.edges, 2 * before.edges + 3 * before.faces) << asset.name;
        EXPECT_EQ(after.quads, 3 * before.faces) << asset.name;
        EXPECT_EQ(after.faces, after.quads) << asset.name;
        EXPECT_EQ(after.boundary_edges, 2 * before.boundary_edges) << asset.name;
        EXPECT_EQ(after.non_manifold_edges, 0u) << asset.name;
    }
}

// The last field is the expected return value: how many faces are still not quads afterwards.
struct QuadrangulateCase {
    std::string name;
    PolyMesh mesh;
    Faces expected;
    std::size_t not_quads;
};

// A symmetric octagon whose corners all have equal diagonal sums, exactly.
std::vector<Vec3> octagon() {
    return {{3, 1, 0}, {1, 3, 0}, {-1, 3, 0}, {-3, 1, 0}, {-3, -1, 0}, {-1, -3, 0}, {1, -3, 0}, {3, -1, 0}};
}

TEST(PolyMeshQuadrangulate, PairsOddFacesAndFansEvenOnes) {
    std::vector<Vec3> pulled = octagon();
    // The sum for corner 2 falls from about 11.66 to 8.83. Corners 5 and 7 each share one of these
    // diagonals, so their sums fall less.
    pulled[2] = {-0.5, 1.5, 0};  // shortens both fan diagonals of corner 2 only
    // Hexagon corners 1, 2, 0, 3, 4, 5 on an ellipse: diagonals from the second
    // and third corners tie as the shortest.
    std::vector<Vec3> hexagon(6);
    // The triangle and the pentagon merge across edge 0-1 into this ring. Diagonal 1-3 has length
    // 4, while 2-4 and 0-5 both have sqrt(7), about 2.65; the earlier one wins, so the fan starts
    // at vertex 2.
    const std::vector<uint32_t> ring = {1, 2, 0, 3, 4, 5};
    const double s = 0.8660254037844386;
    const std::vector<Vec3> ellipse = {{2, 0, 0}, {1, s, 0}, {-1, s, 0}, {-2, 0, 0}, {-1, -s, 0}, {1, -s, 0}};
    for (std::size_t t = 0; t < 6; ++t) hexagon[ring[t]] = ellipse[t];
    // The octagon and, on another sheet, a quad along the diagonal 0-3.
    std::vector<Vec3> two_sheets = octagon();
    // The quad (3, 0, 8, 9) already uses edge 0-3 once. A fan from corner 0 would add two more
    // uses, so corner 1 with its equal sum is taken instead.
    two_sheets.push_back({-3, 1, 2});
    two_sheets.push_back({3, 1, 2});

    // Two odd faces merge only across an edge they run in opposite directions, and only if no
    // vertex repeats: (0, 1, 2) and (1, 0, 2) would give 1, 2, 0, 2. An odd face without a partner
    // stays as it is and is counted.
    const std::vector<QuadrangulateCase> cases = {
        {"two triangles on a shared edge", make(points(4), {{0, 1, 2}, {2, 1, 3}}), {{2, 0, 1, 3}}, 0},
        {"two triangles running the same way", make(points(4), {{0, 1, 2}, {0, 1, 3}}), {{0, 1, 2}, {0, 1, 3}}, 2},
        {"merge that repeats a vertex", make(points(3), {{0, 1, 2}, {1, 0, 2}}), {{0, 1, 2}, {1, 0, 2}}, 2},
        {"lone triangle beside a quad", make(points(5), {{0, 1, 2, 3}, {3, 2, 4}}), {{0, 1, 2, 3}, {3, 2, 4}}, 1},
        {"triangle and pentagon become two quads",
         make(hexagon, {{0, 1, 2}, {1, 0, 3, 4, 5}}),
         {{2, 0, 3, 4}, {2, 4, 5, 1}},
         0},
        {"unpaired faces first, then merged ones",
         make(points(8), {{0, 1, 2}, {4, 5, 6, 7}, {2, 1, 3}}),
         {{4, 5, 6, 7}, {2, 0, 1, 3}},
         0},
        {"octagon with equal sums fans from corner 0",
         make(octagon(), {{0, 1, 2, 3, 4, 5, 6, 7}}),
         {{0, 1, 2, 3}, {0, 3, 4, 5}, {0, 5, 6, 7}},
         0},
        {"octagon whose fan from corner 0 would give an edge of another face a third face fans from corner 1",
         make(two_sheets, {{0, 1, 2, 3, 4, 5, 6, 7}, {3, 0, 8, 9}}),
         {{1, 2, 3, 4}, {1, 4, 5, 6}, {1, 6, 7, 0}, {3, 0, 8, 9}},
         0},
        {"octagon fans from its shortest diagonals",
         make(pulled, {{0, 1, 2, 3, 4, 5, 6, 7}}),
         {{2, 3, 4, 5}, {2, 5, 6, 7}, {2, 7, 0, 1}},
         0},
        {"pentagon alone stays", make(points(5), {{0, 1, 2, 3, 4}}), {{0, 1, 2, 3, 4}}, 1},
    };
    for (const QuadrangulateCase& c : cases) {
        PolyMesh mesh = c.mesh;
        EXPECT_EQ(quadrangulate_polygons(mesh), c.not_quads) << c.name;
        EXPECT_EQ(mesh.faces, c.expected) << c.name;
        // No vertex is added, moved or dropped.
        EXPECT_EQ(mesh.positions, c.mesh.positions) << c.name;
    }
}

struct DuplicateCase {
    std::string name;
    PolyMesh mesh;
    std::size_t pairs;
    PolyMesh expected;
};

TEST(PolyMeshRemoveDuplicates, RemovesBackToBackPairsOnly) {
    const std::vector<Vec3> p = points(7);
    // A pair must be the same cycle walked in opposite directions, from any starting corner: (0,
    // 1, 2, 3) reversed is 3, 2, 1, 0, which is (2, 1, 0, 3) rotated. When no pair is found, all
    // seven positions stay, the unused ones included; compaction follows only a removal.
    const std::vector<DuplicateCase> cases = {
        {"face and its reverse, then compacted",
         make(p, {{0, 1, 2, 3}, {4, 5, 6}, {2, 1, 0, 3}}),
         1,
         make({p[4], p[5], p[6]}, {{0, 1, 2}})},
        {"copy in the same direction stays",
         make(p, {{0, 1, 2, 3}, {1, 2, 3, 0}}),
         0,
         make(p, {{0, 1, 2, 3}, {1, 2, 3, 0}})},
        {"same corners in another cycle stay",
         make(p, {{0, 1, 2, 3}, {0, 2, 1, 3}}),
         0,
         make(p, {{0, 1, 2, 3}, {0, 2, 1, 3}})},
        {"a third copy after a removed pair stays",
         make(p, {{4, 5, 6}, {6, 5, 4}, {4, 5, 6}}),
         1,
         make({p[4], p[5], p[6]}, {{0, 1, 2}})},
        {"two pairs", make(p, {{0, 1, 2}, {3, 4, 5}, {5, 4, 3}, {1, 0, 2}}), 2, make({}, {})},
    };
    for (const DuplicateCase& c : cases) {
        PolyMesh mesh = c.mesh;
        EXPECT_EQ(remove_duplicate_faces(mesh), c.pairs) << c.name;
        EXPECT_EQ(mesh.faces, c.expected.faces) << c.name;
        EXPECT_EQ(mesh.positions, c.expected.positions) << c.name;
    }
}

struct DissolveCase {
    std::string name;
    PolyMesh mesh;
    std::size_t dissolved;
    Faces expected;
};

// The cube with extra vertices 8, 9 on edge 0-1, inside its bottom and front faces.
PolyMesh cube_with_edge_vertices(bool two) {
    PolyMesh mesh = quad_cube();
    // Both points are added in either variant. With one extra vertex, point 9 stays unused and
    // disappears when the mesh is compacted.
    mesh.positions.push_back({0.3, 0, 0});
    mesh.positions.push_back({0.6, 0, 0});
    if (two) {
        // The bottom face runs the edge from 1 to 0 and the front face from 0 to 1, so the extra
        // vertices appear in opposite orders.
        mesh.faces[0] = {0, 2, 3, 1, 9, 8};
        mesh.faces[2] = {0, 8, 9, 1, 5, 4};
    } else {
        mesh.faces[0] = {0, 2, 3, 1, 8};
        mesh.faces[2] = {0, 8, 1, 5, 4};
    }
    return mesh;
}

TEST(PolyMeshDissolveValenceTwo, DissolvesOnlyInteriorVerticesBetweenLargerFaces) {
    PolyMesh cube = quad_cube();
    // The results come back renumbered by first use, so the expected faces must be too. The strip
    // shows that this happens even when nothing is dissolved: its faces (0, 1, 4, 3) and (1, 2, 5,
    // 4) become (0, 1, 2, 3) and (1, 4, 5, 2).
    compact_poly_mesh(cube);
    PolyMesh strip = quad_grid(2, 1);
    compact_poly_mesh(strip);
    // At least one of the two faces must have more than three corners; between two triangles
    // nothing would remain. Two quads lose one vertex and become two triangles, and there it
    // stops.
    const std::vector<DissolveCase> cases = {
        {"between two quads: two triangles remain", make(points(4), {{0, 1, 2, 3}, {3, 2, 1, 0}}), 1,
         {{0, 1, 2}, {2, 1, 0}}},
        {"between two triangles: stays", make(points(3), {{0, 1, 2}, {2, 1, 0}}), 0, {{0, 1, 2}, {2, 1, 0}}},
        {"on the boundary: stays", quad_grid(2, 1), 0, strip.faces},
        // The triangle disappears and the pentagon loses vertex 1.
        {"between a triangle and a pentagon", make(points(5), {{0, 1, 2}, {2, 1, 0, 3, 4}}), 1, {{0, 1, 2, 3}}},
        {"on a cube edge", cube_with_edge_vertices(false), 1, cube.faces},
        // Both extra vertices lie in the same two faces: one per pass.
        {"two on a cube edge, over two passes", cube_with_edge_vertices(true), 2, cube.faces},
    };
    for (const DissolveCase& c : cases) {
        PolyMesh mesh = c.mesh;
        EXPECT_EQ(dissolve_valence_two_vertices(mesh), c.dissolved) << c.name;
        EXPECT_EQ(mesh.faces, c.expected) << c.name;
    }
}

TEST(PolyMeshDissolveValenceTwo, CompactsPositionsInFirstUseOrder) {
    const std::vector<Vec3> p = points(5);
    PolyMesh mesh = make(p, {{0, 1, 2}, {2, 1, 0, 3, 4}});
    dissolve_valence_two_vertices(mesh);
    // Without vertex 1 the triangle has two corners left and goes, and the pentagon becomes (2, 0,
    // 3, 4), which fixes this order.
    EXPECT_EQ(mesh.positions, (std::vector<Vec3>{p[2], p[0], p[3], p[4]}));
}

TEST(PolyMeshCompact, RenumbersInOrderOfFirstUse) {
    const std::vector<Vec3> p = points(9);
    PolyMesh mesh = make(p, {{5, 2, 7}, {7, 2, 8, 5}});
    compact_poly_mesh(mesh);
    EXPECT_EQ(mesh.positions, (std::vector<Vec3>{p[5], p[2], p[7], p[8]}));
    // First uses give 5 to 0, 2 to 1, 7 to 2 and 8 to 3, so the second face (7, 2, 8, 5) becomes
    // (2, 1, 3, 0).
    EXPECT_EQ(mesh.faces, (Faces{{0, 1, 2}, {2, 1, 3, 0}}));
}

}  // namespace
}  // namespace quorvane

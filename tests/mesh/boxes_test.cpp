// The box put in place of a small piece, quads as polygon faces and the append
// of a piece's faces to the merged result.
#include <gtest/gtest.h>

#include <vector>

#include "mesh/poly_mesh.hpp"
#include "mesh/boxes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using Faces = std::vector<std::vector<uint32_t>>;

TEST(Boxes, FullBoxNumbersCornersByFirstUseAndFacesOutward) {
    TriMesh piece = testing::tetrahedron();
    for (Vec3& p : piece.positions) p = Vec3{p.x * 2.0 - 1.0, p.y * 3.0, p.z + 5.0};
    const PolyMesh box = box_mesh(piece);
    const std::vector<uint32_t> codes = {0, 4, 6, 2, 1, 3, 7, 5};
    ASSERT_EQ(box.positions.size(), 8u);
    for (uint32_t v = 0; v < 8; ++v) {
        const uint32_t c = codes[v];
        EXPECT_EQ(box.positions[v].x, (c & 1) ? 1.0 : -1.0);
        EXPECT_EQ(box.positions[v].y, (c & 2) ? 3.0 : 0.0);
        EXPECT_EQ(box.positions[v].z, (c & 4) ? 6.0 : 5.0);
    }
    EXPECT_EQ(box.faces, (Faces{{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 4, 7, 1}, {3, 2, 6, 5}, {0, 3, 5, 4}, {1, 7, 6, 2}}));
    // Closed, and every face normal points away from the box centre.
    const PolyMeshStats stats = poly_mesh_stats(box);
    EXPECT_EQ(stats.boundary_edges, 0u);
    EXPECT_EQ(stats.edges, 12u);
    const Vec3 centre{0.0, 1.5, 5.5};
    for (const auto& f : box.faces) {
        const Vec3 n = cross(box.positions[f[1]] - box.positions[f[0]], box.positions[f[2]] - box.positions[f[0]]);
        EXPECT_GT(dot(n, box.positions[f[0]] - centre), 0.0);
    }
}

TEST(Boxes, FlatPieceBecomesOneQuadFacingLikeThePiece) {
    struct Case {
        const char* name;
        TriMesh piece;
        Faces faces;
        std::vector<Vec3> positions;
    };
    const std::vector<Case> cases = {
        // Flat along z, facing +z: codes 0, 1, 3, 2 on the smallest z.
        {"up", {{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}, {{0, 1, 2}}}, {{0, 1, 2, 3}},
         {{0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2}}},
        // Facing -z: the smaller-side row 0, 2, 3, 1.
        {"down", {{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}, {{0, 2, 1}}}, {{0, 1, 2, 3}},
         {{0, 0, 2}, {0, 1, 2}, {1, 1, 2}, {1, 0, 2}}},
        // Flat along x and y (a segment along z): x wins; its area vector is
        // zero, which takes the larger side 1, 3, 7, 5 with bit 0 cleared.
        {"segment", {{{0, 0, 0}, {0, 0, 1}, {0, 0, 1}}, {{0, 1, 2}}}, {{0, 1, 2, 3}},
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}}},
    };
    for (const Case& c : cases) {
        const PolyMesh box = box_mesh(c.piece);
        EXPECT_EQ(box.faces, c.faces) << c.name;
        ASSERT_EQ(box.positions.size(), c.positions.size()) << c.name;
        for (std::size_t i = 0; i < c.positions.size(); ++i) {
            EXPECT_EQ(box.positions[i].x, c.positions[i].x) << c.name << " " << i;
            EXPECT_EQ(box.positions[i].y, c.positions[i].y) << c.name << " " << i;
            EXPECT_EQ(box.positions[i].z, c.positions[i].z) << c.name << " " << i;
        }
    }
}

TEST(Boxes, QuadsBecomeFacesAndAppendAddsTheOffset) {
    EXPECT_TRUE(quad_faces_to_polygons({}).empty());
    const std::vector<std::array<uint32_t, 4>> quads = {{3, 1, 4, 1}, {5, 9, 2, 6}};
    EXPECT_EQ(quad_faces_to_polygons(quads), (Faces{{3, 1, 4, 1}, {5, 9, 2, 6}}));

    Faces merged = {{0, 1, 2}};
    append_faces_with_offset(merged, Faces{{0, 1, 2, 3}, {2, 3, 4}}, 0);
    EXPECT_EQ(merged, (Faces{{0, 1, 2}, {0, 1, 2, 3}, {2, 3, 4}}));
    append_faces_with_offset(merged, Faces{}, 7);
    EXPECT_EQ(merged.size(), 3u);
    append_faces_with_offset(merged, Faces{{0, 1, 2, 3}}, 10);
    EXPECT_EQ(merged.back(), (std::vector<uint32_t>{10, 11, 12, 13}));
}

}  // namespace
}  // namespace quorvane

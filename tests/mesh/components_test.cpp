/*
 * Tests how a triangle mesh is split into connected pieces and how triangles without area are
 * removed. Both operations renumber the vertices they keep by first use in the triangle list and
 * leave out unused ones. Small hand-made meshes pin exact indices and order, while larger shared
 * meshes are checked by mapping each piece back to its input through vertex_ids. The last test
 * covers indices that are out of range.
 */
#include "mesh/components.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/internal_failure.hpp"
#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using Ids = std::vector<uint32_t>;
using Tris = std::vector<Triangle>;

double area(const TriMesh& mesh) { return testing::surface_area(mesh); }

// Vertex indices appear for the first time in the order 0, 1, 2, ...
bool numbered_by_first_use(const TriMesh& mesh) {
    // next is the lowest index not seen yet. A larger index means one was skipped: 0, 2, 1 fails
    // at the 2, while next is 1. The final comparison also rejects positions that no triangle
    // uses.
    uint32_t next = 0;
    for (const Triangle& tri : mesh.triangles)
        for (const uint32_t v : tri) {
            if (v > next) return false;
            if (v == next) ++next;
        }
    return next == mesh.positions.size();
}

TEST(SplitComponents, ConnectedMeshLosesUnusedVerticesAndIsRenumbered) {
    // Corners are met in the order 3, 1, 2, 4, which become 0, 1, 2, 3, so the second triangle 2,
    // 4, 3 turns into 2, 3, 0. Vertex 0 is used by no triangle and disappears. vertex_ids maps the
    // new index to the old one.
    const TriMesh mesh{{{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{3, 1, 2}, {2, 4, 3}}};
    const std::vector<MeshComponent> pieces = split_components(mesh);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].mesh.triangles, (Tris{{0, 1, 2}, {2, 3, 0}}));
    EXPECT_EQ(pieces[0].vertex_ids, (Ids{3, 1, 2, 4}));
    EXPECT_EQ(pieces[0].mesh.positions[3], mesh.positions[4]);
}

TEST(SplitComponents, PiecesAndTheirOrder) {
    struct Case {
        std::string name;
        TriMesh mesh;
        std::vector<Ids> vertex_ids;  // per piece, in output order
    };
    // One shared vertex is enough to connect triangles; no shared edge is needed. Pieces are
    // ordered by falling area, as with 4.5 before 0.5 in the third case, and ties go to the piece
    // whose first triangle comes earlier in the list, not to the one with lower vertex indices.
    const std::vector<Case> cases = {
        {"touching at one vertex: one piece",
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}}},
         {{0, 1, 2, 3, 4}}},
        {"equal areas keep the order of their first triangles",
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{3, 4, 5}, {0, 1, 2}}},
         {{3, 4, 5}, {0, 1, 2}}},
        {"a larger later piece comes first",
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {8, 0, 0}, {5, 3, 0}}, {{0, 1, 2}, {3, 4, 5}}},
         {{3, 4, 5}, {0, 1, 2}}},
        // Triangle 2 links the pieces of triangles 0 and 1 through vertex 2 and 3.
        {"joined by a later triangle",
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}, {2, 3, 0}}},
         {{0, 1, 2, 3, 4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MeshComponent> pieces = split_components(c.mesh);
        ASSERT_EQ(pieces.size(), c.vertex_ids.size());
        for (std::size_t p = 0; p < pieces.size(); ++p) EXPECT_EQ(pieces[p].vertex_ids, c.vertex_ids[p]);
    }
}

// Every shared mesh: the pieces hold every triangle once, number their vertices
// by first use, map back to the input, and come largest first.
TEST(SplitComponents, PiecesMapBackOnSharedMeshes) {
    const std::vector<std::pair<std::string, std::size_t>> meshes = {
        {"boeing", 122}, {"elephant-with-holes", 1}, {"bunny", 1}, {"snowden", 4}};
    for (const auto& [name, count] : meshes) {
        if (testing::sanitized_build() && name == "snowden") continue;
        SCOPED_TRACE(name);
        const TriMesh mesh = testing::load_mesh(name);
        const std::vector<MeshComponent> pieces = split_components(mesh);
        ASSERT_EQ(pieces.size(), count);
        // Counts how often each input vertex turns up over the pieces. Requiring exactly one below
        // also relies on the shared meshes having no unused vertices, because splitting would drop
        // those and leave a zero.
        std::vector<uint32_t> seen(mesh.positions.size(), 0);
        std::size_t triangles = 0;
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            const MeshComponent& piece = pieces[p];
            ASSERT_TRUE(numbered_by_first_use(piece.mesh)) << "piece " << p;
            ASSERT_EQ(piece.vertex_ids.size(), piece.mesh.positions.size());
            for (std::size_t v = 0; v < piece.vertex_ids.size(); ++v) {
                ASSERT_EQ(piece.mesh.positions[v], mesh.positions[piece.vertex_ids[v]]);
                ++seen[piece.vertex_ids[v]];
            }
            triangles += piece.mesh.triangles.size();
            if (p > 0) {
                // Equal areas are allowed, so this must not become a strict comparison.
                EXPECT_GE(area(pieces[p - 1].mesh), area(piece.mesh));
            }
        }
        EXPECT_EQ(triangles, mesh.triangles.size());
        for (const uint32_t s : seen) ASSERT_EQ(s, 1u);  // no vertex in two pieces, none lost
        // The triangles of a piece are the input's, in input order, mapped back.
        std::vector<Triangle> mapped;
        for (const MeshComponent& piece : pieces)
            for (const Triangle& tri : piece.mesh.triangles)
                mapped.push_back({piece.vertex_ids[tri[0]], piece.vertex_ids[tri[1]], piece.vertex_ids[tri[2]]});
        std::vector<Triangle> input = mesh.triangles;
        // Pieces come by area, so their joined triangles can be in another order than the input;
        // sorting both lists removes that difference. Whole triangles are moved and their corners
        // stay put, so a reversed or rotated triangle still fails.
        std::sort(mapped.begin(), mapped.end());
        std::sort(input.begin(), input.end());
        EXPECT_EQ(mapped, input);
    }
}

TEST(DropDegenerateTriangles, DropsRepeatedCornersAndExactZeroAreas) {
    struct Case {
        std::string name;
        TriMesh mesh;
        Tris triangles;
        std::size_t vertices;
    };
    // The nearly collinear triangle has a cross product of 1e-100, so any tolerance above that
    // would wrongly drop it. In the last case 3, 3, 0 goes, then 4, 2, 1 becomes 0, 1, 2 and 0, 1,
    // 2 becomes 3, 2, 1, which leaves four vertices.
    const std::vector<Case> cases = {
        {"repeated corners only", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {2, 1, 2}}}, {}, 0},
        {"collinear corners", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}}, {}, 0},
        {"nearly collinear is kept", {{{0, 0, 0}, {1, 0, 0}, {2, 1e-100, 0}}, {{0, 1, 2}}}, {{0, 1, 2}}, 3},
        {"renumbered by first use",
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {7, 7, 7}, {1, 1, 0}}, {{3, 3, 0}, {4, 2, 1}, {0, 1, 2}}},
         {{0, 1, 2}, {3, 2, 1}},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TriMesh out = drop_degenerate_triangles(c.mesh);
        EXPECT_EQ(out.triangles, c.triangles);
        EXPECT_EQ(out.positions.size(), c.vertices);
    }
    // A NaN area is not exactly zero: kept.
    const TriMesh nan{{{0, 0, 0}, {1, 0, 0}, {std::nan(""), 1, 0}}, {{0, 1, 2}}};
    EXPECT_EQ(drop_degenerate_triangles(nan).triangles.size(), 1u);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(MeshIndexChecks, PiecesRefuseUnvalidatedIndices) {
    // Index 7 is past the three positions and sits in the second triangle, so checking only the
    // first would miss it. Both functions must throw instead of reading outside the array.
    const TriMesh bad{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 7}}};
    EXPECT_THROW((void)split_components(bad), InternalFailure);
    EXPECT_THROW((void)drop_degenerate_triangles(bad), InternalFailure);
}

}  // namespace
}  // namespace quorvane

/*
 * Tests the merging of flat neighbouring faces into larger polygons at two levels. merge_ngons
 * takes a bare mesh with creases, held edges and face groups, and returns the new mesh with maps
 * between old and new faces and vertices. ngon_pass works on a whole PieceMesh and also rewrites
 * its creases, hard edges, groups, poles and counts to match. Old vertex numbers do not hold after
 * a merge, so the tests go through vertex_map or spell out the expected renumbering.
 */
#include "ngon/merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "ngon/ngon_pass.hpp"
#include "support/poly_fixtures.hpp"

namespace quorvane {
namespace {

using testing::quad_grid;

// Runs the merge with default parameters. A test passes just the constraint it is about; an empty
// list sets no crease, held edge or group border.
NgonMerge merge(const PolyMesh& mesh, std::vector<WeightedEdge> weighted = {}, std::vector<VertexPair> held = {},
                std::vector<uint32_t> groups = {}) {
    return merge_ngons(NgonParams{}, mesh, weighted, held, groups);
}

// Whether some face of `mesh` has the side {a, b} (either direction).
std::size_t faces_with_edge(const PolyMesh& mesh, uint32_t a, uint32_t b) {
    // Counts matching sides instead of stopping at the first: 2 means the edge still separates two
    // faces, 1 that it lies on an open border, 0 that it was dissolved.
    std::size_t count = 0;
    for (const std::vector<uint32_t>& face : mesh.faces)
        for (std::size_t k = 0; k < face.size(); ++k) {
            const uint32_t x = face[k], y = face[(k + 1) % face.size()];
            if ((x == a && y == b) || (x == b && y == a)) ++count;
        }
    return count;
}

// Shoelace sum over the sides, ignoring z: positive when the corners run counter-clockwise seen
// from +z, negative when reversed. For the unit square the four terms are 0, 0.5, 0.5 and 0, which
// add up to 1.
double signed_area_xy(const PolyMesh& mesh, const std::vector<uint32_t>& face) {
    double area = 0.0;
    for (std::size_t k = 0; k < face.size(); ++k) {
        const Vec3& p = mesh.positions[face[k]];
        const Vec3& q = mesh.positions[face[(k + 1) % face.size()]];
        area += (p.x * q.y - p.y * q.x) / 2.0;
    }
    return area;
}

TEST(MergeNgons, FlatBlockBecomesOnePolygonKeepingItsMidSideCorners) {
    const NgonMerge m = merge(quad_grid(2, 2));
    ASSERT_EQ(m.mesh.faces.size(), 1u);
    EXPECT_EQ(m.mesh.faces[0].size(), 8u);
    EXPECT_EQ(m.merged, std::vector<uint8_t>{1});
    // The polygon replaces faces 0 to 3 and reports the lowest of them.
    EXPECT_EQ(m.face_origins, std::vector<uint32_t>{0});
    EXPECT_EQ(m.vertex_map[4], kNone) << "the middle vertex is used by no face";
    EXPECT_EQ(m.mesh.positions.size(), 8u);
    EXPECT_DOUBLE_EQ(signed_area_xy(m.mesh, m.mesh.faces[0]), 4.0) << "orientation of the faces it replaces";
}

TEST(MergeNgons, KeptEdgesAreNeverDissolved) {
    // Grid 2 x 2: vertex (i, j) is 3j + i; the edge (1, 4) is the lower half of
    // the middle line. A weak crease joins the group but keeps the edge; so
    // does a held edge and a face-group border.
    struct Case {
        const char* name;
        std::vector<WeightedEdge> weighted;
        std::vector<VertexPair> held;
        std::vector<uint32_t> groups;
    };
    // The held edge is given as (4, 1), so it must match whichever way a face runs it. In the
    // third case face 1, to the right of edge 1-4, is alone in its group.
    const std::vector<Case> cases{
        {"weak crease", {{1, 4, 0.5}}, {}, {}},
        {"held edge", {}, {{4, 1}}, {}},
        {"face-group border", {}, {}, {0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        const PolyMesh grid = quad_grid(2, 2);
        const NgonMerge m = merge(grid, c.weighted, c.held, c.groups);
        EXPECT_GE(m.mesh.faces.size(), 2u) << c.name;
        // Both ends are looked up in the new numbering. Finding two sides means the edge is still
        // there, once in each neighbouring face; the number of faces alone would not show which
        // edge survived.
        EXPECT_EQ(faces_with_edge(m.mesh, m.vertex_map[1], m.vertex_map[4]), 2u) << c.name;
        double area = 0.0;
        for (const auto& face : m.mesh.faces) area += signed_area_xy(m.mesh, face);
        // The grid covers 2 x 2 units. A lost or flipped face would lower the sum and an overlap
        // would raise it.
        EXPECT_DOUBLE_EQ(area, 4.0) << c.name;
    }
}

TEST(MergeNgons, FullCreaseSplitsGroups) {
    // A crease of 1 on the whole middle line splits the grid into two groups,
    // each becoming one polygon.
    const NgonMerge m = merge(quad_grid(2, 2), {{1, 4, 1.0}, {4, 7, 1.0}});
    ASSERT_EQ(m.mesh.faces.size(), 2u);
    EXPECT_EQ(m.merged, (std::vector<uint8_t>{1, 1}));
    // The left polygon comes from faces 0 and 2, the right one from 1 and 3; each reports its
    // lower index.
    EXPECT_EQ(m.face_origins, (std::vector<uint32_t>{0, 1}));
}

TEST(MergeNgons, RingIsMergedInPiecesWithoutAHole) {
    PolyMesh ring = quad_grid(3, 3);
    ring.faces.erase(ring.faces.begin() + 4);  // the middle quad
    const NgonMerge m = merge(ring);
    // A single polygon round the hole would need a second loop or a bridge side walked both ways,
    // so at least two pieces must remain.
    ASSERT_GE(m.mesh.faces.size(), 2u);
    EXPECT_LT(m.mesh.faces.size(), 8u) << "pairs still merge";
    double area = 0.0;
    for (const auto& face : m.mesh.faces) {
        std::set<uint32_t> corners(face.begin(), face.end());
        EXPECT_EQ(corners.size(), face.size()) << "a face never passes a vertex twice";
        // The sides are kept directed, because a bridge shows up as both (a, b) and (b, a) within
        // one face.
        std::set<std::pair<uint32_t, uint32_t>> sides;
        for (std::size_t k = 0; k < face.size(); ++k) sides.insert({face[k], face[(k + 1) % face.size()]});
        for (const auto& [a, b] : sides) EXPECT_FALSE(sides.contains({b, a})) << "no bridge in a face";
        EXPECT_GT(signed_area_xy(m.mesh, face), 0.0);
        area += signed_area_xy(m.mesh, face);
    }
    EXPECT_DOUBLE_EQ(area, 8.0);
}

TEST(MergeNgons, FacesOffThePlaneStayAsTheyWere) {
    PolyMesh bent = quad_grid(2, 1);
    // Vertices 2 and 5 are one unit beyond the shared edge 1-4, so the second quad tilts by
    // atan(0.05), about 2.9 degrees.
    bent.positions[2].z = 0.05;  // the far side of the second quad lifts
    bent.positions[5].z = 0.05;
    PolyMesh flipped = quad_grid(2, 1);
    // The quad stays in the plane but its normal is opposite, and the shared edge now runs the
    // same way in both faces.
    std::reverse(flipped.faces[1].begin(), flipped.faces[1].end());  // a face facing the other way
    for (const PolyMesh& mesh : {bent, flipped}) {
        const NgonMerge m = merge(mesh);
        EXPECT_EQ(m.mesh.faces.size(), 2u);
        EXPECT_EQ(m.merged, (std::vector<uint8_t>{0, 0}));
    }
}

TEST(MergeNgons, NothingToMergeKeepsFacesAndDropsUnusedVertices) {
    PolyMesh cube = testing::quad_cube();
    cube.positions.push_back({9, 9, 9});  // used by no face
    std::vector<WeightedEdge> creases;
    // Each cube edge is listed twice, once per neighbouring face, so 24 entries cover 12 edges and
    // the merge has to cope with the repeats.
    for (const auto& face : cube.faces)
        for (std::size_t k = 0; k < 4; ++k) creases.push_back({face[k], face[(k + 1) % 4], 1.0});
    const NgonMerge m = merge(cube, creases);
    EXPECT_EQ(m.mesh.faces.size(), 6u);
    EXPECT_EQ(m.mesh.positions.size(), 8u);
    EXPECT_EQ(m.vertex_map[8], kNone);
    EXPECT_EQ(m.merged, std::vector<uint8_t>(6, 0));
}

// Grid 3 x 1 (vertex (i, j) is 4j + i): the first two quads merge, the third
// stays behind the kept edge (2, 6).
TEST(NgonPass, BordersOfMergedPolygonsBecomeFullCreases) {
    PieceMesh outcome;
    outcome.mesh = quad_grid(3, 1);
    outcome.creases = {{{0, 4}, 0.2}, {{2, 6}, 0.3}};
    outcome.hard_edges = {{6, 2}};
    outcome.face_groups = {5, 5, 5};
    // The pass returns the merged mesh and updates `outcome` in place, so the checks below have to
    // look at both.
    const PolyMesh merged = ngon_pass(outcome.mesh, outcome);
    ASSERT_EQ(merged.faces.size(), 2u);
    EXPECT_EQ(merged.faces[0].size(), 6u);
    EXPECT_EQ(outcome.merged_faces, 1u);
    // First use renumbers 0 1 2 6 5 4 3 7 as 0 1 2 3 4 5 6 7.
    EXPECT_EQ(outcome.hard_edges, (std::vector<VertexPair>{{3, 2}})) << "the direction is kept";
    ASSERT_EQ(outcome.creases.size(), 2u) << "the open sides of the polygon get no crease";
    EXPECT_EQ(outcome.creases[0], (Crease{{0, 5}, 0.2}));
    // Edge (2, 6) became (2, 3). It lies between the merged polygon and another face, so its
    // weight rises from 0.3 to 1.0, while the open side (0, 4), now (0, 5), keeps 0.2.
    EXPECT_EQ(outcome.creases[1], (Crease{{2, 3}, 1.0}));
    EXPECT_EQ(outcome.face_groups, (std::vector<uint32_t>{5, 5}));
    EXPECT_EQ(outcome.stats, poly_mesh_stats(merged));

    // The same with the edge held alone: its full crease is appended.
    PieceMesh held;
    held.mesh = quad_grid(3, 1);
    held.creases = {{{0, 4}, 0.2}};
    held.hard_edges = {{2, 6}};
    ngon_pass(held.mesh, held);
    ASSERT_EQ(held.creases.size(), 2u);
    EXPECT_EQ(held.creases[1], (Crease{{2, 3}, 1.0}));
}

TEST(NgonPass, PolesAtDroppedVerticesGo) {
    PieceMesh outcome;
    outcome.mesh = quad_grid(2, 2);
    PoleRecord middle, corner;
    // This pole is 0.01 away from vertex 4 at (1, 1), the one the merge drops, so it goes without
    // an exact match of positions. The corner pole sits on vertex 0, which stays.
    middle.point = {1.0, 1.01, 0};
    corner.point = {0, 0, 0};
    corner.valence = 3;
    outcome.poles = {middle, corner};
    outcome.merged_faces = 2;
    const PolyMesh merged = ngon_pass(outcome.mesh, outcome);
    EXPECT_EQ(outcome.poles, std::vector<PoleRecord>{corner});
    EXPECT_EQ(outcome.merged_faces, 3u) << "grows by the merged polygons";
    // The one face left has eight corners, so it is neither a triangle nor a quad.
    EXPECT_EQ(outcome.stats.other_faces, 1u);
    EXPECT_TRUE(outcome.face_groups.empty());
}

}  // namespace
}  // namespace quorvane

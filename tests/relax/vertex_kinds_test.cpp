#include "relax/vertex_kinds.hpp"

#include <gtest/gtest.h>

#include "support/poly_fixtures.hpp"

namespace quorvane {
namespace {

using Kind = RelaxVertexKind;
using testing::quad_grid;

std::vector<uint32_t> list(const VertexNeighbours& nb, uint32_t v) {
    const auto s = nb[v];
    return {s.begin(), s.end()};
}

// Feature lines over the given segments and corner points.
FeatureLines lines_of(const std::vector<std::pair<Vec3, Vec3>>& segments, const std::vector<Vec3>& corners,
                      double snap_radius) {
    std::vector<BvhTriangle> seg, cor;
    for (const auto& [a, b] : segments) seg.push_back({a, b, b});
    for (const Vec3& p : corners) cor.push_back({p, p, p});
    FeatureLines lines;
    lines.segments = build_bvh(std::move(seg));
    lines.corners = build_bvh(std::move(cor));
    lines.snap_radius = snap_radius;
    return lines;
}

TEST(RelaxVertexKinds, WithoutLinesBordersAreFixedAndNothingMoves) {
    PolyMesh mesh = quad_grid(3, 3);      // 16 vertices, 4 of them inside
    mesh.positions.push_back({9, 9, 9});  // vertex 16: in no face
    const PolyMesh before = mesh;
    const RelaxAdjacency adj = relax_adjacency(mesh, nullptr);
    EXPECT_EQ(mesh.positions, before.positions);
    ASSERT_EQ(adj.kinds.size(), 17u);
    for (uint32_t v = 0; v < 16; ++v) {
        const uint32_t i = v % 4, j = v / 4;
        const bool inside = i > 0 && i < 3 && j > 0 && j < 3;
        EXPECT_EQ(adj.kinds[v], inside ? Kind::Free : Kind::Fixed) << v;
    }
    EXPECT_EQ(adj.kinds[16], Kind::Free);
    EXPECT_TRUE(adj.neighbours[16].empty());
    EXPECT_EQ(list(adj.neighbours, 5), (std::vector<uint32_t>{1, 4, 6, 9}));
    EXPECT_EQ(list(adj.neighbours, 0), (std::vector<uint32_t>{1, 4}));
}

TEST(RelaxVertexKinds, NonManifoldEdgesFixTheirEnds) {
    PolyMesh mesh = quad_grid(2, 2);                // vertex 4 in the middle
    mesh.positions.push_back({1, 1, 1});            // 9
    mesh.faces.push_back({4, 5, 9});                // edge 4-5 now used three times
    const RelaxAdjacency adj = relax_adjacency(mesh, nullptr);
    EXPECT_EQ(adj.kinds[4], Kind::Fixed);
    EXPECT_EQ(adj.kinds[9], Kind::Fixed);
}

TEST(RelaxVertexKinds, SnapsToLinesStrictlyInsideTheRadius) {
    // A 4 x 2 grid (rows y = 0, 1, 2); the middle row lies 0.125 below one
    // line, the top row exactly the radius below another.
    PolyMesh mesh = quad_grid(4, 2);
    const double r = 0.25;
    FeatureLines lines = lines_of({{{-1, 1.125, 0}, {5, 1.125, 0}}, {{-1, 2.25, 0}, {5, 2.25, 0}}}, {}, r);
    const RelaxAdjacency adj = relax_adjacency(mesh, &lines);
    for (uint32_t i = 0; i <= 4; ++i) {
        EXPECT_EQ(adj.kinds[5 + i], Kind::Line) << i;
        EXPECT_EQ(mesh.positions[5 + i], (Vec3{double(i), 1.125, 0})) << i;
        EXPECT_EQ(mesh.positions[10 + i], (Vec3{double(i), 2, 0})) << i;
    }
    // A border vertex on a line stays a line vertex; unsnapped ones are fixed.
    EXPECT_EQ(adj.kinds[5], Kind::Line);
    EXPECT_EQ(adj.kinds[0], Kind::Fixed);
    EXPECT_EQ(adj.kinds[11], Kind::Fixed);
}

TEST(RelaxVertexKinds, EachCornerTakesTheNearestVertexThatChoseIt) {
    // Middle row of a 4 x 2 grid on a line y = 1, with corners at (1.125, 1)
    // and (3.5, 1); vertices 8 and 9 are equally near the second corner.
    PolyMesh mesh = quad_grid(4, 2);
    mesh.positions[8] = {3.25, 1, 0};
    mesh.positions[9] = {3.75, 1, 0};
    FeatureLines lines = lines_of({{{-1, 1, 0}, {5, 1, 0}}}, {{1.125, 1, 0}, {3.5, 1, 0}}, 0.5);
    const RelaxAdjacency adj = relax_adjacency(mesh, &lines);
    EXPECT_EQ(adj.kinds[6], Kind::Fixed);
    EXPECT_EQ(mesh.positions[6], (Vec3{1.125, 1, 0}));
    EXPECT_EQ(adj.kinds[7], Kind::Line);   // 0.875 from the first corner: beyond the radius
    EXPECT_EQ(adj.kinds[8], Kind::Fixed);  // the tie keeps the lower index
    EXPECT_EQ(mesh.positions[8], (Vec3{3.5, 1, 0}));
    EXPECT_EQ(adj.kinds[9], Kind::Line);   // a border vertex on the line
    EXPECT_EQ(mesh.positions[9], (Vec3{3.75, 1, 0}));
}

TEST(RelaxVertexKinds, ClosedLoopWithoutCornersFixesNoVertex) {
    PolyMesh mesh = quad_grid(4, 4);
    // A square loop through the ring of vertices around the centre.
    FeatureLines lines = lines_of({{{1, 1, 0}, {3, 1, 0}}, {{3, 1, 0}, {3, 3, 0}}, {{3, 3, 0}, {1, 3, 0}},
                                   {{1, 3, 0}, {1, 1, 0}}},
                                  {}, 0.25);
    const RelaxAdjacency adj = relax_adjacency(mesh, &lines);
    std::size_t line = 0, fixed_inside = 0;
    for (uint32_t v = 0; v < mesh.positions.size(); ++v) {
        const uint32_t i = v % 5, j = v / 5;
        const bool inside = i > 0 && i < 4 && j > 0 && j < 4;
        line += adj.kinds[v] == Kind::Line;
        fixed_inside += inside && adj.kinds[v] == Kind::Fixed;
    }
    EXPECT_EQ(line, 8u);
    EXPECT_EQ(fixed_inside, 0u);
    EXPECT_EQ(adj.kinds[12], Kind::Free);
}

TEST(RelaxVertexKinds, ListModeMovesListedVerticesAtAnyDistance) {
    PolyMesh mesh = quad_grid(2, 2);
    FeatureLines lines = lines_of({{{0, 10, 0}, {2, 10, 0}}}, {{1, 1, 0}}, 0.5);
    lines.line_vertices = std::vector<uint32_t>{4, 3};
    lines.fixed_vertices = {3, 99};  // 99 names no vertex and is ignored
    const RelaxAdjacency adj = relax_adjacency(mesh, &lines);
    EXPECT_EQ(adj.kinds[4], Kind::Line);  // far from the line, moved anyway; the corner is not consulted
    EXPECT_EQ(mesh.positions[4], (Vec3{1, 10, 0}));
    EXPECT_EQ(adj.kinds[3], Kind::Fixed);  // in both lists: fixed, but on the line
    EXPECT_EQ(mesh.positions[3], (Vec3{0, 10, 0}));
    EXPECT_EQ(adj.kinds[1], Kind::Fixed);  // border
}

TEST(FeatureLineEdges, EdgesFollowLinesOnlyAlongThem) {
    const FeatureLines lines = lines_of({{{0, 0, 0}, {1, 0, 0}}}, {}, 0.1);
    const std::vector<Vec3> p = {{0, 0, 0},  {1, 0, 0}, {0.5, 0.02, 0},  {0.5, 0, 0},
                                 {-2, 0, 0}, {3, 0, 0}, {0, 0.015, 0}, {0.5, 0.001, 0}};
    struct Case {
        uint32_t a, b;
        bool follows;
    };
    const Case cases[] = {
        {0, 1, true},   // the segment itself
        {0, 3, true},   // half of it
        {0, 2, false},  // end 0.02 off for a length of about 0.5: beyond 0.02 L
        {4, 5, false},  // along the line but longer than it: the ends are too far
        {3, 3, true},   // zero length, exactly on the line
        {7, 7, false},  // zero length, just off it
        {6, 1, true},   // end 0.015 off over a length of about 1: within 0.02 L
    };
    for (const Case& c : cases)
        EXPECT_EQ(edge_follows_feature_line(lines.segments, p, c.a, c.b), c.follows) << c.a << "-" << c.b;
}

TEST(FeatureLineEdges, TwoFaceEdgesAlongLinesAscending) {
    PolyMesh mesh = quad_grid(3, 2);  // rows y = 0, 1, 2
    const FeatureLines lines = lines_of({{{0, 1, 0}, {3, 1, 0}}, {{0, 0, 0}, {3, 0, 0}}}, {}, 0.1);
    // The middle row has two faces per edge; the bottom border only one.
    EXPECT_EQ(collect_two_face_edges(lines.segments, mesh),
              (std::vector<std::pair<uint32_t, uint32_t>>{{4, 5}, {5, 6}, {6, 7}}));
}

TEST(FeatureLineItems, CornersAreVerticesWithTargetAndNoDirection) {
    const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const std::vector<Vec3> normals(4, Vec3{0, 0, 1});
    const std::vector<std::pair<uint32_t, uint32_t>> edges = {{0, 1}, {1, 2}};
    const OrientationConstraints c = build_orientation_constraints(p, normals, edges);
    const auto corners = feature_corner_items(c, p, 0, 4);
    ASSERT_EQ(corners.size(), 2u);
    EXPECT_EQ(corners[0], (BvhTriangle{p[0], p[0], p[0]}));
    EXPECT_EQ(corners[1], (BvhTriangle{p[2], p[2], p[2]}));
    EXPECT_EQ(feature_corner_items(c, p, 1, 2).size(), 0u);
    const auto segments = feature_segment_items(edges, p);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1], (BvhTriangle{p[1], p[2], p[2]}));
}

}  // namespace
}  // namespace quorvane

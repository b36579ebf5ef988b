// The list steps over edges, vertex maps and meshes of the hard-edge passes,
// the face-group edges and the finishing of results.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "remesher/records/steps.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using Pairs = std::vector<VertexPair>;

TEST(Steps, EdgesUsedOnceAreTheBorderEdgesInOrder) {
    PolyMesh closed;
    const TriMesh tet = testing::tetrahedron();
    closed.positions = tet.positions;
    // Each edge of the closed tetrahedron lies on two faces, so no edge counts as used once.
    for (const Triangle& t : tet.triangles) closed.faces.push_back({t[0], t[1], t[2]});
    EXPECT_TRUE(edges_used_once(edge_use_counts(closed)).empty());

    // Three faces on the edge {0, 1}: not a border edge.
    PolyMesh fan;
    fan.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    fan.faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    // Pairs come out with the smaller vertex first and in ascending order, whichever way a face
    // walks them: face {1, 0, 3} runs 3 to 1, yet the edge is listed as {1, 3}.
    EXPECT_EQ(edges_used_once(edge_use_counts(fan)), (Pairs{{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}}));
}

TEST(Steps, EdgesOnTheSurfaceAndAsItems) {
    const TriMesh square = testing::square_grid(1, 1, 1.0);
    const Bvh bvh = build_tri_mesh_bvh(square);
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0.5, 0.5, 1e-9}, {0.5, 0.5, 0.1}};
    Pairs edges = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
    Pairs exact = edges;
    // The limit is inclusive: at 0.0 an edge whose two ends lie exactly on the square still stays.
    keep_edges_on_surface(exact, positions, bvh, 0.0);
    EXPECT_EQ(exact, (Pairs{{0, 1}}));
    // The limit is compared with a squared distance. Vertex 2 is 1e-9 off the square, which
    // squares to 1e-18 and passes 1e-12, while a plain distance of 1e-9 would not. Vertex 3, at
    // 0.1, takes both of its edges out.
    keep_edges_on_surface(edges, positions, bvh, 1e-12);
    EXPECT_EQ(edges, (Pairs{{0, 1}, {1, 2}}));

    const auto items = edges_as_items(Pairs{{1, 0}}, positions);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0][0].x, 1.0);
    EXPECT_EQ(items[0][1].x, 0.0);
    // An item has three corners, so an edge fills the third by repeating its second end.
    EXPECT_EQ(items[0][2].x, 0.0);

    // Screening: kept when not in the first set, or in both sets; ordered ends.
    const Pairs all = {{1, 0}, {2, 1}, {3, 2}};
    // With an empty first set no edge can be screened out.
    EXPECT_EQ(screened_edges_as_items(all, positions, {}, {}).size(), 3u);
    const EdgeKeySet first = edge_key_set(Pairs{{0, 1}, {1, 2}});
    const EdgeKeySet second = edge_key_set(Pairs{{1, 2}});
    // {1, 0} is looked up as (0, 1), found in the first set only, and dropped. {2, 1} is in both
    // sets and {3, 2} in neither, so these two stay.
    const auto screened = screened_edges_as_items(all, positions, first, second);
    ASSERT_EQ(screened.size(), 2u);
    EXPECT_EQ(screened[0][0].x, 1.0);  // (1, 2): p1 first
    EXPECT_EQ(screened[1][1].z, 0.1);  // (2, 3): p3 second
}

TEST(Steps, MapsAndGathers) {
    const std::vector<CurveEdge> records = {{{1, 2}, 5}, {{3, 4}, 6}, {{1, 2}, 7}};
    const auto map = edge_value_map(records);
    // The edge {1, 2} occurs twice and the later record wins: 7 replaces 5.
    EXPECT_EQ(map.size(), 2u);
    ASSERT_NE(map.find(edge_keys::directed(1, 2)), nullptr);
    EXPECT_EQ(*map.find(edge_keys::directed(1, 2)), 7u);
    // Keys are directed, so the reversed pair is a different key and finds nothing.
    EXPECT_EQ(map.find(edge_keys::directed(2, 1)), nullptr);

    EdgeKeySet set;
    insert_edges(Pairs{{1, 2}, {1, 2}, {0, 3}}, set);
    EXPECT_EQ(set.size(), 2u);

    const Pairs edges = {{0, 1}, {2, 1}};
    EXPECT_EQ(map_edges_through_repair(edges, std::nullopt), edges);
    RepairedTriMesh repair;
    repair.vertex_origin = {10, 11, 12, 13};
    // Each end is replaced by its entry in vertex_origin, and the ends keep their order: {2, 1}
    // becomes {12, 11}.
    EXPECT_EQ(map_edges_through_repair(edges, repair), (Pairs{{10, 11}, {12, 11}}));

    const std::vector<uint32_t> ids = {3, 0, 2};
    Pairs out = {{9, 9}};
    // Two lookups in a row, first ids and then vertex_origin: {0, 1} becomes {3, 0} and then {13,
    // 10}. Results are appended, so the pair already in the list stays.
    map_piece_edges(edges, ids, repair, out);
    EXPECT_EQ(out, (Pairs{{9, 9}, {13, 10}, {12, 10}}));
    // Without a repair the mapping stops after ids, so {2, 1} gives {2, 0}.
    map_piece_edges(edges, ids, std::nullopt, out);
    EXPECT_EQ(out.back(), (VertexPair{2, 0}));

    const std::vector<double> weights = {0.5, 1.5, 2.5};
    EXPECT_EQ(gather_by_index<double>(std::vector<uint32_t>{2, 0, 2}, weights), (std::vector<double>{2.5, 0.5, 2.5}));
}

TEST(Steps, GroupCrossingEdgesNeedExactlyTwoTrianglesOfDifferentGroups) {
    GroupEdgeTable table;
    add_group_edge_use(table, 0, 1, 1);  // two groups: crossing
    // The reversed direction counts towards the same edge, which gives it two uses with groups 1
    // and 2.
    add_group_edge_use(table, 1, 0, 2);
    add_group_edge_use(table, 1, 2, 3);  // same group twice
    add_group_edge_use(table, 2, 1, 3);
    add_group_edge_use(table, 2, 3, 1);  // three uses
    add_group_edge_use(table, 3, 2, 2);
    add_group_edge_use(table, 2, 3, 4);
    add_group_edge_use(table, 4, 5, 1);  // one use
    Pairs crossing = group_crossing_edges(table);
    // Sorting keeps the check independent of the order in which the table yields its edges.
    std::sort(crossing.begin(), crossing.end());
    EXPECT_EQ(crossing, (Pairs{{0, 1}}));
}

TEST(Steps, SegmentsGroupsAndResultMeshes) {
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<EdgeRecord> segments = edges_as_segments(Pairs{{2, 1}}, positions);
    ASSERT_EQ(segments.size(), 1u);
    // Ends keep the order of the pair: vertex 2 comes first, then vertex 1.
    EXPECT_EQ(segments[0].ends[0].y, 1.0);
    EXPECT_EQ(segments[0].ends[1].x, 1.0);
    append_records(segments, edges_as_segments(Pairs{{0, 1}}, positions));
    EXPECT_EQ(segments.size(), 2u);

    // Two surface triangles of groups 4 and 9; output triangles take the group
    // of the surface triangle nearest their centroid.
    TriMesh surface = testing::square_grid(1, 1, 1.0);
    const Bvh bvh = build_tri_mesh_bvh(surface);
    std::vector<uint32_t> groups(surface.triangles.size());
    for (uint32_t t = 0; t < groups.size(); ++t) groups[t] = t == 0 ? 4 : 9;
    // The surface's own triangles are the query, so each centroid lies on its own triangle and
    // gets that triangle's group back.
    const std::vector<uint32_t> got = groups_of_triangles(surface.triangles, surface.positions, bvh, groups);
    EXPECT_EQ(got, (std::vector<uint32_t>{4, 9}));
    const Bvh empty = build_tri_mesh_bvh(TriMesh{});
    // With no surface triangle to be nearest, every output triangle gets group 0.
    EXPECT_EQ(groups_of_triangles(surface.triangles, surface.positions, empty, {}), (std::vector<uint32_t>{0, 0}));

    const std::vector<Triangle> triangles = {{0, 1, 2}, {2, 1, 3}};
    EXPECT_EQ(triangles_to_polygons(triangles), (std::vector<std::vector<uint32_t>>{{0, 1, 2}, {2, 1, 3}}));
    const std::vector<CurveEdgeId> ids = {{{5, 2}, 1}, {{2, 5}, 3}};
    // Only the ends within a record are ordered. Records that then share the same ends are not
    // merged, and each keeps its id.
    EXPECT_EQ(order_edge_record_ends(ids), (std::vector<CurveEdgeId>{{{2, 5}, 1}, {{2, 5}, 3}}));

    const std::vector<std::array<uint8_t, 2>> flags = {{1, 0}, {0, 0}, {4, 0}, {2, 1}, {3, 0}, {2, 0}};
    const auto points = curve_points_of_vertices(0, 5, flags, [](uint32_t j) -> std::optional<uint32_t> {
        if (j == 4) return std::nullopt;
        return j * 10;
    });
    // Only vertex 0 gives a point. Vertices 1 to 3 would have added 10, 20 and 30, vertex 4 has no
    // point to give and is skipped, and the sixth entry's 50 is absent too.
    EXPECT_EQ(points, (std::vector<uint32_t>{0}));
}

}  // namespace
}  // namespace quorvane

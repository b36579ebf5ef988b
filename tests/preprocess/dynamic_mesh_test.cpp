#include "preprocess/dynamic_mesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "math/splitmix.hpp"
#include "mesh/topology.hpp"
#include "preprocess/fixtures.hpp"
#include "preprocess/validity.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

using testing::manifold_fault;
using testing::mesh_fault;

TEST(EditableMesh, TetrahedronHasNoCornersAndSixSortedEdges) {
    const EditableMesh mesh = build_editable_mesh(testing::tetrahedron(), {});
    EXPECT_EQ(mesh_fault(mesh), "");
    EXPECT_EQ(mesh.live_triangles, 4u);
    for (uint32_t v = 0; v < 4; ++v) {
        EXPECT_EQ(mesh.corner_flags[v], 0);
        EXPECT_TRUE(is_interior_vertex(mesh, v));
    }
    const std::vector<VertexPair> expected{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    EXPECT_EQ(unique_edges(mesh), expected);
}

// Every side of a live triangle once, sorted: what unique_edges must give.
std::vector<VertexPair> sorted_live_sides(const EditableMesh& mesh) {
    std::vector<VertexPair> sides;
    for (const Triangle& t : mesh.triangles) {
        if (t[0] == kNone) continue;
        for (int k = 0; k < 3; ++k) sides.emplace_back(std::minmax(t[k], t[(k + 1) % 3]));
    }
    std::sort(sides.begin(), sides.end());
    sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
    return sides;
}

// After splits and collapses (removed triangles left in their slots, merged
// vertices without triangles, new vertices at the end) the edge list still
// holds exactly the sides of the live triangles, in ascending order.
TEST(EditableMesh, UniqueEdgesAfterEditsAreTheLiveSidesSorted) {
    EditableMesh mesh = build_editable_mesh(testing::load_mesh("bunny"), {});
    ASSERT_EQ(unique_edges(mesh), sorted_live_sides(mesh));
    const std::vector<VertexPair> first = unique_edges(mesh);
    for (std::size_t i = 0; i < first.size(); i += 7) {
        const auto [a, b] = first[i];
        if (!has_edge(mesh, a, b)) continue;
        if (i % 2 == 0) {
            split_edge(mesh, a, b, (mesh.positions[a] + mesh.positions[b]) * 0.5);
        } else if (can_collapse(mesh, a, b, mesh.positions[b], false)) {
            collapse_edge(mesh, a, b, mesh.positions[b]);
        }
    }
    EXPECT_EQ(mesh_fault(mesh), "");
    EXPECT_GT(mesh.triangles.size(), mesh.live_triangles);  // some slots are dead
    EXPECT_EQ(unique_edges(mesh), sorted_live_sides(mesh));
}

// A closed fan around vertex 0 at the origin with outer vertices at the given
// angles (degrees, ascending); the feature edges run from the outer vertices
// listed in `line` to the centre.
EditableMesh fan_with_line(const std::vector<double>& degrees, const std::vector<uint32_t>& line) {
    TriMesh m;
    m.positions.push_back({0, 0, 0});
    for (const double d : degrees) {
        const double r = d * std::numbers::pi / 180.0;
        m.positions.push_back({std::cos(r), std::sin(r), 0});
    }
    const auto k = static_cast<uint32_t>(degrees.size());
    for (uint32_t i = 0; i < k; ++i) m.triangles.push_back({0, 1 + i, 1 + (i + 1) % k});
    std::vector<VertexPair> features;
    for (const uint32_t outer : line) features.emplace_back(outer, 0);
    return build_editable_mesh(m, features);
}

// Neighbours of the centre of large fans (past the short-list path, and past
// the size whose seen-corner table a thread keeps) in order of first sight,
// and the neighbour counts of an open fan, whose centre is then no interior
// vertex.
TEST(EditableMesh, NeighboursOfLargeFansInOrderOfFirstSight) {
    for (const uint32_t k : {30u, 5000u}) {
        std::vector<double> degrees;
        for (uint32_t i = 0; i < k; ++i) degrees.push_back(360.0 * i / k);
        const EditableMesh closed = fan_with_line(degrees, {});
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < k; ++i) {
            if (i == 0) expected.push_back(1);
            expected.push_back(1 + (i + 1) % k);
        }
        expected.pop_back();  // the last triangle closes back onto vertex 1
        EXPECT_EQ(vertex_neighbours(closed, 0), expected) << k;
        EXPECT_EQ(neighbour_count(closed, 0), k) << k;
        EXPECT_TRUE(is_interior_vertex(closed, 0)) << k;

        TriMesh open;
        open.positions = closed.positions;
        for (uint32_t i = 0; i + 1 < k; ++i) open.triangles.push_back({0, 1 + i, 2 + i});
        const EditableMesh fan = build_editable_mesh(open, {});
        EXPECT_EQ(neighbour_count(fan, 0), k) << k;
        EXPECT_FALSE(is_interior_vertex(fan, 0)) << k;
    }
}

TEST(EditableMesh, CornerFlagsFollowTheFeatureLine) {
    struct Case {
        const char* name;
        std::vector<double> degrees;  // outer vertex angles
        std::vector<uint32_t> line;   // outer vertices joined to the centre by features
        uint8_t centre_flag;
    };
    // The line enters from the vertex at 180 degrees and leaves toward the
    // other one: it turns by that one's angle.
    const Case cases[] = {
        {"straight", {0, 90, 180, 270}, {3, 1}, 0},
        {"turns 40 degrees", {40, 100, 180, 270}, {3, 1}, 0},
        {"turns 50 degrees", {50, 100, 180, 270}, {3, 1}, 1},
        {"line ends", {0, 90, 180, 270}, {1}, 1},
        {"three lines meet", {0, 90, 180, 270}, {1, 2, 3}, 1},
        {"no line", {0, 90, 180, 270}, {}, 0},
    };
    for (const Case& c : cases) {
        const EditableMesh mesh = fan_with_line(c.degrees, c.line);
        EXPECT_EQ(mesh.corner_flags[0], c.centre_flag) << c.name;
    }
    // The ends of a straight line are corners (each has one feature neighbour).
    const EditableMesh straight = fan_with_line({0, 90, 180, 270}, {3, 1});
    EXPECT_EQ(straight.corner_flags[1], 1);
    EXPECT_EQ(straight.corner_flags[3], 1);
    EXPECT_EQ(straight.corner_flags[2], 0);
}

TEST(EditableMesh, SplitAddsVertexAndTrianglesAndSplitsTheFeature) {
    // Interior edge of a closed mesh: one vertex, two triangles.
    EditableMesh closed = build_editable_mesh(testing::octahedron(), std::vector<VertexPair>{{0, 2}});
    const uint32_t m = split_edge(closed, 0, 2, {0.5, 0.5, 0});
    EXPECT_EQ(m, 6u);
    EXPECT_EQ(closed.positions.size(), 7u);
    EXPECT_EQ(closed.live_triangles, 10u);
    EXPECT_EQ(closed.corner_flags[m], 0);
    EXPECT_FALSE(is_feature_edge(closed, 0, 2));
    EXPECT_TRUE(is_feature_edge(closed, 0, m));
    EXPECT_TRUE(is_feature_edge(closed, m, 2));
    EXPECT_EQ(closed.features.size(), 2u);
    EXPECT_EQ(mesh_fault(closed), "");
    EXPECT_EQ(manifold_fault(editable_mesh_to_tri_mesh(std::move(closed)).mesh), "");

    // Border edge: one vertex, one triangle.
    EditableMesh open = build_editable_mesh(testing::flat_grid(1, 1, false), {});
    split_edge(open, 0, 1, {0.5, 0, 0});
    EXPECT_EQ(open.live_triangles, 3u);
    EXPECT_EQ(mesh_fault(open), "");
}

TEST(EditableMesh, CollapseRemovesTwoTrianglesAndMovesFeatures) {
    // Features (0,2) [the collapsed edge], (0,3) and (0,4) move from 0 to 2.
    EditableMesh mesh = build_editable_mesh(testing::octahedron(), std::vector<VertexPair>{{0, 2}, {3, 0}, {0, 4}});
    const Vec3 point{0.1, 0.9, 0};
    collapse_edge(mesh, 0, 2, point);
    EXPECT_EQ(mesh_fault(mesh), "");
    EXPECT_EQ(mesh.live_triangles, 6u);
    EXPECT_TRUE(mesh.incident[0].empty());
    EXPECT_EQ(mesh.positions[2], point);
    EXPECT_EQ(mesh.triangles[0], (Triangle{kNone, kNone, kNone}));  // (0, 2, 4)
    EXPECT_EQ(mesh.triangles[4], (Triangle{kNone, kNone, kNone}));  // (2, 0, 5)
    EXPECT_FALSE(is_feature_edge(mesh, 0, 2));
    EXPECT_TRUE(is_feature_edge(mesh, 2, 3));
    EXPECT_TRUE(is_feature_edge(mesh, 2, 4));
    EXPECT_EQ(mesh.features.size(), 2u);

    const MeshWithFeatures out = editable_mesh_to_tri_mesh(std::move(mesh));
    EXPECT_EQ(out.mesh.positions.size(), 5u);
    EXPECT_EQ(out.mesh.triangles.size(), 6u);
    EXPECT_TRUE(std::is_sorted(out.features.begin(), out.features.end()));
    EXPECT_EQ(out.features.size(), 2u);
}

TEST(EditableMesh, FlipKeepsOrientation) {
    // (a, b, c) = (0, 1, 2) and (b, a, d) = (1, 0, 3).
    TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}}, {{0, 1, 2}, {1, 0, 3}}};
    EditableMesh mesh = build_editable_mesh(m, {});
    flip_edge(mesh, 0, 1);
    EXPECT_EQ(mesh.triangles[0], (Triangle{0, 3, 2}));
    EXPECT_EQ(mesh.triangles[1], (Triangle{3, 1, 2}));
    EXPECT_GT(area_vector(mesh, mesh.triangles[0]).z, 0.0);
    EXPECT_GT(area_vector(mesh, mesh.triangles[1]).z, 0.0);
    EXPECT_EQ(mesh_fault(mesh), "");
}

TEST(EditableMesh, ConversionListsFeaturesSortedWhateverTheInsertOrder) {
    std::vector<VertexPair> edges;
    const TriMesh cube = testing::grid_cube(4, &edges);
    std::vector<VertexPair> reversed(edges.rbegin(), edges.rend());
    for (auto& [a, b] : reversed) std::swap(a, b);
    EditableMesh first = build_editable_mesh(cube, edges);
    EditableMesh second = build_editable_mesh(cube, reversed);
    // A few removals and re-inserts change the table layout of one of them.
    for (std::size_t i = 0; i < edges.size(); i += 3) {
        second.features.erase(edges[i].first, edges[i].second);
        second.features.insert(edges[i].second, edges[i].first);
    }
    collapse_edge(first, 1, 0, first.positions[0]);
    collapse_edge(second, 1, 0, second.positions[0]);
    const MeshWithFeatures a = editable_mesh_to_tri_mesh(std::move(first));
    const MeshWithFeatures b = editable_mesh_to_tri_mesh(std::move(second));
    EXPECT_EQ(a.features, b.features);
    EXPECT_EQ(a.mesh.triangles, b.mesh.triangles);
    EXPECT_TRUE(std::is_sorted(a.features.begin(), a.features.end()));
}

TEST(EditableMesh, SmallestAngle) {
    struct Case {
        const char* name;
        std::vector<Vec3> corners;
        double expected;
    };
    const Case cases[] = {
        {"equilateral", {{0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(3.0) / 2.0, 0}}, std::numbers::pi / 3.0},
        {"two equal corners", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, 0.0},
        {"three equal corners", {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, std::numbers::pi / 2.0},
        {"right isosceles", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::numbers::pi / 4.0},
        {"needle at the second corner", {{0, 0, 0}, {1, 0, 0}, {0, 0.01, 0}}, std::atan(0.01)},
        {"obtuse at the third corner", {{0, 0, 0}, {2, 0, 0}, {1, 0.1, 0}}, std::atan(0.1)},
    };
    for (const Case& c : cases) {
        EditableMesh mesh = build_editable_mesh({c.corners, {{0, 1, 2}}}, {});
        EXPECT_NEAR(smallest_angle(mesh, {0, 1, 2}), c.expected, 1e-12) << c.name;
    }
}

TEST(EditableMesh, CheckerFindsBrokenLists) {
    EditableMesh mesh = build_editable_mesh(testing::octahedron(), {});
    EXPECT_EQ(mesh_fault(mesh), "");
    EditableMesh missing = mesh;
    missing.incident[0].remove(0);
    EXPECT_NE(mesh_fault(missing), "");
    EditableMesh stale = mesh;
    stale.incident[1].push_back(0);  // triangle 0 does not use vertex 1
    EXPECT_NE(mesh_fault(stale), "");
    EditableMesh count = mesh;
    ++count.live_triangles;
    EXPECT_NE(mesh_fault(count), "");
    EditableMesh half = mesh;
    half.triangles[3][1] = kNone;
    EXPECT_NE(mesh_fault(half), "");
}

TEST(EditableMesh, BuildRejectsMissingVertex) {
    TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}};
    EXPECT_THROW(build_editable_mesh(m, {}), std::out_of_range);
}

// Random guarded flips, splits and collapses on a real mesh keep the lists
// consistent and the surface manifold.
TEST(EditableMesh, RandomGuardedEditsStayConsistent) {
    const TriMesh input = testing::load_mesh("bunny");
    std::vector<VertexPair> features;
    for (uint32_t t = 0; t < input.triangles.size(); t += 40)
        features.emplace_back(input.triangles[t][0], input.triangles[t][1]);
    EditableMesh mesh = build_editable_mesh(input, features);
    SplitMix64 random{7};
    uint64_t done[3] = {0, 0, 0};
    for (int step = 0; step < 6000; ++step) {
        const auto t = static_cast<uint32_t>(random.next() % mesh.triangles.size());
        const Triangle tri = mesh.triangles[t];
        if (tri[0] == kNone) continue;
        const auto k = static_cast<int>(random.next() % 3);
        const uint32_t a = tri[k], b = tri[(k + 1) % 3];
        switch (random.next() % 3) {
            case 0:
                if (can_flip_planar(mesh, a, b)) {
                    flip_edge(mesh, a, b);
                    ++done[0];
                }
                break;
            case 1:
                split_edge(mesh, a, b, (mesh.positions[a] + mesh.positions[b]) * 0.5);
                ++done[1];
                break;
            default:
                if (can_collapse(mesh, a, b, mesh.positions[b], true)) {
                    collapse_edge(mesh, a, b, mesh.positions[b]);
                    ++done[2];
                }
        }
        if (step % 1000 == 999) {
            ASSERT_EQ(mesh_fault(mesh), "") << "after step " << step;
        }
    }
    EXPECT_GT(done[0], 100u);
    EXPECT_GT(done[1], 100u);
    EXPECT_GT(done[2], 100u);
    const MeshWithFeatures out = editable_mesh_to_tri_mesh(std::move(mesh));
    EXPECT_EQ(manifold_fault(out.mesh), "");
    EXPECT_EQ(build_topology(out.mesh).bad_edges, 0u);
}

}  // namespace
}  // namespace quorvane

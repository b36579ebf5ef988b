#include "preprocess/smoothing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "math/numbers.hpp"
#include "math/splitmix.hpp"
#include "parallel/pool.hpp"
#include "preprocess/fixtures.hpp"
#include "preprocess/validity.hpp"

namespace quorvane {
namespace {

using testing::mesh_fault;

// The reference surface of a mesh: the mesh itself, and its given features.
RemeshReference reference_of(const TriMesh& mesh, const std::vector<VertexPair>& features) {
    RemeshReference r;
    r.surface_bvh = build_tri_mesh_bvh(mesh);
    r.triangle_normals = unit_triangle_normals(mesh, 0, static_cast<uint32_t>(mesh.triangles.size()));
    if (!features.empty()) {
        std::vector<BvhTriangle> items;
        for (const auto& [a, b] : features) items.push_back({mesh.positions[a], mesh.positions[b], mesh.positions[b]});
        r.feature_bvh = build_bvh(std::move(items));
    }
    return r;
}

TEST(Smoothing, RegularGridInteriorVertexStays) {
    const TriMesh grid = testing::flat_grid(6, 6, true);
    const EditableMesh mesh = build_editable_mesh(grid, {});
    const RemeshReference reference = reference_of(grid, {});
    const uint32_t v = 3 * 7 + 3;  // an interior vertex
    const auto moved = smoothed_position(mesh, reference, 1.0, std::nullopt, v);
    ASSERT_TRUE(moved);
    EXPECT_NEAR(distance(*moved, mesh.positions[v]), 0.0, 1e-12);
    // A border vertex off any feature is smoothed like a free vertex: it moves
    // inward (its neighbours lie on one side).
    const auto border = smoothed_position(mesh, reference, 1.0, std::nullopt, 3);
    ASSERT_TRUE(border);
    EXPECT_GT(border->y, mesh.positions[3].y);
}

TEST(Smoothing, FeatureVerticesSlideOnlyAlongTheirLines) {
    // 4 x 4 grid; the middle row is a feature line, bent at (2, 2) by moving
    // its line neighbours.
    TriMesh grid = testing::flat_grid(4, 4, false);
    const std::vector<VertexPair> line{{10, 11}, {11, 12}, {12, 13}, {13, 14}};
    grid.positions[12].x = 2.3;  // 11 is now off the midpoint of its line neighbours
    const EditableMesh mesh = build_editable_mesh(grid, line);
    ASSERT_EQ(mesh.corner_flags[10], 1);
    EXPECT_FALSE(smoothed_position(mesh, reference_of(grid, line), 1.0, std::nullopt, 10));  // a corner stays
    // Without feature lines in the reference the line vertex stays where it is.
    const auto stays = smoothed_position(mesh, reference_of(grid, {}), 1.0, std::nullopt, 11);
    ASSERT_TRUE(stays);
    EXPECT_EQ(*stays, mesh.positions[11]);
    // With them it slides along the line, toward the midpoint of its neighbours.
    const auto slides = smoothed_position(mesh, reference_of(grid, line), 1.0, std::nullopt, 11);
    ASSERT_TRUE(slides);
    EXPECT_EQ(slides->y, 2.0);
    EXPECT_NEAR(slides->x, (1.15 + 1.0) / 2.0, 1e-12);
}

TEST(Smoothing, SameResultOnAnyThreadCount) {
    TriMesh grid = testing::flat_grid(40, 40, true);
    SplitMix64 random{3};
    for (Vec3& p : grid.positions) {
        p.x += 0.2 * (splitmix64_unit(random.state) - 0.5);
        p.y += 0.2 * (splitmix64_unit(random.state) - 0.5);
        p.z = 0.05 * std::sin(p.x) * std::cos(p.y);
    }
    const RemeshReference reference = reference_of(grid, {});
    std::vector<Vec3> results[2];
    const std::size_t threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        EditableMesh mesh = build_editable_mesh(grid, {});
        parallel::with_thread_count(threads[i], [&] { smooth_vertices(mesh, reference, 1.0, std::nullopt); });
        EXPECT_EQ(mesh_fault(mesh), "");
        results[i] = mesh.positions;
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(results[0], grid.positions);
}

// A hexagonal fan of radius 1 around a centre at `centre`, with vertex 0 the
// centre and the outer vertices 1..6 at 0, 60, ... 300 degrees, appended to
// `mesh` (shifted by `offset` along x).
void add_fan(TriMesh& mesh, const Vec3& centre, double offset) {
    const auto base = static_cast<uint32_t>(mesh.positions.size());
    mesh.positions.push_back(centre + Vec3{offset, 0, 0});
    for (int i = 0; i < 6; ++i) {
        const double r = i * std::numbers::pi / 3.0;
        mesh.positions.push_back({offset + std::cos(r), std::sin(r), 0});
    }
    for (uint32_t i = 0; i < 6; ++i) mesh.triangles.push_back({base, base + 1 + i, base + 1 + (i + 1) % 6});
}

// The centre pushed almost onto the rim edge between outer vertices 1 and 2:
// triangle (0, 1, 2) becomes a cap.
const Vec3 kCapCentre{0.98 * 0.75, 0.98 * 0.4330127018922193, 0};

TEST(Smoothing, SliverRepairSkipsMeshesFullOfSlivers) {
    struct Case {
        int caps;
        int padding;  // separate equilateral triangles
        bool repaired;
    };
    const Case cases[] = {{17, 0, false}, {17, 98, true}, {16, 0, true}};
    for (const Case& c : cases) {
        TriMesh m;
        for (int i = 0; i < c.caps; ++i) add_fan(m, kCapCentre, 3.0 * i);
        for (int i = 0; i < c.padding; ++i) {
            const auto b = static_cast<uint32_t>(m.positions.size());
            m.positions.push_back({3.0 * i, 5, 0});
            m.positions.push_back({3.0 * i + 1, 5, 0});
            m.positions.push_back({3.0 * i + 0.5, 5.8660254037844386, 0});
            m.triangles.push_back({b, b + 1, b + 2});
        }
        EditableMesh mesh = build_editable_mesh(m, {});
        ASSERT_EQ(collect_slivers(mesh, std::numbers::pi / 36.0).size(), static_cast<std::size_t>(c.caps));
        repair_slivers(mesh);
        EXPECT_EQ(mesh_fault(mesh), "");
        const std::size_t left = collect_slivers(mesh, std::numbers::pi / 36.0).size();
        EXPECT_EQ(left, c.repaired ? 0u : static_cast<std::size_t>(c.caps)) << c.caps << " caps";
    }
}

TEST(Smoothing, NeedleCollapsesItsShortEdgeIntoTheNextCorner) {
    // Centre 0.03 from outer vertex 1: triangles (0, 1, 2) and (0, 6, 1) are
    // needles whose short edge is (0, 1). In (0, 1, 2) the short edge faces
    // corner 2; the corner after it (0) merges into the one before it (1).
    TriMesh m;
    add_fan(m, {0.97, 0, 0}, 0.0);
    EditableMesh mesh = build_editable_mesh(m, {});
    repair_slivers(mesh);
    EXPECT_EQ(mesh_fault(mesh), "");
    EXPECT_TRUE(mesh.incident[0].empty());
    EXPECT_EQ(mesh.positions[1], (Vec3{1, 0, 0}));
    EXPECT_EQ(mesh.live_triangles, 4u);
    EXPECT_TRUE(collect_slivers(mesh, std::numbers::pi / 36.0).empty());
}

TEST(Smoothing, CapOnAFeatureEdgeLeavesTheLineStraight) {
    TriMesh m;
    add_fan(m, kCapCentre, 0.0);
    EditableMesh mesh = build_editable_mesh(m, std::vector<VertexPair>{{1, 2}});
    repair_slivers(mesh);
    EXPECT_EQ(mesh_fault(mesh), "");
    EXPECT_TRUE(mesh.incident[0].empty());  // the apex went into the foot point
    EXPECT_FALSE(is_feature_edge(mesh, 1, 2));
    const uint32_t foot = 7;
    ASSERT_EQ(mesh.positions.size(), 8u);
    EXPECT_TRUE(is_feature_edge(mesh, 1, foot));
    EXPECT_TRUE(is_feature_edge(mesh, foot, 2));
    // The foot lies on the old feature edge.
    const Vec3 a = mesh.positions[1], b = mesh.positions[2], p = mesh.positions[foot];
    EXPECT_NEAR(norm(cross(b - a, p - a)), 0.0, 1e-12);
    EXPECT_TRUE(collect_slivers(mesh, std::numbers::pi / 36.0).empty());
}

TEST(Smoothing, SmallAngleFlipsTurnTheLongEdgeOfThinTriangles) {
    // A thin pair (0, 1, 2), (1, 0, 3) on the long edge (0, 1), with four more
    // triangles around it; its smallest corners (at 0 and 1) are 16.7 degrees.
    struct Case {
        const char* name;
        double apex_height;  // z of vertex 2
        std::vector<VertexPair> features;
        double threshold_degrees;
        bool flipped;
    };
    const Case cases[] = {
        {"flat", 0.0, {}, 30.0, true},
        // (0, 1, 2) leans 40 degrees against (1, 0, 3), as a cap on a bent
        // feature line does, too much for can_flip_planar: the flip still goes.
        {"apex on a bent feature line", 0.25, {{0, 2}, {2, 1}}, 30.0, true},
        {"long edge is a feature", 0.0, {{0, 1}}, 30.0, false},
        {"corners above the threshold", 0.0, {}, 15.0, false},
    };
    for (const Case& c : cases) {
        TriMesh m;
        m.positions = {{-1, 0, 0}, {1, 0, 0}, {0, 0.3, c.apex_height}, {0, -0.3, 0},
                       {-1, 1, 0}, {-1, -1, 0}, {1, 1, 0},  {1, -1, 0}};
        m.triangles = {{0, 1, 2}, {1, 0, 3}, {0, 2, 4}, {0, 5, 3}, {1, 6, 2}, {1, 3, 7}};
        EditableMesh mesh = build_editable_mesh(m, c.features);
        if (c.apex_height > 0.0) {
            EXPECT_FALSE(can_flip_planar(mesh, 0, 1).has_value()) << c.name;
        }
        CrossingGuard guard(mesh);
        flip_small_angles(mesh, c.threshold_degrees * std::numbers::pi / 180.0, guard);
        EXPECT_EQ(mesh_fault(mesh), "") << c.name;
        EXPECT_EQ(has_edge(mesh, 2, 3), c.flipped) << c.name;
        EXPECT_EQ(has_edge(mesh, 0, 1), !c.flipped) << c.name;
        for (std::size_t v = 0; v < m.positions.size(); ++v) EXPECT_EQ(mesh.positions[v], m.positions[v]) << c.name;
    }
}

TEST(Smoothing, SmallAngleFlipsMatchFlippingOneSliverAfterAnother) {
    // A jittered grid stretched sixfold along x: rows of neighbouring thin
    // triangles, so that many flips of a sweep change the fans of slivers
    // further down its list. The pass must flip exactly as a walk that tests
    // every sliver afresh when it comes to it, on any number of threads.
    TriMesh grid = testing::flat_grid(30, 30, true);
    SplitMix64 random{11};
    for (Vec3& p : grid.positions) {
        p.x = 6.0 * (p.x + 0.3 * (splitmix64_unit(random.state) - 0.5));
        p.y += 0.3 * (splitmix64_unit(random.state) - 0.5);
    }
    const double threshold = std::numbers::pi / 6.0;
    EditableMesh expected = build_editable_mesh(grid, {});
    {
        CrossingGuard guard(expected);
        for (int sweep = 0; sweep < 4; ++sweep) {
            uint64_t flips = 0;
            for (const Triangle& r : collect_slivers(expected, threshold)) {
                bool present = false;
                for (const uint32_t t : expected.incident[r[0]])
                    present = present || (triangle_has(expected.triangles[t], r[1]) &&
                                          triangle_has(expected.triangles[t], r[2]));
                if (!present || !(smallest_angle(expected, r) < threshold)) continue;
                std::array<TriangleEdgeItem, 3> items = triangle_edge_items(expected, r);
                std::stable_sort(items.begin(), items.end(), [](const TriangleEdgeItem& a, const TriangleEdgeItem& b) {
                    return total_less(a.length, b.length);
                });
                if (can_flip(expected, items[2].x, items[2].y) && guard.flip_if_clear(expected, items[2].x, items[2].y))
                    ++flips;
            }
            if (flips == 0) break;
        }
    }
    ASSERT_NE(expected.triangles, build_editable_mesh(grid, {}).triangles);
    for (const std::size_t threads : {1, 8}) {
        EditableMesh mesh = build_editable_mesh(grid, {});
        parallel::with_thread_count(threads, [&] {
            CrossingGuard guard(mesh);
            flip_small_angles(mesh, threshold, guard);
        });
        EXPECT_EQ(mesh_fault(mesh), "") << threads;
        EXPECT_EQ(mesh.triangles, expected.triangles) << threads << " threads";
    }
}

TEST(Smoothing, SliverListAndEdgeItems) {
    const TriMesh m{{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {5, 5, 5}, {5, 5, 5}, {5, 5, 5}, {0, 1, 0}},
                    {{0, 1, 2}, {3, 4, 5}, {0, 2, 6}}};
    const EditableMesh mesh = build_editable_mesh(m, {});
    // Two coincident corners: a sliver (angle 0); three: 90 degrees, not one.
    const std::vector<Triangle> expected{{0, 1, 2}};
    EXPECT_EQ(collect_slivers(mesh, std::numbers::pi / 36.0), expected);
    const auto items = triangle_edge_items(mesh, {0, 2, 6});
    EXPECT_EQ(items[0].apex, 0u);
    EXPECT_EQ(items[0].x, 2u);
    EXPECT_EQ(items[0].y, 6u);
    EXPECT_NEAR(items[0].length, std::sqrt(2.0), 1e-15);
    EXPECT_EQ(items[2].apex, 6u);
    EXPECT_EQ(items[2].length, 1.0);
}

}  // namespace
}  // namespace quorvane

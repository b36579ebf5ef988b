// The vertex hierarchy: pairs by descending score with ties by index, rows
// that count the level-0 edges between groups, and the stopping rules.
#include "field/hierarchy.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/types.hpp"
#include "geometry/vertex_geometry.hpp"
#include "mesh/topology.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

HierarchyLevel level_of(std::vector<Vec3> points, const std::vector<std::vector<uint32_t>>& neighbours,
                        std::vector<double> areas) {
    std::vector<Vec3> normals(points.size(), Vec3{0, 0, 1});
    const std::size_t n = points.size();
    return make_level(std::move(points), std::move(normals), std::move(areas), level_vectors(neighbours),
                      empty_orientation_constraints(n));
}

TEST(VertexHierarchy, SmallLevelsPairAndStop) {
    // One vertex, or no edges: the level alone.
    EXPECT_EQ(build_hierarchy(level_of({{0, 0, 0}}, {{}}, {1})).size(), 1u);
    EXPECT_EQ(build_hierarchy(level_of({{0, 0, 0}, {1, 0, 0}}, {{}, {}}, {1, 1})).size(), 1u);

    // Two adjacent vertices: one coarse vertex with children (0, 1), no row;
    // its position is the area-weighted mean.
    const VertexHierarchy two = build_hierarchy(level_of({{0, 0, 0}, {3, 0, 0}}, {{1}, {0}}, {1, 2}));
    ASSERT_EQ(two.size(), 2u);
    ASSERT_EQ(two[1].size(), 1u);
    EXPECT_EQ(two[1].children[0], (std::array<uint32_t, 2>{0, 1}));
    EXPECT_EQ(two[1].adjacency.row(0).size(), 0u);
    EXPECT_EQ(two[1].positions[0], (Vec3{2, 0, 0}));
    EXPECT_EQ(two[1].areas[0], 3.0);

    // Four vertices all adjacent, equal areas and normals: ties go to the
    // lower indices, (0, 1) then (2, 3); the coarse row counts four edges.
    const VertexHierarchy four = build_hierarchy(
        level_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}},
                 {1, 1, 1, 1}));
    ASSERT_GE(four.size(), 2u);
    EXPECT_EQ(four[1].children, (std::vector<std::array<uint32_t, 2>>{{0, 1}, {2, 3}}));
    ASSERT_EQ(four[1].adjacency.row(0).size(), 1u);
    EXPECT_EQ(four[1].adjacency.row(0)[0], (std::pair<double, uint32_t>{4.0, 1}));

    // Zero areas: the midpoint, and the first child's normal.
    const VertexHierarchy flat = build_hierarchy(level_of({{0, 0, 0}, {2, 0, 0}}, {{1}, {0}}, {0, 0}));
    EXPECT_EQ(flat[1].positions[0], (Vec3{1, 0, 0}));
    EXPECT_EQ(flat[1].normals[0], (Vec3{0, 0, 1}));
}

TEST(VertexHierarchy, LevelsPartitionTheFinerOnesOnARealMesh) {
    const TriMesh sphere = testing::icosphere(3, 1.0);
    const MeshTopology topology = build_topology(sphere);
    const VertexHierarchy h =
        build_hierarchy(make_level(sphere.positions, vertex_normals(sphere), vertex_areas(sphere),
                                   level_vectors(topology.neighbours),
                                   empty_orientation_constraints(sphere.positions.size())));
    ASSERT_GT(h.size(), 4u);
    EXPECT_LE(h.size(), 64u);
    EXPECT_EQ(h.back().size(), 1u);
    for (std::size_t l = 1; l < h.size(); ++l) {
        std::vector<int> seen(h[l - 1].size(), 0);
        for (const auto& pair : h[l].children)
            for (uint32_t c : pair)
                if (c != kNone) ++seen[c];
        EXPECT_EQ(seen, std::vector<int>(h[l - 1].size(), 1)) << l;
        EXPECT_LT(h[l].size(), h[l - 1].size());
        // Rows ascending, no self-loop; weights count level-0 edges.
        double weights = 0.0;
        for (uint32_t v = 0; v < h[l].size(); ++v) {
            uint32_t previous = kNone;
            for (const auto& [w, u] : h[l].adjacency.row(v)) {
                EXPECT_NE(u, v);
                if (previous != kNone) {
                    EXPECT_LT(previous, u);
                }
                previous = u;
                weights += w;
            }
        }
        EXPECT_LE(weights, static_cast<double>(h[0].adjacency.entries.size()));
    }
}

}  // namespace
}  // namespace quorvane

// The integer-grid map and its extraction into a graph of integer points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "parametrization/extraction.hpp"
#include "parametrization/fixtures.hpp"
#include "parametrization/integer_grid.hpp"
#include "singularity/pairs.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::constant_field;
using testing::plain_surface;

const IntegerGridSettings kSettings;

// A flat 4 x 4 grid of unit squares with its border as line edges.
WorkSurface bordered_grid() {
    WorkSurface surface = plain_surface(testing::square_grid(4, 4, 1.0));
    surface.vertex_normals.assign(surface.mesh.positions.size(), Vec3{0, 0, 1});
    auto id = [](int i, int j) { return static_cast<uint32_t>(j * 5 + i); };
    for (int k = 0; k < 4; ++k) {
        surface.hard_edges.push_back({id(k, 0), id(k + 1, 0)});
        surface.hard_edges.push_back({id(4, k), id(4, k + 1)});
        surface.hard_edges.push_back({id(k + 1, 4), id(k, 4)});
        surface.hard_edges.push_back({id(0, k + 1), id(0, k)});
    }
    return surface;
}

Singularities along_x(const WorkSurface& surface) {
    Singularities s;
    s.cross_field = constant_field(surface.mesh, {1, 0, 0});
    return s;
}

TEST(IntegerGridMap, FlatGridWithItsBorderHeldLandsOnWholeNumbers) {
    const WorkSurface surface = bordered_grid();
    auto map = IntegerGridParametrizer(kSettings).parametrize(surface, along_x(surface), 1.0, 40);
    ASSERT_TRUE(map.has_value()) << map.error().text();
    ASSERT_EQ(map->uv.size(), 3 * surface.mesh.triangles.size());
    // The solve's regularisation pulls the map towards 0 by about 1e-6 of its
    // extent; every corner is a grid vertex, so each lands next to a whole number.
    for (std::size_t j = 0; j < map->uv.size(); ++j) {
        const Vec3& p = surface.mesh.positions[surface.mesh.triangles[j / 3][j % 3]];
        EXPECT_NEAR(map->uv[j].x, p.x, 1e-5) << j;
        EXPECT_NEAR(map->uv[j].y, p.y, 1e-5) << j;
        EXPECT_NEAR(map->uv[j].x, std::round(map->uv[j].x), 1e-5) << j;
        EXPECT_NEAR(map->uv[j].y, std::round(map->uv[j].y), 1e-5) << j;
    }
    EXPECT_GT(map->stats.quantities_made_whole, 0u);
    EXPECT_EQ(map->stats.solved_without_lines, 0);
    EXPECT_EQ(map->stats.end_folds, 0u);
    EXPECT_LE(map->stats.mismatch, 2e-9);
    EXPECT_TRUE(map->stats.let_go_edges.empty());
    EXPECT_EQ(IntegerGridParametrizer(kSettings).parametrizer_kind(), 1);

    const FieldGraph graph = extract_integer_grid(surface.mesh, surface.vertex_normals, map->uv);
    ASSERT_EQ(graph.positions.size(), 25u);
    uint64_t pairs = 0;
    for (std::size_t p = 0; p < graph.positions.size(); ++p) {
        pairs += graph.neighbours[p].size();
        EXPECT_GE(graph.weights[p], 1u);
        // Every point sits on a grid vertex of the surface, its neighbours one unit away.
        const Vec3& at = graph.positions[p];
        EXPECT_NEAR(at.x, std::round(at.x), 1e-4);
        EXPECT_NEAR(at.y, std::round(at.y), 1e-4);
        for (uint32_t q : graph.neighbours[p]) EXPECT_NEAR(distance(at, graph.positions[q]), 1.0, 1e-4);
        EXPECT_TRUE(std::is_sorted(graph.neighbours[p].begin(), graph.neighbours[p].end()));
        EXPECT_NEAR(graph.normals[p].z, 1.0, 1e-12);
    }
    EXPECT_EQ(pairs, 2u * 40u);
}

}  // namespace
}  // namespace quorvane

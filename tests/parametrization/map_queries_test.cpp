// Where a finished map folds over and which edges run off its grid lines.
#include <gtest/gtest.h>

#include <vector>

#include "parametrization/fixtures.hpp"
#include "parametrization/parametrization.hpp"

namespace quorvane {
namespace {

Parametrization map_of(std::vector<Vec2> uv) {
    Parametrization map;
    map.uv = std::move(uv);
    return map;
}

TEST(FoldedMapTriangles, FoldTable) {
    struct Case {
        const char* name;
        std::vector<Vec2> uv;
        std::vector<uint64_t> folded;
    };
    // Triangle 0 spans area 0.5 in every case but the first; triangle 1 is the case.
    const std::vector<Vec2> unit{{0, 0}, {1, 0}, {0, 1}};
    auto with = [&](std::vector<Vec2> second) {
        std::vector<Vec2> uv = unit;
        uv.insert(uv.end(), second.begin(), second.end());
        return uv;
    };
    const Case cases[] = {
        {"no triangles", {}, {}},
        {"counter-clockwise", with({{0, 0}, {2, 0}, {0, 2}}), {}},
        {"exactly flat", with({{0, 0}, {1, 1}, {2, 2}}), {}},
        // Mean absolute area about 0.25: -1e-11 is far within 1e-9 of it.
        {"turned over within the threshold", with({{0, 0}, {1, 0}, {1, -2e-11}}), {}},
        {"turned over beyond it", with({{0, 0}, {1, 0}, {1, -1e-6}}), {1}},
        {"clockwise", with({{0, 0}, {0, 1}, {1, 0}}), {1}},
        {"both clockwise", {{0, 0}, {0, 1}, {1, 0}, {5, 5}, {5, 6}, {6, 5}}, {0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(folded_map_triangles(map_of(c.uv)), c.folded) << c.name;
}

TEST(EdgesOffGridLines, EdgeTable) {
    // Two triangles (0, 1, 2) and (0, 2, 3); edge 0-1 is corner 0 of triangle 0.
    WorkSurface surface = testing::plain_surface(TriMesh{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                                        {{0, 1, 2}, {0, 2, 3}}});
    struct Case {
        const char* name;
        Vec2 corner1;  // image of vertex 1 in triangle 0; vertex 0 sits at (0, 0)
        std::vector<VertexPair> edges;
        std::vector<VertexPair> off;
    };
    const Case cases[] = {
        {"along u", {1, 0}, {{0, 1}}, {}},
        {"dv at a thousandth of du", {1, 0.001}, {{0, 1}}, {}},
        {"dv beyond a thousandth", {1, 0.0011}, {{0, 1}}, {{0, 1}}},
        {"along v", {0.0005, 1}, {{0, 1}}, {}},
        {"shorter than 1e-6 both ways", {9e-7, 9e-7}, {{0, 1}}, {}},
        {"diagonal, caller's orientation kept", {1, 1}, {{1, 0}}, {{1, 0}}},
        {"repeats stay repeated", {1, 1}, {{0, 1}, {1, 2}, {1, 0}}, {{0, 1}, {1, 0}}},
        {"not an edge of the mesh", {1, 1}, {{1, 3}}, {}},
        {"no edges asked", {1, 1}, {}, {}},
    };
    for (const Case& c : cases) {
        // Vertex 2 sits at (1, 1), vertex 3 at (0, 1).
        const Parametrization map = map_of({{0, 0}, c.corner1, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
        EXPECT_EQ(edges_off_grid_lines(map, surface, c.edges), c.off) << c.name;
    }
    // Off in one of its two triangles is enough: 0-2 runs along u in triangle
    // 0 and diagonally in triangle 1; 2-3 and 3-0 lie on grid lines.
    const Parametrization map = map_of({{0, 0}, {0.5, -1}, {1, 0}, {0, 0}, {1, 1}, {0, 1}});
    const std::vector<VertexPair> asked{{3, 2}, {2, 0}, {0, 3}};
    EXPECT_EQ(edges_off_grid_lines(map, surface, asked), (std::vector<VertexPair>{{2, 0}}));
}

}  // namespace
}  // namespace quorvane

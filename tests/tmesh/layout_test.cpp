#include "tmesh/layout.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tmesh/assembly.hpp"
#include "tmesh/layout_fixtures.hpp"

namespace quorvane {
namespace {

using testing::plane_map;
using testing::singular_at;
using testing::surface_of;

// A solve that hands out the plane map of the surface it is given and keeps
// the line edges of every surface it saw.
struct PlaneSolve {
    std::vector<std::vector<VertexPair>> seen;
    LayoutMapSolve fn() {
        return [this](const WorkSurface& s) -> Result<Parametrization> {
            seen.push_back(s.hard_edges);
            return plane_map(s.mesh);
        };
    }
};

// A right-angled triangle plate (legs of 8 along x and y, hypotenuse on the
// diagonal): its one patch has three corners, so no layout of it is sound.
TriMesh triangle_plate() {
    const TriMesh grid = testing::square_grid(8, 8, 1.0);
    return testing::kept_triangles(grid, [&](uint32_t t) {
        const Vec3 c = testing::triangle_centre(grid, t);
        return c.x > c.y;
    });
}

uint32_t at(const TriMesh& mesh, double x, double y) { return testing::vertex_at(mesh, {x, y, 0.0}); }

TEST(LayoutDriver, SoundFirstLayoutComesBackWithItsMapUntouched) {
    const TriMesh grid = testing::square_grid(4, 3, 1.0);
    WorkSurface surface = surface_of(grid);
    // One guide edge along a grid line that stays held.
    surface.hard_edges = {{0, 1}};
    surface.uncreased_edges = {{0, 1}};
    PlaneSolve solve;
    LayoutTries tries;
    auto layout = build_tmesh_with({}, surface, singular_at(grid.positions.size()), 1.0, solve.fn(), &tries);
    ASSERT_TRUE(layout.has_value());
    EXPECT_TRUE(layout_is_sound(layout->tmesh));
    EXPECT_EQ(tries.maps, 1u);
    EXPECT_TRUE(tries.accepted);
    EXPECT_EQ(layout->map.stats.guide_edges_let_go, 0);
    EXPECT_TRUE(layout->map.stats.let_go_edges.empty());
}

TEST(LayoutDriver, SurfaceWithoutGuideEdgesIsNotRetried) {
    const TriMesh plate = triangle_plate();
    PlaneSolve solve;
    LayoutTries tries;
    auto layout = build_tmesh_with({}, surface_of(plate), singular_at(plate.positions.size()), 1.0, solve.fn(), &tries);
    ASSERT_TRUE(layout.has_value());
    EXPECT_FALSE(layout_is_sound(layout->tmesh));
    EXPECT_EQ(tries.maps, 1u);
    EXPECT_FALSE(tries.accepted);
}

// Guide edges inside the triangle plate, one of them preferred: a sparing pass
// and a plain pass, each letting go what lies near the trouble in its first
// round and finding nothing new in its second, then the two give-up tries.
TEST(LayoutDriver, RetriesAreCountedAndBoundedAndTheFirstLayoutStaysWhenNoneIsSound) {
    const TriMesh plate = triangle_plate();
    const VertexPair inner{at(plate, 6, 2), at(plate, 7, 2)};  // within 2 of the border
    const VertexPair preferred{at(plate, 5, 1), at(plate, 6, 1)};
    const VertexPair held{at(plate, 6, 3), at(plate, 7, 3)};
    WorkSurface surface = surface_of(plate);
    surface.uncreased_edges = {inner, preferred, held};
    surface.hard_edges = surface.uncreased_edges;
    surface.angle_edges = {preferred};
    surface.locked_curve_edges = {held};
    PlaneSolve solve;
    LayoutTries tries;
    auto layout = build_tmesh_with({}, surface, singular_at(plate.positions.size()), 1.0, solve.fn(), &tries);
    ASSERT_TRUE(layout.has_value());
    EXPECT_FALSE(tries.accepted);
    EXPECT_LE(tries.maps, 9u);
    // First map; sparing pass: one map without `inner`; plain pass: one map
    // without `inner` and `preferred`; give-up tries: the same two sets.
    const std::vector<std::vector<VertexPair>> expected = {
        {inner, preferred, held}, {preferred, held}, {held}, {preferred, held}, {held}};
    EXPECT_EQ(solve.seen, expected);
    EXPECT_EQ(tries.maps, expected.size());
    EXPECT_EQ(layout->map.stats.guide_edges_let_go, 0);
    // The first layout: traced with every guide edge held.
    const TMesh first =
        trace_tmesh(surface, singular_at(plate.positions.size()), plane_map(plate), trace_length_limit({}, plate, 1.0))
            .value();
    EXPECT_EQ(layout->tmesh.arc_count, first.arc_count);
    EXPECT_EQ(layout->tmesh.patch_count, first.patch_count);
}

TEST(LayoutDriver, RetryThatIsSoundRecordsTheEdgesLetGo) {
    // A 4 x 3 grid with a guide edge off the grid lines (a diagonal): the first
    // layout counts its wall sides; letting it go gives the plain rectangle.
    const TriMesh grid = testing::square_grid(4, 3, 1.0);
    const VertexPair diagonal{at(grid, 1, 1), at(grid, 2, 2)};
    WorkSurface surface = surface_of(grid);
    surface.hard_edges = {diagonal};
    surface.uncreased_edges = {diagonal};
    PlaneSolve solve;
    LayoutTries tries;
    auto layout = build_tmesh_with({}, surface, singular_at(grid.positions.size()), 1.0, solve.fn(), &tries);
    ASSERT_TRUE(layout.has_value());
    EXPECT_TRUE(tries.accepted);
    EXPECT_TRUE(layout_is_sound(layout->tmesh));
    EXPECT_EQ(layout->map.stats.guide_edges_let_go, 1);
    EXPECT_EQ(layout->map.stats.let_go_edges, (std::vector<VertexPair>{diagonal}));
    EXPECT_EQ(solve.seen.back(), std::vector<VertexPair>{});
}

TEST(LayoutDriver, MapErrorEndsTheStage) {
    const TriMesh grid = testing::square_grid(2, 2, 1.0);
    const LayoutMapSolve failing = [](const WorkSurface&) -> Result<Parametrization> {
        return fail(LibraryError::numerical("the system is not positive definite: test"));
    };
    auto layout = build_tmesh_with({}, surface_of(grid), singular_at(grid.positions.size()), 1.0, failing);
    ASSERT_FALSE(layout.has_value());
    EXPECT_EQ(layout.error().kind, ErrorKind::Numerical);
}

TEST(LayoutDriver, UnsparedEdgesLeaveHeldAndOnRequestPreferredEdges) {
    const std::vector<VertexPair> guides = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    const std::vector<VertexPair> preferred = {{1, 2}};
    const std::vector<VertexPair> held = {{3, 4}, {2, 1}};
    EXPECT_EQ(collect_unspared_edges(guides, true, preferred, held), (std::vector<VertexPair>{{0, 1}, {2, 3}}));
    EXPECT_EQ(collect_unspared_edges(guides, false, preferred, held),
              (std::vector<VertexPair>{{0, 1}, {1, 2}, {2, 3}}));
}

TEST(LayoutDriver, TraceLengthLimitGrowsWithTheSurfaceOverTheEdgeLength) {
    const TriMesh grid = testing::square_grid(4, 4, 1.0);  // area 16
    EXPECT_DOUBLE_EQ(trace_length_limit({}, grid, 0.5), 20.0 * 8.0);
    EXPECT_DOUBLE_EQ(trace_length_limit({}, grid, 100.0), 20.0);
}

}  // namespace
}  // namespace quorvane

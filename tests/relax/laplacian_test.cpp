/*
 * Relaxes small grids over a flat surface and checks where the vertices end up. A pass draws a
 * line vertex halfway towards the mean of its line neighbours, while border vertices off the lines
 * stay put. Free vertices are projected onto the surface even when no pass runs. The result must
 * not depend on the thread count.
 */
#include "relax/laplacian.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "parallel/pool.hpp"
#include "relax/relax_fixtures.hpp"

namespace quorvane {
namespace {

using testing::flat_surface;
using testing::quad_grid;

TEST(LaplacianRelaxation, NoPassesProjectsFreeVerticesOnly) {
    PolyMesh mesh = quad_grid(3, 3);
    for (Vec3& p : mesh.positions) p.z = 0.5;
    const Bvh surface = build_tri_mesh_bvh(flat_surface(3));
    relax_polygon_mesh(mesh, surface, nullptr, 0);
    for (uint32_t v = 0; v < mesh.positions.size(); ++v) {
        const uint32_t i = v % 4, j = v / 4;
        const bool inside = i > 0 && i < 3 && j > 0 && j < 3;
        EXPECT_EQ(mesh.positions[v], (Vec3{double(i), double(j), inside ? 0.0 : 0.5})) << v;
    }
}

TEST(LaplacianRelaxation, RegularGridInteriorStays) {
    PolyMesh mesh = quad_grid(5, 5);
    const PolyMesh start = mesh;
    relax_polygon_mesh(mesh, build_tri_mesh_bvh(flat_surface(5)), nullptr, 4);
    EXPECT_EQ(mesh.positions, start.positions);
}

TEST(LaplacianRelaxation, LineVerticesFollowTheirLineNeighboursOnly) {
    // An 8 x 4 grid with a line along y = 2 from x = 2 to x = 6: vertices 20
    // to 24 are on it, 20 and 24 are its ends (one held neighbour each).
    PolyMesh mesh = quad_grid(8, 4);
    mesh.positions[22].x = 4.25;
    const FeatureLines lines = testing::segment_lines({{{2, 2, 0}, {6, 2, 0}}}, 0.5);
    // The pass reads the positions it started from: 21 goes halfway from 3 to (2 + 4.25) / 2 =
    // 3.125, giving 3.0625. Had it seen 22 already at 4.125, it would stop at 3.03125.
    relax_polygon_mesh(mesh, build_tri_mesh_bvh(flat_surface(8)), &lines, 1);
    EXPECT_EQ(mesh.positions[20], (Vec3{2, 2, 0}));
    EXPECT_EQ(mesh.positions[24], (Vec3{6, 2, 0}));
    EXPECT_EQ(mesh.positions[22], (Vec3{4.125, 2, 0}));   // halfway to the mean of 21 and 23
    EXPECT_EQ(mesh.positions[21], (Vec3{3.0625, 2, 0}));  // drawn towards the moved 22
    EXPECT_EQ(mesh.positions[0], (Vec3{0, 0, 0}));        // border: fixed
}

TEST(LaplacianRelaxation, SameBitsOnOneAndEightThreads) {
    constexpr uint32_t n = 24;
    PolyMesh start = quad_grid(n, n);
    testing::jitter_interior(start, n, 0.3, 9);
    for (Vec3& p : start.positions) p.z = 0.05 * std::sin(p.x + 2 * p.y);
    const Bvh surface = build_tri_mesh_bvh(flat_surface(n));
    // The row y = 12 is at most about 0.304 off the line, from 0.3 in y and 0.05 in z, so all of
    // it snaps; the neighbouring rows stay at least 0.7 away.
    const FeatureLines lines = testing::segment_lines({{{0, 12, 0}, {24, 12, 0}}}, 0.35);
    PolyMesh one = start, eight = start;
    parallel::with_thread_count(1, [&] { relax_polygon_mesh(one, surface, &lines, 3); });
    parallel::with_thread_count(8, [&] { relax_polygon_mesh(eight, surface, &lines, 3); });
    EXPECT_EQ(std::memcmp(one.positions.data(), eight.positions.data(), one.positions.size() * sizeof(Vec3)), 0);
    // Rules out a match that comes merely from nothing having moved.
    EXPECT_NE(one.positions, start.positions);
}

}  // namespace
}  // namespace quorvane

#include "singularity/locks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quorvane {
namespace {

// A flat fan round vertex 0 with ring vertices at the given angles (degrees),
// a hard edge to the ring vertices at 0 and 30 degrees: (0, 1) drawn as a
// curve (uncreased), (0, 4) creased unless `both_flat`.
WorkSurface corner_fan(bool both_flat) {
    const double degrees[] = {0, 10, 20, 30, 90, 150, 210, 270, 330};
    TriMesh mesh;
    mesh.positions.push_back({0, 0, 0});
    for (const double d : degrees)
        mesh.positions.push_back({std::cos(d * std::numbers::pi / 180), std::sin(d * std::numbers::pi / 180), 0});
    const uint32_t n = 9;
    for (uint32_t i = 0; i < n; ++i) mesh.triangles.push_back({0, 1 + i, 1 + (i + 1) % n});
    WorkSurface s = build_work_surface(std::move(mesh), {{0, 1}, {0, 4}}, std::nullopt);
    s.curve_segments = {{{0, 0, 0}, {1, 0, 0}}};
    s.segment_curves = {0};
    s.uncreased_edges = {{0, 1}};
    if (both_flat) s.uncreased_edges.push_back({0, 4});
    return s;
}

// Every arm along world x.
CrossField world_x_field(const WorkSurface& s) {
    const FramedMesh framed = *build_framed_mesh(s.mesh);
    std::vector<double> angles;
    for (std::size_t t = 0; t < s.mesh.triangles.size(); ++t)
        angles.push_back(-std::atan2(framed.frames.x_axis[t].y, framed.frames.x_axis[t].x));
    return cross_field_matchings(s.mesh, framed.frames, std::move(angles));
}

TEST(LockCurveCorners, AcuteCornerBetweenACurveAndACreaseGetsAQuarterTurn) {
    const WorkSurface s = corner_fan(false);
    const CrossField field = world_x_field(s);
    ASSERT_EQ(field.indices[0], 0);
    const CornerLocks locks = *lock_curve_corners(s, field, 0.0);
    EXPECT_EQ(locks.corners_without_turn, 1u);
    EXPECT_EQ(locks.corners_given_turn, 1u);
    // The quarter turn lowers the corner vertex's index by one.
    EXPECT_EQ(locks.cross_field.indices[0], -1);
    EXPECT_NE(locks.cross_field, field);
}

TEST(LockCurveCorners, CornersThatAskForNoLock) {
    {   // Both edges flat (marked): not examined.
        const WorkSurface s = corner_fan(true);
        const CornerLocks locks = *lock_curve_corners(s, world_x_field(s), 0.0);
        EXPECT_EQ(locks.corners_without_turn, 0u);
        EXPECT_EQ(locks.corners_given_turn, 0u);
    }
    {   // No imprinted curve: the field passes through whatever the hard edges.
        WorkSurface s = corner_fan(false);
        s.curve_segments.clear();
        s.segment_curves.clear();
        const CrossField field = world_x_field(s);
        const CornerLocks locks = *lock_curve_corners(s, field, 0.0);
        EXPECT_EQ(locks.cross_field, field);
        EXPECT_EQ(locks.corners_without_turn, 0u);
    }
    {   // The corner vertex on a border is skipped.
        WorkSurface s = corner_fan(false);
        TriMesh open = s.mesh;
        open.triangles.pop_back();
        WorkSurface o = build_work_surface(open, s.hard_edges, std::nullopt);
        o.curve_segments = s.curve_segments;
        o.segment_curves = s.segment_curves;
        o.uncreased_edges = s.uncreased_edges;
        const CornerLocks locks = *lock_curve_corners(o, world_x_field(o), 0.0);
        EXPECT_EQ(locks.corners_without_turn, 0u);
    }
}

}  // namespace
}  // namespace quorvane

/*
 * Checks the angle field, an editable form of a cross field, against the cross field it is built
 * from. Each test solves a field on a closed shape, builds the angle field from the same surface,
 * topology and frames, and compares vertex indices, jumps, shifts, angles or energies. The jumps,
 * the shifts and the outgoing lists share one half-edge numbering, 3t + c, so they must all come
 * from the same mesh.
 */
#include "singularity/angle_field.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "crossfield/power.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

struct Fixture {
    WorkSurface surface;
    FramedMesh framed;
    CrossField field;
};

Fixture solved(TriMesh mesh) {
    Fixture f;
    f.surface = build_work_surface(std::move(mesh), {}, std::nullopt);
    f.framed = *surface_frames(f.surface);
    f.field = *power_cross_field(PowerSolverSettings{}, f.surface, CrossFieldOptions{});
    return f;
}

// Lists for each vertex the half-edges that leave it, as angle_field_vertex_index needs them.
// Half-edge 3t + c starts at corner c of triangle t, so half-edge 7 leaves corner 1 of triangle 2.
std::vector<std::vector<uint32_t>> outgoing_of(const TriMesh& mesh) {
    std::vector<std::vector<uint32_t>> out(mesh.positions.size());
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t)
        for (uint32_t c = 0; c < 3; ++c) out[mesh.triangles[t][c]].push_back(3 * t + c);
    return out;
}

TEST(AngleField, IndicesAndConversionAgreeWithTheCrossField) {
    const Fixture f = solved(testing::icosphere(2, 1.0));
    AngleField field = build_angle_field(f.surface, f.framed.topology, f.framed.frames, f.field, 0.0);
    const auto outgoing = outgoing_of(f.surface.mesh);
    for (uint32_t v = 0; v < outgoing.size(); ++v)
        EXPECT_EQ(angle_field_vertex_index(field, v, outgoing[v]), f.field.indices[v]) << v;
    for (std::size_t h = 0; h < field.jumps.size(); ++h) {
        const uint32_t o = f.framed.topology.opposite[h];
        // The sphere has no border, so every half-edge needs an opposite. The test stops here
        // otherwise, since kNone would be used as an index just below.
        ASSERT_NE(o, kNone);
        EXPECT_EQ(field.jumps[o], -field.jumps[h]);
        EXPECT_EQ(field.shifts[o], -field.shifts[h]);
    }
    const CrossField back = angle_field_to_cross_field(std::move(field));
    EXPECT_EQ(back.indices, f.field.indices);
    EXPECT_EQ(back.matchings, f.field.matchings);
    for (std::size_t t = 0; t < back.angles.size(); ++t) EXPECT_NEAR(back.angles[t], f.field.angles[t], 1e-12);
}

TEST(AngleField, JumpChangeMovesOneQuarterTurnAndRoundTripsBitForBit) {
    const Fixture f = solved(testing::torus(16, 8, 2.0, 0.7));
    AngleField field = build_angle_field(f.surface, f.framed.topology, f.framed.frames, f.field, 0.0);
    const auto outgoing = outgoing_of(f.surface.mesh);
    const std::vector<int32_t> jumps = field.jumps;
    const std::vector<double> shifts = field.shifts;
    const uint32_t h = 7;
    const auto [u, w] = half_edge_endpoints(f.surface.mesh, h);
    std::vector<int32_t> before(outgoing.size());
    for (uint32_t v = 0; v < outgoing.size(); ++v) before[v] = angle_field_vertex_index(field, v, outgoing[v]);

    angle_field_change_jump(field, h, -1);
    for (uint32_t v = 0; v < outgoing.size(); ++v) {
        // Taking one quarter turn from h lowers the index of its tail u and raises that of its
        // head w. The total stays the same and no other vertex may change.
        const int32_t expected = before[v] + (v == u ? -1 : 0) + (v == w ? 1 : 0);
        EXPECT_EQ(angle_field_vertex_index(field, v, outgoing[v]), expected) << v;
    }
    angle_field_change_jump(field, h, +1);
    EXPECT_EQ(field.jumps, jumps);
    EXPECT_EQ(field.shifts, shifts);
}

TEST(AngleField, SolveSmoothsRoundAChangeAndEmptyListsDoNothing) {
    const Fixture f = solved(testing::torus(16, 8, 2.0, 0.7));
    AngleField field = build_angle_field(f.surface, f.framed.topology, f.framed.frames, f.field, 0.0);
    const std::vector<uint32_t> none;
    const std::vector<double> angles = field.angles;
    angle_field_solve(field, none);
    EXPECT_EQ(field.angles, angles);
    EXPECT_EQ(angle_field_local_energy(field, none), (std::pair<double, double>{0.0, 0.0}));

    std::vector<uint32_t> all(field.angles.size());
    std::iota(all.begin(), all.end(), 0u);
    // The flags tell the energy which faces are listed, so that an edge between two of them is
    // counted once.
    angle_field_flag_faces(field, all, true);
    const auto [e0, e1] = angle_field_local_energy(field, all);
    angle_field_change_jump(field, 7, -1);
    const double bumped = angle_field_local_energy(field, all).first;
    // Saved after the jump change but before the solve. A jump change leaves the angles alone, so
    // restoring this copy must bring back the starting angles exactly.
    const auto saved = angle_field_save_faces(field, all);
    angle_field_solve(field, all);
    const double resolved = angle_field_local_energy(field, all).first;
    EXPECT_GT(bumped, e0);
    EXPECT_LT(resolved, bumped);
    EXPECT_EQ(e1, 0.0);
    // Forgetting the flags counts edges between listed faces twice.
    angle_field_flag_faces(field, all, false);
    EXPECT_NEAR(angle_field_local_energy(field, all).first, 2.0 * resolved, 1e-9 * resolved);
    angle_field_restore_faces(field, all, saved);
    EXPECT_EQ(field.angles, angles);
}

}  // namespace
}  // namespace quorvane

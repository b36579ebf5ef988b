/*
 * Tests the repair of reflection faults on small meshes whose faults are known in advance. Most
 * tests pass a mesh, its creases, an optional list of editable faces and parameters to
 * repair_reflection, then read the outcome: the new positions, the number of rounds and repairs,
 * the faults left with their reasons, and the creases proposed. Moves and crease proposals are
 * separate results, with their own tallies and scores. The last test goes one level down and
 * applies and undoes vertex moves directly on an analysis.
 */
#include "reflection/repair/repair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

#include "reflection/check.hpp"
#include "support/poly_fixtures.hpp"

namespace quorvane {
namespace {

// Pentagons of radius 1 in the xy-plane, the i-th shifted by 3 i along x, each
// with corner 0 lifted by `lift`.
PolyMesh lifted_pentagons(int count, double lift) {
    PolyMesh mesh;
    // The pentagons share no vertices and do not touch, so a repair of one cannot move a corner of
    // another.
    for (int p = 0; p < count; ++p) {
        std::vector<uint32_t> face;
        for (int i = 0; i < 5; ++i) {
            const double a = 2 * std::numbers::pi * i / 5;
            face.push_back(static_cast<uint32_t>(mesh.positions.size()));
            mesh.positions.push_back({3.0 * p + std::cos(a), std::sin(a), i == 0 ? lift : 0.0});
        }
        mesh.faces.push_back(face);
    }
    return mesh;
}

// A trapezoid whose top fan holds a tenth of the mean fan area.
PolyMesh thin_quad() {
    // The top fan has a share of 2a / (1 + a), which is (2/19) / (20/19) = 0.1.
    const double a = 1.0 / 19.0;
    return PolyMesh{{{-1, -1, 0}, {1, -1, 0}, {a, 1, 0}, {-a, 1, 0}}, {{0, 1, 2, 3}}};
}

// Two triangles on the edge {1, 2}, the second turned up by `degrees`.
PolyMesh folded_pair(double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return PolyMesh{{{0.5, -1, 0}, {0, 0, 0}, {1, 0, 0}, {0.5, std::cos(a), std::sin(a)}}, {{0, 2, 1}, {1, 2, 3}}};
}

// Compares bits, which is stricter than ==: a coordinate that turned from 0.0 into -0.0 would
// count as a change.
bool same_bytes(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0;
}

std::vector<LeftReason> reasons_of(const RepairOutcome& o) {
    std::vector<LeftReason> reasons;
    for (const LeftFault& l : o.left) reasons.push_back(l.reason);
    return reasons;
}

TEST(RepairReflection, AMeshWithoutFaultsRunsOneRoundAndChangesNothing) {
    const PolyMesh torus = testing::quad_torus(12, 8);
    ASSERT_TRUE(check_reflection(torus, {}, {}).faults.empty());
    const RepairOutcome o = repair_reflection(torus, {}, std::nullopt, {});
    // The round that finds nothing to do is counted too, so the least number of rounds here is
    // one.
    EXPECT_EQ(o.rounds_run, 1u);
    EXPECT_EQ(o.repairs, 0u);
    EXPECT_TRUE(same_bytes(o.positions, torus.positions));
    EXPECT_EQ(o.moved_vertices, 0u);
    EXPECT_EQ(o.largest_displacement, 0.0);
    EXPECT_TRUE(o.left.empty());
    EXPECT_TRUE(o.creases.empty());
    EXPECT_EQ(o.score_before, o.score_after);
    EXPECT_EQ(o.score_after, o.score_with_creases);
    EXPECT_EQ(o.tally_before, FaultTally{});
}

TEST(RepairReflection, ALiftedPentagonCornerIsFlattenedWithinTheMoveLimit) {
    const PolyMesh mesh = lifted_pentagons(1, 0.02);
    // The lift puts corner 0 about 0.4 * 0.02 = 0.008 off the fitted plane, well over the
    // planarity limit, and far less than the 0.118 that a tenth of the side allows it to move.
    ASSERT_EQ(check_reflection(mesh, {}, {}).faults.size(), 1u);
    const RepairOutcome o = repair_reflection(mesh, {}, std::nullopt, {});
    EXPECT_TRUE(o.left.empty());
    EXPECT_EQ(o.repairs, 1u);
    EXPECT_EQ(o.rounds_run, 2u);  // the second finds nothing to repair
    EXPECT_EQ(o.tally_after, FaultTally{});
    // The mesh has a single fault, a non-planar face, and entry 2 is where that kind is counted.
    EXPECT_EQ(o.score_after.kinds[2].count, 0u);
    EXPECT_EQ(o.score_before.kinds[2].count, 1u);
    // The whole face goes onto its mean plane: it moves less than the lifted
    // corner alone would.
    EXPECT_EQ(o.moved_vertices, 5u);
    EXPECT_LT(o.largest_displacement, 0.02);
    const double side = 2.0 * std::sin(std::numbers::pi / 5.0);
    EXPECT_LE(o.largest_relative_displacement, 0.1);
    EXPECT_NEAR(o.largest_relative_displacement, o.largest_displacement / side, 1e-5);  // the lifted corner is a little farther
    for (std::size_t v = 0; v < 5; ++v) EXPECT_LE(distance(o.positions[v], mesh.positions[v]), 0.1 * side);
}

TEST(RepairReflection, AStepFractionOfZeroLeavesTheFaultOverTheMoveLimit) {
    const PolyMesh mesh = lifted_pentagons(1, 0.02);
    RepairParams params;
    // With no room to move, the fault stays and is reported with its reason. A round without a
    // repair ends the run, so there is no second one.
    params.step_fraction = 0.0;
    const RepairOutcome o = repair_reflection(mesh, {}, std::nullopt, params);
    EXPECT_EQ(reasons_of(o), (std::vector<LeftReason>{LeftReason::over_move_limit}));
    EXPECT_EQ(o.left[0].fault.kind, FaultKind::NonPlanarFace);
    EXPECT_TRUE(same_bytes(o.positions, mesh.positions));
    EXPECT_EQ(o.rounds_run, 1u);
    EXPECT_EQ(o.repairs, 0u);
}

TEST(RepairReflection, AThinCornerIsWidenedInItsPlaneWhenTheLimitAllows) {
    const PolyMesh mesh = thin_quad();
    // The top side is a tenth of the others: a tenth of it is too little to widen the fan.
    const RepairOutcome held = repair_reflection(mesh, {}, std::nullopt, {});
    EXPECT_EQ(reasons_of(held), (std::vector<LeftReason>{LeftReason::over_move_limit}));
    RepairParams params;
    // The nearest neighbour of a top corner is the other one, 2/19 = 0.105 away. Moving both
    // outward by a tenth of that lifts the thin share only from 0.1 to about 0.12; by the full
    // distance, to about 0.27.
    params.step_fraction = 1.0;
    const RepairOutcome o = repair_reflection(mesh, {}, std::nullopt, params);
    EXPECT_TRUE(o.left.empty());
    EXPECT_EQ(o.tally_after.thin_corners, 0u);
    // Exact equality is meant: widening must not push a corner out of the plane at all.
    for (const Vec3& p : o.positions) EXPECT_EQ(p.z, 0.0);
}

TEST(RepairReflection, OnlyListedFacesAndTheirCornersAreEdited) {
    const PolyMesh mesh = lifted_pentagons(2, 0.02);
    // The mesh has only faces 0 and 1, so the id 7 matches nothing and must do no harm.
    const RepairOutcome second = repair_reflection(mesh, {}, std::vector<uint32_t>{1, 7}, {});
    ASSERT_EQ(second.left.size(), 1u);
    EXPECT_EQ(second.left[0].fault.id, 0u);
    EXPECT_EQ(second.left[0].reason, LeftReason::not_editable);
    for (std::size_t v = 0; v < 5; ++v) EXPECT_EQ(second.positions[v], mesh.positions[v]);

    // An empty list means that no face may be edited, whereas nullopt below means that all may.
    const RepairOutcome none = repair_reflection(mesh, {}, std::vector<uint32_t>{}, {});
    EXPECT_EQ(reasons_of(none), (std::vector<LeftReason>{LeftReason::not_editable, LeftReason::not_editable}));
    EXPECT_TRUE(same_bytes(none.positions, mesh.positions));

    const RepairOutcome all = repair_reflection(mesh, {}, std::nullopt, {});
    EXPECT_TRUE(all.left.empty());
    EXPECT_EQ(all.repairs, 2u);
}

TEST(RepairReflection, ABentSideOnASharpEdgeIsProposedAsACreaseFromTheProposalAngle) {
    const PolyMesh mesh = folded_pair(40.0);
    // The fold of 40 degrees is enough for the default proposal angle. With the limit of 45 used
    // further down no crease is proposed, and the same two faults are left as needing topology.
    const RepairOutcome o = repair_reflection(mesh, {}, std::nullopt, {});
    ASSERT_EQ(o.creases.size(), 1u);
    const RepairCrease& c = o.creases[0];
    EXPECT_EQ(c.edge, (std::array<uint32_t, 2>{1, 2}));
    EXPECT_NEAR(c.angle, 40.0, 1e-9);
    EXPECT_EQ(c.kind, FaultKind::BentIrregularFace);
    EXPECT_EQ(c.subject, kFaceSubject);
    EXPECT_EQ(c.id, 0u);  // the first of the two equal faults proposes; the second finds the edge marked
    EXPECT_EQ(c.mended, 1);
    EXPECT_EQ(reasons_of(o), (std::vector<LeftReason>{LeftReason::gone_with_creases, LeftReason::gone_with_creases}));
    EXPECT_EQ(o.tally_with_creases, FaultTally{});
    EXPECT_EQ(o.score_with_creases.crease_count, 1u);
    // The proposed crease counts only in the score with creases; the score after the repair still
    // describes the mesh with the creases it was given.
    EXPECT_EQ(o.score_after.crease_count, 0u);
    EXPECT_TRUE(same_bytes(o.positions, mesh.positions));  // proposals never move the mesh

    RepairParams steep;
    steep.proposal_angle = 45.0;
    const RepairOutcome none = repair_reflection(mesh, {}, std::nullopt, steep);
    EXPECT_TRUE(none.creases.empty());
    EXPECT_EQ(reasons_of(none), (std::vector<LeftReason>{LeftReason::needs_topology, LeftReason::needs_topology}));
    // An edge that is already a crease is not proposed again, and leaves nothing to mend.
    const std::vector<WeightedCrease> given{{2, 1, 1.0}};
    const RepairOutcome creased = repair_reflection(mesh, given, std::nullopt, {});
    EXPECT_TRUE(creased.creases.empty());
    EXPECT_TRUE(creased.left.empty());
}

TEST(RepairReflection, UndoingMovesRestoresPositionsAndNormalsAlsoForAVertexMovedTwice) {
    const PolyMesh mesh = lifted_pentagons(1, 0.02);
    ReflectionAnalysis a = analyse_for_reflection(mesh, {}, 0.999);
    // Copied before the moves, since applying them updates the normals inside the analysis.
    const auto normal = a.face_normals[0];
    // A move holds the new position itself, not an offset, so the later entry for vertex 0 decides
    // where it ends.
    const std::vector<RepairMove> moves{{0, {1, 0, 0.5}}, {2, {0, 0, 0}}, {0, {2, 0, 0}}};
    const std::vector<RepairMove> undo = apply_vertex_moves(a, moves);
    EXPECT_EQ(a.positions()[0], (Vec3{2, 0, 0}));
    EXPECT_NE(a.face_normals[0], normal);
    // The undo list is applied from front to back like any other. For vertex 0 its last entry must
    // therefore hold the original position; in the order of the moves it would end at (1, 0, 0.5).
    apply_vertex_moves(a, undo);
    EXPECT_TRUE(std::equal(a.positions().begin(), a.positions().end(), mesh.positions.begin()));
    EXPECT_EQ(a.face_normals[0], normal);
}

}  // namespace
}  // namespace quorvane

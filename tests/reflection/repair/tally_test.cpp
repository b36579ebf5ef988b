/*
 * Checks how a list of reflection faults becomes comparable numbers, and which part of a mesh a
 * change can reach. Hand-built faults go through the tally and the per-kind score, and hand-built
 * tallies through the ordered comparison. The mesh tests first analyse a small grid or cube, then
 * query that analysis for neighbourhoods or for a tally limited to given faces and vertices.
 */
#include "reflection/repair/tally.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/poly_fixtures.hpp"

namespace quorvane {
namespace {

// Only a bent pole is recorded against a vertex; every other kind gets a face as its subject.
ReflectionFault fault(FaultKind kind, double value, uint32_t id = 0) {
    ReflectionFault f;
    f.kind = kind;
    f.value = value;
    f.id = id;
    f.subject = kind == FaultKind::BentPole ? kVertexSubject : kFaceSubject;
    return f;
}

TEST(FaultTally, SumsAndCountsEachKindInItsField) {
    const std::vector<ReflectionFault> faults{
        fault(FaultKind::DegenerateFace, 0.0),   fault(FaultKind::FoldedCorner, -1.0),
        fault(FaultKind::FoldedCorner, 0.0),     fault(FaultKind::NonPlanarFace, 2.5),
        fault(FaultKind::BentIrregularFace, 3.0), fault(FaultKind::BentPole, 54.0),
        fault(FaultKind::ThinCorner, 0.1),       fault(FaultKind::ThinCorner, 0.2),  // above the fraction: no deficit
    };
    // The corner of 0.1 adds 0.15 - 0.1 = 0.05 to the deficit; the corner of 0.2 adds nothing yet
    // is still counted. Irregular faces and poles share one bend sum, 3 + 54.
    const FaultTally t = tally_faults(faults, 0.15);
    EXPECT_EQ(t.degenerate_faces, 1u);
    EXPECT_EQ(t.folded_corners, 2u);
    EXPECT_DOUBLE_EQ(t.bend_sum, 57.0);
    EXPECT_DOUBLE_EQ(t.nonplanar_sum, 2.5);
    EXPECT_EQ(t.thin_corners, 2u);
    EXPECT_NEAR(t.thin_deficit, 0.05, 1e-15);
    EXPECT_EQ(tally_faults({}, 0.15), FaultTally{});
}

TEST(FaultTally, ComparisonDecidesByTheFirstFieldBeyondItsTolerance) {
    struct Case {
        TallyVector a, b;
        int expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The third entry tolerates a difference of 5e-7 but not 2e-6, the last one 1e-9 but not 3e-9.
    // Later entries matter only while the earlier ones tie.
    const Case cases[] = {
        {{0, 0, 1.0, 0, 0, 0}, {0, 0, 1.0 + 5e-7, 0, 0, 0}, 0},
        {{0, 0, 1.0, 0, 0, 0}, {0, 0, 1.0 + 2e-6, 0, 0, 0}, -1},
        {{0, 0, 1.0 + 2e-6, 0, 0, 0}, {0, 0, 1.0, 0, 0, 0}, 1},
        {{0, 0, 90.0, 9, 9, 9}, {0, 1, 0, 0, 0, 0}, -1},  // a folded corner outweighs any bend
        {{1, 0, 0, 0, 0, 0}, {0, 5, 90, 90, 9, 1}, 1},
        {{0, 0, 0, 0, 0, 1e-9}, {0, 0, 0, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 0, 3e-9}, {0, 0, 0, 0, 0, 0}, 1},
        {{0, 0, nan, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0},  // a NaN difference counts as equal
        {{0, 0, -2e-6, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(compare_tallies(c.a, c.b), c.expected) << c.a[2] << " " << c.b[2];
}

TEST(RepairScore, GivesWorstAndMedianPerKindAndLeavesEmptyKindsAbsent) {
    ReflectionCheck check;
    for (const double v : {0.2, 0.05, 0.1, 0.3}) {
        check.faults.push_back(fault(FaultKind::ThinCorner, v));
        check.faults.push_back(fault(FaultKind::NonPlanarFace, v));
    }
    check.faults.push_back(fault(FaultKind::FoldedCorner, -2.0));
    check.poles_examined = 7;
    const RepairScore score = score_faults(check, 3);
    EXPECT_EQ(score.crease_count, 3u);
    EXPECT_EQ(score.poles_examined, 7u);
    // Sorted, the values are 0.05, 0.1, 0.2, 0.3, so the median is (0.1 + 0.2) / 2. The worst thin
    // corner is the smallest value, the worst non-planar face the largest.
    const KindScore& thin = score.kinds[5];
    EXPECT_EQ(thin.count, 4u);
    EXPECT_DOUBLE_EQ(*thin.median, 0.15);
    EXPECT_DOUBLE_EQ(*thin.worst, 0.05);
    EXPECT_DOUBLE_EQ(*score.kinds[2].worst, 0.3);
    EXPECT_DOUBLE_EQ(*score.kinds[1].median, -2.0);
    for (const int k : {0, 3, 4}) {
        EXPECT_EQ(score.kinds[k].count, 0u) << k;
        EXPECT_FALSE(score.kinds[k].worst) << k;
        EXPECT_FALSE(score.kinds[k].median) << k;
    }
    const RepairScore empty = score_faults(ReflectionCheck{}, 0);
    for (const KindScore& k : empty.kinds) EXPECT_EQ(k, KindScore{});
}

TEST(Neighbourhood, AMoveReachesTwoRingsOfFacesAndStopsAtTheBoundary) {
    // A 4 x 4 grid: moving the corner vertex 0 touches face 0; its corners
    // {0, 1, 5, 6} lie in faces 0, 1, 4 and 5.
    PolyMesh grid = testing::quad_grid(4, 4);
    grid.positions.push_back({9, 9, 9});  // a vertex without faces
    const ReflectionAnalysis a = analyse_for_reflection(grid, {}, 0.999);
    // Vertex 25 is the one appended after the 25 grid vertices; without faces it drops out of the
    // result.
    const std::vector<uint32_t> moved{0, 25};
    const Neighbourhood hood = move_neighbourhood(a, moved);
    EXPECT_EQ(hood.vertices, (std::vector<uint32_t>{0, 1, 5, 6}));
    EXPECT_EQ(hood.faces, (std::vector<uint32_t>{0, 1, 4, 5}));
    // Repeated, unsorted ends come back ascending and once each. No ring of vertices is added
    // here, so 25 stays even without faces.
    const std::vector<uint32_t> ends{6, 0, 6, 25};
    const Neighbourhood creases = crease_neighbourhood(a, ends);
    EXPECT_EQ(creases.vertices, (std::vector<uint32_t>{0, 6, 25}));
    EXPECT_EQ(creases.faces, (std::vector<uint32_t>{0, 1, 4, 5}));
}

TEST(FaultTally, LocalTallyOfACubeCornerSeesItsPoleAndNothingElse) {
    const PolyMesh cube = testing::quad_cube();
    const ReflectionAnalysis a = analyse_for_reflection(cube, {}, 0.999);
    const ReflectionParams params;
    const std::vector<uint32_t> vertices{0};
    const auto faces = vertex_faces(a, 0);
    const FaultTally t = tally_local_faults(a, faces, vertices, params, params.angle_limit * kDegreesToRadians);
    // Each face normal at the corner makes arccos(1 / sqrt(3)), about 54.7 degrees, with the
    // cube's diagonal. The sum holds that angle once, because the faces' other corners are not in
    // the vertex list.
    EXPECT_NEAR(t.bend_sum, std::acos(1.0 / std::sqrt(3.0)) * kRadiansToDegrees, 1e-9);
    EXPECT_EQ(t.degenerate_faces + t.folded_corners + t.thin_corners, 0u);
}

}  // namespace
}  // namespace quorvane

/*
 * Tests the reflection check from the bottom up on meshes small enough to work out by hand. The
 * first group looks at the analysis that the check relies on: edges, neighbours, boundary and
 * crease marks, orientation and face normals. The next groups run check_reflection and compare the
 * faults it finds on faces and at poles, with their parts and values, and the last one covers
 * scale and the order of the fault list. The helpers mesh_of, faults_of and kinds_of keep each
 * case to a few lines, and an omitted crease list or parameter set means no creases and default
 * limits.
 */
#include "reflection/check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "reflection/analysis.hpp"
#include "reflection/face_faults.hpp"
#include "support/poly_fixtures.hpp"

namespace quorvane {
namespace {

using testing::quad_cube;
using testing::quad_torus;

PolyMesh mesh_of(std::vector<Vec3> positions, std::vector<std::vector<uint32_t>> faces) {
    return PolyMesh{std::move(positions), std::move(faces)};
}

std::vector<ReflectionFault> faults_of(const PolyMesh& mesh, std::vector<WeightedCrease> creases = {},
                                       ReflectionParams params = {}) {
    return check_reflection(mesh, creases, params).faults;
}

std::vector<FaultKind> kinds_of(const std::vector<ReflectionFault>& faults) {
    std::vector<FaultKind> kinds;
    for (const auto& f : faults) kinds.push_back(f.kind);
    return kinds;
}

// Two triangles on the edge {1, 2} along the x axis: face 0 = (0, 2, 1) in the
// xy-plane facing +z, face 1 = (1, 2, 3) turned up by `degrees` about the edge.
PolyMesh folded_pair(double degrees) {
    // The normal of face 0 is (0, 0, 1) and that of face 1 is (0, -sin a, cos a), so the angle
    // between them is exactly `degrees`. The faces run along the shared edge in opposite
    // directions, which keeps the pair consistently oriented.
    const double a = degrees * std::numbers::pi / 180.0;
    return mesh_of({{0.5, -1, 0}, {0, 0, 0}, {1, 0, 0}, {0.5, std::cos(a), std::sin(a)}}, {{0, 2, 1}, {1, 2, 3}});
}

TEST(ReflectionAnalysis, ListsEdgesFacesAndNeighboursOfTwoTrianglesAndALooseVertex) {
    const PolyMesh mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {1, 3, 2}});
    const ReflectionAnalysis a = analyse_for_reflection(mesh, {}, 0.999);
    // Each edge is stored once with its lower vertex first, and the list is sorted; faces_of_edge
    // below still finds {1, 2} when asked for 2, 1.
    const std::vector<std::array<uint32_t, 2>> edges{{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}};
    EXPECT_EQ(a.edges, edges);
    EXPECT_EQ(std::vector<uint32_t>(faces_of_edge(a, 2, 1).begin(), faces_of_edge(a, 2, 1).end()),
              (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(faces_of_edge(a, 0, 3).empty());
    // A side with a single face is marked like a crease, so only the shared edge {1, 2} stays 0.
    // The loose vertex 4 has no edges and does not count as boundary.
    EXPECT_EQ(a.edge_marks, (std::vector<uint8_t>{1, 1, 0, 1, 1}));
    EXPECT_EQ(a.on_boundary, (std::vector<uint8_t>{1, 1, 1, 1, 0}));
    const auto n1 = vertex_neighbours(a, 1);
    EXPECT_EQ(std::vector<uint32_t>(n1.begin(), n1.end()), (std::vector<uint32_t>{0, 2, 3}));
    const auto f2 = vertex_faces(a, 2);
    EXPECT_EQ(std::vector<uint32_t>(f2.begin(), f2.end()), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(vertex_neighbours(a, 4).empty());
    EXPECT_TRUE(vertex_faces(a, 4).empty());
    EXPECT_TRUE(a.consistently_oriented);
    // The normals are optional, so both must be present before the first is dereferenced.
    ASSERT_TRUE(a.face_normals[0] && a.face_normals[1]);
    EXPECT_EQ(*a.face_normals[0], (Vec3{0, 0, 1}));
}

TEST(ReflectionAnalysis, ARepeatedCornerMakesNoEdgeAndListsItsFaceOnce) {
    // The side from vertex 1 to itself is dropped, leaving three edges. The face list holds face 0
    // once for each of the three vertices; counting corners instead would give four entries.
    const PolyMesh mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 1, 2}});
    const ReflectionAnalysis a = analyse_for_reflection(mesh, {}, 0.999);
    EXPECT_EQ(a.edges, (std::vector<std::array<uint32_t, 2>>{{0, 1}, {0, 2}, {1, 2}}));
    EXPECT_EQ(a.vertex_face_list, (std::vector<uint32_t>{0, 0, 0}));
}

TEST(ReflectionAnalysis, OrientationIsLostBySidesRunTheSameWayOrByAThirdFace) {
    const std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5, 0.5, 1}};
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> faces;
        bool consistent;
    };
    // Two faces agree when they run along their shared edge in opposite directions. In the second
    // case both go from 1 to 2. In the third the first two faces do agree, and the third face on
    // edge {1, 2} alone breaks the orientation.
    const Case cases[] = {
        {"opposite runs", {{0, 1, 2}, {1, 3, 2}}, true},
        {"the same run twice", {{0, 1, 2}, {1, 2, 3}}, false},
        {"three faces on an edge", {{0, 1, 2}, {2, 1, 3}, {1, 2, 4}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(analyse_for_reflection(mesh_of(p, c.faces), {}, 0.999).consistently_oriented, c.consistent)
            << c.name;
    EXPECT_TRUE(analyse_for_reflection(quad_cube(), {}, 0.999).consistently_oriented);
}

TEST(ReflectionAnalysis, ACreaseCountsFromItsLargestWeightAtTheThreshold) {
    const PolyMesh mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
    struct Case {
        std::vector<WeightedCrease> creases;
        bool crease;
    };
    // Repeated entries for one edge count with their largest weight, whatever their order or the
    // direction of the pair: 0.5 and 1.0 give 1.0. A weight equal to the threshold of 0.999 is
    // already a crease, 0.998 is not.
    const Case cases[] = {
        {{}, false},
        {{{1, 2, 0.5}, {2, 1, 1.0}}, true},
        {{{2, 1, 1.0}, {1, 2, 0.5}}, true},
        {{{1, 2, 0.999}}, true},
        {{{1, 2, 0.998}}, false},
        {{{0, 3, 1.0}}, false},  // no edge between them
    };
    for (const Case& c : cases) {
        const ReflectionAnalysis a = analyse_for_reflection(mesh, c.creases, 0.999);
        const std::size_t shared = *find_edge(a, 1, 2);
        EXPECT_EQ(a.edge_marks[shared], c.crease ? 1 : 0) << c.creases.size();
        // A crease adds one at both of its ends. The pair {0, 3} is no edge of the mesh, so it
        // must not raise the counts of vertices 0 and 3 either.
        EXPECT_EQ(a.crease_counts, (std::vector<uint32_t>{0, c.crease ? 1u : 0u, c.crease ? 1u : 0u, 0}));
    }
}

// Even with a floor of zero, a face that encloses no area has no normal, and neither has one of
// two corners.
TEST(ReflectionAnalysis, CollinearAndShortFacesHaveNoNormal) {
    const std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    EXPECT_FALSE(face_unit_normal(p, std::vector<uint32_t>{0, 1, 2}, 0.0));
    EXPECT_FALSE(face_unit_normal(p, std::vector<uint32_t>{0, 3}, 0.0));
    EXPECT_TRUE(face_unit_normal(p, std::vector<uint32_t>{0, 1, 3}, 0.0));
}

// One row of the table below. Where `kinds` is empty no fault is expected, and the fields after it
// are not read.
struct FaceCase {
    const char* name;
    std::vector<Vec3> corners;  // one face over these corners in order
    std::vector<FaultKind> kinds;
    std::vector<FaultPart> parts;  // of the first fault
    std::size_t offending;         // of the first fault
    double value;                  // of the first fault
};

TEST(FaceFaults, SingleFacesGiveTheirFaultsWithPartsAndValues) {
    // Of this lift, 0.4 is 0.00224 and 0.32 is about 0.0018, on either side of the planarity limit
    // of 0.002, so corner 0 is the only one listed.
    const double pentagon_lift = 0.0056;  // corner 0 ends 0.4 of it off the fitted plane, corners 1 and 4 0.32
    std::vector<Vec3> pentagon;
    for (int i = 0; i < 5; ++i)
        pentagon.push_back({std::cos(2 * std::numbers::pi * i / 5), std::sin(2 * std::numbers::pi * i / 5), 0});
    std::vector<Vec3> lifted = pentagon;
    lifted[0].z = pentagon_lift;
    // With the fan triangles spanned from the mean of the corners, the doubled areas are 2 below,
    // 1 + a on each flank and 2a on top. Their mean is 1 + a, and 2a / (1 + a) = 0.1 for a = 1/19.
    const double a = 1.0 / 19.0;  // the top fan of this trapezoid has a tenth of the mean fan area
    // The arrow's value comes from the same fans. The mean of its corners is (1.375, 1), and the
    // doubled areas of the four sides are 1.625, 1.625, -1.125 and -1.125, with mean 0.25, so the
    // worst share is -1.125 / 0.25 = -4.5. The two negative sides meet at corner 3 and end at
    // corners 2 and 0, which makes three offending corners. The twisted quad shows that a quad is
    // not tested for planarity, unlike the pentagon.
    const FaceCase cases[] = {
        {"collinear triangle", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {FaultKind::DegenerateFace}, {}, 3, 0.0},
        {"flat convex quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {}, {}, 0, 0.0},
        {"arrow-shaped quad",
         {{0, 0, 0}, {3, 1, 0}, {0, 2, 0}, {2.5, 1, 0}},
         {FaultKind::FoldedCorner},
         {{kCornerPart, 0}, {kCornerPart, 2}, {kCornerPart, 3}},
         3,
         -4.5},
        {"quad with a thin fan",
         {{-1, -1, 0}, {1, -1, 0}, {a, 1, 0}, {-a, 1, 0}},
         {FaultKind::ThinCorner},
         {{kCornerPart, 2}, {kCornerPart, 3}},
         2,
         0.1},
        {"twisted quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.3}, {0, 1, 0}}, {}, {}, 0, 0.0},
        {"planar pentagon", pentagon, {}, {}, 0, 0.0},
        {"pentagon with a lifted corner",
         lifted,
         {FaultKind::NonPlanarFace},
         {{kCornerPart, 0}},
         1,
         std::atan(0.4 * pentagon_lift) * 57.29577951308232},
    };
    for (const FaceCase& c : cases) {
        std::vector<uint32_t> face(c.corners.size());
        for (uint32_t i = 0; i < face.size(); ++i) face[i] = i;
        const auto faults = faults_of(mesh_of(c.corners, {face}));
        EXPECT_EQ(kinds_of(faults), c.kinds) << c.name;
        if (faults.empty() || c.kinds.empty()) continue;
        EXPECT_EQ(faults[0].parts, c.parts) << c.name;
        EXPECT_EQ(faults[0].offending, c.offending) << c.name;
        // The tolerance is relative; the small constant keeps it above zero where the expected
        // value is 0.
        EXPECT_NEAR(faults[0].value, c.value, std::fabs(c.value) * 0.01 + 1e-12) << c.name;
        EXPECT_EQ(faults[0].size, c.corners.size()) << c.name;
    }
    const auto degenerate = faults_of(mesh_of(cases[0].corners, {{0, 1, 2}}));
    EXPECT_EQ(degenerate[0].normal, (Vec3{}));
}

TEST(FaceFaults, APentagonIsNonPlanarOnceACornerLeavesThePlaneByThePlanarityShare) {
    std::vector<Vec3> corners;
    for (int i = 0; i < 5; ++i)
        corners.push_back({std::cos(2 * std::numbers::pi * i / 5), std::sin(2 * std::numbers::pi * i / 5), 0});
    corners[0].z = 0.001;  // 0.4 of it off the fitted plane: below 0.002
    EXPECT_TRUE(faults_of(mesh_of(corners, {{0, 1, 2, 3, 4}})).empty());
    ReflectionParams strict;
    // The deviation of 0.0004 passes the default limit but exceeds this one.
    strict.planarity = 0.0003;
    EXPECT_EQ(kinds_of(faults_of(mesh_of(corners, {{0, 1, 2, 3, 4}}), {}, strict)),
              (std::vector<FaultKind>{FaultKind::NonPlanarFace}));
}

TEST(FaceFaults, ATriangleBentAlongOneSideListsTheSideAndItsCornersButCountsOne) {
    const auto faults = faults_of(folded_pair(10.0));
    ASSERT_EQ(faults.size(), 2u);
    // Both triangles report the same angle up to rounding, so either may come first; the face is
    // picked by its id.
    const ReflectionFault& f0 = faults[0].id == 0 ? faults[0] : faults[1];
    EXPECT_EQ(f0.kind, FaultKind::BentIrregularFace);
    // Face 0 is (0, 2, 1), so its side 1 runs from vertex 2 to vertex 1, the shared edge. Parts
    // number the places within the face, not the mesh vertices, and `offending` counts the side
    // alone.
    EXPECT_EQ(f0.parts, (std::vector<FaultPart>{{kSidePart, 1}, {kCornerPart, 1}, {kCornerPart, 2}}));
    EXPECT_EQ(f0.offending, 1u);
    EXPECT_NEAR(f0.value, 10.0, 1e-9);
}

TEST(FaceFaults, AcrossACreaseOrABoundaryASideIsNeverBent) {
    struct Case {
        std::vector<WeightedCrease> creases;
        std::size_t faults;
    };
    // Each triangle reports the shared side, hence two faults or none. A weight of 0.5 is too low
    // to make a crease, while 0.999 just suffices.
    const Case cases[] = {
        {{}, 2},
        {{{1, 2, 0.5}}, 2},
        {{{2, 1, 0.999}}, 0},
        {{{1, 2, 1.0}}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(faults_of(folded_pair(40.0), c.creases).size(), c.faults);
    // A lone triangle tilted anywhere has only boundary sides.
    EXPECT_TRUE(faults_of(mesh_of({{0, 0, 0}, {1, 0, 0.7}, {0, 1, 0.2}}, {{0, 1, 2}})).empty());
}

TEST(FaceFaults, AReversedNeighbourOnAMeshNotConsistentlyOrientedDoesNotBend) {
    // Both faces run from 2 to 1, so their normals are opposite although the surface is flat.
    // Compared as they stand, they would differ by 180 degrees and report a bend.
    const PolyMesh mesh = mesh_of({{0.5, -1, 0}, {0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}}, {{0, 2, 1}, {2, 1, 3}});
    EXPECT_FALSE(analyse_for_reflection(mesh, {}, 0.999).consistently_oriented);
    EXPECT_TRUE(faults_of(mesh).empty());
}

TEST(PoleFaults, ACubeHasEightBentPolesAtTheAngleOfItsDiagonal) {
    const ReflectionCheck check = check_reflection(quad_cube(), {}, {});
    EXPECT_EQ(check.poles_examined, 8u);
    ASSERT_EQ(check.faults.size(), 8u);
    // The normal at a corner lies along the diagonal, and each of the three face normals makes the
    // same angle with it, about 54.74 degrees. That is why all three faces offend.
    const double expected = std::acos(1.0 / std::sqrt(3.0)) * 57.29577951308232;
    for (uint32_t v = 0; v < 8; ++v) {
        const ReflectionFault& f = check.faults[v];
        EXPECT_EQ(f.kind, FaultKind::BentPole);
        EXPECT_EQ(f.subject, kVertexSubject);
        EXPECT_EQ(f.id, v);  // equal values: ascending ids
        EXPECT_EQ(f.size, 3u);
        EXPECT_EQ(f.offending, 3u);
        EXPECT_NEAR(f.value, 54.7356103172, 1e-9);
        EXPECT_NEAR(f.value, expected, 1e-9);
        EXPECT_NEAR(f.inner_radius, 1.0, 1e-12);
        EXPECT_NEAR(norm(f.normal), 1.0, 1e-12);
        EXPECT_TRUE(f.parts.empty());
    }
    const Vec3 n = check.faults[7].normal;  // the corner at (1, 1, 1) looks along its diagonal
    EXPECT_NEAR(n.x, 1.0 / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(n.z, 1.0 / std::sqrt(3.0), 1e-12);
}

TEST(PoleFaults, ARegularQuadTorusAndAnEmptyMeshHaveNoPoles) {
    // Every vertex of the torus has four neighbours, so none is a pole.
    const ReflectionCheck torus = check_reflection(quad_torus(12, 8), {}, {});
    EXPECT_TRUE(torus.faults.empty());
    EXPECT_EQ(torus.poles_examined, 0u);
    const ReflectionCheck empty = check_reflection(PolyMesh{}, {}, {});
    EXPECT_TRUE(empty.faults.empty());
    EXPECT_EQ(empty.poles_examined, 0u);
}

TEST(PoleFaults, APoleOnTwoCreasesOrABoundaryIsNotExaminedAndAFlatPoleIsNotBent) {
    // Cube corner 0 meets the edges to 1, 2 and 4.
    EXPECT_EQ(check_reflection(quad_cube(), std::vector<WeightedCrease>{{0, 1, 1.0}}, {}).poles_examined, 8u);
    // Only corner 0 touches both creases and drops out; corners 1 and 2 have one crease each and
    // are still examined.
    const ReflectionCheck two = check_reflection(quad_cube(), std::vector<WeightedCrease>{{0, 1, 1.0}, {0, 2, 1.0}}, {});
    EXPECT_EQ(two.poles_examined, 7u);
    for (const auto& f : two.faults) EXPECT_NE(f.id, 0u);
    // An open box: the cube without its top face leaves the four top corners on the boundary.
    PolyMesh box = quad_cube();
    const std::vector<uint32_t> top{4, 5, 6, 7};
    // The top face is the only one whose corners all have ids of 4 or more.
    std::erase_if(box.faces, [&](const std::vector<uint32_t>& face) {
        return std::all_of(face.begin(), face.end(), [&](uint32_t v) { return v >= 4; });
    });
    ASSERT_EQ(box.faces.size(), 5u);
    EXPECT_EQ(check_reflection(box, {}, {}).poles_examined, 4u);
    // Three flat triangles around an inner vertex.
    const PolyMesh fan = mesh_of({{0, 0, 0}, {1, 0, 0}, {-0.5, 0.8, 0}, {-0.5, -0.8, 0}}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}});
    const ReflectionCheck flat = check_reflection(fan, {}, {});
    EXPECT_EQ(flat.poles_examined, 1u);
    EXPECT_TRUE(flat.faults.empty());
}

TEST(ReflectionCheck, ThresholdsOfVanishingFollowTheMeshSize) {
    // A cube a ten-millionth of a unit across still has eight bent poles and no
    // degenerate face; so does one ten million units across.
    for (const double scale : {1e-7, 1e7}) {
        PolyMesh cube = quad_cube();
        for (Vec3& p : cube.positions) p *= scale;
        const auto faults = faults_of(cube);
        ASSERT_EQ(faults.size(), 8u) << scale;
        for (const auto& f : faults) {
            EXPECT_EQ(f.kind, FaultKind::BentPole) << scale;
            EXPECT_NEAR(f.value, 54.7356103172, 1e-6) << scale;
        }
    }
    // A sliver far thinner than the mesh is degenerate wherever the mesh lies.
    const PolyMesh sliver = mesh_of({{0, 0, 0}, {1e6, 0, 0}, {5e5, 1e-10, 0}}, {{0, 1, 2}});
    EXPECT_EQ(kinds_of(faults_of(sliver)), (std::vector<FaultKind>{FaultKind::DegenerateFace}));
}

ReflectionFault fault(FaultKind kind, uint8_t subject, uint32_t id, double value) {
    ReflectionFault f;
    f.kind = kind;
    f.subject = subject;
    f.id = id;
    f.value = value;
    return f;
}

TEST(ReflectionCheck, FaultsSortByKindRankThenWorstValueThenKindSubjectAndId) {
    // Kinds form four ranks: degenerate, folded, the three angle kinds together, then thin. Angles
    // go from largest to smallest, other values from smallest to largest. At 10.0 the kind breaks
    // the tie, at 5.0 the id. The folded pair -0.0 and 0.0 shows that the sign of zero counts: id
    // 1 comes before id 0.
    const std::vector<ReflectionFault> sorted{
        fault(FaultKind::DegenerateFace, 0, 2, 0.0),
        fault(FaultKind::DegenerateFace, 0, 5, 0.0),
        fault(FaultKind::FoldedCorner, 0, 9, -3.0),
        fault(FaultKind::FoldedCorner, 0, 1, -0.0),
        fault(FaultKind::FoldedCorner, 0, 0, 0.0),
        fault(FaultKind::BentPole, 1, 0, 20.0),
        fault(FaultKind::NonPlanarFace, 0, 7, 10.0),
        fault(FaultKind::BentIrregularFace, 0, 3, 10.0),
        fault(FaultKind::BentPole, 1, 2, 10.0),
        fault(FaultKind::BentIrregularFace, 0, 1, 5.0),
        fault(FaultKind::BentIrregularFace, 0, 4, 5.0),
        fault(FaultKind::ThinCorner, 0, 8, 0.01),
        fault(FaultKind::ThinCorner, 0, 6, 0.1),
    };
    // A reversed and rotated list gives a fixed starting order far from the goal. No two entries
    // are alike, so even an unstable sort has one possible result, and kind with id identifies
    // each entry.
    std::vector<ReflectionFault> shuffled(sorted.rbegin(), sorted.rend());
    std::rotate(shuffled.begin(), shuffled.begin() + 5, shuffled.end());
    std::sort(shuffled.begin(), shuffled.end(), fault_order_less);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(shuffled[i].kind, sorted[i].kind) << i;
        EXPECT_EQ(shuffled[i].id, sorted[i].id) << i;
    }
}

}  // namespace
}  // namespace quorvane

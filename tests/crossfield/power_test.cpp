/*
 * Checks the cross field solvers on small analytic shapes and on loaded meshes. A test builds a
 * WorkSurface, solves it and judges the field mainly by the indices at its vertices, whose sum on
 * a closed surface is fixed at four times the Euler characteristic. Where that sum can't tell a
 * good field from a bad one, the tests count singularities by sign, look at where they sit, or
 * measure arm angles against an edge. Constraint weights and the start field for prescribed poles
 * are also checked on their own.
 */
#include "crossfield/power.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <regex>
#include <sstream>

#include "parallel/pool.hpp"
#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

constexpr double kPi = std::numbers::pi;

// The tests index the surface and its field with vertex and triangle numbers of the input mesh, so
// they count on that order being kept.
WorkSurface surface_of(TriMesh mesh, std::vector<VertexPair> hard_edges = {}) {
    return build_work_surface(std::move(mesh), std::move(hard_edges), std::nullopt);
}

// Keeps the signed sum apart from the counts, since opposite indices cancel in the sum: 1, -1 and
// 2 give sum 2, with plus_one, minus_one and other at 1 apiece. Zeros are tallied nowhere.
struct IndexCounts {
    int64_t sum = 0;
    int plus_one = 0;
    int minus_one = 0;
    int other = 0;
};

IndexCounts count_indices(const CrossField& field) {
    IndexCounts c;
    for (const int8_t i : field.indices) {
        c.sum += i;
        if (i == 1) ++c.plus_one;
        else if (i == -1) ++c.minus_one;
        else if (i != 0) ++c.other;
    }
    return c;
}

// Calls the power solver directly, past the factory, with default settings. An alignment of 0
// still lets hard edges constrain the field; stats may stay null when a test needs just the field.
Result<CrossField> solve(const WorkSurface& s, double alignment, PowerSolveStats* stats = nullptr) {
    return power_cross_field(PowerSolverSettings{}, s, CrossFieldOptions{alignment, 0}, stats);
}

TEST(PowerCrossField, SphereGetsEightSingularitiesOfIndexOne) {
    const WorkSurface s = surface_of(testing::icosphere(3, 1.0));
    PowerSolveStats stats;
    const Result<CrossField> field = solve(s, 0.0, &stats);
    ASSERT_TRUE(field.has_value());
    EXPECT_FALSE(stats.constrained);
    EXPECT_GT(stats.power_rounds, 0u);
    // Every round solves the one shifted operator through its factor.
    EXPECT_TRUE(stats.factored);
    EXPECT_EQ(stats.cg_iterations, 0u);
    const IndexCounts c = count_indices(*field);
    // Four times the Euler characteristic 2 gives 8. The sum alone would also accept nine of +1
    // and one of -1, so the separate counts are checked too.
    EXPECT_EQ(c.sum, 8);
    EXPECT_EQ(c.plus_one, 8);
    EXPECT_EQ(c.minus_one, 0);
    EXPECT_EQ(c.other, 0);
}

TEST(PowerCrossField, TorusIndicesCancelAndFollowCurvatureWithoutSingularities) {
    const WorkSurface s = surface_of(testing::torus(32, 12, 2.0, 0.7));
    const Result<CrossField> free_field = solve(s, 0.0);
    ASSERT_TRUE(free_field.has_value());
    EXPECT_EQ(count_indices(*free_field).sum, 0);
    // Along the principal directions the torus needs no singularity at all.
    const Result<CrossField> aligned = solve(s, 0.5);
    ASSERT_TRUE(aligned.has_value());
    const IndexCounts c = count_indices(*aligned);
    // Adding the counts instead of reading the sum catches a +1 and a -1 that would cancel.
    EXPECT_EQ(c.plus_one + c.minus_one + c.other, 0);
}

TEST(PowerCrossField, CubeWithHardEdgesHasItsSingularitiesAtTheCorners) {
    testing::VertexPairs edges;
    const TriMesh cube = testing::grid_cube(4, &edges);
    const WorkSurface s = surface_of(cube, edges);
    PowerSolveStats stats;
    const Result<CrossField> field = solve(s, 0.0, &stats);
    ASSERT_TRUE(field.has_value());
    EXPECT_TRUE(stats.constrained);
    const IndexCounts c = count_indices(*field);
    EXPECT_EQ(c.plus_one, 8);
    EXPECT_EQ(c.minus_one + c.other, 0);
    for (std::size_t v = 0; v < cube.positions.size(); ++v) {
        if (field->indices[v] == 0) continue;
        const Vec3& p = cube.positions[v];
        // Corners have coordinates of plus or minus 1, so the sum is exactly 3; the middle of a
        // cube edge gives 1 + 1 + 0 = 2.
        EXPECT_EQ(std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z), 3.0) << "vertex " << v << " is not a corner";
    }
}

// The arm angle of `field` in triangle t against the direction of edge a -> b,
// folded to the nearest quarter turn: 0 when one arm lies along the edge.
double misalignment(const WorkSurface& s, const TriangleFrames& frames, const CrossField& field, uint32_t t,
                    uint32_t a, uint32_t b) {
    const Vec3 e = s.mesh.positions[b] - s.mesh.positions[a];
    const double theta = std::atan2(dot(e, frames.y_axis[t]), dot(e, frames.x_axis[t]));
    const double d = field.angles[t] - theta;
    // Takes off the nearest multiple of a quarter turn, which leaves 0 to pi / 4. With d = 1.6, d
    // / (kPi / 2) is about 1.02 and rounds to 1, leaving about 0.03.
    return std::fabs(d - std::round(d / (kPi / 2)) * (kPi / 2));
}

TEST(PowerCrossField, PlateFieldFollowsAHardEdgeAcrossIt) {
    // A flat plate with a hard line along its diagonal, 45 degrees off the
    // axes that the free field would take.
    const int n = 8;
    TriMesh plate = testing::square_grid(n, n, 1.0);
    std::vector<VertexPair> diagonal;
    // Vertices run row by row with n + 1 = 9 to a row: i = 2 joins vertex 2 * 9 + 2 = 20 to 3 * 9
    // + 3 = 30.
    for (int i = 0; i < n; ++i)
        diagonal.push_back({static_cast<uint32_t>(i * (n + 1) + i), static_cast<uint32_t>((i + 1) * (n + 1) + i + 1)});
    const WorkSurface s = surface_of(plate, diagonal);
    const Result<CrossField> field = solve(s, 0.0);
    ASSERT_TRUE(field.has_value());
    const Result<FramedMesh> framed = build_framed_mesh(s.mesh);
    int checked = 0;
    for (uint32_t t = 0; t < plate.triangles.size(); ++t)
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = plate.triangles[t][c], b = plate.triangles[t][(c + 1) % 3];
            for (const auto& [p, q] : diagonal)
                if ((a == p && b == q) || (a == q && b == p)) {
                    EXPECT_LT(misalignment(s, framed->frames, *field, t, a, b), 1e-3) << "triangle " << t;
                    ++checked;
                }
        }
    // Every diagonal edge borders two triangles, 16 in all. Without this count the test would pass
    // silently if the grid were cut along the other diagonal and no edge matched.
    EXPECT_EQ(checked, 2 * n);
}

TEST(CrossFieldConstraints, FeatureEdgesAndCurvature) {
    // An equilateral triangle outlined by three feature edges: the edge
    // directions at 120 degrees cancel in the four-fold sum.
    WorkSurface tri = surface_of(TriMesh{{{0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(3.0) / 2, 0}}, {{0, 1, 2}}},
                                 {{0, 1}, {1, 2}, {2, 0}});
    const Result<FramedMesh> f1 = build_framed_mesh(tri.mesh);
    // Multiplied by four, the directions 0, 120 and 240 degrees become 0, 480 and 960, which are
    // 0, 120 and 240 again after whole turns. Their unit vectors sum to zero, so no direction is
    // preferred and the weight is 0.
    EXPECT_EQ(cross_field_constraints(tri, f1->frames, 0.0).weights[0], 0.0);

    // One feature edge: both of its triangles are held with weight 1e6 along it.
    WorkSurface square = surface_of(testing::square_grid(1, 1, 1.0), {{0, 3}});
    const Result<FramedMesh> f2 = build_framed_mesh(square.mesh);
    const CrossFieldConstraints held = cross_field_constraints(square, f2->frames, 0.0);
    // The edge 0 to 3 is the diagonal shared by the square's two triangles, and alignment is 0, so
    // the weights come from the hard edge alone.
    EXPECT_EQ(held.weights, (std::vector<double>{1e6, 1e6}));
    PowerSolveStats stats;
    ASSERT_TRUE(solve(square, 0.0, &stats).has_value());
    EXPECT_TRUE(stats.constrained);

    // Alignment asked for but no bend anywhere: nothing is constrained.
    WorkSurface flat = surface_of(testing::square_grid(3, 3, 1.0));
    for (double& b : flat.bend) b = 0.0;
    const Result<FramedMesh> f3 = build_framed_mesh(flat.mesh);
    for (const double w : cross_field_constraints(flat, f3->frames, 1.0).weights) EXPECT_EQ(w, 0.0);

    // Bend with alignment: curvature weights below the hard weight, targets of unit length.
    const WorkSurface ball = surface_of(testing::load_mesh("bunny"));
    const Result<FramedMesh> f4 = build_framed_mesh(ball.mesh);
    const CrossFieldConstraints bent = cross_field_constraints(ball, f4->frames, 0.5);
    std::size_t constrained = 0;
    for (std::size_t t = 0; t < bent.weights.size(); ++t) {
        if (bent.weights[t] == 0.0) continue;
        ++constrained;
        ASSERT_LT(bent.weights[t], 1e6);
        ASSERT_NEAR(std::hypot(bent.targets[t].re, bent.targets[t].im), 1.0, 1e-12);
    }
    // Guards against a run where the loop skipped nearly all triangles and its checks proved
    // nothing.
    EXPECT_GT(constrained, bent.weights.size() / 2);
}

TEST(PowerCrossField, TraceWritesOneLinePerRound) {
    const WorkSurface s = surface_of(testing::icosphere(2, 1.0));
    ::setenv("QUORVANE_TRACE", "1", 1);
    ::testing::internal::CaptureStderr();
    PowerSolveStats stats;
    const Result<CrossField> field = solve(s, 0.0, &stats);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QUORVANE_TRACE");
    // Asserted only after the capture has ended and the variable is unset: a failed ASSERT returns
    // at once and would otherwise leave both in force for later tests in the process.
    ASSERT_TRUE(field.has_value());
    std::istringstream lines(err);
    std::string line;
    uint64_t round = 0;
    while (std::getline(lines, line)) {
        // The whole line has to match, so the round numbers must run 0, 1, 2 without a gap, and
        // any other output on stderr fails the test.
        EXPECT_TRUE(std::regex_match(line, std::regex("round " + std::to_string(round) + ": energy -?[0-9]+\\.[0-9]{9}")))
            << line;
        ++round;
    }
    EXPECT_EQ(round, stats.power_rounds);
    EXPECT_GT(round, 0u);
}

TEST(PowerCrossField, BadSizeFactorFailsInsteadOfGivingAField) {
    WorkSurface s = surface_of(testing::icosphere(1, 1.0));
    s.size_factors[0] = 0.0;
    const Result<CrossField> field = solve(s, 0.0);
    ASSERT_FALSE(field.has_value());
    EXPECT_EQ(field.error().kind, ErrorKind::Numerical);
}

TEST(PowerCrossField, SameFieldForAnyPoolSize) {
    struct Case {
        std::string name;
        TriMesh mesh;
        double alignment;
    };
    // The free case on a small sphere, the curvature-aligned solve on real meshes.
    std::vector<Case> cases = {{"icosphere", testing::icosphere(3, 1.0), 0.0},
                               {"bunny", testing::load_mesh("bunny"), 0.02},
                               {"fandisk", testing::load_mesh("fandisk"), 0.02},
                               {"mushroom", testing::load_mesh("mushroom"), 0.02}};
    for (const Case& c : cases) {
        const WorkSurface s = surface_of(c.mesh);
        Result<CrossField> one, eight;
        parallel::with_thread_count(1, [&] { one = solve(s, c.alignment); });
        parallel::with_thread_count(8, [&] { eight = solve(s, c.alignment); });
        ASSERT_TRUE(one.has_value()) << c.name;
        ASSERT_TRUE(eight.has_value()) << c.name;
        // Compared with == and not within a tolerance: sums taken in an order that depends on the
        // number of threads could differ in the last bits and would show up here.
        EXPECT_EQ(*one, *eight) << c.name;
    }
}

TEST(PowerCrossField, IndexSumIsFourChiOnClosedRealMeshes) {
    for (const auto& [name, euler] : {std::pair{"bunny", 2}, {"couplingdown", -16}, {"elephant", -4}}) {
        const WorkSurface s = surface_of(testing::load_mesh(name));
        const Result<CrossField> field = solve(s, 0.02);
        ASSERT_TRUE(field.has_value()) << name;
        EXPECT_EQ(count_indices(*field).sum, 4 * euler) << name;
    }
}

uint32_t highest_vertex(const TriMesh& mesh) {
    uint32_t top = 0;
    for (uint32_t v = 0; v < mesh.positions.size(); ++v)
        if (mesh.positions[v].z > mesh.positions[top].z) top = v;
    return top;
}

// A pole asked at the top vertex of an icosphere (valence 5, where the world
// axis start field is smooth): started from the axis field the iteration kept
// the start's index 0 (asked -1) or made it 2 (asked +1) within its rounds.
TEST(PowerCrossField, PrescribedPoleAtTheTopOfASphereGetsItsIndex) {
    WorkSurface s = surface_of(testing::icosphere(2, 1.0));
    const uint32_t top = highest_vertex(s.mesh);
    for (const int8_t asked : {int8_t{-1}, int8_t{1}}) {
        s.prescribed_singularities = {{top, asked}};
        PowerSolveStats stats;
        const Result<CrossField> field = solve(s, 0.0, &stats);
        ASSERT_TRUE(field.has_value());
        EXPECT_FALSE(stats.constrained);
        // An int8_t would be printed as a character in a failure message, hence the conversion to
        // int.
        EXPECT_EQ(int{field->indices[top]}, int{asked});
        const IndexCounts c = count_indices(*field);
        // The other vertices make up the rest: an asked -1 needs nine of +1 to reach 8, an asked
        // +1 needs seven more.
        EXPECT_EQ(c.sum, 8) << int{asked};
        EXPECT_EQ(c.other, 0) << int{asked};
        EXPECT_EQ(c.minus_one, asked < 0 ? 1 : 0) << int{asked};
    }
}

// The start of the iteration with poles has the asked index at every
// prescribed vertex already, also for neighbouring poles, on a sphere and on
// a torus; and it is a unit field.
TEST(WalkedCrossField, StartHasTheAskedIndexAtEveryPrescribedVertex) {
    struct Case {
        const char* name;
        TriMesh mesh;
    };
    const Case cases[] = {{"icosphere", testing::icosphere(3, 1.0)}, {"torus", testing::torus(40, 16, 2.0, 0.7)}};
    for (const Case& c : cases) {
        WorkSurface s = surface_of(c.mesh);
        const uint32_t top = highest_vertex(s.mesh);
        uint32_t bottom = 0;
        for (uint32_t v = 0; v < s.mesh.positions.size(); ++v)
            if (s.mesh.positions[v].z < s.mesh.positions[bottom].z) bottom = v;
        uint32_t beside = kNone;  // a neighbour of the top vertex
        // The next corner of a triangle that holds top shares an edge with it; the last such
        // triangle decides.
        for (const Triangle& t : s.mesh.triangles)
            for (int k = 0; k < 3; ++k)
                if (t[k] == top) beside = t[(k + 1) % 3];
        ASSERT_NE(beside, kNone);
        // These add up to -1, not to the 8 or 0 that the two surfaces demand, so the rest has to
        // sit at other vertices.
        s.prescribed_singularities = {{top, -1}, {beside, 1}, {bottom, -1}};
        const FramedMesh framed = *surface_frames(s);
        const CrossFieldOperator op =
            build_cross_field_operator(framed.frames, std::vector<double>(s.mesh.triangles.size(), 0.0));
        const std::vector<Complex2> start = walked_cross_field(s.mesh, framed, op, s.prescribed_singularities);
        ASSERT_EQ(start.size(), s.mesh.triangles.size());
        std::vector<double> angles(start.size());
        for (std::size_t f = 0; f < start.size(); ++f) {
            EXPECT_NEAR(std::hypot(start[f].re, start[f].im), 1.0, 1e-9) << c.name;
            // The start holds the four arms as one complex number at four times their angle, so
            // dividing by 4 gives one arm between -45 and 45 degrees; (0, 1) gives 90 / 4 = 22.5
            // degrees. The other arms follow by quarter turns.
            angles[f] = std::atan2(start[f].im, start[f].re) / 4.0;
        }
        const CrossField field = cross_field_matchings(s.mesh, framed.frames, std::move(angles));
        for (const PrescribedSingularity& p : s.prescribed_singularities)
            EXPECT_EQ(int{field.indices[p.vertex]}, int{p.index}) << c.name << " vertex " << p.vertex;
    }
}

TEST(CrossFieldSolverFactory, KindsOfTheTwoSolvers) {
    EXPECT_EQ(make_cross_field_solver(0)->strategy_kind(), 0);
    EXPECT_EQ(make_cross_field_solver(1)->strategy_kind(), 1);
    // A number other than 0 and 1, here 7, falls to kind 1.
    EXPECT_EQ(make_cross_field_solver(7)->strategy_kind(), 1);
    const WorkSurface s = surface_of(testing::icosphere(2, 1.0));
    const Result<CrossField> hierarchy = make_cross_field_solver(1)->solve_cross_field(s, CrossFieldOptions{0.0, 3});
    ASSERT_TRUE(hierarchy.has_value());
    EXPECT_EQ(count_indices(*hierarchy).sum, 8);
    EXPECT_EQ(make_cross_field_solver(1)->solve_cross_field(WorkSurface{}, {}).error().text(),
              "invalid mesh: work mesh has no triangles");
}

}  // namespace
}  // namespace quorvane

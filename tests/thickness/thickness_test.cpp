/*
 * Measures solids of known size and checks the results against their closed-form values.
 * piece_thickness yields a single girth for a whole mesh and INFINITY for one that does not pass
 * as a tube, while vertex_thickness yields thickness, width and girth for each vertex from the
 * mesh, its normals and a reach. A tube of radius 1 serves most cases, since its diameter 2 and
 * circumference 2 pi are known. The last test runs both functions under one and eight threads and
 * demands the same bits.
 */
#include "thickness/thickness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "curvature/shapes.hpp"
#include "geometry/vertex_geometry.hpp"
#include "parallel/pool.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

constexpr double kPi = std::numbers::pi;

// A closed tube of radius 1 and length 40 along z, 48 vertices around.
TriMesh long_tube() { return testing::tube(1.0, 40.0, 48, 300, true); }

TEST(PieceThickness, LongTubeGivesItsCircumference) {
    // The rays sample fixed directions (the median of the cone lands a little
    // under the diameter), so the estimate runs a few percent short.
    const double girth = piece_thickness(long_tube(), 10.0);
    // The two checks together bound the estimate from both sides: it must lie between about 5.97
    // and 6.28.
    EXPECT_NEAR(girth, 2.0 * kPi, 0.05 * 2.0 * kPi);
    EXPECT_LT(girth, 2.0 * kPi);
}

TEST(PieceThickness, RejectsWhatIsNotATube) {
    struct Case {
        const char* what;
        TriMesh mesh;
        double probe;
    };
    // For the closed tube V is about 40 pi and A about 82 pi, so 2 pi V / A is about 3.07: a probe
    // of 1.0 falls below it, the 10.0 of the test above does not.
    const Case cases[] = {
        {"sphere", testing::icosphere(3, 1.0), 10.0},
        {"open tube", testing::tube(1.0, 40.0, 24, 100, false), 10.0},
        {"cube", testing::grid_cube(4), 10.0},  // compact: fails the area test
        {"probe too short", long_tube(), 1.0},        // at most 2 pi V / A
        {"no triangles", TriMesh{{{0, 0, 0}}, {}}, 10.0},
    };
    // Exact comparison is right here: INFINITY equals itself, whereas a tolerance check would
    // subtract the two and get NaN.
    for (const Case& c : cases) EXPECT_EQ(piece_thickness(c.mesh, c.probe), INFINITY) << c.what;

    // A large thin plate: closed, elongated in two directions, flat.
    TriMesh plate = testing::grid_cube(6);
    // Only positions change, so the mesh stays as closed as the cube was, now 100 times wider than
    // thick.
    for (Vec3& p : plate.positions) p = {20.0 * p.x, 20.0 * p.y, 0.2 * p.z};
    EXPECT_EQ(piece_thickness(plate, 100.0), INFINITY);
}

TEST(PieceThickness, SamplesAtMost2000Vertices) {
    struct Case {
        uint64_t vertices, step;
    };
    // The step is the vertex count over 2000, rounded up and never below 1. With 4001 vertices it
    // is 3, which visits 1334 of them; a step of 2 would visit 2001.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2000, 1}, Case{2001, 2}, Case{4000, 2}, Case{4001, 3},
                          Case{1000000, 500}}) {
        const uint64_t step = piece_thickness_sample_step(c.vertices);
        EXPECT_EQ(step, c.step) << c.vertices;
        EXPECT_LE((c.vertices + step - 1) / step, 2000u);
    }
}

TEST(VertexThickness, TubeHasItsDiameterAndGirth) {
    const TriMesh tube = long_tube();
    const std::vector<Vec3> normals = vertex_normals(tube);
    const ThicknessProbes probes = vertex_thickness(tube, normals, 10.0);
    ASSERT_EQ(probes.thickness.size(), tube.positions.size());
    for (std::size_t v = 0; v < tube.positions.size(); ++v) {
        const double z = tube.positions[v].z;
        // Near the caps the solid is no longer a plain tube, so the expected values hold for the
        // middle stretch only.
        if (z < 3.0 || z > 37.0) continue;
        ASSERT_NEAR(probes.thickness[v], 2.0, 0.1) << "vertex " << v;
        ASSERT_GE(probes.width[v], 1.95) << "vertex " << v;
        // A path that crosses the diameter 2 at a tilt of pi / 8 is 2 / cos(pi / 8), about 2.165,
        // long.
        ASSERT_LE(probes.width[v], 2.0 / std::cos(kPi / 8.0) + 0.01) << "vertex " << v;
        ASSERT_NEAR(probes.girth[v], 2.0 * kPi, 0.1 * 2.0 * kPi) << "vertex " << v;
        // Girth is pi times the mean of thickness and width, so 2 and 2 give 2 pi.
        ASSERT_NEAR(probes.girth[v], (probes.thickness[v] + probes.width[v]) * kPi / 2.0, 1e-12);
    }
}

TEST(VertexThickness, MissingMeasuresAreInfinite) {
    const TriMesh tube = testing::tube(1.0, 10.0, 24, 40, true);
    std::vector<Vec3> normals = vertex_normals(tube);

    // Reach shorter than the solid's depth: nothing measured.
    const ThicknessProbes short_reach = vertex_thickness(tube, normals, 0.5);
    for (std::size_t v = 0; v < tube.positions.size(); ++v) {
        EXPECT_EQ(short_reach.thickness[v], INFINITY);
        EXPECT_EQ(short_reach.width[v], INFINITY);
        EXPECT_EQ(short_reach.girth[v], INFINITY);
    }

    // A zero normal: thickness from the neighbours, no width or girth.
    const uint32_t v = 20 * 24 + 5;
    // With 24 vertices around, 20 * 24 + 5 lies on ring 20, about halfway along the tube and away
    // from the caps.
    normals[v] = {};
    const ThicknessProbes probes = vertex_thickness(tube, normals, 10.0);
    EXPECT_NEAR(probes.thickness[v], 2.0, 0.1);
    EXPECT_EQ(probes.width[v], INFINITY);
    EXPECT_EQ(probes.girth[v], INFINITY);
}

template <class T>
bool same_list(const std::vector<T>& a, const std::vector<T>& b) {
    // The size test comes first so that memcmp stays within both lists. Comparing bytes also
    // catches a last-bit difference or a changed sign of zero.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(Thickness, ResultsDoNotDependOnThreadCount) {
    const char* name = testing::sanitized_build() ? "bunny" : "armadillo";
    const TriMesh mesh = testing::load_mesh(name);
    const std::vector<Vec3> normals = vertex_normals(mesh);
    // Tying the reach to the mean edge length keeps it in proportion to the mesh, whatever its
    // units.
    const double reach = 30.0 * edge_length_stats(mesh).mean;
    const TriMesh tube = long_tube();
    ThicknessProbes one, eight;
    double girth_one = 0, girth_eight = 0;
    // Mesh, normals and reach are computed once outside both runs, so the thread count is all that
    // differs between them.
    parallel::with_thread_count(1, [&] {
        one = vertex_thickness(mesh, normals, reach);
        girth_one = piece_thickness(tube, 10.0);
    });
    parallel::with_thread_count(8, [&] {
        eight = vertex_thickness(mesh, normals, reach);
        girth_eight = piece_thickness(tube, 10.0);
    });
    EXPECT_TRUE(same_list(one.thickness, eight.thickness));
    EXPECT_TRUE(same_list(one.width, eight.width));
    EXPECT_TRUE(same_list(one.girth, eight.girth));
    EXPECT_EQ(std::memcmp(&girth_one, &girth_eight, sizeof(double)), 0);
}

}  // namespace
}  // namespace quorvane

/*
 * Runs the surface fitter on small lifted grids, once per solver mode, and checks the resulting
 * vertex positions; further tests cover the sample stencils and polygon normals it builds on. The
 * fixtures pair a flat target surface with its BVH and a quad grid raised above it, so the
 * expected motion is known in advance. The parameterised tests take their mode from GetParam() and
 * pass it through params_of. The last test chains relaxation, fitting and untangling on a torus
 * and compares runs on one and eight threads bit for bit.
 */
#include "fitting/fitter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "metrics/distance.hpp"
#include "parallel/pool.hpp"
#include "relax/quad_relax.hpp"
#include "relax/relax_fixtures.hpp"
#include "relax/untangle.hpp"

namespace quorvane {
namespace {

using testing::flat_surface;
using testing::quad_grid;

// Compares representations, not values: -0.0 differs from 0.0, and a NaN equals another with the
// same bits. The size check comes first so that memcmp never reads past the shorter vector.
bool same_bits(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0;
}

struct Plane {
    // Must stay declared before bvh: members are initialised in declaration order, and the BVH is
    // built from this mesh.
    TriMesh mesh;
    Bvh bvh;
    explicit Plane(uint32_t n) : mesh(flat_surface(n)), bvh(build_tri_mesh_bvh(mesh)) {}
};

// An n x n grid whose interior vertices sit `lift` above the plane z = 0.
PolyMesh lifted_grid(uint32_t n, double lift) {
    PolyMesh mesh = quad_grid(n, n);
    // Rows hold n + 1 vertices, so with n = 4 the vertex i = j = 1 is index 6. Starting at 1 and
    // stopping before n leaves the border at its original height.
    for (uint32_t j = 1; j < n; ++j)
        for (uint32_t i = 1; i < n; ++i) mesh.positions[j * (n + 1) + i].z = lift;
    return mesh;
}

FitParams params_of(bool limit) {
    FitParams p;
    p.limit_surface = limit;
    return p;
}

// The parameter becomes FitParams::limit_surface, so every TEST_P below has to hold for both
// fitters.
class SurfaceFit : public ::testing::TestWithParam<bool> {};

TEST_P(SurfaceFit, NoVolumeFitLeavesTheMeshAlone) {
    const Plane plane(4);
    const FeatureLines lines = testing::segment_lines({{{0, 2.1, 0}, {4, 2.1, 0}}}, 0.3);
    // NaN compares false with everything, so a guard written as vf <= 0 would let it through; it
    // has to count as no fit too.
    for (const double vf : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        PolyMesh mesh = lifted_grid(4, 0.1);
        const PolyMesh start = mesh;
        fit_to_surface(params_of(GetParam()), mesh, plane.mesh, plane.bvh, &lines, vf);
        EXPECT_TRUE(same_bits(mesh.positions, start.positions)) << vf;  // not even snapped
    }
}

TEST_P(SurfaceFit, HalfVolumeFitMovesHalfway) {
    const Plane plane(6);
    const PolyMesh start = lifted_grid(6, 0.1);
    PolyMesh full = start, half = start;
    fit_to_surface(params_of(GetParam()), full, plane.mesh, plane.bvh, nullptr, 1.0);
    fit_to_surface(params_of(GetParam()), half, plane.mesh, plane.bvh, nullptr, 0.5);
    EXPECT_LT(std::fabs(full.positions[3 * 7 + 3].z), 0.05);  // the centre came down
    for (std::size_t v = 0; v < start.positions.size(); ++v) {
        // The equality is exact, so the volume fit has to scale the finished displacement in this
        // order of operations; solving again with a weaker pull would give other bits.
        const Vec3 expected = start.positions[v] + (full.positions[v] - start.positions[v]) * 0.5;
        EXPECT_EQ(half.positions[v], expected) << v;
    }
    // Rules out a half fit that did nothing.
    EXPECT_FALSE(same_bits(half.positions, start.positions));
}

TEST_P(SurfaceFit, MovesStopAtTheCap) {
    const Plane plane(6);
    const PolyMesh start = lifted_grid(6, 0.5);  // twice the cap of 0.25 x 1 above the plane
    PolyMesh mesh = start;
    fit_to_surface(params_of(GetParam()), mesh, plane.mesh, plane.bvh, nullptr, 1.0);
    for (uint32_t j = 1; j < 6; ++j)
        for (uint32_t i = 1; i < 6; ++i) {
            const uint32_t v = j * 7 + i;
            // Measures the length of the whole move, so sideways drift counts towards the cap as
            // well. The vertices end about halfway down, at 0.25 of the initial 0.5.
            EXPECT_NEAR(distance(mesh.positions[v], start.positions[v]), 0.25, 1e-12) << v;
        }
    // Indices 0 to 6 are the row j = 0, one side of the border.
    for (uint32_t i = 0; i <= 6; ++i) EXPECT_EQ(mesh.positions[i], start.positions[i]);  // border: fixed
}

TEST_P(SurfaceFit, TurnedFacesArePutBack) {
    // With a generous cap the interior would drop flat, turning the faces
    // along the border by about 31 degrees: first those vertices go back,
    // then the centre, whose faces the first restoration turned.
    const Plane plane(4);
    const PolyMesh start = lifted_grid(4, 0.6);
    PolyMesh mesh = start;
    FitParams params = params_of(GetParam());
    // Lets the vertices reach the plane. Stopped after 0.25 they would hang at 0.35, and the
    // border faces would turn by only about 31 - 19 = 12 degrees.
    params.move_cap = 10.0;
    fit_to_surface(params, mesh, plane.mesh, plane.bvh, nullptr, 1.0);
    // Bitwise equality needs the saved positions copied back; undoing a move by subtraction could
    // leave rounding errors.
    EXPECT_TRUE(same_bits(mesh.positions, start.positions));
}

TEST_P(SurfaceFit, TrianglesGetNoSamples) {
    const Plane plane(4);
    PolyMesh mesh = testing::poly_from_tri(testing::square_grid(4, 4, 1.0));
    for (Vec3& p : mesh.positions) p.z = 0.1;
    const PolyMesh start = mesh;
    // The full volume fit rules out the early exit for vf = 0, so the mesh stays put for want of
    // samples, although all of it lies 0.1 off the plane.
    fit_to_surface(params_of(GetParam()), mesh, plane.mesh, plane.bvh, nullptr, 1.0);
    EXPECT_TRUE(same_bits(mesh.positions, start.positions));
}

TEST_P(SurfaceFit, AQuadTheFitWouldFoldOverARidgeIsPutBack) {
    // The middle quad's corners off the ridge sit above the roof; dropped
    // onto it they would fold the quad along both diagonals while every
    // corner stays convex about its normal and the quad turns little.
    const testing::RidgeRoof roof(1.2);
    const Bvh bvh = build_tri_mesh_bvh(roof.mesh);
    PolyMesh mesh = roof.grid_on_roof();
    // Vertices 5 and 10 are opposite corners of the middle quad in a grid with four vertices per
    // row.
    mesh.positions[1 * 4 + 1].z += 0.25;
    mesh.positions[2 * 4 + 2].z += 0.25;
    const std::vector<uint32_t> middle = mesh.faces[4];
    // The quad must start unfolded, or the check after the fit would say nothing about what the
    // fit did.
    ASSERT_FALSE(quad_folded_on_both_diagonals(mesh.positions, middle));
    fit_to_surface(params_of(GetParam()), mesh, roof.mesh, bvh, nullptr, 1.0);
    EXPECT_FALSE(quad_folded_on_both_diagonals(mesh.positions, middle));
}

// The generator turns the flag into a readable suffix for each test name; the suffixes must be
// unique.
INSTANTIATE_TEST_SUITE_P(Fitters, SurfaceFit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LimitSurface" : "LeastSquares"; });

TEST(FitSamples, SixteenPerQuadSummingToOne) {
    PolyMesh mesh = quad_grid(2, 1);
    mesh.positions.push_back({0, 2, 0});
    mesh.faces.push_back({3, 4, 6});  // a triangle: no samples
    for (const bool limit : {false, true}) {
        const std::vector<FitSample> samples = limit ? limit_surface_samples(mesh) : quad_sample_stencils(mesh, 4);
        ASSERT_EQ(samples.size(), 32u) << limit;
        for (std::size_t s = 0; s < samples.size(); ++s) {
            // The triangle was appended last, so the quads keep faces 0 and 1, and samples 0 to 15
            // belong to the first, 16 to 31 to the second.
            EXPECT_EQ(samples[s].face, s / 16) << limit;
            double sum = 0.0;
            for (const StencilEntry& e : samples[s].stencil) sum += e.weight;
            EXPECT_NEAR(sum, 1.0, 1e-14);
        }
    }
    const std::vector<FitSample> bilinear = quad_sample_stencils(mesh, 4);
    // Samples sit at the centres of a 4 x 4 split, so the first has u = v = 0.5 / 4 = 0.125.
    // Entries follow the face's corner order 0, 1, 4, 3, and the products of eighths are exact in
    // binary, which permits comparison without a tolerance.
    EXPECT_EQ(bilinear[0].stencil, (Stencil{{0, 0.875 * 0.875}, {1, 0.125 * 0.875}, {4, 0.125 * 0.125}, {3, 0.875 * 0.125}}));
}

TEST(FitNormals, PolygonNormalsAreasAndConvexCorners) {
    const PolyMesh cube = testing::quad_cube();
    const std::vector<Vec3> normals = poly_vertex_normals(cube);
    const double s = 1.0 / std::sqrt(3.0);
    EXPECT_NEAR(distance(normals[0], Vec3{-s, -s, -s}), 0.0, 1e-15);
    EXPECT_NEAR(distance(normals[7], Vec3{s, s, s}), 0.0, 1e-15);

    const std::vector<Vec3> p = {{0, 0, 0}, {2, 0, 0}, {1, 0.5, 0}, {2, 2, 0}, {0, 2, 0}};
    const std::vector<uint32_t> dart = {0, 1, 2, 3, 4};
    const Vec3 area = centroid_area_vector(p, dart);
    EXPECT_GT(area.z, 0.0);
    // At corner 2 the edges (-1, 0.5) and (1, 1.5) have cross product -1.5 - 0.5 = -2, against the
    // area vector's +z, so it alone is reflex.
    EXPECT_EQ(convex_corner_flags(p, dart, area), (std::vector<bool>{true, true, false, true, true}));
    // An empty polygon has no centroid to divide out; the result must be zero, not NaN.
    EXPECT_EQ(centroid_area_vector(p, std::vector<uint32_t>{}), Vec3{});

    PolyMesh loose = cube;
    loose.positions.push_back({5, 5, 5});  // in no face: zero normal
    EXPECT_EQ(poly_vertex_normals(loose)[8], Vec3{});
}

// Relaxation, fitting and untangling of a jittered quad torus over a finer
// triangle torus, as the relaxation chain runs them. `fit_gap` gets the mean
// distance of the fitter's own sample points to the surface before and after
// the fit.
void relax_fit_untangle(PolyMesh& mesh, const TriMesh& surface, const Bvh& bvh, bool limit, double fit_gap[2]) {
    QuadRelaxParams relax;
    relax.passes = 8;
    relax_passes(mesh, bvh, nullptr, relax);
    // Built once after relaxation and reused for both gaps, so the same vertex combinations are
    // measured before and after the fit. The mean in gap() needs at least one quad.
    const std::vector<FitSample> samples = limit ? limit_surface_samples(mesh) : quad_sample_stencils(mesh, 4);
    auto gap = [&] {
        double sum = 0.0;
        for (const FitSample& s : samples) {
            Vec3 p;
            for (const StencilEntry& e : s.stencil) p += mesh.positions[e.vertex] * e.weight;
            sum += std::sqrt(bvh_closest_point(bvh, p).squared_distance);
        }
        return sum / static_cast<double>(samples.size());
    };
    fit_gap[0] = gap();
    fit_to_surface(params_of(limit), mesh, surface, bvh, nullptr, 1.0);
    fit_gap[1] = gap();
    // The flipped faces are listed from the fitted mesh before untangling moves anything. The
    // second gap is taken earlier, so it shows the fit alone.
    relax_with_bvh(mesh, bvh, nullptr, flipped_faces(surface, bvh, mesh));
}

TEST(RelaxationChain, SameBitsOnOneAndEightThreadsAndFittedToTheSurface) {
    const TriMesh surface = testing::torus(64, 32, 2.0, 1.0);
    const Bvh bvh = build_tri_mesh_bvh(surface);
    PolyMesh start = testing::quad_torus(24, 12);
    SplitMix64 rng{17};
    // Scales about the origin with a fixed seed, before the loop, so both modes and both thread
    // counts start from identical vertices.
    for (Vec3& p : start.positions) p *= 1.0 + 0.03 * (rng.unit() - 0.5);
    for (const bool limit : {false, true}) {
        PolyMesh one = start, eight = start;
        double gap_one[2], gap_eight[2];
        parallel::with_thread_count(1, [&] { relax_fit_untangle(one, surface, bvh, limit, gap_one); });
        parallel::with_thread_count(8, [&] { relax_fit_untangle(eight, surface, bvh, limit, gap_eight); });
        // Floating-point addition is not associative, so this holds only if the order of summation
        // does not depend on the thread count.
        EXPECT_TRUE(same_bits(one.positions, eight.positions)) << limit;
        // The fit must at least halve the mean gap. This and the flip check read the one-thread
        // run, which stands for both once the bits agree.
        EXPECT_LT(gap_one[1], 0.5 * gap_one[0]) << limit << ": " << gap_one[0] << " -> " << gap_one[1];
        EXPECT_TRUE(flipped_faces(surface, bvh, one).empty()) << limit;
    }
}

}  // namespace
}  // namespace quorvane

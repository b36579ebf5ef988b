/*
 * Tests the curvature code against shapes whose answer is known: spheres, cylinders, flat patches
 * and a cube. Vertex normals and areas go into one tensor per vertex, the tensors may be smoothed
 * over the neighbours, and principal_curvatures turns them into two curvatures with directions,
 * from which curvature_bend gets its measure. A second way in, vertex_curvature_field, also takes
 * hard edges and cuts the surface along them. Results are compared within a tolerance where the
 * mesh merely approximates the shape, and exactly where nothing should change.
 */
#include "curvature/curvature.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "curvature/shapes.hpp"
#include "geometry/vertex_geometry.hpp"
#include "mesh/topology.hpp"
#include "parallel/pool.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

using testing::flat_grid;
using testing::grid_cube;
using testing::icosphere;
using testing::tube;

// The matrix is stored row by row, so entry (row, col) is r[3 * row + col].
Vec3 apply(const RotationMatrix& r, const Vec3& a) {
    return {r[0] * a.x + r[1] * a.y + r[2] * a.z, r[3] * a.x + r[4] * a.y + r[5] * a.z,
            r[6] * a.x + r[7] * a.y + r[8] * a.z};
}

double tensor_size(const CurvatureTensor& t) {
    double s = 0.0;
    for (const double x : t) s += x * x;
    return std::sqrt(s);
}

// Takes the normals from the positions themselves, for a sphere about the origin or a cylinder
// about the z axis. They carry no estimation error, so a test can tell errors of the tensors from
// those of vertex_normals.
std::vector<Vec3> radial_normals(const TriMesh& mesh, bool around_z) {
    std::vector<Vec3> normals;
    for (const Vec3& p : mesh.positions) normals.push_back(normalize_or_zero(around_z ? Vec3{p.x, p.y, 0.0} : p));
    return normals;
}

// The same normals serve all three stages, and the areas feed both the tensors and their
// smoothing. With passes = 0 the tensors go on unchanged.
CurvatureFrames frames_of(const TriMesh& mesh, const std::vector<Vec3>& normals, uint64_t passes) {
    const std::vector<double> areas = vertex_areas(mesh);
    const MeshTopology topology = build_topology(mesh);
    auto tensors = smooth_curvature_tensors(vertex_curvature_tensors(mesh, normals, areas), topology.neighbours,
                                            normals, areas, passes);
    return principal_curvatures(tensors, normals);
}

TEST(CurvatureRotation, MapsOneUnitVectorOntoAnother) {
    const Vec3 a = normalize_or_zero({1, 2, 3});
    const Vec3 b = normalize_or_zero({-2, 0.5, 1});
    struct Case {
        Vec3 from, to;
    };
    // Opposite vectors are the hard case: their cross product is zero and gives no rotation axis,
    // so one has to be picked. Both signs along z are tried, as a pick that suits one vector can
    // fail for another.
    for (const Case& c : {Case{a, b}, Case{a, a}, Case{a, -a}, Case{{0, 0, 1}, {0, 0, -1}}, Case{{0, 0, -1}, {0, 0, 1}}}) {
        const RotationMatrix r = minimal_rotation(c.from, c.to);
        const Vec3 image = apply(r, c.from);
        EXPECT_NEAR(distance(image, c.to), 0.0, 1e-12);
        // Orthonormal columns.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double d = 0.0;
                for (int k = 0; k < 3; ++k) d += r[3 * k + i] * r[3 * k + j];
                EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-12);
            }
    }
    const RotationMatrix same = minimal_rotation(a, a);
    EXPECT_EQ(same, (RotationMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(Curvature, SphereBendsEquallyEverywhere) {
    const double r = 2.0;
    const TriMesh sphere = icosphere(4, r);
    for (const bool exact : {true, false}) {
        const std::vector<Vec3> normals = exact ? radial_normals(sphere, false) : vertex_normals(sphere);
        const CurvatureFrames f = frames_of(sphere, normals, 0);
        const std::vector<double> bend = curvature_bend(f, 2.0 / (2.0 * std::sqrt(3.0) * r));
        for (std::size_t v = 0; v < sphere.positions.size(); ++v) {
            ASSERT_NEAR(f.k1[v], 1.0 / r, 0.03 / r) << "vertex " << v << (exact ? " exact" : " estimated");
            ASSERT_NEAR(f.k2[v], 1.0 / r, 0.03 / r) << "vertex " << v;
            ASSERT_LT(bend[v], 0.05) << "vertex " << v;
            ASSERT_NEAR(norm(f.d1[v]), 1.0, 1e-12);
            // Every tangent direction is principal on a sphere, so only unit length and tangency
            // can be asked of d1.
            ASSERT_NEAR(dot(f.d1[v], normals[v]), 0.0, 1e-12);
            // The tolerance of 0 demands exactly this cross product, which also fixes the
            // handedness of the frame.
            ASSERT_NEAR(distance(f.d2[v], cross(normals[v], f.d1[v])), 0.0, 0.0);
        }
    }
}

TEST(Curvature, CylinderBendsAroundTheAxisOnly) {
    const double r = 0.5;
    const TriMesh cylinder = tube(r, 3.0, 64, 60, false);
    const std::vector<Vec3> normals = radial_normals(cylinder, true);
    const CurvatureFrames f = frames_of(cylinder, normals, 2);
    const std::vector<double> bend = curvature_bend(f, 1e-3);  // 1/r large against epsilon
    for (std::size_t v = 0; v < cylinder.positions.size(); ++v) {
        const Vec3& p = cylinder.positions[v];
        if (p.z < 0.3 || p.z > 2.7) continue;  // away from the open ends
        const Vec3 around = normalize_or_zero({-p.y, p.x, 0.0});
        ASSERT_NEAR(f.k1[v], 1.0 / r, 0.02 / r) << "vertex " << v;
        ASSERT_NEAR(f.k2[v], 0.0, 0.02 / r) << "vertex " << v;
        ASSERT_GT(std::fabs(dot(f.d1[v], around)), 0.999) << "vertex " << v;
        ASSERT_GT(std::fabs(f.d2[v].z), 0.999) << "vertex " << v;
        // With k1 near 2 and k2 near 0 the ratio is about 2 / 2.001, which puts the bend close to
        // 1.
        ASSERT_GT(bend[v], 0.97) << "vertex " << v;
    }
}

TEST(CurvatureBend, MeasuresHowOneSidedTheBendIs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CurvatureFrames f;
    f.k1 = {1.0, 2.0, 2.0, -3.0, 0.0, nan, 1.0, 1.0};
    f.k2 = {1.0, 0.0, 1.7, 3.0, 0.0, 1.0, nan, 0.8};
    const std::vector<double> bend = curvature_bend(f, 0.0);
    // The ratio |k1 - k2| / (|k1| + |k2| + epsilon) is lowered by 0.1, divided by 0.9 and cut off
    // at 0. For 2 and 1.7 it is 0.3 / 3.7 = 0.08, under 0.1, hence 0; for -3 and 3 it is 6 / 6,
    // hence 1. A NaN in either curvature gives 0.
    const std::vector<double> expected = {0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, (0.2 / 1.8 - 0.1) / 0.9};
    ASSERT_EQ(bend.size(), expected.size());
    for (std::size_t i = 0; i < bend.size(); ++i) EXPECT_NEAR(bend[i], expected[i], 1e-15) << i;
    // Epsilon damps small curvatures.
    EXPECT_NEAR(curvature_bend(f, 2.0)[1], (2.0 / 4.0 - 0.1) / 0.9, 1e-15);
}

TEST(Curvature, FlatPatchHasNone) {
    const TriMesh patch = flat_grid(6, 5, 0.3);
    const std::vector<Vec3> normals = vertex_normals(patch);
    const std::vector<double> areas = vertex_areas(patch);
    for (const CurvatureTensor& t : vertex_curvature_tensors(patch, normals, areas)) EXPECT_EQ(tensor_size(t), 0.0);
    const CurvatureFrames f = frames_of(patch, normals, 3);
    for (std::size_t v = 0; v < patch.positions.size(); ++v) {
        EXPECT_EQ(f.k1[v], 0.0);
        EXPECT_EQ(f.k2[v], 0.0);
    }
    for (const double b : curvature_bend(f, 0.0)) EXPECT_EQ(b, 0.0);  // 0 / 0 gives 0
}

TEST(Curvature, DegenerateTriangleAndZeroNormalsContributeNothing) {
    TriMesh m = icosphere(1, 1.0);
    const std::vector<Vec3> normals = radial_normals(m, false);
    const std::vector<double> areas = vertex_areas(m);
    const auto before = vertex_curvature_tensors(m, normals, areas);
    // A triangle with two coincident corners.
    TriMesh with_sliver = m;
    // Corners 0, 0 and 5 span no area. The normals and areas of the intact mesh are passed again,
    // so this triangle is the one difference between the two calls.
    with_sliver.triangles.push_back({0, 0, 5});
    EXPECT_EQ(vertex_curvature_tensors(with_sliver, normals, areas), before);

    // Zero normal: principal curvatures all zero there, rotations of its ring identities.
    std::vector<Vec3> holed = normals;
    holed[3] = {};
    // The tensors still come from the full set of normals, so the zeros at vertex 3 are due to its
    // zero normal and not to a missing tensor.
    const CurvatureFrames f = principal_curvatures(before, holed);
    EXPECT_EQ(f.k1[3], 0.0);
    EXPECT_EQ(f.k2[3], 0.0);
    EXPECT_EQ(f.d1[3], Vec3{});
    EXPECT_EQ(f.d2[3], Vec3{});
    const MeshTopology topology = build_topology(m);
    const auto rotations = neighbour_rotations(topology.neighbours, holed);
    const RotationMatrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Rotations lie parallel to the neighbour list, and offsets[3] up to offsets[4] is the part
    // that belongs to vertex 3.
    for (uint64_t k = topology.neighbours.offsets[3]; k < topology.neighbours.offsets[4]; ++k)
        EXPECT_EQ(rotations[k], identity);
}

TEST(Curvature, ZeroPassesGiveTheTensorsBack) {
    const TriMesh m = icosphere(2, 1.5);
    const std::vector<Vec3> normals = vertex_normals(m);
    const std::vector<double> areas = vertex_areas(m);
    const MeshTopology topology = build_topology(m);
    const auto tensors = vertex_curvature_tensors(m, normals, areas);
    EXPECT_EQ(smooth_curvature_tensors(tensors, topology.neighbours, normals, areas, 0), tensors);
    // Without this, a smoothing that never did anything would pass the line above.
    EXPECT_NE(smooth_curvature_tensors(tensors, topology.neighbours, normals, areas, 1), tensors);
}

TEST(Curvature, CubeCutAlongItsHardEdgesIsFlat) {
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    const TriMesh cube = grid_cube(4, &edges);
    ASSERT_EQ(edges.size(), 48u);
    const std::vector<Vec3> normals = vertex_normals(cube);
    const std::vector<double> areas = vertex_areas(cube);
    const MeshTopology topology = build_topology(cube);

    // The normals passed in are those of the uncut cube, averaged across its edges, yet the result
    // has to be flat. The sides of a cut therefore can't be judged by these normals.
    const auto cut = vertex_curvature_field(cube, normals, areas, topology.neighbours, edges, 3);
    for (const CurvatureTensor& t : cut) EXPECT_LT(tensor_size(t), 1e-12);

    const auto whole = vertex_curvature_field(cube, normals, areas, topology.neighbours, {}, 0);
    EXPECT_EQ(whole, vertex_curvature_tensors(cube, normals, areas));
    // The eight cube corners bend strongly without the cut.
    int strong = 0;
    for (std::size_t v = 0; v < cube.positions.size(); ++v) {
        const Vec3& p = cube.positions[v];
        if (std::fabs(p.x) == 1.0 && std::fabs(p.y) == 1.0 && std::fabs(p.z) == 1.0 && tensor_size(whole[v]) > 1.0)
            ++strong;
    }
    EXPECT_EQ(strong, 8);
}

TEST(Curvature, CutOfOneCreaseKeepsTheCurvedSide) {
    // A cylinder whose seam ring is marked hard: the cut changes nothing away
    // from that ring, and vertices on the ring keep curvature 1/r around.
    const double r = 0.5;
    const TriMesh cylinder = tube(r, 2.0, 48, 40, false);
    std::vector<std::pair<uint32_t, uint32_t>> ring;
    // Row 20 of the vertices, with 48 to a row. The modulo closes the ring: i = 47 joins vertex
    // 1007 to 960.
    for (uint32_t i = 0; i < 48; ++i) ring.emplace_back(20 * 48 + i, 20 * 48 + (i + 1) % 48);
    const std::vector<Vec3> normals = radial_normals(cylinder, true);
    const std::vector<double> areas = vertex_areas(cylinder);
    const MeshTopology topology = build_topology(cylinder);
    const auto field = vertex_curvature_field(cylinder, normals, areas, topology.neighbours, ring, 0);
    const CurvatureFrames f = principal_curvatures(field, normals);
    for (uint32_t i = 0; i < 48; ++i) EXPECT_NEAR(f.k1[20 * 48 + i], 1.0 / r, 0.02 / r);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    // The size is compared first because memcmp reads as many bytes from b as from a. Comparing
    // bytes also tells -0.0 from 0.0 and accepts a NaN with the same bits, unlike ==.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(Curvature, ResultsDoNotDependOnThreadCount) {
    const char* name = testing::sanitized_build() ? "bunny" : "armadillo";
    const TriMesh mesh = testing::load_mesh(name);
    const std::vector<Vec3> normals = vertex_normals(mesh);
    const std::vector<double> areas = vertex_areas(mesh);
    const MeshTopology topology = build_topology(mesh);
    // Hard edges are passed so that the cut runs under both thread counts too, and not just the
    // plain smoothing.
    std::vector<std::pair<uint32_t, uint32_t>> hard =
        sharp_edges_by_angle(mesh, topology.opposite, true, 0.5, true);
    // Strings the results of the stages into one list in a fixed order, so a difference in any
    // tensor, curvature or direction shows up in a single comparison.
    auto run = [&] {
        const auto field = vertex_curvature_field(mesh, normals, areas, topology.neighbours, hard, 5);
        const auto smooth = smooth_curvature_tensors(vertex_curvature_tensors(mesh, normals, areas),
                                                     topology.neighbours, normals, areas, 7);
        std::vector<double> flat;
        for (const auto* list : {&field, &smooth})
            for (const auto& t : *list) flat.insert(flat.end(), t.begin(), t.end());
        const CurvatureFrames f = principal_curvatures(smooth, normals);
        flat.insert(flat.end(), f.k1.begin(), f.k1.end());
        flat.insert(flat.end(), f.k2.begin(), f.k2.end());
        for (const auto* d : {&f.d1, &f.d2})
            for (const Vec3& v : *d) flat.insert(flat.end(), {v.x, v.y, v.z});
        return flat;
    };
    std::vector<double> one, eight;
    parallel::with_thread_count(1, [&] { one = run(); });
    parallel::with_thread_count(8, [&] { eight = run(); });
    EXPECT_TRUE(same_bits(one, eight));
}

}  // namespace
}  // namespace quorvane

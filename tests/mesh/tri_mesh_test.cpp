/*
 * Checks mesh validation, the measures taken on triangles, random surface sampling and renumbering
 * by first use. Validation is tested for which fault it reports when several are present, and the
 * measures for what they return on empty, degenerate or NaN input as well as on plain shapes.
 * Sampling advances a state held by the caller and picks a triangle through running area sums, so
 * equal states give equal points. Renumbering fills position and origin lists held by the caller,
 * one entry for each new key.
 */
#include "mesh/tri_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/splitmix.hpp"

namespace quorvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TriMesh one_triangle(Vec3 a, Vec3 b, Vec3 c) { return {{a, b, c}, {{0, 1, 2}}}; }

TEST(TriMeshValidation, ReportsTheFirstFaultInOrder) {
    struct Case {
        std::string name;
        TriMesh mesh;
        std::string error;  // empty: valid
    };
    // Faults are reported in the order no triangles, non-finite vertex, missing index. The mesh
    // with a NaN in vertex 3 and the missing index 9 therefore reports the vertex, although no
    // triangle uses it. Repeated corners, zero area and over-used edges pass, so code that takes a
    // valid mesh must still cope with them.
    const std::vector<Case> cases = {
        {"no triangles, even with a NaN vertex", {{{kNaN, 0, 0}}, {}}, "mesh has no triangles"},
        {"no vertices at all", {{}, {{0, 1, 2}}}, "triangle 0 references a missing vertex"},
        {"unused NaN vertex before a bad triangle", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, kNaN}}, {{0, 1, 9}}},
         "vertex 3 is not finite"},
        {"infinite coordinate", {{{0, 0, 0}, {-kInf, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}, "vertex 1 is not finite"},
        {"second triangle past the end", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}},
         "triangle 1 references a missing vertex"},
        {"index kNone", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{kNone, 1, 2}}}, "triangle 0 references a missing vertex"},
        {"repeated corner passes", {{{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}}}, ""},
        {"zero area, unused vertex and over-used edge pass",
         {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {0, 1, 3}, {1, 0, 3}, {0, 1, 2}}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status status = validate_tri_mesh(c.mesh);
        if (c.error.empty()) {
            EXPECT_TRUE(status.has_value());
        } else {
            ASSERT_FALSE(status.has_value());
            EXPECT_EQ(status.error().kind, ErrorKind::InvalidMesh);
            EXPECT_EQ(status.error().message, c.error);
        }
    }
}

TEST(TriMeshMeasures, AreaVectorFollowsTheCornerOrder) {
    // The edges (2, 0, 0) and (0, 3, 0) have the cross product (0, 0, 6), and half of it is the
    // area vector; swapping two corners negates it.
    TriMesh mesh{{{1, 1, 1}, {3, 1, 1}, {1, 4, 1}}, {{0, 1, 2}, {0, 2, 1}}};
    EXPECT_EQ(triangle_area_vector(mesh, 0), (Vec3{0, 0, 3}));
    EXPECT_EQ(triangle_area_vector(mesh, 1), (Vec3{0, 0, -3}));
    const auto corners = triangle_corners(mesh, 1);
    EXPECT_EQ(corners[1], mesh.positions[2]);
}

TEST(TriMeshMeasures, EdgeLengthStats) {
    const EdgeLengthStats empty = edge_length_stats(TriMesh{{{0, 0, 0}}, {}});
    EXPECT_EQ(empty.min, kInf);
    EXPECT_EQ(empty.mean, 0.0);
    EXPECT_EQ(empty.max, 0.0);

    const EdgeLengthStats right = edge_length_stats(one_triangle({0, 0, 0}, {3, 0, 0}, {0, 4, 0}));
    EXPECT_EQ(right.min, 3.0);
    EXPECT_EQ(right.mean, 4.0);
    EXPECT_EQ(right.max, 5.0);

    // A shared edge counts once per side: lengths 1, sqrt2, 1 and 1, 1, sqrt2.
    const TriMesh square{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
    EXPECT_DOUBLE_EQ(edge_length_stats(square).mean, (4.0 + 2.0 * std::sqrt(2.0)) / 6.0);

    // The NaN corner makes two lengths NaN: min and max see only |p1 - p0|.
    const EdgeLengthStats nan = edge_length_stats(one_triangle({0, 0, 0}, {2, 0, 0}, {kNaN, 0, 0}));
    EXPECT_EQ(nan.min, 2.0);
    EXPECT_EQ(nan.max, 2.0);
    EXPECT_TRUE(std::isnan(nan.mean));
}

TEST(TriMeshMeasures, UnitNormalsOfARangeAreZeroWhereDegenerate) {
    // Triangle 1 has all corners on the x axis and gets the zero vector; triangle 2 is triangle 0
    // reversed and points down. The range is half open and the results start at its first
    // triangle, so normals[0] belongs to triangle 1.
    const TriMesh mesh{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {4, 0, 0}}, {{0, 1, 2}, {0, 1, 3}, {0, 2, 1}}};
    const std::vector<Vec3> normals = unit_triangle_normals(mesh, 1, 3);
    ASSERT_EQ(normals.size(), 2u);
    EXPECT_EQ(normals[0], (Vec3{}));
    EXPECT_EQ(normals[1], (Vec3{0, 0, -1}));
    EXPECT_TRUE(unit_triangle_normals(mesh, 2, 2).empty());
}

TEST(TriMeshMeasures, SmallestAngle) {
    struct Case {
        std::string name;
        Vec3 p0, p1, p2;
        double degrees;
    };
    const double h = std::sqrt(3.0) / 2.0;
    // An edge of zero length has no direction and counts as the zero vector, whose dot product is
    // 0 and angle 90 degrees. With p0 = p1 that gives 90 at both, but at p2 the two edges point
    // the same way, so the smallest angle is 0.
    const std::vector<Case> cases = {
        {"equilateral", {0, 0, 0}, {1, 0, 0}, {0.5, h, 0}, 60.0},
        {"right isosceles", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 45.0},
        {"two coincident corners", {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0.0},
        {"all coincident: 90 everywhere", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 90.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(smallest_triangle_angle(c.p0, c.p1, c.p2), c.degrees, 1e-6);
    }
    // Edges toward a NaN corner fail to normalise and count as zero: 90 degrees.
    EXPECT_EQ(smallest_triangle_angle({kNaN, 0, 0}, {1, 0, 0}, {0, 1, 0}), 90.0);
}

TEST(TriMeshMeasures, CountPoorTriangles) {
    struct Case {
        std::string name;
        TriMesh mesh;
        uint64_t poor, tiny;
    };
    const double h = std::sqrt(3.0) / 2.0;
    // Triangles shrunk to one point count as neither poor nor tiny, in line with their 90 degrees
    // in SmallestAngle. The sliver's area is 1 * 1e-9 / 2 = 5e-10, beside about 0.433 for its
    // neighbour.
    const std::vector<Case> cases = {
        {"no triangles", {{{0, 0, 0}}, {}}, 0, 0},
        {"all vertices coincide", {{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {{0, 1, 2}, {2, 1, 0}}}, 0, 0},
        {"equilateral", one_triangle({0, 0, 0}, {1, 0, 0}, {0.5, h, 0}), 0, 0},
        // 1 x 0.05: smallest angle about 2.9 degrees, area far above the threshold.
        {"needle", one_triangle({0, 0, 0}, {1, 0, 0}, {0.5, 0.02, 0}), 1, 0},
        // A sliver of height 1e-9 beside a unit triangle: tiny and poor.
        {"sliver beside a good triangle",
         {{{0, 0, 0}, {1, 0, 0}, {0.5, h, 0}, {0.5, -1e-9, 0}}, {{0, 1, 2}, {1, 0, 3}}},
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PoorTriangleCounts counts = count_poor_triangles(c.mesh);
        EXPECT_EQ(counts.poor, c.poor);
        EXPECT_EQ(counts.tiny, c.tiny);
    }
}

TEST(TriMeshMeasures, TangentDirectionToCentroid) {
    const TriMesh mesh = one_triangle({0, 0, 0}, {3, 0, 0}, {0, 3, 0});  // centroid (1, 1, 0)
    // The offset from (1, 0, 0) to the centroid is (0, 1, 0), already perpendicular to the given
    // direction and of unit length, so it is the expected result as it stands.
    const auto along_y = tangent_direction_to_centroid(mesh, {1, 0, 0}, {1, 0, 0}, 0);
    ASSERT_TRUE(along_y.has_value());
    EXPECT_NEAR(along_y->x, 0.0, 1e-15);
    EXPECT_NEAR(along_y->y, 1.0, 1e-15);
    // Centroid straight along the direction, or at the point itself: none.
    EXPECT_FALSE(tangent_direction_to_centroid(mesh, {0, 1, 0}, {1, 0, 0}, 0).has_value());
    EXPECT_FALSE(tangent_direction_to_centroid(mesh, {1, 1, 0}, {0, 0, 1}, 0).has_value());
}

TEST(TriMeshSampling, DrawsProportionallyToAreaAndNeverAZeroAreaTriangle) {
    // Triangles 0 and 2 have area 0.5 each at x in [0, 1] and [10, 11]; triangle
    // 1 has zero area and lies at x = 5.
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {5, 1, 0}, {10, 0, 0}, {11, 0, 0}, {10, 1, 0}},
                       {{0, 1, 2}, {3, 4, 3}, {5, 6, 7}}};
    // Entry i is the summed area up to and including triangle i. Triangle 1 adds nothing, so its
    // entry repeats 0.5 and leaves no interval for a draw to land in; the last entry equals the
    // total 1.0 passed with it.
    const std::vector<double> running = {0.5, 0.5, 1.0};
    uint64_t state = 42;
    int first = 0, last = 0, middle = 0;
    const int draws = 20000;
    for (int i = 0; i < draws; ++i) {
        const uint64_t before = state;
        const Vec3 p = draw_surface_point(state, running, 1.0, mesh);
        // Each number moves the state by this constant, with unsigned wrap-around. Drawing more or
        // fewer numbers for a point would shift every later point of the same sequence.
        ASSERT_EQ(state, before + 3 * 0x9E3779B97F4A7C15ull);  // exactly three numbers
        ASSERT_GE(p.y, 0.0);
        if (p.x <= 1.0) {
            ++first;
            ASSERT_LE(p.x + p.y, 1.0 + 1e-12);
        } else if (p.x >= 10.0) {
            ++last;
            ASSERT_LE(p.x - 10.0 + p.y, 1.0 + 1e-12);
        } else {
            ++middle;
        }
    }
    EXPECT_EQ(middle, 0);
    // The share of 20000 even draws has a standard deviation of sqrt(0.25 / 20000) = 0.0035, so
    // 0.02 is more than five deviations wide.
    EXPECT_NEAR(double(first) / draws, 0.5, 0.02);
    EXPECT_EQ(first + last, draws);
}

TEST(TriMeshSampling, SameStateGivesTheSamePoint) {
    const TriMesh mesh = one_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const std::vector<double> running = {0.5};
    uint64_t a = 7, b = 7;
    EXPECT_EQ(draw_surface_point(a, running, 0.5, mesh), draw_surface_point(b, running, 0.5, mesh));
}

TEST(TriMeshRenumbering, NumbersKeysByFirstUseAndKeepsOrigins) {
    const std::vector<Vec3> source = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    FirstUseRenumbering numbering(source.size());
    std::vector<Vec3> positions;
    std::vector<uint32_t> origins;
    std::vector<uint32_t> got;
    // Keys 2, 0 and 3 are new in that order and take 0, 1 and 2; the second 2 and the second 0
    // return their earlier numbers and append nothing. Hence positions[2] is the point of key 3,
    // and key 1, never mapped, has no number.
    for (const uint32_t key : {2u, 0u, 2u, 3u, 0u})
        got.push_back(numbering.map(key, source[key], positions, key, origins));
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 0, 2, 1}));
    EXPECT_EQ(origins, (std::vector<uint32_t>{2, 0, 3}));
    EXPECT_EQ(positions[2], source[3]);
    EXPECT_EQ(numbering.lookup(1), kNone);
}

}  // namespace
}  // namespace quorvane

/*
 * Checks the surface structure that walks and curves rest on: triangle normals, half-edge
 * opposites, weights of a point in its triangle, closest-point queries and tangent frames. Small
 * meshes are compared with values worked out by hand, and the closest-point search with a plain
 * loop over the triangles of a scanned model. Degenerate triangles and coordinates that are not
 * finite are covered too, with a defined result expected for each.
 */
#include "surface/surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/splitmix.hpp"
#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

TEST(SurfacePoint, WeightsInTheTriangle) {
    const TriMesh mesh{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 1, 0}, {3, 3, 0}},
                       {{0, 1, 2}, {0, 3, 4}}};  // the second triangle's corners are collinear
    const Surface surface = build_surface(mesh);
    struct Case {
        std::string name;
        uint32_t triangle;
        Vec3 point;
        double u, v;
    };
    // u and v weigh corners B and C, and A gets the rest: the point is A + u (B - A) + v (C - A).
    // For (0.5, 1, 7) the foot is (0.5, 1, 0), and with sides of length 2 that gives u = 0.25 and
    // v = 0.5.
    const std::vector<Case> cases = {
        {"corner B", 0, {2, 0, 0}, 1, 0},
        {"corner C", 0, {0, 2, 0}, 0, 1},
        {"centroid", 0, {2.0 / 3, 2.0 / 3, 0}, 1.0 / 3, 1.0 / 3},
        {"above the plane: the foot's weights", 0, {0.5, 1, 7}, 0.25, 0.5},
        {"outside the triangle: not clamped", 0, {-2, 1, 0}, -1, 0.5},
        {"collinear corners", 1, {1, 1, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        const SurfacePoint p = surface_point_at(surface, c.triangle, c.point);
        EXPECT_NEAR(p.u, c.u, 1e-15) << c.name;
        EXPECT_NEAR(p.v, c.v, 1e-15) << c.name;
        EXPECT_EQ(p.location, c.point) << c.name;  // kept as given, never projected
        EXPECT_EQ(p.triangle, c.triangle) << c.name;
    }
    EXPECT_EQ(surface.normals[0], (Vec3{0, 0, 1}));
    // Collinear corners span no plane, so the normal is exactly zero rather than a division by
    // zero.
    EXPECT_EQ(surface.normals[1], (Vec3{}));
}

TEST(Surface, OppositesStepIntoTheNeighbourAndStopAtTheBorder) {
    // square_grid cuts the square along (0,0)-(1,1) into triangles (0, 1, 3)
    // and (0, 3, 2): half-edge 2 (3 -> 0) and half-edge 3 (0 -> 3) pair, every
    // other side is border.
    const Surface surface = build_surface(testing::square_grid(1, 1, 1.0));
    // Half-edge 3 t + k runs from corner k of triangle t to the next corner, and kNone marks a
    // border side.
    const std::vector<uint32_t> want = {kNone, kNone, 3, 2, kNone, kNone};
    EXPECT_EQ(surface.opposites, want);
}

TEST(Surface, ClosestPointsAgreeWithBruteForce) {
    const TriMesh mesh = testing::load_mesh("bunny");
    const Surface surface = build_surface(mesh);
    Vec3 lo = mesh.positions[0], hi = mesh.positions[0];
    for (const Vec3& p : mesh.positions) {
        lo = vmin(lo, p);
        hi = vmax(hi, p);
    }
    // The fixed seed gives the same 300 queries on each run, so a failing query number can be
    // reproduced.
    SplitMix64 rng{11};
    for (int i = 0; i < 300; ++i) {
        // Points in the box grown by half its size: inside, near and far.
        const Vec3 q{lo.x + (hi.x - lo.x) * (2 * rng.unit() - 0.5), lo.y + (hi.y - lo.y) * (2 * rng.unit() - 0.5),
                     lo.z + (hi.z - lo.z) * (2 * rng.unit() - 0.5)};
        double best = std::numeric_limits<double>::infinity();
        for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
            const auto [a, b, c] = triangle_corners(mesh, t);
            best = std::fmin(best, squared_distance(q, closest_point_on_triangle(q, a, b, c)));
        }
        const auto found = surface_closest_point(surface, q);
        ASSERT_TRUE(found.has_value());
        // Distances are compared, not locations, since two places can be equally near. The
        // tolerance is relative for large distances and absolute for small ones.
        EXPECT_NEAR(squared_distance(q, found->location), best, 1e-12 * (1 + best)) << "query " << i;
        // The weights rebuild the point from the corners of its triangle.
        const auto [a, b, c] = triangle_corners(mesh, found->triangle);
        const Vec3 rebuilt = a + (b - a) * found->u + (c - a) * found->v;
        EXPECT_LT(distance(rebuilt, found->location), 1e-9) << "query " << i;
    }
}

TEST(Surface, NoClosestPointForPointsThatAreNotNumbers) {
    const Surface surface = build_surface(testing::tetrahedron());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One bad coordinate is enough to get no result, whether it is a NaN or an infinity.
    EXPECT_FALSE(surface_closest_point(surface, {nan, 0, 0}).has_value());
    EXPECT_FALSE(surface_closest_point(surface, {0, std::numeric_limits<double>::infinity(), 0}).has_value());
}

TEST(TangentFrame, OrthonormalAndPerpendicularForEveryNormal) {
    // The poles and the negative zero are included because frame formulas that depend on the sign
    // of z tend to break there.
    const std::vector<Vec3> normals = {{0, 0, 1},   {0, 0, -1}, {1, 0, -0.0}, {1, 0, 0}, {0, -1, 0},
                                       {0.6, 0, -0.8}, normalize_or_zero(Vec3{1, 2, 3})};
    for (const Vec3& n : normals) {
        const TangentFrame f = tangent_frame(n);
        EXPECT_NEAR(norm(f.first), 1.0, 1e-15);
        EXPECT_NEAR(norm(f.second), 1.0, 1e-15);
        EXPECT_NEAR(dot(f.first, f.second), 0.0, 1e-15);
        EXPECT_NEAR(dot(f.first, n), 0.0, 1e-15);
        EXPECT_NEAR(dot(f.second, n), 0.0, 1e-15);
        EXPECT_NEAR(distance(cross(f.first, f.second), n), 0.0, 1e-15);  // right-handed about n
    }
}

}  // namespace
}  // namespace quorvane

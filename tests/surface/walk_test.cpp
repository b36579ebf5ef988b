/*
 * Checks straight walks over a triangle surface and the two maps built on them: surface_exp, which
 * goes from a point along a tangent, and surface_log, which finds the tangent leading to a point.
 * A walk starts at a point on a triangle, passes from triangle to triangle across shared edges
 * while turning a tangent frame with it, and ends when its length is used up, at a border, or
 * after a bounded number of passes. The maps are tested as inverses of each other.
 */
#include "surface/walk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/shapes.hpp"

namespace quorvane {
namespace {

SurfacePoint on(const Surface& surface, const Vec3& p) {
    const auto found = surface_closest_point(surface, p);
    EXPECT_TRUE(found.has_value());
    return *found;
}

// Starts with the frame of the start triangle and drops the turned one at the end. Tests that look
// at how the frame is carried call walk_surface themselves.
SurfaceWalk walk(const Surface& surface, const Vec3& from, const Vec3& direction, double length) {
    const SurfacePoint start = on(surface, from);
    TangentFrame frame = tangent_frame(surface.normals[start.triangle]);
    return walk_surface(surface, start, direction, length, frame);
}

TEST(SurfaceWalk, CrossesTheDiagonalOfAFlatSquare) {
    const Surface surface = build_surface(testing::square_grid(1, 1, 1.0));
    const Vec3 start{0.7, 0.3, 0};
    const Vec3 d = normalize_or_zero(Vec3{-1, 1, 0});
    const SurfaceWalk w = walk(surface, start, d, 0.5);
    // The start lies in triangle 0, about 0.28 from the diagonal, so a walk of 0.5 crosses it
    // once, at (0.5, 0.5). A crossing records the triangle being entered, hence 1.
    ASSERT_EQ(w.crossings.size(), 1u);
    EXPECT_NEAR(distance(w.crossings[0].location, {0.5, 0.5, 0}), 0.0, 1e-15);
    EXPECT_EQ(w.crossings[0].triangle, 1u);
    EXPECT_NEAR(distance(w.end.location, start + d * 0.5), 0.0, 1e-15);
    EXPECT_EQ(w.end.triangle, 1u);
    EXPECT_FALSE(w.stopped);
}

TEST(SurfaceWalk, TurnsOverACubeEdgeAndCarriesTheFrame) {
    // From the bottom face (normal -z) towards +x: half a unit to the edge
    // x = 1, then half a unit up the face x = 1.
    const Surface surface = build_surface(testing::unit_cube());
    const SurfacePoint start = on(surface, {0.5, 0.25, 0});
    // The frame is passed by reference and turned in place. It is given by hand so that its second
    // axis lies along the edge to be crossed and must come out unchanged.
    TangentFrame frame{{1, 0, 0}, {0, 1, 0}};
    const SurfaceWalk w = walk_surface(surface, start, {1, 0, 0}, 1.0, frame);
    EXPECT_NEAR(distance(w.end.location, {1, 0.25, 0.5}), 0.0, 1e-14);
    EXPECT_FALSE(w.stopped);
    // The frame turned a quarter turn about the edge (the y axis).
    EXPECT_NEAR(distance(frame.first, {0, 0, 1}), 0.0, 1e-14);
    EXPECT_NEAR(distance(frame.second, {0, 1, 0}), 0.0, 1e-14);
    EXPECT_NEAR(distance(w.end_tangent, {0, 0, 1}), 0.0, 1e-14);
    // The binormal is the end face's normal times the tangent: (1, 0, 0) x (0, 0, 1) = (0, -1, 0).
    // That is opposite to frame.second, because the frame given above is only turned, not rebuilt
    // from the normals.
    EXPECT_NEAR(distance(w.end_binormal, cross(surface.normals[w.end.triangle], w.end_tangent)), 0.0, 1e-15);
    // The points it passed lie on the path: along the bottom, then up the side.
    for (const SurfacePoint& c : w.crossings) EXPECT_NEAR(c.location.y, 0.25, 1e-14);
}

TEST(SurfaceWalk, StopsOnTheBorderOfAnOpenMesh) {
    const Surface surface = build_surface(testing::square_grid(2, 2, 1.0));
    const SurfaceWalk w = walk(surface, {0.9, 1.2, 0}, {1, 0, 0}, 5.0);
    // The border x = 2 is 1.1 away and the length is 5, so the walk ends early and reports it
    // through stopped.
    EXPECT_TRUE(w.stopped);
    EXPECT_NEAR(w.end.location.x, 2.0, 1e-15);
    EXPECT_NEAR(w.end.location.y, 1.2, 1e-15);
}

TEST(SurfaceWalk, StaysPutWithoutLengthOrTangentDirection) {
    const Surface surface = build_surface(testing::square_grid(2, 2, 1.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        Vec3 direction;
        double length;
    };
    // Each row leaves no usable length or no direction within the plane. Staying put is not the
    // same as hitting a border, so stopped stays false, and the end must equal the start exactly.
    const std::vector<Case> cases = {
        {"zero length", {1, 0, 0}, 0.0},
        {"negative length", {1, 0, 0}, -1.0},
        {"length not a number", {1, 0, 0}, nan},
        {"along the normal", {0, 0, 1}, 1.0},
        {"zero direction", {0, 0, 0}, 1.0},
        {"direction not a number", {nan, 0, 0}, 1.0},
    };
    const Vec3 start{0.9, 1.2, 0};
    for (const Case& c : cases) {
        const SurfaceWalk w = walk(surface, start, c.direction, c.length);
        EXPECT_EQ(w.end.location, start) << c.name;
        EXPECT_TRUE(w.crossings.empty()) << c.name;
        EXPECT_FALSE(w.stopped) << c.name;
    }
    // The same rule holds for the exponential map: a vector along the normal has no tangent part,
    // so the point does not move.
    EXPECT_EQ(surface_exp(surface, on(surface, start), {0, 0, 2}).location, start);
}

TEST(SurfaceWalk, EveryWalkIsBounded) {
    // Round and round a closed sphere, and across an edge that three
    // triangles share: both end, the first after the most passes.
    const Surface sphere = build_surface(testing::icosphere(2, 1.0));
    const SurfaceWalk round = walk(sphere, {0, 0, 1}, {1, 0.3, 0}, 1e9);
    // Running out of passes does not count as stopping at a border, even though nearly all of the
    // length 1e9 is left.
    EXPECT_FALSE(round.stopped);
    EXPECT_LE(round.crossings.size(), static_cast<std::size_t>(kMostWalkPasses));
    // The lower limit shows that the walk really went on and did not break off early.
    EXPECT_GT(round.crossings.size(), 1000u);

    const TriMesh fin{{{0, 0, 0}, {1, 0, 0}, {0.5, -1, 0}, {0.5, 1, 0}, {0.5, 0, 1}},
                      {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}}};
    const Surface fins = build_surface(fin);
    // The shared edge is 0.5 ahead. Whichever fin the walk might enter beyond it reaches only 1
    // further, so a length of 10 cannot be used up and the walk has to report a stop.
    const SurfaceWalk across = walk(fins, {0.5, -0.5, 0}, {0, 1, 0}, 10.0);
    EXPECT_TRUE(across.stopped);
    EXPECT_LE(across.crossings.size(), 2u);
}

// Exponential then logarithm gives the tangent back, and the tangent found
// walks to the point again.
void expect_round_trip(const Surface& surface, const Vec3& from, const Vec3& tangent, double tolerance,
                       const std::string& name) {
    const SurfacePoint a = on(surface, from);
    // The tangent is flattened into the plane of the start triangle first. The part along the
    // normal does not move the point, so the logarithm could not give it back.
    const Vec3 w = without_normal_part(tangent, surface.normals[a.triangle]);
    const SurfacePoint b = surface_exp(surface, a, w);
    const Vec3 back = surface_log(surface, a, b);
    EXPECT_LT(distance(back, w), tolerance * norm(w)) << name;
    EXPECT_LT(distance(surface_exp(surface, a, back).location, b.location), tolerance * norm(w)) << name;
}

TEST(SurfaceMaps, LogOfExpReturnsTheTangent) {
    const Surface plane = build_surface(testing::square_grid(8, 8, 0.25));
    // From (0.3, 0.4) this leads to (1.5, 1.1), inside the 2 by 2 square. A tangent that reached
    // the border would be cut short and could not be recovered.
    expect_round_trip(plane, {0.3, 0.4, 0}, {1.2, 0.7, 0}, 1e-9, "plane, across many triangles");
    expect_round_trip(plane, {1.0, 1.0, 0}, {0.5, 0.0, 0}, 1e-9, "plane, from a vertex along an edge");
    const Surface sphere = build_surface(testing::icosphere(3, 1.0));
    // The starts are only roughly of unit length and the tangents not quite tangent; normalizing
    // and the helper's projection take care of both.
    const std::vector<Vec3> starts = {{0.2, 0.3, 0.93}, {-0.6, 0.5, 0.62}, {0.1, -0.99, 0.05}};
    const std::vector<Vec3> tangents = {{0.6, 0.1, 0.0}, {0.0, -0.4, 0.3}, {0.3, 0.0, 0.5}};
    for (std::size_t i = 0; i < starts.size(); ++i)
        expect_round_trip(sphere, normalize_or_zero(starts[i]), tangents[i], 1e-6, "sphere " + std::to_string(i));
}

TEST(SurfaceMaps, LogOfAPointToItselfIsZeroAndOnAPlaneTheChord) {
    const Surface plane = build_surface(testing::square_grid(4, 4, 1.0));
    const SurfacePoint a = on(plane, {0.5, 0.7, 0});
    // Exactly zero, with no tolerance: a relative one would be of no use for a vector without
    // length.
    EXPECT_EQ(surface_log(plane, a, a), (Vec3{}));
    const SurfacePoint b = on(plane, {3.1, 2.2, 0});
    EXPECT_LT(distance(surface_log(plane, a, b), b.location - a.location), 1e-9 * distance(a.location, b.location));
}

}  // namespace
}  // namespace quorvane

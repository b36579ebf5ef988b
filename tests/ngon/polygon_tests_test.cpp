/*
 * Tests predicates on polygons given as vertex indices into a position list and seen through a
 * plane frame, whose normal fixes which way round is positive. A polygon is judged for its shape
 * within an angle tolerance, for surviving subdivision and for being simple; it can pass one and
 * fail another, so a table lists the first two side by side. A separate function chains directed
 * edges into a single boundary loop or returns nothing.
 */
#include "ngon/polygon_tests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <numbers>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// 0.1 degrees in radians, about 0.00175.
constexpr double kTolerance = 0.1 * kDegreesToRadians;

// The normal is +z through the origin, so an outline running counter-clockwise seen from above has
// positive area.
const PlaneFrame kUp = plane_frame({0, 0, 1}, {0, 0, 0});

struct Outline {
    std::vector<Vec3> positions;
    std::vector<uint32_t> corners;
};

Outline outline(std::vector<Vec3> points) {
    Outline o{std::move(points), {}};
    // Each point becomes a corner in the order given, so a repeated position still gets an index
    // of its own.
    for (uint32_t i = 0; i < o.positions.size(); ++i) o.corners.push_back(i);
    return o;
}

Outline reversed(Outline o) {
    // Turns the walk round and leaves the positions alone, which flips the sign of the area.
    std::reverse(o.corners.begin(), o.corners.end());
    return o;
}

Outline regular(int n) {
    std::vector<Vec3> points;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        points.push_back({std::cos(a), std::sin(a), 0});
    }
    return outline(points);
}

// A unit square whose bottom side carries `points` points, every other one
// (the first, third, ...) lifted inward so that it turns inward by `degrees`.
Outline dented_square(int dents, double degrees) {
    std::vector<Vec3> points{{0, 0, 0}};
    // Points are 1 / (dents + 1) apart, so lifting one by that spacing times tan(degrees / 2)
    // slopes both its sides by half the angle and turns the corner by the whole of it. One point
    // at 0.15 degrees has spacing 0.5 and a lift of about 0.00065. Three points make two dents,
    // since the second stays on the line.
    const double lift = std::tan(degrees * kDegreesToRadians / 2.0) / (dents + 1);
    for (int i = 1; i <= dents; ++i) points.push_back({double(i) / (dents + 1), i % 2 == 1 ? lift : 0.0, 0});
    for (const Vec3& p : std::vector<Vec3>{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}) points.push_back(p);
    return outline(points);
}

// The unit square with its bottom side cut into `pieces` collinear pieces.
Outline split_square(int pieces) {
    std::vector<Vec3> points;
    // Stops short of x = 1, because the next loop adds (1, 0): two pieces give (0, 0) and (0.5, 0)
    // here.
    for (int i = 0; i < pieces; ++i) points.push_back({double(i) / pieces, 0, 0});
    for (const Vec3& p : std::vector<Vec3>{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}) points.push_back(p);
    return outline(points);
}

TEST(PolygonTests, FrameIsRightHandedAndCounterClockwiseIsPositive) {
    for (const Vec3& n : std::vector<Vec3>{{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {1, 0, -0.0}, {0.6, 0, 0.8},
                                           {0, -0.6, -0.8}}) {
        const PlaneFrame f = plane_frame(n, {1, 2, 3});
        EXPECT_NEAR(norm(f.first_axis), 1.0, 1e-15);
        EXPECT_NEAR(dot(f.first_axis, n), 0.0, 1e-15);
        EXPECT_NEAR(distance(cross(f.first_axis, f.second_axis), n), 0.0, 1e-15);
    }
    // The sign bit of n.z picks the branch, so -0.0 and +0.0 give other axes.
    EXPECT_EQ(plane_frame({1, 0, 0}, {}).first_axis.y, 1.0);
    // -0.0 == 0.0 is true in floating point, so a plain comparison with zero could not tell these
    // two normals apart.
    EXPECT_EQ(plane_frame({1, 0, -0.0}, {}).first_axis.y, -1.0);
    const std::vector<Vec3> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<uint32_t> corners{0, 1, 2, 3};
    const std::vector<Vec2> p = plane_coordinates(kUp, square, corners);
    double area = 0.0;
    // Half the cross products of successive corners add up to the signed area; a left-handed frame
    // would give -1.
    for (std::size_t i = 0; i < 4; ++i) area += cross(p[i], p[(i + 1) % 4]) / 2.0;
    EXPECT_DOUBLE_EQ(area, 1.0);
}

TEST(PolygonTests, VerdictTable) {
    struct Case {
        std::string name;
        Outline polygon;
        bool acceptable;
        // The cases write true and false here, which convert to 1 and 0.
        int survives;  // 1, 0, or -1: not asserted
    };
    // The notch at (1, 1.8) turns inward by about 23 degrees, far over the tolerance, yet the
    // polygon is expected to survive subdivision.
    const std::vector<Vec3> notched{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1.8, 0}, {0, 2, 0}};
    // The mean of the corners is (1.5, 1.525), between two arms 0.1 wide and so outside the
    // polygon.
    const std::vector<Vec3> u_shape{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {2.9, 3, 0}, {2.9, 0.1, 0},
                                    {0.1, 0.1, 0}, {0.1, 3, 0}, {0, 3, 0}};
    std::vector<Vec3> pentagram;
    for (int i = 0; i < 5; ++i) {
        // Steps of 144 degrees turn left at each point, so no single corner looks wrong; the turns
        // total 720 degrees, twice those of a simple polygon.
        const double a = 2.0 * std::numbers::pi * (2 * i) / 5;
        pentagram.push_back({std::cos(a), std::sin(a), 0});
    }
    // Dents meet two limits. A single one of 0.15 degrees exceeds the 0.1 allowed at a corner. At
    // 0.08 each corner passes, but two add up to 0.16, within twice the tolerance, and three to
    // 0.24, beyond it.
    const std::vector<Case> cases{
        {"triangle", outline({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), true, true},
        {"square", regular(4), true, true},
        {"hexagon", regular(6), true, true},
        {"clockwise triangle", reversed(outline({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})), false, false},
        {"clockwise square", reversed(regular(4)), false, false},
        {"clockwise hexagon", reversed(regular(6)), false, false},
        {"straight corner on a side", split_square(2), true, true},
        {"one dent within the tolerance", dented_square(1, 0.08), true, true},
        {"one dent beyond the tolerance", dented_square(1, 0.15), false, true},
        {"two dents within twice the tolerance", dented_square(3, 0.08), true, true},
        {"three dents beyond twice the tolerance", dented_square(5, 0.08), false, true},
        {"winds twice", outline(pentagram), false, -1},
        {"sliver fan triangles", split_square(40), false, true},
        {"shallow notch", outline(notched), false, true},
        {"U shape about its empty middle", outline(u_shape), false, false},
        {"all corners on a line", outline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), false, false},
        {"no corners", Outline{}, false, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> free(c.polygon.corners.size(), 0);
        EXPECT_EQ(polygon_is_acceptable(kUp, c.polygon.positions, c.polygon.corners, kTolerance), c.acceptable)
            << c.name;
        if (c.survives >= 0) {
            EXPECT_EQ(polygon_survives_subdivision(kUp, c.polygon.positions, c.polygon.corners, free),
                      c.survives == 1)
                << c.name;
        }
    }
}

TEST(PolygonTests, SimplePolygons) {
    EXPECT_TRUE(polygon_is_simple(kUp, regular(6).positions, regular(6).corners));
    // An L shape turns inward at (1, 1), but no side touches another except at shared corners, so
    // a concave polygon still counts as simple.
    const Outline l = outline({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}});
    EXPECT_TRUE(polygon_is_simple(kUp, l.positions, l.corners));
    // The sides (0, 0)-(1, 1) and (1, 0)-(0, 1) cross at (0.5, 0.5).
    const Outline bowtie = outline({{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_FALSE(polygon_is_simple(kUp, bowtie.positions, bowtie.corners));
    const Outline back = outline({{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    EXPECT_FALSE(polygon_is_simple(kUp, back.positions, back.corners)) << "a side doubling back";
    // Two squares touching at one corner, walked as one loop through it twice.
    const Outline pinched = outline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {1, 1, 0},
                                     {0, 1, 0}});
    // Corners 2 and 6 have different indices but the same position (1, 1), so a search for
    // repeated indices would miss the touch.
    EXPECT_FALSE(polygon_is_simple(kUp, pinched.positions, pinched.corners));
}

TEST(PolygonTests, SingleBoundaryLoop) {
    using Loop = std::optional<std::vector<uint32_t>>;
    struct Case {
        std::string name;
        // Directed edges, each from its first vertex to its second; the loop lists their start
        // vertices in walking order.
        std::vector<VertexPair> edges;
        Loop loop;
    };
    // Edges left over reject the input: with two triangles the walk from 1 is back after three of
    // the six edges. A vertex that starts two edges leaves the next step ambiguous, and an open
    // chain has no way back to its start.
    const std::vector<Case> cases{
        {"triangle", {{1, 2}, {2, 3}, {3, 1}}, std::vector<uint32_t>{1, 2, 3}},
        {"starts at the first edge", {{2, 3}, {3, 1}, {1, 2}}, std::vector<uint32_t>{2, 3, 1}},
        {"two triangles", {{1, 2}, {2, 3}, {3, 1}, {4, 5}, {5, 6}, {6, 4}}, std::nullopt},
        {"two-cycle", {{1, 2}, {2, 1}}, std::nullopt},
        {"a vertex starts two edges", {{1, 2}, {2, 3}, {3, 1}, {1, 4}, {4, 1}}, std::nullopt},
        {"open chain", {{1, 2}, {2, 3}}, std::nullopt},
        {"no edges", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(single_boundary_loop(c.edges), c.loop) << c.name;
}

}  // namespace
}  // namespace quorvane

/*
 * Checks how curves through knots are laid on a triangle surface, from one traced segment up to
 * open and closed chains, and how a segment and fraction are turned into a point on the curve and
 * back. Each test builds a Surface, snaps its points onto it with knot, and hands the knots and a
 * step length to the function under test. Flat grids give results that can be worked out by hand,
 * while spheres are judged by distances and round trips. The Surface has to come first, because a
 * knot holds a point found on it.
 */
#include "surface/lay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "parallel/pool.hpp"
#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

// The point is snapped to the closest place on the surface, so the knot's location can differ from
// p: a unit vector given for an icosphere usually lands on a flat face, slightly inside the unit
// sphere. On curved meshes, compare results with point.location and not with p. The handles are
// stored as given.
CurveKnot knot(const Surface& surface, const Vec3& p, const Vec3& in = {}, const Vec3& out = {}) {
    const auto found = surface_closest_point(surface, p);
    EXPECT_TRUE(found.has_value());
    return {*found, in, out, 0};
}

// Taking away the part of p - a along the line's unit direction leaves the perpendicular offset,
// whose length is the distance. The line has no ends here: a point beyond a or b but in line with
// them still measures 0.
double distance_to_line(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 e = normalize_or_zero(b - a);
    return norm(without_normal_part(p - a, e));
}

// Projects p onto the surface afresh, so a result near 0 shows that p lies on some face, whichever
// triangle the path recorded for it.
double distance_to_surface(const Surface& surface, const Vec3& p) {
    return distance(surface_closest_point(surface, p)->location, p);
}

TEST(TraceKnotSegment, ZeroHandlesOnAPlaneLayAStraightSegment) {
    const Surface plane = build_surface(testing::square_grid(4, 4, 1.0));
    const CurveKnot a = knot(plane, {0.5, 0.5, 0});
    const CurveKnot b = knot(plane, {3.5, 2.6, 0});
    // The chord is (3, 2.1), about 3.66 long, so a step of 0.1 gives roughly 37 steps and, at 1.5
    // samples each, about 55 points. The floor of 50 below leaves a little slack.
    const TracedSegment traced = trace_knot_segment(plane, a, b, 0.1);
    EXPECT_FALSE(traced.torn);
    EXPECT_LE(traced.miss, 1e-9 * distance(a.point.location, b.point.location));
    // Both ends are compared exactly, not within a tolerance: the path has to carry the knots' own
    // coordinates so that neighbouring segments meet without a gap.
    EXPECT_EQ(traced.path.front().location, a.point.location);
    EXPECT_EQ(traced.path.back().location, b.point.location);
    // Samples about a step apart (1.5 per step of the control polygon), and
    // every one on the chord.
    EXPECT_GE(traced.path.size(), 50u);
    for (const SurfacePoint& p : traced.path)
        EXPECT_LT(distance_to_line(p.location, a.point.location, b.point.location), 1e-12);
}

TEST(TraceKnotSegment, ACurvedSegmentOnASphereStaysOnItAndEndsAtItsKnot) {
    const Surface sphere = build_surface(testing::icosphere(3, 1.0));
    // Only the out handle of a and the in handle of b belong to this segment. Neither is quite
    // tangent to the sphere at its knot, so the trace has to cope with handles that point slightly
    // off the surface.
    const CurveKnot a = knot(sphere, normalize_or_zero(Vec3{0.3, -0.2, 0.9}), {}, {0.3, 0.3, 0});
    const CurveKnot b = knot(sphere, normalize_or_zero(Vec3{-0.2, 0.6, 0.7}), {0.3, 0, 0});
    const TracedSegment traced = trace_knot_segment(sphere, a, b, 0.02);
    EXPECT_FALSE(traced.torn);
    // The chord is about 1 long, so a miss of up to about 0.01 is accepted here, far more than the
    // 1e-9 share allowed on the plane.
    EXPECT_LE(traced.miss, 0.01 * distance(a.point.location, b.point.location));
    EXPECT_EQ(traced.path.back().location, b.point.location);
    for (const SurfacePoint& p : traced.path) EXPECT_LT(distance_to_surface(sphere, p.location), 1e-9);
    // The handles bend it away from the great circle through its knots.
    double widest = 0;
    for (const SurfacePoint& p : traced.path)
        widest = std::fmax(widest, distance_to_line(p.location, a.point.location, b.point.location));
    EXPECT_GT(widest, 0.1);
}

TEST(TraceKnotSegment, ASmallMissIsSpreadAlongThePath) {
    // On a coarse sphere (the icosahedron) this bent segment's aim stalls at a
    // miss of about 0.3% of its chord: not torn, the miss is spread over the
    // path, which stays on the surface and ends at the end knot.
    const Surface ball = build_surface(testing::icosphere(0, 1.0));
    // These coordinates lie about 1.25 and 1.65 from the origin, well outside the ball; knot
    // brings them onto its faces. The digits are kept in full because the case depends on where
    // exactly the aim stalls.
    const CurveKnot a = knot(ball, {0.79831644258720469, 0.3987393022826804, -0.88240167287528792}, {},
                             {-0.19703421586428943, -0.016498492788991126, -0.033314660775101979});
    const CurveKnot b = knot(ball, {1.1220528238820546, 0.029065095843420874, -1.2116099105561073},
                             {0.24878108765561269, 0.04249083167843859, -0.059975177398611856});
    // Measured between the snapped knots, not the coordinates above, since the limits on the miss
    // are shares of this length.
    const double chord = distance(a.point.location, b.point.location);
    const TracedSegment traced = trace_knot_segment(ball, a, b, 0.05);
    EXPECT_FALSE(traced.torn);
    // Guards the case itself: if the aim came this close, there would be nothing left to spread
    // and the checks below would no longer test the spreading.
    EXPECT_GT(traced.miss, 1e-9 * chord);
    EXPECT_LE(traced.miss, 0.01 * chord);
    EXPECT_EQ(traced.path.front().location, a.point.location);  // moved by none of the miss
    EXPECT_EQ(traced.path.back().location, b.point.location);
    for (const SurfacePoint& p : traced.path) EXPECT_LT(distance_to_surface(ball, p.location), 1e-9);
}

// Three knots on a plane, the middle segment bulging off the border at y = 4.
std::vector<CurveKnot> three_knots(const Surface& plane, bool bulge) {
    // One vector serves as the out handle of the second knot and the in handle of the third, so
    // both ends of the middle segment pull towards +y. The first segment has zero handles either
    // way and stays inside the grid.
    const Vec3 up = bulge ? Vec3{0, 6, 0} : Vec3{};
    return {knot(plane, {0.5, 0.5, 0}), knot(plane, {2.0, 3.0, 0}, {}, up), knot(plane, {3.5, 3.0, 0}, up)};
}

TEST(LayCurve, OpenAndClosedChains) {
    const Surface plane = build_surface(testing::square_grid(4, 4, 1.0));
    const std::vector<CurveKnot> knots = three_knots(plane, false);

    const LaidCurve open = lay_curve(plane, knots, false, 0.25);
    // Three knots make two segments when open and three when closed. This has to be an ASSERT,
    // because the lines below index into segment_starts.
    ASSERT_EQ(open.segment_starts.size(), 2u);
    EXPECT_EQ(open.segment_starts[0], 0u);
    // segment_starts holds indices into points, so the entry for segment 1 leads to the knot where
    // that segment begins.
    EXPECT_EQ(open.points[open.segment_starts[1]].location, knots[1].point.location);
    EXPECT_EQ(open.points.back().location, knots[2].point.location);
    EXPECT_TRUE(open.torn.empty());

    const LaidCurve closed = lay_curve(plane, knots, true, 0.25);
    ASSERT_EQ(closed.segment_starts.size(), 3u);
    EXPECT_EQ(closed.points[closed.segment_starts[2]].location, knots[2].point.location);
    EXPECT_NE(closed.points.back().location, knots[0].point.location);  // the first point is not repeated
    // The closing segment runs from (3.5, 3) back to (0.5, 0.5) and its end is left out, so the
    // last point has to lie within one step of the first knot.
    EXPECT_LT(distance(closed.points.back().location, knots[0].point.location), 0.25);
    // The open chain's points are the closed chain's first ones.
    for (std::size_t i = 0; i < open.points.size(); ++i)
        EXPECT_EQ(closed.points[i].location, open.points[i].location);
    EXPECT_TRUE(closed.torn.empty());
}

TEST(LayCurve, ASegmentRunningOffTheBorderIsTornOnce) {
    const Surface plane = build_surface(testing::square_grid(4, 4, 1.0));
    const LaidCurve laid = lay_curve(plane, three_knots(plane, true), false, 0.25);
    // torn lists segment indices: only the middle segment, number 1, leaves the grid, and it is
    // listed a single time.
    EXPECT_EQ(laid.torn, (std::vector<uint64_t>{1}));
    ASSERT_EQ(laid.segment_starts.size(), 2u);
    for (const SurfacePoint& p : laid.points) EXPECT_LE(p.location.y, 4.0 + 1e-12);  // never off the mesh
    EXPECT_EQ(laid.points.back().location, Vec3({3.5, 3.0, 0}));                   // still ends at its knot
}

TEST(SurfaceAt, FractionsAndSegmentBounds) {
    const Surface plane = build_surface(testing::square_grid(4, 4, 1.0));
    const std::vector<CurveKnot> knots = three_knots(plane, false);
    struct Case {
        std::string name;
        bool closed;
        uint64_t segment;
        double fraction;
        bool found;
        Vec3 want;
    };
    // With zero handles on a plane, a fraction is simply a share of the straight line. The closing
    // segment from (3.5, 3) to (0.5, 0.5) therefore has its middle at (2.0, 1.75).
    const std::vector<Case> cases = {
        {"start of the first", false, 0, 0.0, true, {0.5, 0.5, 0}},
        {"below 0 clamps to the start", false, 0, -3.0, true, {0.5, 0.5, 0}},
        {"end of the first", false, 0, 1.0, true, {2.0, 3.0, 0}},
        {"beyond 1 clamps to the end", false, 1, 7.0, true, {3.5, 3.0, 0}},
        {"middle of a straight segment", false, 1, 0.5, true, {2.75, 3.0, 0}},
        {"open chains have no third segment", false, 2, 0.5, false, {}},
        {"closed chains do", true, 2, 0.5, true, {2.0, 1.75, 0}},
        {"nor a fourth", true, 3, 0.0, false, {}},
    };
    for (const Case& c : cases) {
        const auto p = surface_at(plane, knots, c.closed, c.segment, c.fraction, 0.25);
        ASSERT_EQ(p.has_value(), c.found) << c.name;
        // want is a mere placeholder in the rows that expect no point, so it is compared only when
        // one is due.
        if (c.found) {
            EXPECT_LT(distance(p->location, c.want), 1e-9) << c.name;
        }
    }
}

TEST(SurfaceAlong, FindsTheSegmentAndFractionOfAPointOnTheCurve) {
    const Surface sphere = build_surface(testing::icosphere(3, 1.0));
    const std::vector<CurveKnot> knots = {knot(sphere, normalize_or_zero(Vec3{0.3, -0.2, 0.9}), {}, {0.2, 0.2, 0}),
                                          knot(sphere, normalize_or_zero(Vec3{-0.2, 0.6, 0.7})),
                                          knot(sphere, normalize_or_zero(Vec3{-0.7, 0.1, 0.7}))};
    for (const auto& [segment, fraction] : std::vector<std::pair<uint64_t, double>>{{0, 0.3}, {1, 0.8}}) {
        // surface_along has to undo surface_at, so both get the same knots and step. Segment 0 is
        // bent by a handle and segment 1 has none, which covers both kinds.
        const auto p = surface_at(sphere, knots, false, segment, fraction, 0.02);
        ASSERT_TRUE(p.has_value());
        const auto place = surface_along(sphere, knots, false, p->location, 0.02);
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(place->segment, segment);
        EXPECT_NEAR(place->fraction, fraction, 1e-6);
    }
    // At the shared knot the end of the first segment and the start of the
    // second are equally near: the earlier one wins.
    const auto shared = surface_along(sphere, knots, false, knots[1].point.location, 0.02);
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->segment, 0u);
    EXPECT_DOUBLE_EQ(shared->fraction, 1.0);
}

TEST(LayCurve, ChainsWithoutSegments) {
    const Surface plane = build_surface(testing::square_grid(2, 2, 1.0));
    const std::vector<CurveKnot> one = {knot(plane, {0.5, 0.5, 0})};
    // Without knots there is not even a single point to return, unlike the one-knot chains below.
    EXPECT_TRUE(lay_curve(plane, {}, false, 0.1).points.empty());
    for (const bool closed : {false, true}) {
        const LaidCurve laid = lay_curve(plane, one, closed, 0.1);
        EXPECT_TRUE(laid.segment_starts.empty());
        EXPECT_EQ(laid.points.size(), 1u);  // the last (only) knot of an open chain
        EXPECT_FALSE(surface_at(plane, one, closed, 0, 0.5, 0.1).has_value());
        // The query sits exactly on the knot and still finds nothing, because a place is given as
        // a segment and a fraction and there is no segment.
        EXPECT_FALSE(surface_along(plane, one, closed, {0.5, 0.5, 0}, 0.1).has_value());
    }
}


TEST(LayCurve, TheSameWithOneAndEightThreads) {
    // Large enough for the hierarchy to be built on the pool.
    const TriMesh mesh = testing::loop_subdivide(testing::load_mesh("bunny"));
    // The surface is built inside the lambda so that the build, the knot queries and the laying
    // all run under the thread count being tested. Only the mesh is shared between the two runs.
    auto lay = [&] {
        const Surface surface = build_surface(mesh);
        std::vector<CurveKnot> knots;
        // These are triangle indices, so the mesh needs more than 9100 triangles. The knots sit at
        // the centroids, away from edges where several triangles would be equally close.
        for (const uint32_t t : {100u, 2100u, 5100u, 9100u}) {
            const auto c = triangle_corners(mesh, t);
            knots.push_back(knot(surface, (c[0] + c[1] + c[2]) / 3.0));
        }
        std::vector<Vec3> points;
        for (const SurfacePoint& p : lay_curve(surface, knots, true, 0.002).points) points.push_back(p.location);
        return points;
    };
    std::vector<Vec3> one, eight;
    parallel::with_thread_count(1, [&] { one = lay(); });
    parallel::with_thread_count(8, [&] { eight = lay(); });
    // Two empty results would also compare equal, so the curve must first be shown to have points.
    EXPECT_GT(one.size(), 20u);
    // Compared without a tolerance: the thread count must not change even the rounding.
    EXPECT_EQ(one, eight);
}

}  // namespace
}  // namespace quorvane

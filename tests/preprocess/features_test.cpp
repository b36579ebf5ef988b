/*
 * Exercises the passes that sort hard edges into angle, curve and uncreased edges, and those that
 * later drop such edges or split triangles beside them. Most tests build a tiny surface, either a
 * flat fan with two hard edges at its centre or two triangles folded at a right angle, run one
 * pass on it and compare list sizes before and after. Tests that skip the transfer step fill the
 * edge lists by hand first, since the pass under test reads them from the surface. Several then
 * run the list checker, because an edge dropped from one list must not linger in another.
 */
#include "preprocess/features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quorvane {
namespace {

// A flat closed fan: centre 0 and ring vertices 1.. at the given angles
// (degrees, ascending, covering the full turn), unit distance from the centre.
TriMesh flat_fan(const std::vector<double>& degrees) {
    TriMesh m;
    m.positions.push_back({0, 0, 0});
    for (const double d : degrees) {
        const double a = d * std::numbers::pi / 180.0;
        m.positions.push_back({std::cos(a), std::sin(a), 0});
    }
    const uint32_t n = static_cast<uint32_t>(degrees.size());
    // The modulo closes the ring: with five ring vertices the last triangle is (0, 5, 1).
    // Ascending angles make every triangle wind counterclockwise, so the normals point to +z.
    for (uint32_t i = 0; i < n; ++i) m.triangles.push_back({0, 1 + i, 1 + (i + 1) % n});
    return m;
}

// Two interior hard edges at the centre, along ring vertices 1 and 2.
WorkSurface fan_surface(double second_edge_degrees) {
    const double d = second_edge_degrees;
    // The gaps between ring vertices are d, 80, 80, 80 and 120 - d degrees, so d must stay between
    // 0 and 120. Only the first gap lies directly between the two hard edges; at d = 40 the last
    // one is 80.
    WorkSurface s = build_work_surface(flat_fan({0, d, d + 80, d + 160, d + 240}), {{0, 1}, {0, 2}}, 1.0);
    s.uncreased_edges = s.hard_edges;
    return s;
}

// The counter counts edges, not tips: one tip between two edges gives 2. Both the hard and the
// uncreased list start with two edges and must shrink by the same number.
TEST(AcuteTips, LetGoUncreasedEdgesOnlyBelowFiftyDegrees) {
    struct Case {
        double degrees;
        std::optional<double> length_scale;
        uint64_t let_go;
    };
    const Case cases[] = {
        {40.0, 1.0, 2},           // a tip: both edges within 1.5 lengths go
        {60.0, 1.0, 0},           // not acute
        {40.0, std::nullopt, 0},  // no length scale: nothing
        {40.0, -1.0, 0},          // negative radius: no edge near
    };
    for (const Case& c : cases) {
        WorkSurface s = fan_surface(c.degrees);
        PreprocessOptions options;
        options.length_scale = c.length_scale;
        let_go_round_acute_tips(s, options);
        EXPECT_EQ(s.tip_edges_let_go, c.let_go) << c.degrees;
        EXPECT_EQ(s.hard_edges.size(), 2 - c.let_go) << c.degrees;
        EXPECT_EQ(s.uncreased_edges.size(), 2 - c.let_go) << c.degrees;
        // The streamed dereference is evaluated only when the expectation fails, that is, when the
        // optional holds a fault text.
        EXPECT_FALSE(check_work_surface_lists(s)) << *check_work_surface_lists(s);
    }
}

TEST(AcuteTips, CurveEdgesGoOnlyAtTipsBetweenCurveEdges) {
    // With curve segments the two flat edges are non-angle edges: a tip between
    // them lets them go; an angle edge beside one curve edge makes neither kind.
    for (const bool one_angle_edge : {false, true}) {
        WorkSurface s = fan_surface(40.0);
        // The segment runs along edge (0, 1), since ring vertex 1 sits at angle 0. Each segment
        // needs its entry in segment_curves, here curve 0.
        s.curve_segments.push_back({{0, 0, 0}, {1, 0, 0}});
        s.segment_curves.push_back(0);
        // Edge (0, 2) stays a non-angle edge, so the 40 degree tip now lies between two kinds and
        // both edges must survive.
        if (one_angle_edge) s.angle_edges = {{0, 1}};
        PreprocessOptions options;
        options.length_scale = 1.0;
        let_go_round_acute_tips(s, options);
        EXPECT_EQ(s.tip_edges_let_go, one_angle_edge ? 0u : 2u);
    }
}

TEST(FeatureCorners, SplitOnlyATriangleWithOneCurveAndOneAngleEdgeAtAnAcuteCorner) {
    struct Case {
        double degrees;
        bool second_is_angle;
        bool corners_free;
        bool split;
    };
    const Case cases[] = {
        {45.0, true, false, true},    // curve edge meets angle edge at 45 degrees
        {45.0, false, false, false},  // two curve edges
        {50.0, true, false, false},   // exactly 50 degrees is not acute
        {45.0, true, true, false},    // curves free round acute corners
    };
    for (const Case& c : cases) {
        WorkSurface s = fan_surface(c.degrees);
        s.curve_segments.push_back({{0, 0, 0}, {1, 0, 0}});
        s.segment_curves.push_back(0);
        s.curve_edges = {{{0, 1}, 0}};
        if (c.second_is_angle)
            s.angle_edges = {{0, 2}};
        else
            s.curve_edges.push_back({{0, 2}, 0});
        const WorkSurface before = s;
        PreprocessOptions options;
        options.length_scale = 1.0;
        options.acute_corners_free = c.corners_free;
        split_feature_corners(s, options);
        // Dividing one triangle into three around a new vertex adds one vertex and two triangles:
        // the fan goes from 6 vertices and 5 triangles to 7 and 7.
        const std::size_t extra = c.split ? 1 : 0;
        EXPECT_EQ(s.mesh.positions.size(), before.mesh.positions.size() + extra) << c.degrees;
        EXPECT_EQ(s.mesh.triangles.size(), before.mesh.triangles.size() + 2 * extra) << c.degrees;
        // Normals are stored per vertex, so a split has to append one along with the new position.
        EXPECT_EQ(s.vertex_normals.size(), s.mesh.positions.size());
        // The edge lists must come out unchanged, so the split may not cut any of the listed
        // edges.
        EXPECT_EQ(s.hard_edges, before.hard_edges);
        EXPECT_EQ(s.angle_edges, before.angle_edges);
        EXPECT_EQ(s.curve_edges, before.curve_edges);
        EXPECT_FALSE(check_work_surface_lists(s)) << *check_work_surface_lists(s);
    }
}

// Two triangles folded at 90 degrees along edge (0, 1), plus a flat pair.
TEST(FeatureTransfer, CreaseAngleKeepsFoldsOutOfTheUncreasedEdges) {
    TriMesh m;
    // The first triangle lies in z = 0 with normal +z, the second in y = 0 with normal +y, so the
    // normals differ by 90 degrees, above the 60 degree crease angle.
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 0, 1}};
    m.triangles = {{0, 1, 2}, {1, 0, 3}};
    for (const std::optional<double> crease : {std::optional<double>{}, std::optional<double>{60.0}}) {
        WorkSurface s = build_work_surface(m, {{0, 1}, {1, 2}}, std::nullopt);
        PreprocessOptions options;
        options.crease_angle = crease;
        // With no edge tree, a count of 0 and an empty imprint there is nothing to match against,
        // so no curve edges can arise.
        transfer_feature_edges(s, options, nullptr, 0, 1.0, ImprintResult{});
        // (1, 2) is a border edge: never uncreased.
        EXPECT_EQ(s.uncreased_edges.size(), crease ? 0u : 1u);
        EXPECT_TRUE(s.curve_edges.empty());
    }
}

TEST(FeatureTransfer, AFoldAlongACurveOnlyIsACurveEdgeAndAlongAnInputEdgeAnAngleEdge) {
    TriMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 0, 1}};
    m.triangles = {{0, 1, 2}, {1, 0, 3}};
    ImprintResult imprint;
    imprint.segments = {{{0, 0, 0}, {1, 0, 0}}};
    imprint.segment_flags = {1};
    imprint.segment_curves = {0};
    struct Case {
        bool input_edge;   // an input hard edge lies along the fold as well
        uint8_t unlocked;  // the curve's flag
    };
    for (const Case c : {Case{false, 0}, Case{false, 1}, Case{true, 0}}) {
        std::vector<BvhTriangle> items;
        // A segment is stored as a triangle whose last two corners coincide. Input edges come
        // before curve segments, and the count passed to the transfer tells where the curves
        // begin.
        if (c.input_edge) items.push_back({Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 0, 0}});
        items.push_back({Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 0, 0}});
        const Bvh bvh = build_bvh(items);
        std::vector<CurveRecord> curves(1);
        curves[0].unlocked = c.unlocked;
        curves[0].sharp = 1;
        WorkSurface s = build_work_surface(m, {{0, 1}}, std::nullopt);
        PreprocessOptions options;
        options.edge_angle = 30.0;
        options.curves = curves;
        // When both items are present they lie on the same line, so the fold is equally near to
        // each; the input edge must win and leave the curve lists empty.
        transfer_feature_edges(s, options, &bvh, c.input_edge ? 1 : 0, 1.0, imprint);
        EXPECT_EQ(s.uncreased_edges.size(), 1u);
        EXPECT_EQ(s.angle_edges.size(), c.input_edge ? 1u : 0u);
        EXPECT_EQ(s.curve_edges.size(), c.input_edge ? 0u : 1u);
        EXPECT_EQ(s.sharp_curve_edges.size(), s.curve_edges.size());
        EXPECT_EQ(s.locked_curve_edges.size(), c.unlocked ? 0u : s.curve_edges.size());
        // The transfer got the segments through the imprint; the checker looks at the surface
        // itself, so they are put there before it runs.
        s.curve_segments = imprint.segments;
        s.segment_curves = imprint.segment_curves;
        const auto fault = check_work_surface_lists(s, {.sorted_hard_edges = true, .curves = curves});
        EXPECT_FALSE(fault) << *fault;
    }
}

TEST(FeatureTransfer, LetGoAngleEdgesNearLockedCurvesWithinTheReach) {
    WorkSurface s = fan_surface(90.0);
    s.angle_edges = {{0, 1}};
    s.curve_edges = {{{0, 2}, 0}};
    s.locked_curve_edges = {{0, 2}};
    // The two edges touch at vertex 0, yet a reach of zero lets nothing go.
    let_go_near_locked_curves(s, 0.0);
    EXPECT_EQ(s.angle_edges.size(), 1u);
    let_go_near_locked_curves(s, 1e-9);  // they share vertex 0
    EXPECT_TRUE(s.angle_edges.empty());
    // The edge leaves the hard edges as well as the angle edges, while the locked curve edge stays
    // in both of its lists.
    EXPECT_EQ(s.hard_edges, (std::vector<VertexPair>{{0, 2}}));
    EXPECT_EQ(s.locked_curve_edges.size(), 1u);
}

// Keys carry a direction: excluding 1 to 2 drops only that pair, and 2 to 1 is still inserted.
TEST(FeatureTransfer, InsertKeysNotInKeepsOrientation) {
    edge_keys::KeySet other, into;
    other.insert(edge_keys::directed(1, 2));
    const std::vector<VertexPair> keys{{1, 2}, {2, 1}, {3, 4}};
    insert_edge_keys_not_in(keys, other, into);
    std::vector<uint64_t> got;
    into.for_each([&](uint64_t key) { got.push_back(key); });
    // Sorting keeps the comparison independent of the order in which the set visits its keys.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<uint64_t>{edge_keys::directed(2, 1), edge_keys::directed(3, 4)}));
}

}  // namespace
}  // namespace quorvane

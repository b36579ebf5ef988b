#include "preprocess/imprint.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures.hpp"

namespace quorvane {
namespace {

using testing::flat_grid;

struct FlatSetup {
    TriMesh input;
    Bvh bvh;
    std::vector<Vec3> normals;
    EditableMesh mesh;
};

FlatSetup flat_setup(int n, bool equilateral = true) {
    FlatSetup s;
    s.input = flat_grid(n, n, equilateral, 1.0);
    s.bvh = build_tri_mesh_bvh(s.input);
    s.normals = unit_triangle_normals(s.input, 0, static_cast<uint32_t>(s.input.triangles.size()));
    s.mesh = build_editable_mesh(s.input, {});
    return s;
}

CurveRecord curve(std::vector<Vec3> points, bool closed = false) {
    CurveRecord c;
    c.points = std::move(points);
    c.closed = closed ? 1 : 0;
    return c;
}

// Vertices of the feature graph with the number of feature edges at each.
std::map<uint32_t, int> feature_degrees(const EditableMesh& mesh) {
    std::map<uint32_t, int> degree;
    mesh.features.for_each([&](uint32_t a, uint32_t b) {
        ++degree[a];
        ++degree[b];
    });
    return degree;
}

TEST(Imprint, CurvesOfUnderTwoPointsLeaveTheMeshAlone) {
    FlatSetup s = flat_setup(6);
    const std::vector<Vec3> positions = s.mesh.positions;
    const std::vector<CurveRecord> curves{curve({}), curve({{1, 1, 0}})};
    for (std::size_t count : {std::size_t{0}, curves.size()}) {
        const ImprintResult r = imprint_curves(s.mesh, s.bvh, s.normals, std::span(curves).first(count));
        EXPECT_TRUE(r.segments.empty() && r.segment_flags.empty() && r.segment_curves.empty());
        EXPECT_EQ(r.failed_joins, 0u);
        EXPECT_EQ(s.mesh.positions, positions);
        EXPECT_TRUE(s.mesh.features.empty());
    }
}

TEST(Imprint, ZeroLengthEdgesGiveNothing) {
    TriMesh m{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 1, 2}}};
    EditableMesh mesh = build_editable_mesh(m, {});
    const std::vector<CurveRecord> curves{curve({{0, 0, 0}, {1, 0, 0}})};
    const Bvh bvh = build_tri_mesh_bvh(m);
    const std::vector<Vec3> normals{{0, 0, 1}};
    EXPECT_TRUE(imprint_curves(mesh, bvh, normals, curves).segments.empty());
}

TEST(Imprint, AnOpenCurveBecomesAChainOfFeatureEdges) {
    FlatSetup s = flat_setup(10);
    // An L-shaped curve after a skipped one-point curve: its index is 1.
    std::vector<CurveRecord> curves{curve({{5, 5, 0}}), curve({{1.3, 2.2, 0}, {7.1, 2.2, 0}, {7.1, 7.3, 0}})};
    curves[1].sharp = 1;
    const ImprintResult r = imprint_curves(s.mesh, s.bvh, s.normals, curves);
    ASSERT_FALSE(r.segments.empty());
    EXPECT_EQ(r.segment_flags.size(), r.segments.size());
    EXPECT_EQ(r.segment_curves, std::vector<uint32_t>(r.segments.size(), 1));
    EXPECT_EQ(r.segment_flags, std::vector<uint8_t>(r.segments.size(), 1));
    EXPECT_EQ(r.failed_joins, 0u);
    EXPECT_EQ(testing::mesh_fault(s.mesh), "");

    // One path: two ends of degree 1, every other vertex of degree 2, all near the curve.
    int ends = 0;
    for (const auto& [v, d] : feature_degrees(s.mesh)) {
        const Vec3 p = s.mesh.positions[v];
        const double off = std::min(std::fabs(p.y - 2.2) + (p.x > 7.1 + 1e-9 ? 1 : 0),
                                    std::fabs(p.x - 7.1) + (p.y < 2.2 - 1e-9 ? 1 : 0));
        EXPECT_LT(off, 0.5) << v;  // on the curve, or on a short join path beside it
        EXPECT_LE(d, 2);
        if (d == 1) {
            ++ends;
            EXPECT_EQ(s.mesh.corner_flags[v], 1) << v;
        } else {
            EXPECT_EQ(s.mesh.corner_flags[v], 0) << v;  // the 90-degree turn included
        }
    }
    EXPECT_EQ(ends, 2);
}

TEST(Imprint, CrossingsNearAnEndMoveItAndMidwayCrossingsSplit) {
    // Unit squares cut along one diagonal; a straight curve at height y.
    struct Case {
        double y;
        bool splits;
    };
    for (const Case c : {Case{1.5, true}, Case{1.1, false}}) {
        SCOPED_TRACE(c.y);
        FlatSetup s = flat_setup(4, false);
        const std::size_t before = s.mesh.positions.size();
        const std::vector<CurveRecord> curves{curve({{0.2, c.y, 0}, {3.8, c.y, 0}})};
        const ImprintResult r = imprint_curves(s.mesh, s.bvh, s.normals, curves);
        EXPECT_EQ(r.failed_joins, 0u);
        if (c.splits) {
            EXPECT_GT(s.mesh.positions.size(), before);
        } else {
            EXPECT_EQ(s.mesh.positions.size(), before);  // the row at y = 1 moved up instead
            for (const uint32_t v : {6u, 7u, 8u}) EXPECT_DOUBLE_EQ(s.mesh.positions[v].y, 1.1) << v;
        }
        const auto degrees = feature_degrees(s.mesh);
        EXPECT_GE(degrees.size(), 3u);
        for (const auto& [v, d] : degrees) EXPECT_NEAR(s.mesh.positions[v].y, c.y, 1e-12) << v;
        EXPECT_EQ(testing::mesh_fault(s.mesh), "");
    }
}

TEST(Imprint, AClosedSquareClosesOnItself) {
    FlatSetup s = flat_setup(10);
    const std::vector<CurveRecord> curves{curve({{2.2, 2.1, 0}, {7.3, 2.1, 0}, {7.3, 6.9, 0}, {2.2, 6.9, 0}}, true)};
    const ImprintResult r = imprint_curves(s.mesh, s.bvh, s.normals, curves);
    ASSERT_GE(r.segments.size(), 4u);
    EXPECT_LT(distance(r.segments.back().end, r.segments.front().start), 1e-12);
    EXPECT_EQ(r.failed_joins, 0u);
    const auto degrees = feature_degrees(s.mesh);
    ASSERT_FALSE(degrees.empty());
    for (const auto& [v, d] : degrees) EXPECT_EQ(d, 2) << v;
    EXPECT_EQ(testing::mesh_fault(s.mesh), "");
}

TEST(Imprint, AStrayPointFarOffIsSampledOnlyNearTheModel) {
    // The last point lies 1e8 away. Only the stretch of its piece near the
    // model is sampled finely, so the imprint is that of the same curve
    // ending just outside the model's box grown by its diagonal (up to the
    // rounding where the piece is cut), and it comes back at once instead of
    // sampling the whole piece at edge length.
    auto run = [](double far) {
        FlatSetup s = flat_setup(10);
        const std::vector<CurveRecord> curves{curve({{1.3, 2.2, 0}, {7.1, 2.2, 0}, {7.1, far, 0}})};
        const ImprintResult r = imprint_curves(s.mesh, s.bvh, s.normals, curves);
        std::vector<VertexPair> edges;
        s.mesh.features.for_each([&](uint32_t a, uint32_t b) { edges.emplace_back(a, b); });
        std::sort(edges.begin(), edges.end());
        return std::make_tuple(s.mesh.positions, edges, r.segments.size());
    };
    const auto stray = run(-1e8);
    const auto near = run(-20.0);
    EXPECT_FALSE(std::get<1>(stray).empty());
    EXPECT_LT(std::get<2>(stray), 200u);
    EXPECT_EQ(std::get<1>(stray), std::get<1>(near));
    ASSERT_EQ(std::get<0>(stray).size(), std::get<0>(near).size());
    for (std::size_t v = 0; v < std::get<0>(near).size(); ++v)
        EXPECT_LT(distance(std::get<0>(stray)[v], std::get<0>(near)[v]), 1e-9) << v;
}

TEST(Imprint, SameResultOnEveryRun) {
    auto run = [] {
        FlatSetup s = flat_setup(12);
        const std::vector<CurveRecord> curves{curve({{1.1, 1.7, 0}, {10.2, 9.3, 0}}),
                                              curve({{1.4, 9.1, 0}, {9.9, 1.2, 0}})};
        imprint_curves(s.mesh, s.bvh, s.normals, curves);
        std::vector<VertexPair> edges;
        s.mesh.features.for_each([&](uint32_t a, uint32_t b) { edges.emplace_back(a, b); });
        std::sort(edges.begin(), edges.end());
        return std::make_pair(s.mesh.positions, edges);
    };
    const auto first = run();
    EXPECT_FALSE(first.second.empty());
    EXPECT_EQ(run(), first);
}

}  // namespace
}  // namespace quorvane

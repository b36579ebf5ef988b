#include "sizing/size_query.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sizing/fixtures.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A context over the given positions joined in a chain (0-1, 1-2, ...), with
// unit areas, no curvature, no thin parts and no weights.
SizingContext chain_context(std::vector<Vec3> positions) {
    SizingContext c;
    const std::size_t n = positions.size();
    c.positions = std::move(positions);
    c.areas.assign(n, 1.0);
    c.topology.neighbours.offsets.push_back(0);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) c.topology.neighbours.items.push_back(static_cast<uint32_t>(i - 1));
        if (i + 1 < n) c.topology.neighbours.items.push_back(static_cast<uint32_t>(i + 1));
        c.topology.neighbours.offsets.push_back(c.topology.neighbours.items.size());
    }
    c.curvature_sizes.assign(n, kInf);
    c.thin_sizes.assign(n, kInf);
    c.weight_factors.assign(n, 1.0);
    c.adaptivity = 0.0;
    c.smoothing_passes = 1;
    c.gradation = 0.5;
    return c;
}

TEST(SizeQueryGrading, TwoVerticesOneApartGiveOneAndOneAndAHalf) {
    const SizingContext c = chain_context({{0, 0, 0}, {1, 0, 0}});
    const SizeQuery q{1, 1, kInf, kInf, 0};
    const std::vector<double> logs = {0.0, std::log(10.0)};
    const std::vector<double> s = grade_size_field(c, logs, q);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_DOUBLE_EQ(s[0], 1.0);
    EXPECT_DOUBLE_EQ(s[1], 1.5);
}

// The sweep reaches sizes through vertices whose own size lowered no
// neighbour at the start, and the least of several sources wins.
TEST(SizeQueryGrading, ChainsCarryTheLeastSizeThroughVerticesLoweredOnTheWay) {
    struct Case {
        const char* name;
        std::vector<double> sizes;
        std::vector<double> graded;
    };
    const Case cases[] = {
        {"one source at the start", {1, 10, 10, 10, 10}, {1, 1.5, 2, 2.5, 3}},
        {"one source at the end", {10, 10, 10, 10, 1}, {3, 2.5, 2, 1.5, 1}},
        {"two sources meeting", {1, 10, 10, 10, 2}, {1, 1.5, 2, 2.5, 2}},
        {"already graded", {1, 1.5, 2, 1.5, 1}, {1, 1.5, 2, 1.5, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SizingContext context = chain_context({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
        const SizeQuery q{1, 1, kInf, kInf, 0};
        std::vector<double> logs;
        for (const double size : c.sizes) logs.push_back(std::log(size));
        const std::vector<double> s = grade_size_field(context, logs, q);
        ASSERT_EQ(s.size(), c.graded.size());
        for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], c.graded[i], 1e-12) << i;
    }
}

TEST(SizeQueryCalibration, UniformFactorsFindTheTargetLength) {
    const WorkSurface surface = testing::surface_of(testing::flat_rectangle(6, 6, 0.2));
    SizingOptions o;
    o.edge_length = 0.2;
    o.adaptivity = 0.0;
    auto c = build_sizing_context(CurvatureSizer{}, surface, o);
    ASSERT_TRUE(c);
    const SizeQuery q = calibrate_size_query(*c, CurvatureSizer{}, 0.2);
    EXPECT_EQ(q.reference, 0.2);
    EXPECT_EQ(q.ratio, 3.0);
    EXPECT_EQ(q.cap, kInf);
    EXPECT_DOUBLE_EQ(q.smallest, 0.05);
    EXPECT_NEAR(q.base, 0.2, 1e-9);
    const std::vector<double> logs = smoothed_size_field(*c, q);
    for (const double f : logs) EXPECT_EQ(f, 0.0);
    for (const double s : grade_size_field(*c, logs, q)) EXPECT_NEAR(s, 0.2, 1e-9);
    EXPECT_NEAR(size_field_quad_count(*c, q), 1.2 * 1.2 / 0.04, 1e-6);
}

TEST(SizeQueryFactors, ClampRatioCapAndThinSizes) {
    SizingContext c = chain_context({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    c.adaptivity = 1.0;
    c.curvature_sizes = {100.0, 1.0, 0.001};
    // Ratio 3: a curvature size 100 times the reference gives the factor 3.
    const SizeQuery clamped{1, 1, 3, kInf, 0};
    EXPECT_DOUBLE_EQ(sizing_vertex_size(c, 0, clamped), 3.0);
    EXPECT_DOUBLE_EQ(sizing_vertex_size(c, 1, clamped), 1.0);
    EXPECT_DOUBLE_EQ(sizing_vertex_size(c, 2, clamped), 1.0 / 3.0);
    // No clamp with an infinite ratio; the cap still holds.
    const SizeQuery capped{1, 1, kInf, 5, 0};
    EXPECT_DOUBLE_EQ(sizing_vertex_size(c, 0, capped), 5.0);
    EXPECT_DOUBLE_EQ(sizing_vertex_size(c, 2, capped), 0.001);

    // Range query (cap = base): every factor above 1 is cut to 1.
    c.curvature_sizes = {10.0, 20.0, 40.0};
    const SizeQuery range{1, 1, kInf, 1, 0.1};
    for (const double s : grade_size_field(c, smoothed_size_field(c, range), range)) EXPECT_LE(s, 1.0);

    // A thin size below the smallest: graded up to the smallest, kept by the
    // vertex size, and counted in the area share.
    c.adaptivity = 0.0;
    c.thin_sizes = {kInf, 0.01, kInf};
    const SizeQuery q{1, 1, kInf, kInf, 0.1};
    const std::vector<double> s = grade_size_field(c, smoothed_size_field(c, q), q);
    EXPECT_DOUBLE_EQ(s[1], 0.1);
    EXPECT_DOUBLE_EQ(sizing_vertex_size(c, 1, q), 0.01);
    EXPECT_DOUBLE_EQ(sizing_area_share_below(c, q), 1.0 / 3.0);
    c.areas.assign(3, 0.0);
    EXPECT_EQ(sizing_area_share_below(c, q), 0.0);
}

TEST(SizeQueryThin, CollectsFiniteThinSizesBelowTheThreshold) {
    SizingContext a = chain_context({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    a.thin_sizes = {0.5, kInf, 0.25};
    a.areas = {1, 2, 3};
    SizingContext b = chain_context({{0, 0, 0}, {1, 0, 0}});
    b.thin_sizes = {0.75, 0.1};
    b.areas = {4, 5};
    const std::vector<SizingContext> contexts = {a, b};
    using Pairs = std::vector<std::pair<double, double>>;
    EXPECT_EQ(collect_thin_vertex_sizes(contexts, kInf), (Pairs{{0.5, 1}, {0.25, 3}, {0.75, 4}, {0.1, 5}}));
    EXPECT_EQ(collect_thin_vertex_sizes(contexts, 0.5), (Pairs{{0.25, 3}, {0.1, 5}}));
}

// After grading, no edge carries a size jump above the gradation times its
// length, on code-built and real surfaces with curvature, thin parts and a
// wide spread of raw sizes.
TEST(SizeQueryGrading, NoEdgeJumpsMoreThanHalfItsLength) {
    struct Case {
        std::string name;
        TriMesh mesh;
    };
    std::vector<Case> cases = {{"sphere", testing::sphere_mesh(3, 1.0)},
                               {"torus", testing::torus_mesh(48, 16, 1.0, 0.25)},
                               {"bunny", testing::load_mesh("bunny")}};
    if (!testing::sanitized_build()) cases.push_back({"fandisk", testing::load_mesh("fandisk")});
    for (const Case& c : cases) {
        const WorkSurface surface = testing::surface_of(c.mesh);
        const double e = edge_length_stats(c.mesh).mean;
        SizingOptions o;
        o.edge_length = e;
        o.adaptivity = 1.0;
        o.quads_around = 4.0;
        auto context = build_sizing_context(CurvatureSizer{}, surface, o);
        ASSERT_TRUE(context) << c.name;
        // Raw log factors far apart, so that grading has to work.
        std::vector<double> logs(context->positions.size());
        for (std::size_t i = 0; i < logs.size(); ++i) logs[i] = (i * 7919 % 13) * 0.5;
        const SizeQuery q{1, e, kInf, kInf, e / 10};
        const std::vector<double> s = grade_size_field(*context, logs, q);
        ASSERT_EQ(s.size(), logs.size());
        const VertexNeighbours& nb = context->topology.neighbours;
        for (std::size_t i = 0; i < s.size(); ++i) {
            EXPECT_GE(s[i], q.smallest) << c.name;
            for (const uint32_t j : nb[i]) {
                const double d = distance(context->positions[i], context->positions[j]);
                ASSERT_LE(std::fabs(s[i] - s[j]), 0.5 * d * (1 + 1e-12) + 1e-15) << c.name << " edge " << i << "-" << j;
            }
        }
    }
}

}  // namespace
}  // namespace quorvane

/*
 * Checks the step that turns sizing options and a surface into a context of per-vertex curvature
 * sizes, thin sizes and weight factors, with an adaptivity and a smoothing pass count. The option
 * test goes through the full sizer, so it sees the exact error text and which check wins when two
 * options are bad. The other tests build the context directly and compare it with closed formulas
 * for flat grids and spheres. Count mode and range mode (size_mode 1) read the same options
 * differently, and several tests pin down that difference.
 */
#include "sizing/sizing_context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "sizing/fixtures.hpp"
#include "sizing/size_field.hpp"

namespace quorvane {
namespace {

using testing::flat_rectangle;
using testing::sphere_mesh;
using testing::surface_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A valid baseline: each option case starts from a fresh copy, so an error comes from the fields
// which that case changes.
SizingOptions count_options(double edge_length) {
    SizingOptions o;
    o.edge_length = edge_length;
    o.adaptivity = 0.5;
    o.quads_a_turn = 12.0;
    o.density_contrast = 4.0;
    return o;
}

struct OptionCase {
    std::string name;
    // A plain function pointer, so the lambdas stored here cannot capture; the mesh and weights
    // they use must have static storage.
    void (*change)(SizingOptions&);
    std::string error;  // empty: accepted
};

// The four option checks in order, then the painted-weight checks; the range
// check of the sizer comes only after all of them.
TEST(SizingContextOptions, EachCheckReportsItsTextInOrder) {
    // The weight count is checked against the 4 vertices of this mesh, not against the 25 of the
    // surface being sized.
    static const TriMesh painted = flat_rectangle(1, 1, 1.0);  // 4 vertices
    static const std::vector<double> three = {0, 0, 0};
    static const std::vector<double> four = {0, 0.5, 1, 0};
    static const std::vector<double> too_heavy = {0, 1.5, 0, 0};
    static const std::vector<double> with_nan = {0, kNaN, 0, 0};
    const std::vector<OptionCase> cases = {
        {"adaptivity minus zero", [](SizingOptions& o) { o.adaptivity = -0.0; }, ""},
        {"adaptivity one", [](SizingOptions& o) { o.adaptivity = 1.0; }, ""},
        {"adaptivity above one", [](SizingOptions& o) { o.adaptivity = 1.0000001; },
         "invalid parameters: adaptivity 1.0000001 is not between 0 and 1"},
        {"adaptivity NaN", [](SizingOptions& o) { o.adaptivity = kNaN; },
         "invalid parameters: adaptivity NaN is not between 0 and 1"},
        {"adaptivity before edge length",
         [](SizingOptions& o) {
             // Both values are bad and the expected text names adaptivity, which fixes its place
             // before the edge length.
             o.adaptivity = 1.5;
             o.edge_length = 0;
         },
         "invalid parameters: adaptivity 1.5 is not between 0 and 1"},
        {"quads a turn minus zero", [](SizingOptions& o) { o.quads_a_turn = -0.0; }, ""},
        {"quads a turn negative", [](SizingOptions& o) { o.quads_a_turn = -1; },
         "invalid parameters: quads to a turn: -1 is not a number of quads"},
        {"quads a turn infinite", [](SizingOptions& o) { o.quads_a_turn = kInf; },
         "invalid parameters: quads to a turn: inf is not a number of quads"},
        {"quads around NaN", [](SizingOptions& o) { o.quads_around = kNaN; },
         "invalid parameters: quads around a thin part: NaN is not a number of quads"},
        {"quads around before edge length",
         [](SizingOptions& o) {
             o.quads_around = -2;
             o.edge_length = kNaN;
         },
         "invalid parameters: quads around a thin part: -2 is not a number of quads"},
        {"edge length zero", [](SizingOptions& o) { o.edge_length = 0; },
         "invalid parameters: edge length 0 is not positive"},
        {"edge length infinite", [](SizingOptions& o) { o.edge_length = kInf; },
         "invalid parameters: edge length inf is not positive"},
        {"edge length subnormal", [](SizingOptions& o) { o.edge_length = 5e-324; }, ""},
        {"bad contrast without weights", [](SizingOptions& o) { o.density_contrast = 0.5; }, ""},
        {"weight count",
         [](SizingOptions& o) {
             o.painted_mesh = &painted;
             o.painted_weights = three;
         },
         "invalid parameters: 3 weights painted for 4 vertices"},
        {"weight above one",
         [](SizingOptions& o) {
             o.painted_mesh = &painted;
             o.painted_weights = too_heavy;
         },
         "invalid parameters: painted weights must lie between 0 and 1"},
        {"weight NaN before contrast",
         [](SizingOptions& o) {
             // The weights and the contrast are both bad here, and the weight error must win.
             o.painted_mesh = &painted;
             o.painted_weights = with_nan;
             o.density_contrast = 0.5;
         },
         "invalid parameters: painted weights must lie between 0 and 1"},
        {"contrast below one",
         [](SizingOptions& o) {
             o.painted_mesh = &painted;
             // These weights are valid, so the check reaches the contrast. The same contrast of
             // 0.5 is accepted when nothing is painted, as an earlier case shows.
             o.painted_weights = four;
             o.density_contrast = 0.5;
         },
         "invalid parameters: density contrast 0.5 is not 1 or more"},
        {"contrast infinite",
         [](SizingOptions& o) {
             o.painted_mesh = &painted;
             o.painted_weights = four;
             o.density_contrast = kInf;
         },
         "invalid parameters: density contrast inf is not 1 or more"},
        {"adaptivity before range",
         [](SizingOptions& o) {
             o.size_mode = 1;
             o.adaptivity = 1.5;
             o.smallest = 2;
             o.largest = 1;
         },
         "invalid parameters: adaptivity 1.5 is not between 0 and 1"},
        {"range smallest zero",
         [](SizingOptions& o) {
             o.size_mode = 1;
             o.smallest = 0;
             o.largest = 1;
         },
         "invalid parameters: quads from 0 to 1: not a smallest and a largest size"},
        {"range reversed",
         [](SizingOptions& o) {
             o.size_mode = 1;
             o.smallest = 0.5;
             o.largest = 0.2;
         },
         "invalid parameters: quads from 0.5 to 0.2: not a smallest and a largest size"},
        {"range largest infinite",
         [](SizingOptions& o) {
             o.size_mode = 1;
             o.smallest = 0.5;
             o.largest = kInf;
         },
         "invalid parameters: quads from 0.5 to inf: not a smallest and a largest size"},
        {"range NaN",
         [](SizingOptions& o) {
             o.size_mode = 1;
             o.smallest = 0.5;
             o.largest = kNaN;
         },
         "invalid parameters: quads from 0.5 to NaN: not a smallest and a largest size"},
        {"range equal", [](SizingOptions& o) {
             o.size_mode = 1;
             o.smallest = 0.5;
             // Equal ends form a valid range; only a largest size below the smallest counts as
             // reversed.
             o.largest = 0.5;
         }, ""},
    };
    const WorkSurface surface = surface_of(flat_rectangle(4, 4, 0.25));
    const auto sizer = make_sizer();
    for (const OptionCase& c : cases) {
        SizingOptions o = count_options(0.25);
        c.change(o);
        const auto result = sizer->run_size_field(o, surface);
        if (c.error.empty()) {
            // The message after << is evaluated only on failure, so error() is not called on a
            // result that holds a value.
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().text();
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().text(), c.error) << c.name;
            EXPECT_EQ(result.error().kind, ErrorKind::InvalidParameters) << c.name;
        }
    }
}

TEST(SizingContextPasses, RadiusInEdgeLengthsSquaredClampedTo1Through400) {
    // The arguments combine as (first * second / third)^2: (1.5 * 1 / 0.5)^2 is 9, while (0.5 * 1
    // / 10)^2 is 0.0025, which rounds to 0.
    EXPECT_EQ(sizing_passes(0.5, 1.0, 0.5), 1u);
    EXPECT_EQ(sizing_passes(1.5, 1.0, 0.5), 9u);
    EXPECT_EQ(sizing_passes(0.5, 1.0, 10.0), 1u);     // rounds to 0, raised to 1
    EXPECT_EQ(sizing_passes(1.5, 1.0, 1e-300), 400u); // saturates, capped
    // A NaN length must still give a usable count, and the answer is the lower limit, not the cap.
    EXPECT_EQ(sizing_passes(1.5, kNaN, 1.0), 1u);
}

TEST(SizingContextModes, ExponentAndCurvatureSizesFollowTheMode) {
    const CurvatureSizer sizer;
    const double e = 0.25;
    const WorkSurface flat = surface_of(flat_rectangle(4, 4, 0.25));

    // The curvature floor of count mode is 0.05 / e = 0.2, so a flat vertex gets 2 pi / (0.2 *
    // 12), about 2.618, instead of infinity.
    SizingOptions count = count_options(e);
    count.adaptivity = 0.4;
    auto c = build_sizing_context(sizer, flat, count);
    ASSERT_TRUE(c);
    // Count mode halves the option: 0.4 becomes 0.2 here, and 1.0 becomes 0.5 in the sphere test
    // below.
    EXPECT_DOUBLE_EQ(c->adaptivity, 0.2);
    // A flat piece in count mode gets the curvature floor only.
    for (const double s : c->curvature_sizes) EXPECT_NEAR(s, 2 * std::numbers::pi * e / (0.05 * 12), 1e-9);
    // 1.5 * 0.25 / 0.2845 is 1.318, whose square 1.737 rounds to 2.
    EXPECT_EQ(c->smoothing_passes, 2u);  // round((1.5 e / mean edge)^2), mean edge 0.2845
    EXPECT_DOUBLE_EQ(c->gradation, 0.5);

    // The copy still carries adaptivity 0.4, so the 1.0 and 0.0 expected below show that range
    // mode goes by whether a turn count is given and not by that option.
    SizingOptions range = count;
    range.size_mode = 1;
    range.smallest = 0.1;
    range.largest = 0.5;
    range.quads_a_turn = 3;
    auto r = build_sizing_context(sizer, flat, range);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->adaptivity, 1.0);
    for (const double s : r->curvature_sizes) EXPECT_EQ(s, kInf);  // no floor in range mode

    // Without a turn count curvature has no say, which leaves neutral values: infinite sizes,
    // which limit nothing, and factors of 1.
    range.quads_a_turn = 0;
    r = build_sizing_context(sizer, flat, range);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->adaptivity, 0.0);
    for (const double s : r->curvature_sizes) EXPECT_EQ(s, kInf);
    for (const double s : r->thin_sizes) EXPECT_EQ(s, kInf);
    for (const double w : r->weight_factors) EXPECT_EQ(w, 1.0);
    EXPECT_EQ(r->positions, flat.mesh.positions);
    EXPECT_EQ(r->areas, flat.vertex_areas);
}

TEST(SizingContextModes, RangeCurvatureSizesUseTheTurnCount) {
    const double radius = 2.0;
    const WorkSurface sphere = surface_of(sphere_mesh(4, radius));
    SizingOptions range = count_options(0.2);
    range.size_mode = 1;
    range.smallest = 0.1;
    // The expected curvature size 2 pi * 2 / 3 is about 4.19, far above this largest size: the
    // context keeps raw curvature sizes and does not clamp them to the range.
    range.largest = 0.5;
    range.quads_a_turn = 3;
    auto r = build_sizing_context(CurvatureSizer{}, sphere, range);
    ASSERT_TRUE(r);
    for (const double s : r->curvature_sizes) EXPECT_NEAR(s, 2 * std::numbers::pi * radius / 3, 0.05 * s);
}

TEST(SizingContextCurvature, SphereSizesFollowTheRadiusPlusTheFloor) {
    const double radius = 1.5;
    const double e = 0.1;
    const WorkSurface sphere = surface_of(sphere_mesh(4, radius));
    SizingOptions o = count_options(e);
    o.adaptivity = 1.0;
    auto c = build_sizing_context(CurvatureSizer{}, sphere, o);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->adaptivity, 0.5);
    // Curvature 1 / 1.5 plus the floor 0.5 is 1.1667, times 12 is 14, so the size is about 0.449.
    // Without the floor it would be 0.785, well outside the 3 percent tolerance.
    const double expected = 2 * std::numbers::pi / ((1 / radius + 0.05 / e) * 12);
    for (const double s : c->curvature_sizes) EXPECT_NEAR(s, expected, 0.03 * expected);
}

TEST(SizingContextWeights, FactorIsContrastToMinusHalfTheWeightAboveTheLeast) {
    const TriMesh grid = flat_rectangle(4, 4, 0.25);
    const WorkSurface surface = surface_of(grid);
    // With equal weights no vertex stands above the least, so the factor is 1 whatever the
    // contrast. Taken absolutely, 0.3 at contrast 10 would give 10^(-0.15), about 0.71.
    std::vector<double> weights(grid.positions.size(), 0.3);
    SizingOptions o = count_options(0.25);
    o.painted_mesh = &grid;
    o.painted_weights = weights;
    o.density_contrast = 10.0;
    auto c = build_sizing_context(CurvatureSizer{}, surface, o);
    ASSERT_TRUE(c);
    for (const double f : c->weight_factors) EXPECT_NEAR(f, 1.0, 1e-12);

    // The options are not given the weights again. The second build relies on painted_weights
    // viewing this vector, so it has to be refilled in place without changing its size.
    std::fill(weights.begin(), weights.end(), 0.0);
    weights[12] = 1.0;  // an interior vertex
    o.density_contrast = 4.0;
    c = build_sizing_context(CurvatureSizer{}, surface, o);
    ASSERT_TRUE(c);
    // 4^(-1/2) is 0.5: a full weight at contrast 4 halves the edge and so asks for four times the
    // quads per area.
    EXPECT_NEAR(c->weight_factors[12], 0.5, 1e-12);
    EXPECT_NEAR(c->weight_factors[0], 1.0, 1e-12);
    // Painting may shrink sizes but not enlarge them, and a factor of zero would collapse them.
    for (const double f : c->weight_factors) {
        EXPECT_GT(f, 0.0);
        EXPECT_LE(f, 1.0);
    }
}

}  // namespace
}  // namespace quorvane

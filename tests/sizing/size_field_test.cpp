/*
 * Runs the sizer from options and a surface to a finished size field and checks rules that the
 * result must keep. Sizes are relative to the edge length, and they are scaled so that the
 * area-weighted mean of 1/s^2 is one, in count mode and in range mode (size_mode 1) alike. Other
 * tests cover empty, flat and zero-area surfaces, rebuild the field stage by stage to compare it
 * exactly, and demand identical bits from different thread counts.
 */
#include "sizing/size_field.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "parallel/pool.hpp"
#include "sizing/fixtures.hpp"
#include "sizing/size_query.hpp"
#include "sizing/sizing_context.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

using testing::surface_of;

SizingOptions default_count_options(double edge_length) {
    SizingOptions o;
    o.edge_length = edge_length;
    o.adaptivity = 0.5;
    o.quads_a_turn = 12.0;
    o.density_contrast = 4.0;
    o.quads_around = 6.0;
    return o;
}

// Sum of area / s^2 against the total area.
void expect_normalised(const SizeField& sizes, const WorkSurface& surface, const std::string& name) {
    // A fatal assertion here leaves only this helper, and the calling test goes on. The surface
    // needs a positive total area, since the last check divides by it.
    ASSERT_EQ(sizes.size(), surface.vertex_areas.size()) << name;
    double weighted = 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_TRUE(std::isfinite(sizes[i]) && sizes[i] > 0.0) << name << " vertex " << i;
        weighted += surface.vertex_areas[i] / (sizes[i] * sizes[i]);
        total += surface.vertex_areas[i];
    }
    // A field of ones passes at once. If half the area had s = 2, adding 0.25 per unit area, the
    // other half would need 1/s^2 = 1.75, so s of about 0.756.
    EXPECT_NEAR(weighted / total, 1.0, 1e-12) << name;
}

TEST(SizeFieldShortcut, NothingToFollowGivesAllOnes) {
    const auto sizer = make_sizer();
    EXPECT_FALSE(sizer->strategy_kind().has_value());
    SizingOptions o;
    o.edge_length = 0.1;
    const WorkSurface sphere = surface_of(testing::sphere_mesh(2, 1.0));
    auto sizes = sizer->run_size_field(o, sphere);
    ASSERT_TRUE(sizes);
    EXPECT_EQ(*sizes, SizeField(sphere.mesh.positions.size(), 1.0));

    const WorkSurface empty;
    sizes = sizer->run_size_field(o, empty);
    ASSERT_TRUE(sizes);
    EXPECT_TRUE(sizes->empty());
    o.adaptivity = 0.5;
    sizes = sizer->run_size_field(o, empty);
    ASSERT_TRUE(sizes);
    EXPECT_TRUE(sizes->empty());
}

TEST(SizeFieldShortcut, FlatSquareThroughCalibrationStaysUniform) {
    SizingOptions o;
    o.edge_length = 0.1;
    // A flat piece has the same curvature everywhere, so even a nonzero adaptivity must not vary
    // the sizes.
    o.adaptivity = 0.0001;
    const WorkSurface flat = surface_of(testing::flat_rectangle(10, 10, 0.1));
    auto sizes = make_sizer()->run_size_field(o, flat);
    ASSERT_TRUE(sizes);
    for (const double s : *sizes) EXPECT_NEAR(s, 1.0, 1e-12);
}

TEST(SizeFieldRange, EqualSmallestAndLargestGiveAllOnes) {
    SizingOptions o = default_count_options(0.3);
    // With smallest and largest both at the edge length 0.3, one size is left, and 0.3 / 0.3 is 1
    // however curved the mesh is.
    o.size_mode = 1;
    o.smallest = 0.3;
    o.largest = 0.3;
    for (const TriMesh& mesh : {testing::sphere_mesh(3, 1.0), testing::torus_mesh(32, 12, 1.0, 0.3)}) {
        const WorkSurface surface = surface_of(mesh);
        auto sizes = make_sizer()->run_size_field(o, surface);
        ASSERT_TRUE(sizes);
        for (const double s : *sizes) EXPECT_NEAR(s, 1.0, 1e-12);
    }
}

// The normalisation holds whatever the field follows: curvature (sphere),
// curvature and thin parts (torus), painted weights, and real meshes.
TEST(SizeFieldNormalisation, AreaWeightedMeanOfInverseSquareIsOne) {
    struct Case {
        std::string name;
        TriMesh mesh;
        bool painted;
    };
    std::vector<Case> cases = {
        {"sphere", testing::sphere_mesh(4, 1.0), false},
        {"torus", testing::torus_mesh(64, 20, 1.0, 0.25), false},
        {"torus painted", testing::torus_mesh(48, 16, 1.0, 0.25), true},
        {"bunny", testing::load_mesh("bunny"), false},
    };
    if (!testing::sanitized_build()) cases.push_back({"fandisk", testing::load_mesh("fandisk"), true});
    for (const Case& c : cases) {
        const WorkSurface surface = surface_of(c.mesh);
        SizingOptions o = default_count_options(2.0 * edge_length_stats(c.mesh).mean);
        // Declared outside the branch so that the values behind o.painted_weights last through
        // both runs below.
        std::vector<double> weights;
        if (c.painted) {
            // At contrast 4, a weight 0.75 above the least asks for sizes 4^(-0.375), about 0.59
            // times those on the other side, before smoothing.
            for (const Vec3& p : c.mesh.positions) weights.push_back(p.x > 0 ? 1.0 : 0.25);
            o.painted_mesh = &c.mesh;
            o.painted_weights = weights;
        }
        auto sizes = make_sizer()->run_size_field(o, surface);
        ASSERT_TRUE(sizes) << c.name << ": " << sizes.error().text();
        expect_normalised(*sizes, surface, c.name);
        double least = INFINITY, most = 0;
        for (const double s : *sizes) least = std::fmin(least, s), most = std::fmax(most, s);
        // The ratio does not depend on the common scale, so it shows variation that the
        // normalisation check cannot: a field of ones would pass that too.
        if (c.painted || c.name == "bunny") {
            EXPECT_GT(most / least, 1.05) << c.name;  // the field is not uniform
        }
        // Range mode is normalised the same way.
        o.size_mode = 1;
        o.largest = 4.0 * o.edge_length;
        o.smallest = o.edge_length / 4.0;
        sizes = make_sizer()->run_size_field(o, surface);
        ASSERT_TRUE(sizes) << c.name;
        expect_normalised(*sizes, surface, c.name + " range");
    }
}

TEST(SizeFieldNormalisation, ZeroAreasLeaveTheGradedSizesOverTheEdgeLength) {
    WorkSurface surface = surface_of(testing::sphere_mesh(2, 1.0));
    // Without area there is no weighted mean to scale by, so the graded sizes are divided by the
    // edge length 0.2 alone. The stages below each need the one before: context, calibrated query,
    // smoothed log factors, graded sizes.
    surface.vertex_areas.assign(surface.vertex_areas.size(), 0.0);
    SizingOptions o = default_count_options(0.2);
    auto sizes = make_sizer()->run_size_field(o, surface);
    ASSERT_TRUE(sizes);
    auto context = build_sizing_context(CurvatureSizer{}, surface, o);
    ASSERT_TRUE(context);
    const SizeQuery q = calibrate_size_query(*context, CurvatureSizer{}, 0.2);
    const std::vector<double> graded = grade_size_field(*context, smoothed_size_field(*context, q), q);
    ASSERT_EQ(sizes->size(), graded.size());
    for (std::size_t i = 0; i < graded.size(); ++i) EXPECT_EQ((*sizes)[i], graded[i] / 0.2);
}

// Three and eight threads also calibrate the field several bisection levels at a time.
TEST(SizeFieldThreads, OneThreeAndEightThreadsGiveTheSameField) {
    const TriMesh mesh = testing::load_mesh(testing::sanitized_build() ? "bunny" : "fandisk");
    const WorkSurface surface = surface_of(mesh);
    SizingOptions o = default_count_options(2.0 * edge_length_stats(mesh).mean);
    o.adaptivity = 1.0;
    SizeField one;
    parallel::with_thread_count(1, [&] { one = make_sizer()->run_size_field(o, surface).value(); });
    for (const std::size_t threads : {3, 8}) {
        SizeField many;
        parallel::with_thread_count(threads, [&] { many = make_sizer()->run_size_field(o, surface).value(); });
        ASSERT_EQ(one.size(), many.size()) << threads;
        // Comparing bit patterns is stricter than ==, which would accept 0.0 and -0.0 as the same.
        for (std::size_t i = 0; i < one.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint64_t>(one[i]), std::bit_cast<uint64_t>(many[i])) << threads << " threads, " << i;
    }
}

}  // namespace
}  // namespace quorvane

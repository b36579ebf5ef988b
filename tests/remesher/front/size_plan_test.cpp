/*
 * Checks how prepare_analysis turns the size target of the settings into a quad count, an edge
 * length and, for a size range, a pair of sizes. The fixture passes in a progress callback and a
 * preprocessing that record their calls, so a test sees what was planned and also which work was
 * done for it. Count and length targets get by without that work; a range announces a stage, then
 * takes the work surface from the cache or has it preprocessed. Plans within one test share the
 * cache and the recorders. The last test uses the library's own preprocessing instead.
 */
#include "remesher/front/size_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "sizing/fixtures.hpp"

namespace quorvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A plan run with a recording progress and a preprocessing that counts its
// calls and hands back the work surface of the input mesh itself.
class SizePlanRun : public ::testing::Test {
protected:
    // Five by three vertices, the 15 that the weights test counts. With an area of 8, an edge
    // length e asks for 8 / e^2 quads.
    TriMesh rectangle = testing::flat_rectangle(4, 2, 1.0);  // area 8
    // Grows over all plans of a test; nothing clears it between them.
    std::vector<std::string> stages;
    int preprocess_calls = 0;
    // While set, the preprocessing fails with it, but after counting the call and keeping its
    // options.
    std::optional<LibraryError> preprocess_error;
    // While set, a stage is refused after its text was stored, so the refused text still shows up
    // in stages.
    std::optional<LibraryError> progress_error;
    PreprocessOptions last_options;
    // gtest builds a new fixture for each test, so an entry carries over between the plans of one
    // test but not into the next test.
    WorkSurfaceCache cache;

    Result<SizePlan> plan(const Settings& settings, const RemeshInputs* inputs = nullptr) {
        const StageProgress progress = [this](std::string_view stage) -> Status {
            stages.emplace_back(stage);
            if (progress_error) return fail(*progress_error);
            return {};
        };
        const FullPreprocessing preprocess = [this](const TriMesh& mesh,
                                                    const PreprocessOptions& options) -> Result<WorkSurface> {
            ++preprocess_calls;
            last_options = options;
            if (preprocess_error) return fail(*preprocess_error);
            return testing::surface_of(mesh);
        };
        return prepare_analysis(rectangle, settings, SizePlanWork{10.0, 100, 120000}, inputs, progress, cache,
                                preprocess);
    }

    static Settings with_target(SizeTarget target) {
        Settings s = default_settings();
        s.size_target = target;
        return s;
    }

    // A range whose sizes are not changed by curvature nor thin parts, so
    // that the largest size alone fixes the quad count: area / largest^2.
    static Settings plain_range(double largest, double smallest, uint64_t most_quads) {
        // The largest size comes first, as in QuadRange; a largest size below the smallest is
        // refused.
        Settings s = with_target(QuadRange{largest, smallest});
        s.quads_a_turn = 0;
        s.quads_around = 0;
        s.most_quads = most_quads;
        return s;
    }
};

// A count fixes the edge length as sqrt(area / count), a length fixes the count as area /
// length^2, here 8 / 0.25 = 32. The value given as the target must come back unchanged, so it is
// compared exactly, while the derived one may be off by rounding.
TEST_F(SizePlanRun, CountAndLengthTargets) {
    auto p = plan(with_target(QuadCount{2000}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->mode, 0u);
    EXPECT_EQ(p->quads, 2000.0);
    EXPECT_DOUBLE_EQ(p->edge_length, std::sqrt(8.0 / 2000.0));
    EXPECT_FALSE(p->range);

    p = plan(with_target(EdgeLength{0.5}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->mode, 0u);
    EXPECT_DOUBLE_EQ(p->quads, 32.0);
    EXPECT_EQ(p->edge_length, 0.5);
    EXPECT_FALSE(p->range);

    // Neither announces a stage nor preprocesses.
    EXPECT_TRUE(stages.empty());
    EXPECT_EQ(preprocess_calls, 0);
}

TEST_F(SizePlanRun, InvalidTargetsReportTheirTexts) {
    struct Case {
        SizeTarget target;
        std::string error;
    };
    // The range cases give the largest size first, but the texts name the smallest first:
    // QuadRange{0.2, 0.5} reads "from 0.5 to 0.2". NaN compares false with everything, so a check
    // has to ask whether a size is positive; asking whether it is zero or less would let NaN
    // through. An edge length of 1e-6 wants 8 / 1e-12 = 8e12 quads.
    const std::vector<Case> cases = {
        {QuadCount{0}, "invalid parameters: target quad count is zero"},
        {EdgeLength{0.0}, "invalid parameters: edge length 0 is not positive"},
        {EdgeLength{-1.5}, "invalid parameters: edge length -1.5 is not positive"},
        {EdgeLength{kInf}, "invalid parameters: edge length inf is not positive"},
        {EdgeLength{kNaN}, "invalid parameters: edge length NaN is not positive"},
        {QuadRange{0.2, 0.5}, "invalid parameters: quads from 0.5 to 0.2: not a smallest and a largest size"},
        {QuadRange{1.0, 0.0}, "invalid parameters: quads from 0 to 1: not a smallest and a largest size"},
        {QuadRange{kInf, 0.5}, "invalid parameters: quads from 0.5 to inf: not a smallest and a largest size"},
        {QuadRange{kNaN, 0.5}, "invalid parameters: quads from 0.5 to NaN: not a smallest and a largest size"},
        // Targets beyond what memory could hold fail before any work.
        {QuadCount{1'000'000'000'000},
         "invalid parameters: target quad count 1000000000000 asks for 1000000000000 quads, more than the "
         "1000000000 a run can make"},
        {EdgeLength{1e-6},
         "invalid parameters: edge length 0.000001 asks for 8000000000000 quads, more than the 1000000000 a run "
         "can make"},
    };
    for (const Case& c : cases) {
        auto p = plan(with_target(c.target));
        ASSERT_FALSE(p) << c.error;
        EXPECT_EQ(p.error().text(), c.error);
    }
    // A count near 8e24 does not fit into 64 bits, so its digits are left open and the end of the
    // message is compared.
    auto tiny = plan(with_target(EdgeLength{1e-12}));  // 8e24 quads on this 8 square metre model
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error().kind, ErrorKind::InvalidParameters);
    EXPECT_TRUE(tiny.error().message.ends_with("quads, more than the 1000000000 a run can make"));
    EXPECT_TRUE(stages.empty());  // a bad range fails before the "analysis" stage
    EXPECT_EQ(preprocess_calls, 0);
    EXPECT_TRUE(plan(with_target(QuadCount{1'000'000'000})));  // the bound itself is allowed
}

TEST_F(SizePlanRun, RangeWithinMostQuadsKeepsItsSizes) {
    auto p = plan(plain_range(0.5, 0.25, 200000));
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(stages, std::vector<std::string>{"analysis"});
    EXPECT_EQ(p->mode, 1u);
    // 8 / 0.5^2 = 32 quads, far below the 200000 allowed, so the sizes must come back exactly as
    // given and not multiplied by a factor merely close to 1.
    EXPECT_NEAR(p->quads_at_largest, 32.0, 1e-9);
    EXPECT_EQ(p->largest, 0.5);
    EXPECT_EQ(p->smallest, 0.25);
    ASSERT_TRUE(p->range);
    EXPECT_EQ(*p->range, (QuadRange{0.5, 0.25}));
    EXPECT_DOUBLE_EQ(p->quads, p->quads_at_largest);
    EXPECT_DOUBLE_EQ(p->edge_length, std::sqrt(8.0 / p->quads));
    EXPECT_EQ(p->share_below_smallest, 0.0);
    // Work size: trunc(8 x 10 / g^2) with g = sqrt(l s), the smoothing radius.
    const double g = std::sqrt(0.5 * 0.25);
    // On paper this is 80 / 0.125 = 640. The square of a rounded root can lie just beside 0.125,
    // and truncation could then lose one, so the expected number is computed through g and not
    // written out.
    EXPECT_EQ(last_options.work_triangles, static_cast<uint64_t>(std::trunc(80.0 / (g * g))));
    ASSERT_TRUE(last_options.length_scale);
    EXPECT_EQ(*last_options.length_scale, g);
    EXPECT_EQ(last_options.edge_angle, default_settings().edge_angle);
    EXPECT_TRUE(last_options.curves.empty());
    EXPECT_EQ(last_options.sizes, nullptr);
}

TEST_F(SizePlanRun, RangeAboveMostQuadsIsScaledDown) {
    // The largest size implies 50000 quads; 20000 are allowed.
    const double largest = std::sqrt(8.0 / 50000.0);
    auto p = plan(plain_range(largest, largest / 2, 20000));
    ASSERT_TRUE(p) << p.error().text();
    // quads_at_largest keeps the count the asked range implies; quads is the count after the
    // limit.
    EXPECT_NEAR(p->quads_at_largest, 50000.0, 1e-6);
    EXPECT_EQ(p->quads, 20000.0);
    // The count falls with the square of the size, so going from 50000 to 20000 multiplies both
    // sizes by sqrt(50000 / 20000), about 1.58, and their ratio of 2 stays.
    EXPECT_NEAR(p->largest / largest, std::sqrt(2.5), 1e-9);
    EXPECT_NEAR(p->smallest / (largest / 2), std::sqrt(2.5), 1e-9);
    EXPECT_EQ(*p->range, (QuadRange{p->largest, p->smallest}));
    EXPECT_DOUBLE_EQ(p->edge_length, std::sqrt(8.0 / 20000.0));
    // The formula would give 1000000 triangles for the sizes asked and 400000 for the scaled ones,
    // both above the 120000 passed in plan.
    EXPECT_EQ(last_options.work_triangles, 120000u);  // capped

    // most_quads 0 counts as 1.
    p = plan(plain_range(0.5, 0.25, 0));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->quads, 1.0);
    // From 32 quads down to 1 the factor is sqrt(32), which takes 0.5 to about 2.83, the side of a
    // square of area 8.
    EXPECT_NEAR(p->largest, 0.5 * std::sqrt(32.0), 1e-9);

    // A most_quads beyond what memory holds does not let a tiny range through.
    p = plan(plain_range(1e-6, 1e-6, 1'000'000'000'000'000));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, ErrorKind::InvalidParameters);
    EXPECT_NE(p.error().message.find("more than the 1000000000 a run can make"), std::string::npos);
}

TEST_F(SizePlanRun, RangeCachesTheWorkSurfaceByKey) {
    ASSERT_TRUE(plan(plain_range(0.5, 0.25, 200000)));
    ASSERT_TRUE(plan(plain_range(0.5, 0.25, 1000)));  // same work size, radius and angles
    EXPECT_EQ(preprocess_calls, 1);
    Settings changed = plain_range(0.5, 0.25, 200000);
    // Needs a default crease angle other than 40; otherwise the key would stay the same and
    // nothing would be preprocessed again.
    changed.crease_angle = 40.0;
    ASSERT_TRUE(plan(changed));
    EXPECT_EQ(preprocess_calls, 2);
    // 0.4 x 0.25 = 0.1 in place of 0.125 moves the work size from about 640 to about 800, which
    // makes a new key.
    ASSERT_TRUE(plan(plain_range(0.4, 0.25, 200000)));
    EXPECT_EQ(preprocess_calls, 3);

    preprocess_error = LibraryError::invalid_mesh("mesh has no non-degenerate triangle");
    // The range has to differ from the one before, or the cache would answer and the failing
    // preprocessing would not be reached.
    auto p = plan(plain_range(0.3, 0.25, 200000));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), *preprocess_error);
    EXPECT_FALSE(cache.entry);  // a failed run leaves the cache empty
}

TEST_F(SizePlanRun, RangeErrorsOfProgressAndSizingPassThrough) {
    progress_error = LibraryError::stopped();
    auto p = plan(plain_range(0.5, 0.25, 200000));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, ErrorKind::Stopped);
    // The stage is announced before the preprocessing, so a refusal there leaves the count at
    // zero.
    EXPECT_EQ(preprocess_calls, 0);
    // Left set, it would end the next plans at the same stage, before the sizing looks at
    // adaptivity or weights.
    progress_error.reset();

    Settings bad = plain_range(0.5, 0.25, 200000);
    bad.adaptivity = 2.0;
    p = plan(bad);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "invalid parameters: adaptivity 2 is not between 0 and 1");

    // Painted weights are read from the inputs and checked by the sizing.
    const std::vector<double> weights(3, 0.5);
    RemeshInputs inputs;
    // The span views the vector without owning it, so weights has to outlive the plan.
    inputs.weights = std::span<const double>(weights);
    p = plan(plain_range(0.5, 0.25, 200000), &inputs);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "invalid parameters: 3 weights painted for 15 vertices");
}

// The range path through the library's own full preprocessor.
TEST(SizePlanFullPreprocessing, RangeOnASphereWantsAboutAreaOverLargestSquared) {
    const TriMesh sphere = testing::sphere_mesh(3, 1.0);
    Settings s = default_settings();
    s.size_target = QuadRange{0.2, 0.1};
    s.quads_a_turn = 0;
    s.quads_around = 0;
    WorkSurfaceCache cache;
    int announced = 0;
    auto p = prepare_analysis(sphere, s, SizePlanWork{10.0, 100, 120000}, nullptr,
                              [&](std::string_view) -> Status {
                                  ++announced;
                                  return {};
                              }, cache);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(announced, 1);
    ASSERT_TRUE(cache.entry);
    EXPECT_GT(cache.entry->surface.mesh.triangles.size(), 0u);
    // Uniform sizes 0.2 over a sphere of area about 4 pi.
    EXPECT_NEAR(p->quads_at_largest, 4 * std::numbers::pi / 0.04, 0.05 * 4 * std::numbers::pi / 0.04);
    // Holds as long as the default most_quads is not below this count, since the range would be
    // scaled down otherwise.
    EXPECT_EQ(p->quads, p->quads_at_largest);
}

}  // namespace
}  // namespace quorvane

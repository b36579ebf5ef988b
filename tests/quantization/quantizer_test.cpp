/*
 * Pins the default settings of the tube quantizer, the options and the slow limits, and checks
 * which hand-filled results count as meshable, all without running a quantization.
 */
#include "quantization/quantizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(Quantizer, TubeQuantizerParameters) {
    const auto quantizer = make_tube_quantizer();
    // The cast gives null if the factory returns another type, so the assertion must come before
    // the first read; `quantizer` keeps ownership.
    const auto* tube = dynamic_cast<const TubeQuantizer*>(quantizer.get());
    ASSERT_NE(tube, nullptr);
    EXPECT_EQ(tube->scales, 24u);
    EXPECT_EQ(tube->separation_rounds, 200u);
    EXPECT_EQ(tube->search_work, 1'000'000'000u);
    // Sixteen times `search_work`, and above the 32-bit maximum of 4294967295, so the field has to
    // be wider than that.
    EXPECT_EQ(tube->total_work, 16'000'000'000u);
    EXPECT_EQ(tube->jitter, 0.01);
}

TEST(Quantizer, OptionDefaults) {
    const QuantizeOptions options;
    EXPECT_FALSE(options.wanted_quads.has_value());
    EXPECT_EQ(options.tolerance, 0.02);
    const QuantizeSwitches& s = options.switches;
    EXPECT_EQ(s.jitter_seed, 0u);
    EXPECT_EQ(s.active_set_floor, 0.0);
    EXPECT_TRUE(s.cut_rounds && s.aimed_repair && s.active_set && s.deviation_cap && s.deviation_floor && s.fold_guard);
    EXPECT_FALSE(s.corridors);
    const SlowLimits limits;
    ASSERT_NE(limits.selector, nullptr);
    EXPECT_EQ(limits.selector->name(), "none");
    // Copying the limits shares the selector.
    const SlowLimits copy = limits;
    // Compares addresses, not names: a copy that cloned the selector would fail here.
    EXPECT_EQ(copy.selector.get(), limits.selector.get());
}

TEST(Quantizer, OnlyResultsWithQuadsAndSoundRectanglesAreMeshed) {
    struct Case {
        std::string name;
        uint8_t rectangles_hold;
        uint8_t sound;
        uint64_t quads;
        bool meshed;
    };
    // Each refused case differs from the first in one field only, so a failure points at the
    // single condition that `is_meshable` dropped.
    const std::vector<Case> cases = {
        {"sound with quads", 1, 1, 12, true},
        {"no quads", 1, 1, 0, false},
        {"rectangles broken", 0, 1, 12, false},
        {"lattice unsound", 1, 0, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuantizationResult result;
        result.rectangles_hold = c.rectangles_hold;
        result.sound = c.sound;
        result.quads = c.quads;
        EXPECT_EQ(is_meshable(result), c.meshed);
    }
}

}  // namespace
}  // namespace quorvane

/*
 * Pins exact results of the number helpers: text output, conversion from double to unsigned
 * integers, an ordering of doubles and a random sequence. The text cases compare whole strings, so
 * a changed digit, sign or trailing zero fails. Each test stands alone and shares no state with
 * the others.
 */
#include "math/numbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "math/splitmix.hpp"

namespace quorvane {
namespace {

// The text has just enough digits to identify the double and never an exponent, so extreme values
// spell out their zeros. Negative zero keeps its sign.
TEST(FormatNumber, ShortestPositionalForms) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {-1.0, "-1"},
        {180.0, "180"},
        {0.5, "0.5"},
        {1e21, "1000000000000000000000"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {8e24, "8000000000000000000000000"},
        {-0.0, "-0"},
        {123.456, "123.456"},
        {5e-324, "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000005"},
        {1.7976931348623157e308, "179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.text;
}

TEST(FormatNumber, FixedDecimalsRound) {
    EXPECT_EQ(format_fixed(1.23456, 3), "1.235");
    EXPECT_EQ(format_fixed(2.0, 3), "2.000");
}

// Converting a double outside the target range is undefined in C++, so the limits must be tested
// before the cast. In range the fraction is cut off, not rounded: 42.9 gives 42.
TEST(Saturate, NanNegativeAndOverflow) {
    EXPECT_EQ(saturate_u64(std::nan("")), 0u);
    EXPECT_EQ(saturate_u64(-5.0), 0u);
    EXPECT_EQ(saturate_u64(1e30), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(saturate_u64(42.9), 42u);
    EXPECT_EQ(saturate_u32(1e10), std::numeric_limits<uint32_t>::max());
}

TEST(TotalOrder, SortsSpecialValuesWithoutUndefinedBehaviour) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v = {std::nan(""), 1.0, -inf, 0.0, -0.0, inf, -2.0, -std::nan("")};
    // Plain < is no strict weak order once NaN is present, which std::sort requires. The expected
    // order is -NaN, -inf, -2, -0, 0, 1, inf, NaN.
    std::sort(v.begin(), v.end(), TotalLess{});
    EXPECT_TRUE(std::isnan(v.front()) && std::signbit(v.front()));
    EXPECT_EQ(v[1], -inf);
    EXPECT_EQ(v[2], -2.0);
    // The two zeros compare equal, so only the sign bit tells them apart.
    EXPECT_TRUE(v[3] == 0.0 && std::signbit(v[3]));
    EXPECT_TRUE(v[4] == 0.0 && !std::signbit(v[4]));
    EXPECT_EQ(v[6], inf);
    EXPECT_TRUE(std::isnan(v.back()) && !std::signbit(v.back()));
}

TEST(SplitMix64, PublishedSequenceFromZero) {
    // The state is passed by reference and advances with each call, so the order of the three
    // checks matters.
    uint64_t s = 0;
    EXPECT_EQ(splitmix64_next(s), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(splitmix64_next(s), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(splitmix64_next(s), 0x06C45D188009454Full);
}

}  // namespace
}  // namespace quorvane

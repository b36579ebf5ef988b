/*
 * Drives read_quantize_switches through real environment variables: each test sets some of them,
 * reads the whole set once or more, and checks either the fields or the one error that comes back.
 * Flags go by presence alone, directories are taken as they stand, and numbers and lists are
 * parsed and range-checked, so the three kinds treat an empty value differently. The environment
 * belongs to the whole process, which is why the fixture wipes it around each test. The last two
 * tests need no environment: they check the list parser alone and the split of the slow limits
 * into whole seconds and nanoseconds.
 */
#include "remesher/quad_layout/quantize_switches.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// clear() unsets these names and no others, so a variable that a test sets must be listed here.
// One left out would keep its value for the tests that follow in the same process.
constexpr const char* kVariables[] = {
    "QUORVANE_EXPORT_TURNS",      "QUORVANE_LENGTHS",          "QUORVANE_AIMED",
    "QUORVANE_NO_CUT_ROUNDS",     "QUORVANE_NO_AIMED_REPAIR",  "QUORVANE_CORRIDORS",
    "QUORVANE_NO_ACTIVE_SET",     "QUORVANE_NO_DEVIATION_CAP", "QUORVANE_NO_DEVIATION_FLOOR",
    "QUORVANE_NO_FOLD_GUARD",     "QUORVANE_JITTER_SEED",      "QUORVANE_EXTRA_DRAWS",
    "QUORVANE_ACTIVE_SET_FLOOR",  "QUORVANE_CLOSE_WAYS",
};

// Every switch variable unset before and after each test.
class QuantizeSwitchesTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Also called between the cases of the value table, not just around a test.
    static void clear() {
        for (const char* name : kVariables) unsetenv(name);
    }
    // The last argument makes setenv overwrite. ValuesLandInTheirFields sets the close ways twice
    // and would read its first list again without it.
    static void set(const char* name, const char* value) { setenv(name, value, 1); }
};

TEST_F(QuantizeSwitchesTest, DefaultsWithNothingSet) {
    const Result<QuantizeSwitches> s = read_quantize_switches();
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->extra_draws);
    EXPECT_FALSE(s->export_dir);
    EXPECT_FALSE(s->lengths_dir);
    EXPECT_FALSE(s->aimed_dir);
    EXPECT_FALSE(s->close_ways);
    EXPECT_EQ(s->jitter_seed, 0u);
    EXPECT_EQ(s->active_set_floor, 0.0);
    EXPECT_TRUE(s->cut_rounds && s->aimed_repair && s->active_set && s->deviation_cap && s->deviation_floor &&
                s->fold_guard);
    EXPECT_FALSE(s->corridors);
}

// Even "0", "no" and the empty string count as set: a flag's value is not looked at. Unsetting the
// variable is the way to get the default back.
TEST_F(QuantizeSwitchesTest, PresenceFlipsEveryFlagWhateverTheValue) {
    set("QUORVANE_NO_CUT_ROUNDS", "");
    set("QUORVANE_NO_AIMED_REPAIR", "no");
    set("QUORVANE_CORRIDORS", "0");
    set("QUORVANE_NO_ACTIVE_SET", "1");
    set("QUORVANE_NO_DEVIATION_CAP", "");
    set("QUORVANE_NO_DEVIATION_FLOOR", "yes");
    set("QUORVANE_NO_FOLD_GUARD", "0");
    const Result<QuantizeSwitches> s = read_quantize_switches();
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->cut_rounds || s->aimed_repair || s->active_set || s->deviation_cap || s->deviation_floor ||
                 s->fold_guard);
    // The one flag here whose variable turns something on; the six NO_ variables turn off what is
    // on by default.
    EXPECT_TRUE(s->corridors);
}

// An empty directory counts as not given, unlike an empty flag, which still flips. Spaces around a
// path stay, while the numbers in the next test are trimmed. The byte 0xFF cannot occur in UTF-8
// and comes back as the three bytes of U+FFFD.
TEST_F(QuantizeSwitchesTest, DirectoriesUntrimmedAndEmptyMeansAbsent) {
    set("QUORVANE_EXPORT_TURNS", "");
    set("QUORVANE_LENGTHS", " /tmp/stored ");
    set("QUORVANE_AIMED", "/tmp/a\xff");
    const Result<QuantizeSwitches> s = read_quantize_switches();
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->export_dir);
    ASSERT_TRUE(s->lengths_dir);
    EXPECT_EQ(s->lengths_dir->string(), " /tmp/stored ");
    ASSERT_TRUE(s->aimed_dir);
    EXPECT_EQ(s->aimed_dir->string(), "/tmp/a\xEF\xBF\xBD");  // ill-formed byte replaced
}

// One variable set on its own. The message leaves out the "invalid parameters: " prefix, which the
// loop adds for text().
struct ValueCase {
    const char* variable;
    const char* value;
    const char* message;  // nullptr when accepted
};

TEST_F(QuantizeSwitchesTest, ValuesReadOrRefusedWithTheirExactMessage) {
    // The seed's upper bound is 2^64 - 1 = 18446744073709551615; one more is refused, not wrapped
    // to 0. Messages quote the value with its spaces, so " 1.5 " keeps both, though parsing trims
    // them. Both ends of the share range, 0 and 1, are accepted, and a list of nothing but a comma
    // is no error.
    const ValueCase cases[] = {
        {"QUORVANE_JITTER_SEED", " 42 ", nullptr},
        {"QUORVANE_JITTER_SEED", "+7", nullptr},
        {"QUORVANE_JITTER_SEED", "18446744073709551615", nullptr},
        {"QUORVANE_JITTER_SEED", "18446744073709551616",
         "QUORVANE_JITTER_SEED=18446744073709551616: expected a whole number"},
        {"QUORVANE_JITTER_SEED", "-1", "QUORVANE_JITTER_SEED=-1: expected a whole number"},
        {"QUORVANE_JITTER_SEED", "4 2", "QUORVANE_JITTER_SEED=4 2: expected a whole number"},
        {"QUORVANE_JITTER_SEED", "", "QUORVANE_JITTER_SEED=: expected a whole number"},
        {"QUORVANE_JITTER_SEED", "+", "QUORVANE_JITTER_SEED=+: expected a whole number"},
        {"QUORVANE_EXTRA_DRAWS", "\t3\n", nullptr},
        {"QUORVANE_EXTRA_DRAWS", " 1.5 ", "QUORVANE_EXTRA_DRAWS= 1.5 : expected a whole number"},
        {"QUORVANE_EXTRA_DRAWS", "1\xff", "QUORVANE_EXTRA_DRAWS=1\xEF\xBF\xBD: expected a whole number"},
        {"QUORVANE_ACTIVE_SET_FLOOR", "1", nullptr},
        {"QUORVANE_ACTIVE_SET_FLOOR", "0.0", nullptr},
        {"QUORVANE_ACTIVE_SET_FLOOR", " 2.5e-1 ", nullptr},
        {"QUORVANE_ACTIVE_SET_FLOOR", "1.5", "QUORVANE_ACTIVE_SET_FLOOR=1.5: expected a share from 0 to 1"},
        {"QUORVANE_ACTIVE_SET_FLOOR", "-0.1", "QUORVANE_ACTIVE_SET_FLOOR=-0.1: expected a share from 0 to 1"},
        {"QUORVANE_ACTIVE_SET_FLOOR", "nan", "QUORVANE_ACTIVE_SET_FLOOR=nan: expected a share from 0 to 1"},
        {"QUORVANE_ACTIVE_SET_FLOOR", "inf", "QUORVANE_ACTIVE_SET_FLOOR=inf: expected a share from 0 to 1"},
        {"QUORVANE_ACTIVE_SET_FLOOR", "half", "QUORVANE_ACTIVE_SET_FLOOR=half: expected a share from 0 to 1"},
        {"QUORVANE_CLOSE_WAYS", "0, 3 ,7", nullptr},
        {"QUORVANE_CLOSE_WAYS", ",", nullptr},
        {"QUORVANE_CLOSE_WAYS", "8", "QUORVANE_CLOSE_WAYS=8: expected ways from 0 to 7"},
        {"QUORVANE_CLOSE_WAYS", "1;2", "QUORVANE_CLOSE_WAYS=1;2: expected ways from 0 to 7"},
        {"QUORVANE_CLOSE_WAYS", "-1", "QUORVANE_CLOSE_WAYS=-1: expected ways from 0 to 7"},
    };
    for (const ValueCase& c : cases) {
        // Reading stops at the first bad variable, so a refused seed left from one case would hide
        // the message of a later variable.
        clear();
        set(c.variable, c.value);
        const Result<QuantizeSwitches> s = read_quantize_switches();
        // The brackets make leading and trailing whitespace of the value visible in a failure
        // report.
        SCOPED_TRACE(std::string(c.variable) + "=[" + c.value + "]");
        if (c.message == nullptr) {
            EXPECT_TRUE(s.has_value()) << s.error().text();
        } else {
            // Has to be an ASSERT, as the lines below read the error. A failure here ends the
            // whole test, so the cases after it do not run.
            ASSERT_FALSE(s.has_value());
            EXPECT_EQ(s.error().kind, ErrorKind::InvalidParameters);
            EXPECT_EQ(s.error().message, c.message);
            EXPECT_EQ(s.error().text(), std::string("invalid parameters: ") + c.message);
        }
    }
}

TEST_F(QuantizeSwitchesTest, ValuesLandInTheirFields) {
    set("QUORVANE_JITTER_SEED", " 42 ");
    set("QUORVANE_EXTRA_DRAWS", "0");
    set("QUORVANE_ACTIVE_SET_FLOOR", "0.25");
    set("QUORVANE_CLOSE_WAYS", "0, 3 ,\t7");
    const Result<QuantizeSwitches> s = read_quantize_switches();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->jitter_seed, 42u);
    // Zero draws is a value of its own: the optional is filled with 0, whereas an unset variable
    // leaves it empty.
    ASSERT_TRUE(s->extra_draws);
    EXPECT_EQ(*s->extra_draws, 0u);
    EXPECT_EQ(s->active_set_floor, 0.25);
    ASSERT_TRUE(s->close_ways);
    EXPECT_EQ(*s->close_ways, (std::vector<uint64_t>{0, 3, 7}));

    set("QUORVANE_CLOSE_WAYS", " , ");
    const Result<QuantizeSwitches> empty = read_quantize_switches();
    ASSERT_TRUE(empty.has_value());
    ASSERT_TRUE(empty->close_ways);  // present, without a way
    EXPECT_TRUE(empty->close_ways->empty());
}

// The variables are set in the reverse of the reading order, so the order of setting cannot
// explain the result. Removing the one just named uncovers the next: seed, extra draws, floor,
// close ways.
TEST_F(QuantizeSwitchesTest, FirstBadVariableInReadingOrderIsNamed) {
    set("QUORVANE_CLOSE_WAYS", "9");
    set("QUORVANE_ACTIVE_SET_FLOOR", "2");
    set("QUORVANE_EXTRA_DRAWS", "x");
    set("QUORVANE_JITTER_SEED", "y");
    EXPECT_EQ(read_quantize_switches().error().message, "QUORVANE_JITTER_SEED=y: expected a whole number");
    unsetenv("QUORVANE_JITTER_SEED");
    EXPECT_EQ(read_quantize_switches().error().message, "QUORVANE_EXTRA_DRAWS=x: expected a whole number");
    unsetenv("QUORVANE_EXTRA_DRAWS");
    EXPECT_EQ(read_quantize_switches().error().message, "QUORVANE_ACTIVE_SET_FLOOR=2: expected a share from 0 to 1");
    unsetenv("QUORVANE_ACTIVE_SET_FLOOR");
    EXPECT_EQ(read_quantize_switches().error().message, "QUORVANE_CLOSE_WAYS=9: expected ways from 0 to 7");
}

TEST(CloseWays, SplitsAtUnicodeSpaceAndCommas) {
    // The separators are a no-break space (C2 A0) and an em space (E2 80 83). The literals are
    // split because a hex escape swallows the hex digits after it: "\xA05" would be read as one
    // escape.
    EXPECT_EQ(parse_close_ways("0,\xC2\xA0" "5\xE2\x80\x83" "6"), (std::vector<uint64_t>{0, 5, 6}));
    EXPECT_EQ(parse_close_ways(""), std::vector<uint64_t>{});
    EXPECT_FALSE(parse_close_ways("+"));
    EXPECT_FALSE(parse_close_ways("a"));
    EXPECT_EQ(parse_close_ways("+2"), std::vector<uint64_t>{2});
}

// A work limit of 0 means no limit, so the optional stays empty. The time is split at the whole
// second: 1.5 gives 1 s and 500,000,000 ns.
TEST(SlowLimits, FromTheSettings) {
    Settings settings;
    settings.slow_work_limit = 0.0;
    settings.slow_time_limit = 1.5;
    SlowLimits limits = make_slow_limits(settings);
    EXPECT_FALSE(limits.work_limit);
    EXPECT_EQ(limits.time_limit.seconds, 1u);
    EXPECT_EQ(limits.time_limit.nanoseconds, 500'000'000u);
    EXPECT_EQ(limits.selector, settings.length_selector);

    settings.slow_work_limit = 15.0;
    // The fraction is 999,999,999.9 ns, which rounds to a full 1,000,000,000. That has to carry
    // into the seconds, giving 3 s and 0 ns, since the nanoseconds must stay below one second.
    settings.slow_time_limit = 2.9999999999;  // rounds up to the next whole second
    limits = make_slow_limits(settings);
    ASSERT_TRUE(limits.work_limit);
    EXPECT_EQ(*limits.work_limit, 15.0);
    EXPECT_EQ(limits.time_limit.seconds, 3u);
    EXPECT_EQ(limits.time_limit.nanoseconds, 0u);

    // 1e30 is far above the largest uint64_t, about 1.8e19, and converting it directly would be
    // undefined. Both parts are set to their largest values instead.
    settings.slow_time_limit = 1e30;  // beyond whole seconds: the longest duration
    limits = make_slow_limits(settings);
    EXPECT_EQ(limits.time_limit.seconds, UINT64_MAX);
    EXPECT_EQ(limits.time_limit.nanoseconds, 999'999'999u);
}

}  // namespace
}  // namespace quorvane

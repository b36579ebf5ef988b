/*
 * Checks the reader that turns 'key = value' text into a LevelSettings and the writer of the
 * placement report. The reader gives back either full settings, compared whole with an expected
 * copy, or an InvalidParameters error, compared word for word. The last test runs both under a
 * comma-decimal locale, so it changes process-wide state and has to put it back.
 */
#include "level/level_settings.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>

#include "level/verdicts.hpp"

namespace quorvane {
namespace {

// Starts from the defaults, so comparing with the result also proves that keys absent from the
// text were left alone. The plain function pointer accepts only lambdas without captures.
LevelSettings with(void (*change)(LevelSettings&)) {
    LevelSettings s;
    change(s);
    return s;
}

TEST(LevelSettingsText, ReadsEntriesSeparatorsCommentsAndClamps) {
    struct Case {
        const char* text;
        LevelSettings want;
    };
    // Values out of range are clamped, not refused: a tilt of 270 becomes 180 and a stall of 3
    // becomes 1. Whole-number settings drop the fraction, so 2.9 samples become 2, and a seed of
    // 1e30 stops at the largest uint64_t. When a key is repeated the last value wins.
    const Case cases[] = {
        {"", LevelSettings{}},
        {"# nothing here\n;;\n   \n ; # still nothing\n", LevelSettings{}},
        {"reach = 2; far = 3 # both on one line", with([](LevelSettings& s) { s.reach = 2, s.far = 3; })},
        // A ';' inside a comment still ends the entry.
        {"hug = 0.25 # see; stretch = 6", with([](LevelSettings& s) { s.hug = 0.25, s.stretch = 6; })},
        {"reach = 1.5\r\nfar = 2e1\r\n", with([](LevelSettings& s) { s.reach = 1.5, s.far = 20; })},
        {"tilt = 270; crease_angle = 181", with([](LevelSettings& s) { s.tilt = 180, s.crease_angle = 180; })},
        {"stall = 3\nstuck = 1.5", with([](LevelSettings& s) { s.stall = 1, s.stuck = 1; })},
        {"samples = 2.9; seed = 7", with([](LevelSettings& s) { s.samples = 2, s.seed = 7; })},
        {"samples = 0", with([](LevelSettings& s) { s.samples = 0; })},
        {"seed = 1e30", with([](LevelSettings& s) { s.seed = std::numeric_limits<uint64_t>::max(); })},
        {"target = +0.5; reach = 1; reach = 4", with([](LevelSettings& s) { s.target = 0.5, s.reach = 4; })},
        {"\treach\t=\t0.75\t", with([](LevelSettings& s) { s.reach = 0.75; })},
    };
    for (const Case& c : cases) {
        const auto got = parse_level_settings(c.text);
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(LevelSettingsText, NegativeZeroCountsAsZero) {
    const auto got = parse_level_settings("reach = -0");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->reach, 0.0);
    // The comparison above also passes for -0.0, so the sign bit has to be checked separately.
    EXPECT_FALSE(std::signbit(got->reach));
}

TEST(LevelSettingsText, RefusesWithTheFirstEntrysMessage) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Messages quote the text after the comment and outer blanks are removed, so 'far 2 # no sign'
    // is reported as 'far 2'. In the last case the unknown key is reported ahead of its own
    // negative value and ahead of the malformed entry after it.
    const Case cases[] = {
        {"reach = -1", "invalid parameters: reach wants a number not below 0, not '-1'"},
        {"far = inf", "invalid parameters: far wants a number not below 0, not 'inf'"},
        {"stall = nan", "invalid parameters: stall wants a number not below 0, not 'nan'"},
        {"samples =   ", "invalid parameters: samples wants a number not below 0, not ''"},
        {"hug = 1,5", "invalid parameters: hug wants a number not below 0, not '1,5'"},
        {"seed = 0x10", "invalid parameters: seed wants a number not below 0, not '0x10'"},
        {"target = 1e999", "invalid parameters: target wants a number not below 0, not '1e999'"},
        {"reach", "invalid parameters: 'reach' is not 'key = value'"},
        {"reach = 1; far 2 # no sign", "invalid parameters: 'far 2' is not 'key = value'"},
        {"Reach = 1", "invalid parameters: unknown setting 'Reach'"},
        {" = 3", "invalid parameters: unknown setting ''"},
        {"bogus = -1; reach", "invalid parameters: unknown setting 'bogus'"},
    };
    for (const Case& c : cases) {
        const auto got = parse_level_settings(c.text);
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_EQ(got.error().kind, ErrorKind::InvalidParameters);
        EXPECT_EQ(got.error().text(), c.want) << c.text;
    }
}

// A numeric facet with a decimal comma, standing in for a locale such as
// de_DE where the system has none installed.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits, so a number printed through this facet would turn 1234.5 into
    // 1.234,5.
    std::string do_grouping() const override { return "\3"; }
};

// Numbers in the settings text and in the report read and print the same
// whatever the process locale says about decimal points.
TEST(LevelSettingsText, NumbersIgnoreTheProcessLocale) {
    // The new locale owns the facet and deletes it. It has no name, so it cannot be relied on to
    // change the C locale, which is set separately below.
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    // Copied into a string because a later setlocale call may overwrite the buffer behind the
    // returned pointer.
    const std::string c_before = std::setlocale(LC_ALL, nullptr);
    // The first installed name is used. With none installed the C locale stays as it was and the
    // C++ facet alone tests the code.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        if (std::setlocale(LC_ALL, name) != nullptr) break;

    // All work is done before the locales are restored and all checks come after, because a
    // failing ASSERT returns at once and would leave the changed locale to later tests.
    const auto read = parse_level_settings("reach = 0.5; far = 2.25e1");
    const auto got = parse_level_settings("reach = 0.5; hug = 1,5");
    LevelPlacement placement;
    placement.tag = LevelPlacementTag::Measured;
    placement.statuses = {LevelStatus::Moved};
    placement.statistics.p99 = 0.125;
    // Four digits before the point, so that a thousands separator would show as well as a decimal
    // comma.
    placement.statistics.p50 = 1234.5;
    placement.statistics.p999 = 0.5;
    placement.statistics.longest_over_median = 1.25;
    placement.advice = LevelAdvice::More;
    placement.seconds = 2.5;
    const std::string report = write_level_report(placement);

    std::setlocale(LC_ALL, c_before.c_str());
    std::locale::global(before);

    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "invalid parameters: hug wants a number not below 0, not '1,5'");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->reach, 0.5);
    EXPECT_EQ(read->far, 22.5);
    EXPECT_EQ(report,
              "vertices = 1\nmoved = 1\non_line = 0\nreached = 0\nnot_found = 0\nput_back = 0\nheld = 0\n"
              "missing_p99 = 0.125\nmissing_p50 = 1234.5\nmissing_p999 = 0.5\nstretched = 0\n"
              "longest_over_median = 1.25\nadvice = more\nseconds = 2.500\n");
}

}  // namespace
}  // namespace quorvane

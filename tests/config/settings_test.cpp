/*
 * Checks the settings record along the path a caller's input takes: a preset makes the record, a
 * text changes it line by line, validation judges it, and build_settings joins these steps. Two
 * tables drive the parameterised tests, where an empty error string means that the case must
 * succeed. Records are compared whole, so a change to a field the case does not name is caught as
 * well. Messages are compared whole too, which makes their wording, the way numbers are printed
 * and the choice of the failure reported first part of what is tested.
 */
#include "config/settings.hpp"
#include "config/settings_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace quorvane {
namespace {

// Shows that the number rules refuse infinity even where their message names no upper limit.
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------- presets

TEST(SettingsPresets, DefaultsAreTheOrganicRecord) {
    // The defaults are pinned here as literal values. The tests below mostly start from
    // default_settings() and would follow a changed default without failing, so such a change has
    // to be made here too.
    const Settings s = default_settings();
    EXPECT_FALSE(s.crease_angle.has_value());
    EXPECT_EQ(s.edge_angle, 30.0);
    EXPECT_EQ(s.size_target, SizeTarget(QuadCount{2000}));
    // An assertion that ends the test, since the next line reads through the pointer.
    ASSERT_NE(s.length_selector, nullptr);
    EXPECT_EQ(s.length_selector->name(), "none");
    EXPECT_EQ(s.alignment, 0.05);
    EXPECT_EQ(s.singularity_reach, 2.0);
    EXPECT_EQ(s.singularity_tolerance, 1.0);
    EXPECT_EQ(s.adaptivity, 0.5);
    EXPECT_EQ(s.quads_a_turn, 12.0);
    EXPECT_EQ(s.quads_around, 6.0);
    EXPECT_EQ(s.most_quads, 200000u);
    EXPECT_EQ(s.volume_fit, 1.0);
    EXPECT_EQ(s.density_contrast, 4.0);
    EXPECT_EQ(s.skip_pieces_under, 0.0);
    EXPECT_EQ(s.closing_work, 0u);
    EXPECT_EQ(s.slow_time_limit, 300.0);
    EXPECT_EQ(s.slow_work_limit, 15.0);
    EXPECT_EQ(s.seed, 1u);
    EXPECT_EQ(s.fitter, Fitter::LeastSquares);
    EXPECT_TRUE(s.close_loops);
    EXPECT_FALSE(s.merge_singularities);
    EXPECT_EQ(s.quality, Quality::Standard);
    EXPECT_EQ(s.faces, Faces::Quads);
    EXPECT_EQ(s.method, MethodKind::QuadLayout);
    EXPECT_FALSE(s.symmetry.has_value());
    EXPECT_TRUE(validate_settings(s).has_value());
}

TEST(SettingsPresets, TableRowsDifferOnlyWhereNamed) {
    const auto presets = settings_presets();
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0].name, "organic");
    EXPECT_EQ(presets[1].name, "animation");
    EXPECT_EQ(presets[2].name, "hard-surface");
    EXPECT_EQ(presets[1].description, "meshes meant to deform: fewer irregular vertices, at some cost in fidelity");

    // An edge length, unlike the default of 2000 quads, so a preset that ignored the target it was
    // given would not match.
    const SizeTarget target = EdgeLength{0.25};
    Settings expected = default_settings();
    expected.size_target = target;
    EXPECT_EQ(*apply_preset("organic", target), expected);

    // Each expected record is copied from the organic one and not from the preset before it, so
    // the lines that follow are the full list of differences from organic.
    Settings animation = expected;
    animation.singularity_reach = 3.0;
    EXPECT_EQ(*apply_preset("animation", target), animation);

    Settings hard = expected;
    hard.alignment = 0.02;
    hard.adaptivity = 0.0;
    hard.quads_a_turn = 0.0;
    hard.quads_around = 0.0;
    EXPECT_EQ(*apply_preset("hard-surface", target), hard);
    for (const auto& preset : presets) EXPECT_TRUE(validate_settings(preset.make(target)).has_value()) << preset.name;
}

TEST(SettingsPresets, UnknownNamesListTheTable) {
    // Near misses in letter case, a trailing space, the empty name and an underscore: names are
    // matched exactly and are not trimmed. The quotes in the message keep the stray space visible.
    for (const char* name : {"Organic", "organic ", "", "hard_surface"}) {
        const auto r = apply_preset(name, QuadCount{1});
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().text(), std::string("invalid parameters: unknown preset '") + name +
                                        "' (known: organic, animation, hard-surface)");
    }
}

TEST(SettingsPresets, CopiesShareTheSelector) {
    const Settings a = default_settings();
    // The count is taken relative to this value instead of a fixed number, because other owners
    // may hold the selector as well. A copy of the record must add exactly one owner and give it
    // up at the end of the scope.
    const long before = a.length_selector.use_count();
    {
        const Settings b = a;
        EXPECT_EQ(b.length_selector, a.length_selector);
        EXPECT_EQ(a.length_selector.use_count(), before + 1);
    }
    EXPECT_EQ(a.length_selector.use_count(), before);
    EXPECT_TRUE(a.length_selector->query(0));
}

// ---------------------------------------------------------------- value parsers

TEST(SettingsValueParsers, MethodFitterAndAxis) {
    EXPECT_EQ(*parse_method("instant-meshes"), MethodKind::InstantMeshes);
    EXPECT_EQ(*parse_method("integer-grid"), MethodKind::IntegerGrid);
    EXPECT_EQ(*parse_method("quad-layout"), MethodKind::QuadLayout);
    EXPECT_EQ(*parse_method("triangles"), MethodKind::Triangles);
    for (const char* bad : {"Quad-layout", "quad_layout", "", "triangles "})
        EXPECT_EQ(parse_method(bad).error().text(),
                  std::string("invalid parameters: unknown method '") + bad +
                      "' (known: instant-meshes, integer-grid, quad-layout, triangles)");

    EXPECT_EQ(*parse_fitter("least-squares"), Fitter::LeastSquares);
    EXPECT_EQ(*parse_fitter("limit-surface"), Fitter::LimitSurface);
    EXPECT_EQ(parse_fitter("LIMIT-SURFACE").error().text(),
              "invalid parameters: unknown fitter 'LIMIT-SURFACE' (known: least-squares, limit-surface)");

    // The axis is the one named value here that is taken in both letter cases; the method and
    // fitter parsers refuse capitals.
    const std::pair<const char*, SymmetryAxis> axes[] = {{"x", SymmetryAxis::X}, {"X", SymmetryAxis::X},
                                                         {"y", SymmetryAxis::Y}, {"Y", SymmetryAxis::Y},
                                                         {"z", SymmetryAxis::Z}, {"Z", SymmetryAxis::Z}};
    for (const auto& [text, axis] : axes) EXPECT_EQ(*parse_symmetry_axis(text), axis) << text;
    // This parser refuses "none", although a settings text may say "symmetry = none". The text
    // reader therefore has to deal with that word itself before it asks for an axis.
    for (const char* bad : {"xy", "", "none", "w"})
        EXPECT_EQ(parse_symmetry_axis(bad).error().text(),
                  std::string("invalid parameters: unknown axis of symmetry '") + bad + "' (known: x, y, z)");
}

// ---------------------------------------------------------------- reading texts

struct TextCase {
    // Also the last part of the test's name, through the function at the end of the table.
    // GoogleTest wants such names unique within the suite and without blanks or punctuation.
    const char* name;
    std::string text;
    std::string error;                           // empty: the text is read
    std::function<void(Settings&)> change = {};  // on success: the expected change to the defaults
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class SettingsText : public ::testing::TestWithParam<TextCase> {};

// The text is read into one copy of the defaults, and the expected change is applied to another. A
// case with neither an error nor a change thus demands that the text leave the defaults as they
// were, as an empty text or a lone remark does.
TEST_P(SettingsText, ReadsOrFailsWithItsText) {
    const TextCase& c = GetParam();
    const Settings before = default_settings();
    Settings s = before;
    const Status r = parse_settings_text(s, c.text);
    if (c.error.empty()) {
        ASSERT_TRUE(r.has_value()) << r.error().text();
        Settings expected = before;
        if (c.change) c.change(expected);
        EXPECT_EQ(s, expected);
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_EQ(s, before) << "a failed text must leave the record as it was";
    }
}

// The line number follows directly, counted from 1. A refused name carries both prefixes, this one
// first, while a failure of the validation that follows reading has only the second and no line.
const std::string kParse = "parse error at line ";
const std::string kInvalid = "invalid parameters: ";

// Whole numbers may have one plus sign and leading zeros, but no minus, fraction, exponent or
// inner blank. The largest seed is 18446744073709551615, which is 2^64 - 1; the next number is
// refused and does not wrap to 0. A # starts a remark only as the first character of a trimmed
// line, so "500 # about" is a value as a whole. The key ends at the first equals sign, which
// leaves "1=2" as the value. Only a line feed ends a line, and a carriage return is blank space,
// so both kinds of line ending give the same line numbers.
INSTANTIATE_TEST_SUITE_P(
    Forms, SettingsText,
    ::testing::Values(
        // Empty texts, blanks and remarks.
        TextCase{"Empty", "", ""}, TextCase{"BlanksAndRemarks", "\n   \n# quads = x\n\t# seed = -1\r\n", ""},
        TextCase{"UnicodeSpaceTrimmed", "\u3000seed\u00a0=\u2003 9 \u2029", "", [](Settings& s) { s.seed = 9; }},
        // Whole numbers.
        TextCase{"SeedPlus", "seed = +7", "", [](Settings& s) { s.seed = 7; }},
        TextCase{"SeedMax", "seed=18446744073709551615", "",
                 [](Settings& s) { s.seed = 18446744073709551615u; }},
        TextCase{"SeedLeadingZeros", "seed = 007", "", [](Settings& s) { s.seed = 7; }},
        TextCase{"SeedNegative", "seed = -1", kParse + "1: '-1' is not a seed"},
        TextCase{"SeedLonePlus", "seed = +", kParse + "1: '+' is not a seed"},
        TextCase{"SeedDoublePlus", "seed = ++1", kParse + "1: '++1' is not a seed"},
        TextCase{"SeedEmpty", "seed =", kParse + "1: '' is not a seed"},
        TextCase{"SeedTooLarge", "seed = 18446744073709551616", kParse + "1: '18446744073709551616' is not a seed"},
        TextCase{"SeedFraction", "seed = 1.0", kParse + "1: '1.0' is not a seed"},
        TextCase{"SeedExponent", "seed = 1e3", kParse + "1: '1e3' is not a seed"},
        TextCase{"SeedInnerBlank", "seed = 1 2", kParse + "1: '1 2' is not a seed"},
        TextCase{"QuadsRemarkIsValue", "\nquads = 500 # about", kParse + "2: '500 # about' is not a quad count"},
        TextCase{"Quads", "quads = 500", "", [](Settings& s) { s.size_target = QuadCount{500}; }},
        TextCase{"MostQuads", "most_quads = x", kParse + "1: 'x' is not a quad count"},
        TextCase{"ClosingWork", "closing_work = 3", "", [](Settings& s) { s.closing_work = 3; }},
        TextCase{"ClosingWorkBad", "closing_work = -3", kParse + "1: '-3' is not a whole number"},
        // Numbers.
        TextCase{"NumberForms", "alignment = .5e-1\nadaptivity = 1.\nvolume_fit = 1e0\nquads_around = +2E+1", "",
                 [](Settings& s) {
                     // Digits may be missing on one side of the dot, and the exponent may have its
                     // own sign: .5e-1 is 0.05 and +2E+1 is 20. A number too large for a double is
                     // read as infinity and one too small as 0, and neither is a reading error. So
                     // 1e400 is only refused later by validation, without a line number, while
                     // 1e-400 is accepted where 0 is allowed.
                     s.alignment = 0.05;
                     s.adaptivity = 1.0;
                     s.volume_fit = 1.0;
                     s.quads_around = 20.0;
                 }},
        TextCase{"NumberHuge", "slow_time_limit = 1e400",
                 kInvalid + "slow_time_limit must be a positive number of seconds, not inf"},
        TextCase{"NumberTiny", "slow_work_limit = 1e-400", "", [](Settings& s) { s.slow_work_limit = 0.0; }},
        TextCase{"NumberInfinityWord", "slow_time_limit = -INFINITY",
                 kInvalid + "slow_time_limit must be a positive number of seconds, not -inf"},
        TextCase{"NumberNaNWord", "volume_fit = nAn", kInvalid + "volume_fit must be between 0 and 1, not NaN"},
        TextCase{"NumberLoneDot", "alignment = .", kParse + "1: '.' is not a number"},
        TextCase{"NumberBareExponent", "alignment = 1e", kParse + "1: '1e' is not a number"},
        TextCase{"NumberHex", "alignment = 0x1", kParse + "1: '0x1' is not a number"},
        TextCase{"NumberNanPayload", "alignment = nan(1)", kParse + "1: 'nan(1)' is not a number"},
        TextCase{"NumberComma", "adaptivity = 0,5", kParse + "1: '0,5' is not a number"},
        TextCase{"EdgeLength", "edge_length = 0.5x", kParse + "1: '0.5x' is not a length"},
        TextCase{"SlowTimeNoun", "slow_time_limit = soon", kParse + "1: 'soon' is not a number of seconds"},
        // Booleans and optional angles.
        TextCase{"Booleans", "close_loops = false\nmerge_singularities = true", "",
                 [](Settings& s) {
                     // Both values are the opposite of the defaults, so a line that was skipped
                     // would show in the comparison.
                     s.close_loops = false;
                     s.merge_singularities = true;
                 }},
        TextCase{"BooleanCase", "close_loops = True", kParse + "1: 'True' is not true or false"},
        TextCase{"AngleNone", "edge_angle = none", "", [](Settings& s) { s.edge_angle.reset(); }},
        TextCase{"AngleLarge", "edge_angle = 400", "", [](Settings& s) { s.edge_angle = 400.0; }},
        TextCase{"AngleBad", "crease_angle = None",
                 kParse + "1: 'None' is not a number of degrees, nor 'none'"},
        TextCase{"CreaseThenNone", "crease_angle = 40\ncrease_angle = none", ""},
        TextCase{"CreaseAngle", "crease_angle = 40", "", [](Settings& s) { s.crease_angle = 40.0; }},
        // Named values.
        TextCase{"Names", "faces = ngons\nmethod = triangles\nfitter = limit-surface\nquality = slow\nsymmetry = X",
                 "",
                 [](Settings& s) {
                     s.faces = Faces::Ngons;
                     s.method = MethodKind::Triangles;
                     s.fitter = Fitter::LimitSurface;
                     s.quality = Quality::Slow;
                     // The capital X is accepted because the axis parser takes both cases. The
                     // word "none" is matched in small letters only, so "NONE" is passed on as an
                     // axis and fails with the axis message.
                     s.symmetry = SymmetryAxis::X;
                 }},
        TextCase{"SymmetryNone", "symmetry = z\nsymmetry = none", ""},
        TextCase{"SymmetryCapitals", "\n\nsymmetry = NONE",
                 kParse + "3: invalid parameters: unknown axis of symmetry 'NONE' (known: x, y, z)"},
        TextCase{"Faces", "faces = tris", kParse + "1: invalid parameters: unknown faces 'tris' (known: quads, ngons)"},
        TextCase{"Quality", "quality = fast",
                 kParse + "1: invalid parameters: unknown quality 'fast' (known: standard, slow)"},
        TextCase{"Method", "method = quad_layout",
                 kParse +
                     "1: invalid parameters: unknown method 'quad_layout' (known: instant-meshes, integer-grid, "
                     "quad-layout, triangles)"},
        TextCase{"Fitter", "fitter = none",
                 kParse + "1: invalid parameters: unknown fitter 'none' (known: least-squares, limit-surface)"},
        // Keys and line shape.
        TextCase{"NoEquals", "seed 3", kParse + "1: expected 'key = value'"},
        TextCase{"UnknownKey", "Seed = 3", kParse + "1: unknown setting 'Seed'"},
        TextCase{"EmptyKey", " = 3", kParse + "1: unknown setting ''"},
        TextCase{"ValueKeepsLaterEquals", "alignment = 1=2", kParse + "1: '1=2' is not a number"},
        TextCase{"PreserveVolumes", "preserve_volumes = whatever #!", ""},
        TextCase{"LaterLineWins", "seed = 4\nseed = 5", "", [](Settings& s) { s.seed = 5; }},
        // Size target.
        TextCase{"LargestQuad", "largest_quad = 8", "", [](Settings& s) { s.size_target = QuadRange{8.0, 1.0}; }},
        TextCase{"SmallestAfterLargest", "largest_quad = 8\nsmallest_quad = 2", "",
                 [](Settings& s) { s.size_target = QuadRange{8.0, 2.0}; }},
        TextCase{"SmallestAlone", "smallest_quad = 2", kParse + "1: smallest_quad comes after largest_quad"},
        TextCase{"SmallestCheckedBeforeValue", "smallest_quad = bad",
                 kParse + "1: smallest_quad comes after largest_quad"},
        TextCase{"SmallestAfterEdgeLength", "largest_quad = 8\nedge_length = 3\nsmallest_quad = 2",
                 kParse + "3: smallest_quad comes after largest_quad"},
        TextCase{"SmallestAfterQuads", "largest_quad = 8\nquads = 3\nsmallest_quad = 2",
                 kParse + "3: smallest_quad comes after largest_quad"},
        TextCase{"SmallestBadLength", "largest_quad = 8\nsmallest_quad = tiny",
                 kParse + "2: 'tiny' is not a length"},
        TextCase{"EdgeLengthSet", "edge_length = 0.5", "", [](Settings& s) { s.size_target = EdgeLength{0.5}; }},
        // Line counting and the order of failures.
        TextCase{"CrlfLineNumbers", "# a\r\n\r\nseed = 1\r\nfaces = quads\r\nseed = x\r\n",
                 kParse + "5: 'x' is not a seed"},
        TextCase{"LfLineNumbers", "# a\n\nseed = 1\nfaces = quads\nseed = x\n", kParse + "5: 'x' is not a seed"},
        TextCase{"LastLineWithoutLf", "seed = 1\nseed = y", kParse + "2: 'y' is not a seed"},
        TextCase{"FirstFailureWins", "\nseed = a\nquads = b", kParse + "2: 'a' is not a seed"},
        TextCase{"ReadingWinsOverValidation", "alignment = -1\nseed = a", kParse + "2: 'a' is not a seed"},
        TextCase{"LoneCarriageReturnsAreSpace", "seed = 3\r\r\n\rseed = 4\r", "", [](Settings& s) { s.seed = 4; }}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- validation

struct ValidationCase {
    const char* name;
    // Must be set in every case, as the test calls it without looking, unlike the change of a
    // TextCase, which may be left empty.
    std::function<void(Settings&)> change;
    // Given without the "invalid parameters: " prefix, which the test puts in front.
    std::string error;  // empty: valid
};

void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class SettingsValidation : public ::testing::TestWithParam<ValidationCase> {};

// The defaults are valid by themselves, so a failure comes from the change the case makes.
TEST_P(SettingsValidation, RulesAndMessages) {
    const ValidationCase& c = GetParam();
    Settings s = default_settings();
    c.change(s);
    const Status r = validate_settings(s);
    if (c.error.empty()) {
        EXPECT_TRUE(r.has_value()) << r.error().text();
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidParameters);
        EXPECT_EQ(r.error().text(), kInvalid + c.error);
    }
}

// The rows sit on the edges of the rules. The time limit must be above 0, and even 4.9e-324, the
// smallest positive double, is enough, so no tolerance is applied. The work limit may be 0, and
// -0.0 counts as 0. The crease angle excludes both its ends, 0 and 180, while volume_fit includes
// 0. NaN makes every ordered comparison false, so a rule that only looked for values below its
// limit would let it pass; the NaN rows guard against that.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsValidation,
    ::testing::Values(
        ValidationCase{"SlowTimeZero", [](Settings& s) { s.slow_time_limit = 0.0; },
                       "slow_time_limit must be a positive number of seconds, not 0"},
        ValidationCase{"SlowTimeSubnormal", [](Settings& s) { s.slow_time_limit = 4.9e-324; }, ""},
        ValidationCase{"SlowTimeInf", [](Settings& s) { s.slow_time_limit = kInf; },
                       "slow_time_limit must be a positive number of seconds, not inf"},
        ValidationCase{"SlowWorkZero", [](Settings& s) { s.slow_work_limit = 0.0; }, ""},
        ValidationCase{"AlignmentMinusZero", [](Settings& s) { s.alignment = -0.0; }, ""},
        ValidationCase{"AlignmentNegative", [](Settings& s) { s.alignment = -1.0; },
                       "alignment must be a non-negative number, not -1"},
        ValidationCase{"SkipPiecesNaN", [](Settings& s) { s.skip_pieces_under = std::nan(""); },
                       "skip_pieces_under must be a non-negative number, not NaN"},
        ValidationCase{"ToleranceInf", [](Settings& s) { s.singularity_tolerance = kInf; },
                       "singularity_tolerance must be a non-negative number, not inf"},
        ValidationCase{"NonNegativeOrder",
                       [](Settings& s) {
                           // Four fields are broken at once and one is reported. The answer is
                           // quads_around, neither the first one set nor the most negative, so the
                           // order comes from the validator's own list of rules. Moving a rule
                           // there changes which message a user sees.
                           s.singularity_tolerance = -1.0;
                           s.singularity_reach = -2.0;
                           s.quads_around = -0.5;
                           s.quads_a_turn = -3.0;
                       },
                       "quads_around must be a non-negative number, not -0.5"},
        ValidationCase{"SlowTimeBeforeTheRest",
                       [](Settings& s) {
                           // The time limit is examined ahead of the non-negative fields.
                           s.slow_time_limit = -5.0;
                           s.skip_pieces_under = -1.0;
                       },
                       "slow_time_limit must be a positive number of seconds, not -5"},
        ValidationCase{"VolumeFitNaN", [](Settings& s) { s.volume_fit = std::nan(""); },
                       "volume_fit must be between 0 and 1, not NaN"},
        ValidationCase{"VolumeFitBounds", [](Settings& s) { s.volume_fit = 0.0; }, ""},
        ValidationCase{"VolumeBeforeAdaptivity",
                       [](Settings& s) {
                           // With both fields above 1, volume_fit is the one reported, so its rule
                           // has to run before that of adaptivity.
                           s.volume_fit = 1.5;
                           s.adaptivity = 2.0;
                       },
                       "volume_fit must be between 0 and 1, not 1.5"},
        ValidationCase{"Adaptivity", [](Settings& s) { s.adaptivity = -0.25; },
                       "adaptivity must be between 0 and 1, not -0.25"},
        ValidationCase{"DensityContrast", [](Settings& s) { s.density_contrast = 0.5; },
                       "density_contrast must be 1 or more, not 0.5"},
        ValidationCase{"DensityContrastInf", [](Settings& s) { s.density_contrast = kInf; },
                       "density_contrast must be 1 or more, not inf"},
        ValidationCase{"CreaseAngle180", [](Settings& s) { s.crease_angle = 180.0; },
                       "crease_angle must be between 0 and 180 degrees, not 180"},
        ValidationCase{"CreaseAngleZero", [](Settings& s) { s.crease_angle = 0.0; },
                       "crease_angle must be between 0 and 180 degrees, not 0"},
        ValidationCase{"LargeValuesPrintPositional", [](Settings& s) { s.crease_angle = 1e21; },
                       "crease_angle must be between 0 and 180 degrees, not 1000000000000000000000"},
        ValidationCase{"EdgeAngleAndTargetNotExamined",
                       [](Settings& s) {
                           // The validator accepts an edge angle of -400 and a target of 0 quads.
                           // Code that uses these two fields cannot count on validate_settings
                           // having limited them.
                           s.edge_angle = -400.0;
                           s.size_target = QuadCount{0};
                       },
                       ""}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

TEST(SettingsText, ValidationFailureLeavesTheRecordAndHasNoLine) {
    Settings s = default_settings();
    // A seed other than the default tells a record that was left alone from one that was reset to
    // the defaults.
    s.seed = 42;
    const Settings before = s;
    const Status r = parse_settings_text(s, "seed = 3\ncrease_angle = 180\n");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), kInvalid + "crease_angle must be between 0 and 180 degrees, not 180");
    EXPECT_EQ(r.error().line, 0u);
    EXPECT_EQ(s, before);
}

// What counts is the target the record holds when the line is read, not whether the text had a
// largest_quad line. Here the range was there beforehand, and only its second number changes, from
// 1.25 to 3. In the table above, an edge_length or quads line replaces the range, so a
// smallest_quad after it is refused, and that refusal comes before its value is even read.
TEST(SettingsText, SmallestQuadAdjustsARangeTheRecordAlreadyHolds) {
    Settings s = default_settings();
    s.size_target = QuadRange{10.0, 1.25};
    ASSERT_TRUE(parse_settings_text(s, "smallest_quad = 3").has_value());
    EXPECT_EQ(s.size_target, SizeTarget(QuadRange{10.0, 3.0}));
}

// ---------------------------------------------------------------- build_settings

TEST(BuildSettings, NullAndEmptyGiveTheDefaults) {
    // The cast gives both entries of the list the same type; a bare nullptr beside a string
    // literal would leave the loop without a type to deduce.
    for (const char* preset : {static_cast<const char*>(nullptr), ""}) {
        const auto s = build_settings(preset, nullptr);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(*s, default_settings());
        EXPECT_EQ(*build_settings(preset, ""), default_settings());
    }
}

TEST(BuildSettings, PresetThenText) {
    auto s = build_settings("hard-surface", "quads = 500");
    ASSERT_TRUE(s.has_value()) << s.error();
    // The text is applied after the preset, so its quad count replaces the default target. The
    // outcome equals the preset made with 500 quads from the start.
    Settings expected = hard_surface_settings(QuadCount{500});
    EXPECT_EQ(*s, expected);

    // Without a text the preset keeps the default target of 2000 quads, while its own
    // singularity_reach of 3 replaces the 2 of the defaults.
    s = build_settings("animation", nullptr);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->singularity_reach, 3.0);
    EXPECT_EQ(s->size_target, SizeTarget(QuadCount{2000}));
}

// Several rows are wrong in two places and fix which failure is named: bad encoding of the preset
// name comes before anything about the text, and an unknown preset comes before a bad value in the
// text. The encoding is checked over the whole text, remarks included. The bytes e2 82 fail
// because e2 announces three bytes and only two are there.
TEST(BuildSettings, ErrorTexts) {
    const struct {
        const char* preset;
        const char* text;
        std::string error;
    } cases[] = {
        {"Hard-surface", nullptr, "invalid parameters: unknown preset 'Hard-surface' (known: organic, animation, "
                                  "hard-surface)"},
        {"animation ", "seed = x", "invalid parameters: unknown preset 'animation ' (known: organic, animation, "
                                   "hard-surface)"},
        {"\xff", "seed = x", "the preset name is not valid UTF-8"},
        {"\xc0\xaf", nullptr, "the preset name is not valid UTF-8"},  // overlong '/'
        {"nope\xed\xa0\x80", "\xff", "the preset name is not valid UTF-8"},
        {nullptr, "seed = \xe2\x82", "the settings is not valid UTF-8"},
        {"organic", "# \xed\xa0\x80", "the settings is not valid UTF-8"},  // a surrogate
        {nullptr, "\n\nseed = -2", "parse error at line 3: '-2' is not a seed"},
        {"organic", "alignment = -1", "invalid parameters: alignment must be a non-negative number, not -1"},
    };
    for (const auto& c : cases) {
        const auto s = build_settings(c.preset, c.text);
        ASSERT_FALSE(s.has_value()) << c.error;
        // The error of build_settings is already plain text, unlike the error objects above that
        // are turned into text first.
        EXPECT_EQ(s.error(), c.error);
    }
}

// Characters of two and four bytes must pass inside a remark, and the seed on the next line must
// still be read. A hex escape takes in all hex digits that follow it, so the one before "glages"
// ends correctly only because g is not such a digit.
TEST(BuildSettings, AcceptsNonAsciiUtf8) {
    const auto s = build_settings("organic", "# r\xc3\xa9glages \xf0\x9f\x99\x82\nseed = 2");
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->seed, 2u);
}

}  // namespace
}  // namespace quorvane

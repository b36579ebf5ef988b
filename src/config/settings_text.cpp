/*
 * Reads "key = value" lines into a settings record and checks the ranges of the outcome.
 * `parse_settings_text` works on a copy: each line goes through `read_line`, which finds the key
 * in `kKeys` and calls its reader, and the copy replaces the caller's record only after
 * `validate_settings` accepts it. Readers judge only whether a value can be read, while most range
 * rules wait until the whole text is in. Lines apply in order, so a repeated key overwrites its
 * earlier value. Reading failures carry a line number; range failures name the key instead.
 */
#include "config/settings_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "config/utf8.hpp"
#include "math/numbers.hpp"

namespace quorvane {
namespace {

// A reading failure's message; the caller adds the line.
using Read = std::expected<void, std::string>;

std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

std::string quoted(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('\'');
    out.append(value);
    out.push_back('\'');
    return out;
}

// The noun follows "is not a " directly, so it must read well after that article.
std::unexpected<std::string> not_a(std::string_view value, std::string_view noun) {
    return refuse(quoted(value) + " is not a " + std::string(noun));
}

// Only `a` is folded to lower case, and only its ASCII letters, so `b` must already be lower case
// or nothing matches.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A decimal floating-point number: optional sign, digits with an optional
// decimal point (at least one digit), optional exponent; or the words inf,
// infinity and nan in any letter case. Values beyond the range of a double
// read as infinity, values below its smallest subnormal as zero.
std::optional<double> read_number(std::string_view text) {
    bool negative = false;
    // The sign is taken off by hand because `from_chars` accepts no leading '+'. A second sign, as
    // in "+-5", then fails the digit check below.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const auto sign = [negative](double v) { return negative ? -v : v; };
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity"))
        return sign(std::numeric_limits<double>::infinity());
    if (equals_ignoring_case(text, "nan")) return sign(std::numeric_limits<double>::quiet_NaN());

    // Check the grammar first: from_chars alone would also take "nan(...)" and
    // stop early without saying so.
    size_t i = 0;
    const size_t n = text.size();
    size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++int_digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) ++i, ++frac_digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "." and "e5" do
    // not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    // Marks where the digits end, so that the search for the first non-zero digit below never runs
    // into the exponent.
    const size_t mantissa_end = i;
    int64_t exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
        if (i == n) return std::nullopt;
        for (; i < n; ++i) {
            if (!is_digit(text[i])) return std::nullopt;
            // Saturates well before overflow; any such exponent is far out of range.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (exp_negative) exponent = -exponent;
    }
    if (i != n) return std::nullopt;

    double value = 0.0;
    // The whole text has passed the grammar by now, so this call only converts. It leaves `value`
    // untouched on a range error, which is why that case is worked out separately below.
    const auto r = std::from_chars(text.data(), text.data() + n, value, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == text.data() + n) return sign(value);
    if (r.ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range: decide between overflow and underflow from the decimal
    // place of the first non-zero digit.
    int64_t place = 0;
    bool found = false;
    int64_t digit_index = 0;
    for (size_t k = 0; k < mantissa_end && !found; ++k) {
        if (text[k] == '.') continue;
        if (text[k] != '0') {
            // The power of ten of that digit. In "0.001" there is one integer digit and the 1 has
            // index 3, so the place is 1 - 1 - 3 = -3; in "250" the 2 has place 2.
            place = static_cast<int64_t>(int_digits) - 1 - digit_index;
            found = true;
        }
        ++digit_index;
    }
    // With only zeros before the exponent, the value is zero however large the exponent is.
    if (!found) return sign(0.0);
    // The sum is the decimal magnitude of the number. "1e400" gives 0 + 400, hence infinity;
    // "0.001e-400" gives -3 - 400, hence zero. The sign is put back in both cases, so a negative
    // underflow yields -0.0.
    return sign(place + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0);
}

// An optional '+' then decimal digits, at most 18446744073709551615.
std::optional<uint64_t> read_whole(std::string_view text) {
    // `from_chars` takes no '+', so it is dropped first. The next check then refuses a lone "+", a
    // doubled sign and any minus.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || !is_digit(text[0])) return std::nullopt;
    uint64_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Two failures meet here: a number above the 64-bit limit sets the error code, and trailing
    // characters, as in "12x" or "3.0", leave the pointer short of the end.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace {

// The field is written only after the value was read. "inf" and "nan" count as readable here, so
// refusing them is left to validation.
Read set_number(double& field, std::string_view value, std::string_view noun) {
    const auto v = read_number(value);
    if (!v) return not_a(value, noun);
    field = *v;
    return {};
}

Read set_whole(uint64_t& field, std::string_view value, std::string_view what) {
    const auto v = read_whole(value);
    if (!v) return refuse(quoted(value) + " is not a " + std::string(what));
    field = *v;
    return {};
}

Read set_bool(bool& field, std::string_view value) {
    if (value == "true") field = true;
    else if (value == "false") field = false;
    else return refuse(quoted(value) + " is not true or false");
    return {};
}

// "none" clears the angle, which differs from setting it to 0: an absent crease angle passes
// validation, a zero one does not.
Read set_angle(std::optional<double>& field, std::string_view value) {
    if (value == "none") {
        field.reset();
        return {};
    }
    const auto v = read_number(value);
    if (!v) return not_a(value, "number of degrees, nor 'none'");
    field = *v;
    return {};
}

// Stores a named value, or turns the parser's invalid-parameters failure into
// the message of the reading failure (its whole text).
template <class T>
Read set_named(T& field, const Result<T>& parsed) {
    if (!parsed) return refuse(parsed.error().text());
    field = *parsed;
    return {};
}

Result<Faces> parse_faces(std::string_view text) {
    if (text == "quads") return Faces::Quads;
    if (text == "ngons") return Faces::Ngons;
    return fail(LibraryError::invalid_parameters("unknown faces '" + std::string(text) + "' (known: quads, ngons)"));
}

Result<Quality> parse_quality(std::string_view text) {
    if (text == "standard") return Quality::Standard;
    if (text == "slow") return Quality::Slow;
    return fail(
        LibraryError::invalid_parameters("unknown quality '" + std::string(text) + "' (known: standard, slow)"));
}

// One row of the key table. The reader is a plain function pointer, so the lambdas in the table
// must capture nothing.
struct KeyReader {
    std::string_view key;
    Read (*read)(Settings& s, std::string_view value);
};

// The array size must equal the number of rows. A larger size would still compile, but the surplus
// rows would have an empty key and a null reader, which a line such as "= 5" would match and call.
// Row order does not matter to the lookup. Lambdas that return both a refusal and `{}` need the
// explicit `-> Read`, because the two have no common deduced type.
constexpr std::array<KeyReader, 28> kKeys{{
    {"seed", [](Settings& s, std::string_view v) { return set_whole(s.seed, v, "seed"); }},
    {"quads",
     [](Settings& s, std::string_view v) -> Read {
         const auto count = read_whole(v);
         if (!count) return refuse(quoted(v) + " is not a quad count");
         // The size target holds one case at a time, so the last of quads, edge_length and
         // largest_quad in the text wins. After this line, smallest_quad is refused until another
         // largest_quad.
         s.size_target = QuadCount{*count};
         return {};
     }},
    {"faces", [](Settings& s, std::string_view v) { return set_named(s.faces, parse_faces(v)); }},
    {"method", [](Settings& s, std::string_view v) { return set_named(s.method, parse_method(v)); }},
    {"fitter", [](Settings& s, std::string_view v) { return set_named(s.fitter, parse_fitter(v)); }},
    {"quality", [](Settings& s, std::string_view v) { return set_named(s.quality, parse_quality(v)); }},
    {"symmetry",
     [](Settings& s, std::string_view v) -> Read {
         if (v == "none") {
             s.symmetry.reset();
             return {};
         }
         const auto axis = parse_symmetry_axis(v);
         if (!axis) return refuse(axis.error().text());
         s.symmetry = *axis;
         return {};
     }},
    {"alignment", [](Settings& s, std::string_view v) { return set_number(s.alignment, v, "number"); }},
    {"most_quads", [](Settings& s, std::string_view v) { return set_whole(s.most_quads, v, "quad count"); }},
    {"edge_angle", [](Settings& s, std::string_view v) { return set_angle(s.edge_angle, v); }},
    {"adaptivity", [](Settings& s, std::string_view v) { return set_number(s.adaptivity, v, "number"); }},
    {"volume_fit", [](Settings& s, std::string_view v) { return set_number(s.volume_fit, v, "number"); }},
    {"edge_length",
     [](Settings& s, std::string_view v) -> Read {
         const auto length = read_number(v);
         if (!length) return not_a(v, "length");
         s.size_target = EdgeLength{*length};
         return {};
     }},
    {"close_loops", [](Settings& s, std::string_view v) { return set_bool(s.close_loops, v); }},
    {"largest_quad",
     [](Settings& s, std::string_view v) -> Read {
         const auto largest = read_number(v);
         if (!largest) return not_a(v, "length");
         // The smallest size starts at an eighth of the largest: 0.8 gives the range 0.8 to 0.1. A
         // later smallest_quad changes only the lower end, and a later largest_quad resets both.
         s.size_target = QuadRange{*largest, *largest * 0.125};
         return {};
     }},
    {"crease_angle", [](Settings& s, std::string_view v) { return set_angle(s.crease_angle, v); }},
    {"quads_a_turn", [](Settings& s, std::string_view v) { return set_number(s.quads_a_turn, v, "number"); }},
    {"quads_around", [](Settings& s, std::string_view v) { return set_number(s.quads_around, v, "number"); }},
    {"closing_work", [](Settings& s, std::string_view v) { return set_whole(s.closing_work, v, "whole number"); }},
    {"smallest_quad",
     [](Settings& s, std::string_view v) -> Read {
         // Only a range has a smallest size; the order is checked before the value.
         auto* range = std::get_if<QuadRange>(&s.size_target);
         if (range == nullptr) return refuse("smallest_quad comes after largest_quad");
         return set_number(range->smallest, v, "length");
     }},
    {"slow_time_limit",
     [](Settings& s, std::string_view v) { return set_number(s.slow_time_limit, v, "number of seconds"); }},
    {"slow_work_limit", [](Settings& s, std::string_view v) { return set_number(s.slow_work_limit, v, "number"); }},
    {"density_contrast",
     [](Settings& s, std::string_view v) { return set_number(s.density_contrast, v, "number"); }},
    // Accepted for older texts; the value is not read.
    {"preserve_volumes", [](Settings&, std::string_view) -> Read { return {}; }},
    {"singularity_reach",
     [](Settings& s, std::string_view v) { return set_number(s.singularity_reach, v, "number"); }},
    {"skip_pieces_under",
     [](Settings& s, std::string_view v) { return set_number(s.skip_pieces_under, v, "number"); }},
    {"merge_singularities", [](Settings& s, std::string_view v) { return set_bool(s.merge_singularities, v); }},
    {"singularity_tolerance",
     [](Settings& s, std::string_view v) { return set_number(s.singularity_tolerance, v, "number"); }},
}};

// Reads one line (already trimmed, not empty, not a remark) into `s`.
Read read_line(Settings& s, std::string_view line) {
    // The first '=' splits the line, so any further one belongs to the value and is left for the
    // key's reader to judge.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return refuse("expected 'key = value'");
    const std::string_view key = trim_unicode_space(line.substr(0, eq));
    const std::string_view value = trim_unicode_space(line.substr(eq + 1));
    // Keys match exactly, including case. The scan is linear, and the first match decides.
    for (const KeyReader& reader : kKeys)
        if (reader.key == key) return reader.read(s, value);
    return refuse("unknown setting " + quoted(key));
}

Status invalid(std::string message) { return fail(LibraryError::invalid_parameters(std::move(message))); }

}  // namespace

Status parse_settings_text(Settings& settings, std::string_view text) {
    // Changes gather in this copy, so a failure on any line or in validation leaves the caller's
    // record as it was.
    Settings copy = settings;
    uint64_t line_number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // For "seed = 3\nquads = 5" the first line spans 0 to 8 and the next starts at 9. The
        // second finds no newline, so both its end and `next` are 18, the text size, and the loop
        // stops.
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
        // Position and line number advance before blank lines and remarks are skipped. Otherwise
        // the loop would never leave such a line, or later errors would report too low a number.
        pos = next;
        ++line_number;
        line = trim_unicode_space(line);
        // A '#' starts a remark only at the front of a line; after a value it is part of that
        // value.
        if (line.empty() || line.front() == '#') continue;
        if (auto read = read_line(copy, line); !read) return fail(LibraryError::parse(line_number, read.error()));
    }
    // Runs once over the final record, so an out-of-range value that a later line corrects is
    // accepted. Values the record held before the text are checked too.
    if (auto valid = validate_settings(copy); !valid) return valid;
    settings = std::move(copy);
    return {};
}

// Reports the first broken rule only, in the order below. The comparisons are written as negated
// acceptances because NaN compares false with everything: `!(x >= 0.0)` refuses it, whereas `x <
// 0.0` would let it pass.
Status validate_settings(const Settings& s) {
    if (!(std::isfinite(s.slow_time_limit) && s.slow_time_limit > 0.0))
        return invalid("slow_time_limit must be a positive number of seconds, not " + format_number(s.slow_time_limit));
    // Zero is allowed for these keys, and infinity is not. The row order decides which key is
    // named when several are wrong.
    const std::array<std::pair<std::string_view, double>, 7> non_negative{{
        {"skip_pieces_under", s.skip_pieces_under},
        {"slow_work_limit", s.slow_work_limit},
        {"quads_around", s.quads_around},
        {"quads_a_turn", s.quads_a_turn},
        {"alignment", s.alignment},
        {"singularity_reach", s.singularity_reach},
        {"singularity_tolerance", s.singularity_tolerance},
    }};
    for (const auto& [key, value] : non_negative)
        if (!(std::isfinite(value) && value >= 0.0))
            return invalid(std::string(key) + " must be a non-negative number, not " + format_number(value));
    // No finiteness test is needed where both ends are bounded, since infinity already falls
    // outside.
    if (!(s.volume_fit >= 0.0 && s.volume_fit <= 1.0))
        return invalid("volume_fit must be between 0 and 1, not " + format_number(s.volume_fit));
    if (!(s.adaptivity >= 0.0 && s.adaptivity <= 1.0))
        return invalid("adaptivity must be between 0 and 1, not " + format_number(s.adaptivity));
    if (!(std::isfinite(s.density_contrast) && s.density_contrast >= 1.0))
        return invalid("density_contrast must be 1 or more, not " + format_number(s.density_contrast));
    // An absent angle passes. Both ends are excluded, so exactly 0 and exactly 180 are refused.
    if (s.crease_angle && !(*s.crease_angle > 0.0 && *s.crease_angle < 180.0))
        return invalid("crease_angle must be between 0 and 180 degrees, not " + format_number(*s.crease_angle));
    return {};
}

}  // namespace quorvane

/*
 * Reads lengths stored by earlier runs back in, and writes text for exports, error lines and a
 * slow log. A reader builds its path from the mesh's call key, loads the file as checked UTF-8,
 * splits it into words, parses them, and accepts the result only when counts and ranges fit the
 * mesh; otherwise it returns nothing and the caller goes on without stored data. Exports go the
 * other way: numbers and the mesh become text, which is written beside its target and renamed into
 * place. Apart from a counter that keeps temporary names distinct, the functions here share no
 * state of their own, so jobs on several threads can call them.
 */
#include "quantization/diagnostics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <system_error>

#include "core/error.hpp"
#include "math/numbers.hpp"
#include "quantization/lattice.hpp"
#include "quantization/tubes.hpp"

namespace quorvane {
namespace {

// Appends the pieces in order (chains of operator+ on temporaries trip a
// false warning of g++ 12).
void append(std::string& text, std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) text += piece;
}

// The whole line goes out in a single stdio call, which holds the stream's lock, so messages of
// several jobs do not mix within a line. The line feed must already be in `line`.
void print_error_line(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// The system's description of a failure, as the library's i/o errors word it.
std::string describe(const std::error_code& ec) {
    // Only in these two categories is the value an errno number; a code of another category would
    // be worded as an unrelated errno failure, so it uses its own message.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return LibraryError::io_from_errno(ec.value()).message;
    return ec.message();
}

// ---- UTF-8 text and words ----

// Decodes one code point at text[i]; false on a malformed sequence.
bool decode_utf8(std::string_view text, std::size_t& i, char32_t& cp) {
    // Plain char may be signed; without the cast a byte such as 0xC3 would become negative and the
    // range tests below would go wrong.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    std::size_t n = 0;
    // The smallest code point that needs this many bytes. It lets the final test refuse overlong
    // forms: C0 80 decodes to 0, which is below 0x80.
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    if ((b0 & 0xE0) == 0xC0) {
        n = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    if (i + n >= text.size()) return false;  // fewer continuation bytes than the lead byte asks for
    // Each continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9. `i` is
    // moved only after all tests pass, so after a failure the caller still stands on the lead
    // byte.
    for (std::size_t k = 1; k <= n; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, values past the end of Unicode and the surrogate halves are refused,
    // although their bit patterns are well formed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
    return true;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < text.size())
        if (!decode_utf8(text, i, cp)) return false;
    return true;
}

// Unicode White_Space.
bool is_space(char32_t c) {
    // Goes beyond ASCII, so no-break and ideographic spaces also separate words. A byte order mark
    // (U+FEFF) is not in the set: it stays attached to the first word, which then does not parse
    // as a number.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A whole file as UTF-8 text; nothing when it cannot be opened, read or is
// not valid UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    // Inserting an empty file sets the fail bit of `buffer`, not of `in`, so an empty file comes
    // back as empty text and not as nothing. Callers then refuse it, or not, by their own count
    // checks.
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string text = std::move(buffer).str();
    if (!valid_utf8(text)) return std::nullopt;
    return text;
}

// Lines split at line feeds, a carriage return before each dropped; a final
// line feed ends the last line without starting another.
std::vector<std::string_view> text_lines(std::string_view text) {
    // The views borrow `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b": empty
    // lines are kept, because the readers tell lines apart by their index.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    // Cuts from the start of the first word to the end of the last, so it uses the same white
    // space as split_words and keeps spaces between words. The result is a view into `text`.
    const auto words = stored_text::split_words(text);
    if (words.empty()) return {};
    const char* first = words.front().data();
    const char* last = words.back().data() + words.back().size();
    return std::string_view(first, static_cast<std::size_t>(last - first));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // Only `a` is lowered, and only its ASCII letters, so `b` must be given in lower case.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// ---- stored lengths ----

std::filesystem::path way_file(const std::filesystem::path& dir, const TMesh& tmesh, std::string_view prefix,
                               uint64_t way, std::string_view suffix) {
    // For way 3 with the prefix "way-" and the suffix "-integer.txt" the path is the folder, then
    // the folder of the call key, then way-3-integer.txt.
    std::string name(prefix);
    name += format_count(way);
    name += suffix;
    return dir / call_key(tmesh) / name;
}

// Stored whole lengths fit when there is one per arc, none is negative and
// the lattice can number them; otherwise the file is passed over with one line
// on the standard error stream, so a replayed length can never make a result's
// 32-bit lengths differ from the lattice it was judged on.
bool stored_lengths_fit(const std::filesystem::path& path, const TMesh& tmesh, std::span<const int64_t> lengths) {
    // An empty reason means no fault so far. The scan stops at the first negative length, and the
    // lattice check runs only when there is none, so one reason is printed. The number of lengths
    // is checked by the callers beforehand.
    std::string reason;
    for (std::size_t a = 0; a < lengths.size() && reason.empty(); ++a)
        if (lengths[a] < 0) reason = "arc " + format_count(a) + " has the negative length " + format_signed(lengths[a]);
    if (reason.empty())
        if (auto fits = check_lattice_lengths(tmesh, lengths); !fits) reason = fits.error().message;
    if (reason.empty()) return true;
    print_error_line("QUORVANE_LENGTHS: ignoring " + path.string() + ": " + reason + "\n");
    return false;
}

// 1/100 s ticks of one /proc/self/stat field; 0 when it is no number.
double stat_ticks(std::string_view word) {
    if (auto whole = stored_text::parse_whole(word)) return static_cast<double>(*whole);
    return 0.0;
}

// Tells apart temporary files made by threads of one process; the process id in the name tells
// processes apart. Only distinct values matter, so relaxed order is enough.
std::atomic<uint64_t> next_temporary{0};

}  // namespace

namespace stored_text {

// The words are views into `text`, so the text must stay alive and unmoved while they are used.
// `word_start` is npos between words; runs of white space give no empty words.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t word_start = std::string_view::npos;
    while (i < text.size()) {
        const std::size_t at = i;
        char32_t cp = 0;
        if (!decode_utf8(text, i, cp)) {
            cp = 0xFFFD;  // only reached for text not checked as UTF-8
            // The failed decode left `i` in place; stepping one byte keeps the loop moving. The
            // replacement character is no space, so the bad byte stays part of its word.
            i = at + 1;
        }
        if (is_space(cp)) {
            if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    // A word that runs to the end of the text has no space after it to close it.
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

// Checks the spelling itself before converting. from_chars takes no leading plus sign, so the sign
// is cut off here and put back at the end; a second sign, as in "+-5", fails because no digit
// follows the first.
std::optional<double> parse_float(std::string_view word) {
    std::string_view body = word;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // The sign of a NaN is dropped. Infinity and NaN count as parsed values, so a caller that
    // needs finite numbers must test for them.
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // digits [. digits] | . digits, then an optional exponent.
    std::size_t i = 0;
    // Digits are counted on both sides of the point because one side may be empty: "5." and ".5"
    // pass, "." does not. `int_digits` also serves the range case below.
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    const std::size_t mantissa_end = i;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
        // An exponent mark without digits makes the whole word invalid; from_chars alone would
        // accept "1e" as 1 and leave the "e" over.
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    double value = 0.0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // from_chars reports overflow and underflow with the same code and leaves `value` unchanged,
    // so the side has to be worked out from the text.
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range: overflow or underflow, told apart by the
        // decimal exponent of the first non-zero digit.
        std::string digits;
        for (std::size_t k = 0; k < mantissa_end; ++k)
            if (body[k] != '.') digits += body[k];
        const auto first = digits.find_first_not_of('0');
        int64_t exponent = 0;
        if (mantissa_end < body.size()) {
            std::string_view e = body.substr(mantissa_end + 1);
            bool e_negative = false;
            if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
                e_negative = e[0] == '-';
                e.remove_prefix(1);
            }
            // The cap keeps the sum far from the 64-bit limit however many exponent digits are
            // given, and is still large enough to decide the sign for words of ordinary length.
            for (char c : e) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 100000000);
            if (e_negative) exponent = -exponent;
        }
        const bool found = first != std::string::npos;
        // The power of ten of the first non-zero digit, before the exponent. For "0.001e400" the
        // digits are "0001", so it is 1 - 1 - 3 = -3, and -3 + 400 > 0 means infinity. For
        // "123e-400" it is 2, and 2 - 400 < 0 means zero.
        const int64_t magnitude = found ? static_cast<int64_t>(int_digits) - 1 - static_cast<int64_t>(first) : 0;
        const bool huge = found && magnitude + exponent > 0;
        value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    // The sign is applied last, so a negative word that underflows gives -0.0 and one that
    // overflows gives minus infinity.
    return negative ? -value : value;
}

// Accepts digits with an optional plus sign. "-1", "3.0" and values beyond 64 bits give nothing
// instead of a wrapped or cut number.
std::optional<uint64_t> parse_whole(std::string_view word) {
    if (!word.empty() && word[0] == '+') word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    for (char c : word)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t value = 0;
    const auto r = std::from_chars(word.data(), word.data() + word.size(), value);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return std::nullopt;
    return value;
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Stored lengths may thus be written
// as decimals.
int64_t round_length(double value) { return saturate_i64(std::round(value)); }

}  // namespace stored_text

// Twelve arcs, six patches and a total length of 3.25 give "12-6-3250". The key is no full
// fingerprint: meshes with equal counts and equal rounded totals share it, which is why the
// readers still check what they load. Changing its form would orphan files already stored.
std::string call_key_value(const TMesh& tmesh) {
    double sum = 0.0;
    for (const TMeshArc& arc : tmesh.arcs) sum += arc.length;
    return format_count(tmesh.arcs.size()) + "-" + format_count(tmesh.patches.size()) + "-" +
           format_signed(stored_text::round_length(1000.0 * sum));
}

std::string call_key(const TMesh& tmesh) { return "call-" + call_key_value(tmesh); }

// JSON has no spelling for infinity or NaN, so these become null.
std::string export_number(double value) { return std::isfinite(value) ? format_number(value) : "null"; }

// Magnitudes from 1e-4 up to but not including 1e16 are written plainly, with ".0" added when
// there is no point; others use an exponent. Zero is kept out of the exponent form by its own
// test.
std::string spaced_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const double magnitude = std::fabs(value);
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        std::string sci(buf, r.ptr);
        const auto e = sci.find('e');
        std::string mantissa = sci.substr(0, e);
        // to_chars pads the exponent to two digits and signs it. Going through an integer turns
        // "1e-05" into "1e-5" and "1e+16" into "1e16".
        const int exponent = std::stoi(sci.substr(e + 1));
        return mantissa + "e" + std::to_string(exponent);
    }
    std::string text = format_number(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

namespace {
// Joins with a comma and a space, unlike the bare commas write_tmesh_json puts between its own
// items. An empty span gives "[]".
template <class T, class F>
std::string spaced_list(std::span<const T> values, F&& item) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += item(values[i]);
    }
    text += "]";
    return text;
}
}  // namespace

std::string spaced_floats(std::span<const double> values) { return spaced_list(values, spaced_float); }
std::string spaced_wholes(std::span<const int64_t> values) { return spaced_list(values, format_signed); }
std::string spaced_wholes(std::span<const uint64_t> values) { return spaced_list(values, format_count); }
std::string spaced_wholes(std::span<const uint32_t> values) {
    return spaced_list(values, [](uint32_t v) { return format_count(v); });
}

// Appends JSON members without the braces round them; the caller supplies those and any comma
// before. Rows, angles and walk sides are gathered first, since the node and arc records need sums
// over all patches.
void write_tmesh_json(std::string& text, const TMesh& tmesh) {
    const std::size_t half_arcs = 2 * tmesh.arcs.size();

    // Rectangle rows, the angle round every node and the walk side of every
    // half-arc (a later walk overwrites an earlier one).
    std::vector<std::string> rows;
    std::vector<uint64_t> angle(tmesh.nodes.size(), 0);
    // A half-arc that no rectangle walk passes keeps the side -1 in the output.
    std::vector<int64_t> half_side(half_arcs, -1);
    std::vector<std::optional<std::string>> walks(tmesh.patches.size());
    for (std::size_t p = 0; p < tmesh.patches.size(); ++p) {
        const TMeshPatch& patch = tmesh.patches[p];
        // Boundary and corners are read in step, so the shorter list sets the limit.
        const std::size_t corner_count = std::min(patch.boundary.size(), patch.corners.size());
        for (std::size_t i = 0; i < corner_count; ++i) {
            const uint32_t h = patch.boundary[i];
            const TMeshArc& arc = tmesh.arcs[arc_of_half_arc(h)];
            // The low bit of a half-arc gives its direction: even runs from node 0 to node 1, odd
            // runs back. Corner i is therefore counted at the node where boundary half-arc i ends.
            const uint32_t end = arc.nodes[(h & 1u) == 0 ? 1 : 0];
            if (end < angle.size()) angle[end] += patch.corners[i];
        }
        const auto sides = patch_boundary_sides(patch);
        // A patch without sides gives no rows, but its corners have already been added to the
        // angles above. Rows are therefore not indexed by patch.
        if (!sides) continue;
        const std::size_t n = std::min(patch.boundary.size(), sides->size());
        // Pair 0 takes sides 0 and 2, pair 1 takes sides 1 and 3, the first of each with +1 and
        // the second with -1. With single arcs 4, 5, 6, 7 on the four sides the rows are
        // [[4,1],[6,-1]] and [[5,1],[7,-1]]; a row sums to 0 when its opposite sides are equally
        // long.
        for (int pair = 0; pair < 2; ++pair) {
            std::string row = "[";
            bool first = true;
            for (std::size_t i = 0; i < n; ++i) {
                const uint8_t s = (*sides)[i];
                if (s % 2 != pair) continue;
                if (!first) row += ",";
                first = false;
                append(row, {"[", format_count(arc_of_half_arc(patch.boundary[i])), ",", s < 2 ? "1" : "-1", "]"});
            }
            row += "]";
            rows.push_back(std::move(row));
        }
    }
    // The rectangle walks, in patch order (a later walk overwrites the side of
    // a half-arc that an earlier one set).
    const auto rectangle_walk_list = rectangle_walks(tmesh);
    for (std::size_t p = 0; p < rectangle_walk_list.size() && p < walks.size(); ++p) {
        // The entry stays empty and is written as null, so the index in the "patches" array
        // remains the patch number.
        if (!rectangle_walk_list[p]) continue;
        std::string walk = "[";
        bool first = true;
        for (const WalkPosition& position : rectangle_walk_list[p]->boundary) {
            if (!first) walk += ",";
            first = false;
            append(walk, {"[", format_count(position.half_arc), ",", format_count(position.side), "]"});
            if (position.half_arc < half_arcs) half_side[position.half_arc] = position.side;
        }
        walk += "]";
        walks[p] = std::move(walk);
    }

    const auto point = [](const Vec3& v) {
        std::string out = "[";
        out += format_number(v.x);
        out += ",";
        out += format_number(v.y);
        out += ",";
        out += format_number(v.z);
        out += "]";
        return out;
    };

    text += "\"stations\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) text += ",";
        text += rows[i];
    }
    text += "],\"arcs_at\":[";
    for (std::size_t a = 0; a < tmesh.arcs.size(); ++a) {
        const TMeshArc& arc = tmesh.arcs[a];
        const Vec3& p0 = tmesh.nodes[arc.nodes[0]].at;
        const Vec3& p1 = tmesh.nodes[arc.nodes[1]].at;
        if (a > 0) text += ",";
        // The point halfway between the end nodes, not a point along the arc's path. One is
        // written per arc, so the index here is the arc number.
        text += point(Vec3{(p1.x + p0.x) * 0.5, (p1.y + p0.y) * 0.5, (p1.z + p0.z) * 0.5});
    }
    text += "],\"nodes\":[";
    for (std::size_t v = 0; v < tmesh.nodes.size(); ++v) {
        const TMeshNode& node = tmesh.nodes[v];
        if (v > 0) text += ",";
        const char* kind = node.kind == kSingularityNode ? "singularity" : node.kind == kCornerNode ? "corner" : "junction";
        // Only singularity nodes give their vertex; for other kinds -1 is written whatever the
        // node holds.
        append(text, {"{\"at\":", point(node.at), ",\"kind\":\"", kind, "\",\"vertex\":",
                      node.kind == kSingularityNode ? format_count(node.vertex) : std::string("-1"),
                      ",\"halves\":", spaced_wholes(std::span<const uint32_t>(node.halves)),
                      ",\"angle\":", format_count(angle[v]), "}"});
    }
    text += "],\"arcs\":[";
    for (std::size_t a = 0; a < tmesh.arcs.size(); ++a) {
        const TMeshArc& arc = tmesh.arcs[a];
        if (a > 0) text += ",";
        // Arc a owns half-arcs 2a and 2a + 1, matching the low-bit rule used for the angles.
        const std::array<int64_t, 2> sides{half_side[2 * a], half_side[2 * a + 1]};
        append(text, {"{\"nodes\":", spaced_wholes(std::span<const uint32_t>(arc.nodes)),
                      ",\"length\":", format_number(arc.length),
                      ",\"patches\":", spaced_wholes(std::span<const uint32_t>(arc.patches)),
                      ",\"border\":", arc.border ? "true" : "false", ",\"feature\":", arc.feature ? "true" : "false",
                      ",\"trace\":", format_count(arc.trace), ",\"span\":", spaced_floats(std::span<const double>(arc.span)),
                      ",\"sides\":", spaced_wholes(std::span<const int64_t>(sides)), "}"});
    }
    text += "],\"patches\":[";
    for (std::size_t p = 0; p < walks.size(); ++p) {
        if (p > 0) text += ",";
        text += walks[p] ? *walks[p] : std::string("null");
    }
    text += "]";
}

// Failures are reported on the standard error stream and not returned, so a failed export does not
// stop the quantization.
void write_export_file(const std::filesystem::path& dir, std::string_view name, std::string_view contents) {
    const auto report = [&](const std::string& description) {
        print_error_line("QUORVANE_EXPORT_TURNS: could not write " + std::string(name) + " in " + dir.string() + ": " +
                         description + "\n");
    };
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The jobs of a call create the folder at the same time: a folder that
    // exists, whoever made it, is what was asked for.
    if (ec) {
        // A separate code keeps the probe from overwriting `ec`, which holds the failure to be
        // reported.
        std::error_code probe;
        if (!std::filesystem::is_directory(dir, probe)) {
            report(describe(ec));
            return;
        }
    }
    // Written to a file of its own and renamed over the target, so two calls
    // with the same key leave one whole file, the later one's.
    const std::filesystem::path target = dir / std::string(name);
    std::filesystem::path temporary = target;
    // The suffix is added to the target's own path, so both lie in the same folder and the rename
    // does not cross file systems, where it would fail.
    temporary += ".tmp-" + format_count(static_cast<uint64_t>(::getpid())) + "-" +
                 format_count(next_temporary.fetch_add(1, std::memory_order_relaxed));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        report(LibraryError::io_from_errno(errno).message);
        return;
    }
    std::size_t done = 0;
    int write_error = 0;
    // write may take fewer bytes than asked, so the loop continues from `done`. A call interrupted
    // by a signal is repeated; other errors end the loop.
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            write_error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too, but it does
    // not replace an earlier error.
    if (::close(fd) != 0 && write_error == 0) write_error = errno;
    // The rename happens only after a complete write and close; until then an older file of that
    // name stays whole. On failure the temporary file is removed, and the saved `write_error` is
    // reported, since unlink may change errno.
    if (write_error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) write_error = errno;
    if (write_error != 0) {
        ::unlink(temporary.c_str());
        report(LibraryError::io_from_errno(write_error).message);
    }
}

// The scale stands on the first line and the lengths, in arc order, on the second: the layout
// read_stored_scale expects.
std::string chosen_lengths_text(double scale, std::span<const int64_t> lengths) {
    std::string text = format_number(scale);
    text += "\n";
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (i > 0) text += " ";
        text += format_signed(lengths[i]);
    }
    text += "\n";
    return text;
}

std::optional<StoredScale> read_stored_scale(const QuantizeSwitches& switches, const TMesh& tmesh) {
    if (!switches.lengths_dir) return std::nullopt;
    const std::filesystem::path path = *switches.lengths_dir / (call_key(tmesh) + ".txt");
    // A file that is absent or unreadable is passed over silently; messages are printed only for a
    // file that was read and does not fit.
    const auto text = read_text_file(path);
    if (!text) return std::nullopt;
    const auto lines = text_lines(*text);
    StoredScale stored;
    // The first line is used for the scale alone. If it is not a number the scale stays empty and
    // the lengths are still read.
    if (!lines.empty()) stored.scale = stored_text::parse_float(trim(lines[0]));
    // Lengths may be spread over any number of lines. Words that are not numbers are skipped, so a
    // damaged word shows up as a count that is too low.
    for (std::size_t l = 1; l < lines.size(); ++l)
        for (const std::string_view word : stored_text::split_words(lines[l]))
            if (auto value = stored_text::parse_float(word)) stored.lengths.push_back(stored_text::round_length(*value));
    if (stored.lengths.size() != tmesh.arcs.size()) {
        print_error_line("QUORVANE_LENGTHS: ignoring " + path.string() + ": expected " +
                         format_count(tmesh.arcs.size()) + " lengths, found " + format_count(stored.lengths.size()) +
                         "\n");
        return std::nullopt;
    }
    if (!stored_lengths_fit(path, tmesh, stored.lengths)) return std::nullopt;
    return stored;
}

// Unlike the scale file, this one has no leading scale: words of the first line are lengths too.
// run_cut_rounds also calls this to see whether stored lengths exist, and then runs no cut rounds
// for the way.
std::optional<std::vector<int64_t>> read_stored_way_lengths(const QuantizeSwitches& switches, const TMesh& tmesh,
                                                            uint64_t way) {
    if (!switches.lengths_dir) return std::nullopt;
    const std::filesystem::path path = way_file(*switches.lengths_dir, tmesh, "way-", way, "-integer.txt");
    const auto text = read_text_file(path);
    if (!text) return std::nullopt;
    std::vector<int64_t> lengths;
    for (const std::string_view word : stored_text::split_words(*text))
        if (auto value = stored_text::parse_float(word)) lengths.push_back(stored_text::round_length(*value));
    if (lengths.size() != tmesh.arcs.size()) {
        print_error_line("QUORVANE_LENGTHS: ignoring " + path.string() + ": expected " +
                         format_count(tmesh.arcs.size()) + " lengths, found " + format_count(lengths.size()) + "\n");
        return std::nullopt;
    }
    if (!stored_lengths_fit(path, tmesh, lengths)) return std::nullopt;
    return lengths;
}

std::optional<StoredAimed> read_stored_aimed(const QuantizeSwitches& switches, const TMesh& tmesh, uint64_t way) {
    if (!switches.aimed_dir) return std::nullopt;
    const std::filesystem::path path = way_file(*switches.aimed_dir, tmesh, "aimed-", way, ".txt");
    const auto text = read_text_file(path);
    if (!text) return std::nullopt;
    const auto lines = text_lines(*text);
    std::vector<double> reals;
    // The first line holds real lengths and the second turn numbers; later lines are not read.
    // Words that do not parse are skipped on both.
    if (!lines.empty())
        for (const std::string_view word : stored_text::split_words(lines[0]))
            if (auto value = stored_text::parse_float(word)) reals.push_back(*value);
    StoredAimed stored;
    if (lines.size() > 1)
        for (const std::string_view word : stored_text::split_words(lines[1]))
            if (auto value = stored_text::parse_whole(word)) stored.turns.push_back(*value);
    // No lengths is a valid outcome here: the turns alone are returned, so a caller must check
    // `lengths` for being empty before indexing it by arc.
    if (reals.empty()) return stored;
    std::string reason;
    if (reals.size() != tmesh.arcs.size())
        reason = "expected " + format_count(tmesh.arcs.size()) + " lengths, found " + format_count(reals.size());
    // A stored real length becomes the target of the whole-length search: one
    // that is not finite, or beyond what a 32-bit length can reach, has no
    // whole length to stand for.
    constexpr double kLongest = static_cast<double>(std::numeric_limits<uint32_t>::max());
    for (std::size_t a = 0; a < reals.size() && reason.empty(); ++a)
        if (!std::isfinite(reals[a]) || std::fabs(reals[a]) > kLongest)
            reason = "arc " + format_count(a) + " has the length " + format_number(reals[a]) +
                     ", not a finite value within the 32-bit range";
    if (!reason.empty()) {
        print_error_line("QUORVANE_AIMED: ignoring " + path.string() + ": " + reason + "\n");
        return std::nullopt;
    }
    stored.lengths = std::move(reals);
    return stored;
}

double cpu_seconds() {
    const auto text = read_text_file("/proc/self/stat");
    if (!text) return 0.0;
    // The program name in parentheses may itself contain spaces or brackets, so fields are counted
    // from the last closing bracket.
    const auto close = text->rfind(')');
    if (close == std::string::npos) return 0.0;
    const auto pieces = stored_text::split_words(std::string_view(*text).substr(close + 1));
    if (pieces.size() < 12) return 0.0;
    // The first piece after the bracket is field 3 of the line, so pieces 11 and 12 are fields 14
    // and 15, the user and system time of the whole process. With 250 and 50 ticks the result is
    // 3.0 seconds.
    const double user = stat_ticks(pieces[11]);
    const double system = pieces.size() > 12 ? stat_ticks(pieces[12]) : 0.0;
    return (user + system) / 100.0;
}

// Does nothing unless the environment variable names a file. Failures are dropped without a
// message, so logging cannot disturb the run.
void append_slow_log(std::string_view text) {
    const char* file = std::getenv("QUORVANE_SLOW_LOG");
    if (file == nullptr || *file == '\0') return;
    std::string line = format_count(static_cast<uint64_t>(::getpid()));
    line += " ";
    line += text;
    line += "\n";
    // Append mode moves each write to the current end of the file, so several processes can share
    // one log; the process id at the start of a line tells them apart.
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write of the whole line: lines of several threads never interleave.
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace quorvane

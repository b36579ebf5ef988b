/*
 * Reads byte strings as UTF-8 in two steps: sequence_length takes a length from the lead byte, and
 * decode then accepts or refuses exactly that many bytes. The public functions share this pair and
 * check that the announced length fits in the text before they decode, since decode is not told
 * where the text ends. White space is judged on decoded characters, so bytes that do not decode
 * stay part of the content. Trimming and splitting return views into the caller's text, which must
 * outlive them.
 */
#include "config/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace quorvane {
namespace {

// Lies above U+10FFFF, so it can't collide with a decoded character, and is_space answers false
// for it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the well-formed sequence of `len` bytes starting at `p`, or kInvalid.
char32_t decode(const unsigned char* p, size_t len) {
    const unsigned char b0 = p[0];
    auto cont = [&](size_t i) { return i < len && (p[i] & 0xC0) == 0x80; };
    if (b0 < 0x80) return len == 1 ? b0 : kInvalid;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (len != 2 || !cont(1)) return kInvalid;
        return (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (len != 3 || !cont(1) || !cont(2)) return kInvalid;
        const char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        // The bit pattern alone admits overlong forms and surrogates: E0 80 80 gives 0 and ED A0
        // 80 gives 0xD800, both refused here.
        if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return kInvalid;
        return c;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (len != 4 || !cont(1) || !cont(2) || !cont(3)) return kInvalid;
        const char32_t c = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                           (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        if (c < 0x10000 || c > 0x10FFFF) return kInvalid;
        return c;
    }
    return kInvalid;
}

// Length of the sequence a lead byte announces (1 for bytes that lead nothing).
size_t sequence_length(unsigned char b0) {
    // These ranges must stay the same as the lead byte ranges in decode, which refuses a length
    // that does not match its lead.
    if (b0 >= 0xC2 && b0 <= 0xDF) return 2;
    if (b0 >= 0xE0 && b0 <= 0xEF) return 3;
    if (b0 >= 0xF0 && b0 <= 0xF4) return 4;
    return 1;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const unsigned char* p = bytes(text);
    size_t i = 0;
    while (i < text.size()) {
        const size_t len = sequence_length(p[i]);
        if (i + len > text.size() || decode(p + i, len) == kInvalid) return false;
        i += len;
    }
    return true;
}

std::string_view trim_unicode_space(std::string_view text) {
    const unsigned char* p = bytes(text);
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t len = sequence_length(p[begin]);
        if (begin + len > text.size() || !is_space(decode(p + begin, len))) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back over continuation bytes to the start of the last character.
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
        const size_t len = end - start;
        // The bytes stepped over must be exactly what the lead announces. For C2 A0 at the end,
        // start lands on C2, both lengths are 2 and U+00A0 is trimmed; a stray A0 fails to decode
        // and ends the trimming.
        if (sequence_length(p[start]) != len || !is_space(decode(p + start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string replace_ill_formed_utf8(std::string_view text) {
    const unsigned char* p = bytes(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t len = sequence_length(p[i]);
        if (i + len <= text.size() && decode(p + i, len) != kInvalid) {
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        // Skip the lead byte and every continuation byte that could still
        // belong to a well-formed sequence of this lead; they form one part.
        size_t taken = 1;
        if (len > 1) {
            const unsigned char b0 = p[i];
            unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
            // Some leads allow fewer second bytes, which excludes overlong forms, surrogates and
            // values above U+10FFFF. E0 80 80 therefore becomes three replacements, while E2 82
            // followed by 'A' becomes one and keeps the 'A'.
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
            while (taken < len && i + taken < text.size()) {
                const unsigned char b = p[i + taken];
                const bool fits = taken == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
                if (!fits) break;
                ++taken;
            }
        }
        out.append("\xEF\xBF\xBD");
        i += taken;
    }
    return out;
}

std::vector<std::string_view> split_at_space_and(std::string_view text, char separator) {
    const unsigned char* p = bytes(text);
    std::vector<std::string_view> pieces;
    size_t start = 0, i = 0;
    while (i < text.size()) {
        const size_t len = sequence_length(p[i]);
        const bool whole = i + len <= text.size();
        // Content advances one byte at a time, so continuation bytes are tested on their own too;
        // they never decode as white space, and an ASCII separator cannot equal one.
        const bool cut = text[i] == separator || (whole && is_space(decode(p + i, len)));
        const size_t step = cut && whole ? len : 1;
        if (cut) {
            // With ',' as separator, "a, b" cuts at the comma and again at the space, where i
            // equals start and no empty piece is added.
            if (i > start) pieces.push_back(text.substr(start, i - start));
            start = i + step;
        }
        i += step;
    }
    if (text.size() > start) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace quorvane

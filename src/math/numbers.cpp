#include "math/numbers.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

// The digits of a scientific to_chars text ("-d.ddde+x") laid out
// positionally, without exponent.
std::string positional(const char* first, const char* last) {
    const std::string sci(first, last);
    const auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    // value = 0.d1d2d3... * 10^(exponent + 1)
    const int point = exponent + 1;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    return sign + out;
}

// The shortest digits come from the scientific form; they are then laid out
// positionally (the fixed form would print the exact binary value of large
// numbers, which is no shorter and not the shortest decimal).
template <class F>
std::string shortest(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return positional(buf, r.ptr);
}

}  // namespace

std::string format_number(double value) { return shortest(value); }

std::string format_float(float value) { return shortest(value); }

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

std::string format_count(uint64_t value) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string format_signed(int64_t value) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

uint64_t saturate_u64(double value) {
    if (!(value > 0.0)) return 0;  // NaN and non-positive
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

uint32_t saturate_u32(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 4294967296.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

int64_t saturate_i64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

}  // namespace quorvane

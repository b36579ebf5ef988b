// Number helpers shared by every module: the texts of numbers in messages and
// reports, saturating float-to-integer conversions and the IEEE total order.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

namespace quorvane {

// Shortest decimal that reads back to the same double, in positional notation
// without exponent and without a decimal point for whole values; "NaN", "inf"
// and "-inf" for the special values.
std::string format_number(double value);

// The same for a 32-bit float: the shortest decimal that reads back to the
// same float.
std::string format_float(float value);

// The value rounded to `decimals` fixed decimals ("{:.3}" in report templates).
std::string format_fixed(double value, int decimals);

// Decimal text of an unsigned or signed whole number.
std::string format_count(uint64_t value);
std::string format_signed(int64_t value);

// Saturating conversions: NaN and negative values give 0 (unsigned) and values
// beyond the range give the largest value. Plain casts out of range are UB.
uint64_t saturate_u64(double value);
uint32_t saturate_u32(double value);
int64_t saturate_i64(double value);  // NaN gives 0

// IEEE 754 totalOrder as a strict weak ordering: -NaN < -inf < ... < -0 < +0 <
// ... < +inf < +NaN. Use it wherever doubles are sorted. Inline: sorts and
// heaps call it in their inner loops.
inline bool total_less(double a, double b) {
    auto key = [](double v) {
        auto bits = std::bit_cast<int64_t>(v);
        // Flip the magnitude bits of negative values so that the signed
        // integer order matches totalOrder.
        return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
    };
    return key(a) < key(b);
}
struct TotalLess {
    bool operator()(double a, double b) const { return total_less(a, b); }
};

}  // namespace quorvane

// The fuzz bytes read front to back (zeros once they run out), shared by the
// fuzz targets; each target's decoder adds its own counts, indices and values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

class FuzzBytes {
public:
    FuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
        return w;
    }

    // Any float, NaN and infinities included.
    float raw_float() {
        const uint32_t bits = word();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // Mostly an index below bound + 2 (so now and then just out of range);
    // now and then any 32-bit value.
    uint32_t index(uint64_t bound) {
        const uint8_t b = byte();
        if (b == 255) return word();
        return static_cast<uint32_t>(b % (bound + 2));
    }

    // Small values on a grid of `step`, or raw bits (NaN and infinities included).
    float number(bool raw, float step = 0.125f) {
        if (raw) return raw_float();
        return static_cast<float>(static_cast<int>(byte()) - 128) * step;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A failed check: abort, so the fuzzer keeps the input.
inline void require(bool condition) {
    if (!condition) std::abort();
}

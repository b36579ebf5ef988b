// SplitMix64: the reproducible pseudo-random generator of the library, used for
// shuffles, jitter and sampling. The caller owns the 64-bit state.
#pragma once

#include <cstdint>

namespace quorvane {

// Advances the state and returns the next output (published constants).
constexpr uint64_t splitmix64_next(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A uniform number in [0, 1): the top 53 bits of the next output times 2^-53.
constexpr double splitmix64_unit(uint64_t& state) {
    return static_cast<double>(splitmix64_next(state) >> 11) * 0x1.0p-53;
}

struct SplitMix64 {
    uint64_t state = 0;
    constexpr uint64_t next() { return splitmix64_next(state); }
    constexpr double unit() { return splitmix64_unit(state); }
};

}  // namespace quorvane

// What the reflection check and repair functions of the C interface share:
// the default rule of their number parameters, the crease records of the read
// mesh, and the narrowing of counts handed out as 32-bit signed integers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "interface/readers.hpp"
#include "reflection/analysis.hpp"

namespace quorvane {

// A parameter as passed when it is finite and not below zero (zero of either
// sign included), else its default.
inline double parameter_or_default(double value, double fallback) {
    return std::isfinite(value) && !(value < 0.0) ? value : fallback;
}

inline std::vector<WeightedCrease> crease_records(std::span<const WeightedPair> pairs) {
    std::vector<WeightedCrease> creases;
    creases.reserve(pairs.size());
    for (const WeightedPair& p : pairs) creases.push_back({p.pair[0], p.pair[1], p.value});
    return creases;
}

// A count as a 32-bit signed integer, the largest one for anything beyond.
inline int32_t count_as_int32(std::size_t value) {
    constexpr auto most = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
    return value > most ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(value);
}

}  // namespace quorvane

// Index conventions shared by every module: indices are 32-bit unsigned, the
// missing index is the largest value, and two vertex indices make one pair type.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>

namespace quorvane {

inline constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Two vertex indices: an edge as (from, to) in the orientation in which it was
// found, or as (smaller, larger) where its users say so.
using VertexPair = std::pair<uint32_t, uint32_t>;

}  // namespace quorvane

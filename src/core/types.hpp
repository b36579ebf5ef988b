// Index conventions shared by every module: indices are 32-bit unsigned and the
// missing index is the largest value.
#pragma once

#include <cstdint>
#include <limits>

namespace quorvane {

inline constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

}  // namespace quorvane

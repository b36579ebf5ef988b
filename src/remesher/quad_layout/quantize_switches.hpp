// The quantization switches of a quad-layout attempt: developers steer the
// quantization stage through QUORVANE_ environment variables (dump and replay
// directories, parts of the search switched off or on, the jitter seed, the
// number of extra draws, the floor of the active set and the closing ways).
// The attempt reads them afresh every time with read_quantize_switches and
// builds the slow-quality limits from the settings with make_slow_limits; both
// travel to the quantizer inside QuantizeOptions. Nothing else in the library
// reads these variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "quantization/quantizer.hpp"

namespace quorvane {

// The value of an environment variable as text, every ill-formed part replaced
// by U+FFFD; none when the variable is not set.
std::optional<std::string> env_text(const char* name);

// The ways of a QUORVANE_CLOSE_WAYS value: pieces split at white space and
// commas (empty pieces skipped), each an unsigned decimal whole number with an
// optional '+', below 8. None when a piece is not such a number; an empty
// list for a value without pieces.
std::optional<std::vector<uint64_t>> parse_close_ways(std::string_view text);

// Every switch from the environment; InvalidParameters
// "{variable}={value}: expected {what}" for the first value that cannot be
// read, in the order jitter seed, extra draws, active-set floor, close ways.
Result<QuantizeSwitches> read_quantize_switches();

// The slow limits of the settings: the work limit when `slow_work_limit` is
// positive, the time limit as whole seconds and nanoseconds (rounded to the
// nearest nanosecond; a limit beyond the range of whole seconds is held as the
// longest duration), and a new reference to the settings' selector.
SlowLimits make_slow_limits(const Settings& settings);

}  // namespace quorvane

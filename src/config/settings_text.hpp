// The settings text ("key = value" per line) read over a `Settings` record, and
// the validation that every consumer of a record runs before it uses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/settings.hpp"
#include "core/error.hpp"

namespace quorvane {

// Reads `text` over a copy of `settings` and validates the copy; on success the
// copy replaces `settings`, on failure `settings` is left exactly as it was.
// Reading failures are Parse errors with the 1-based line; validation failures
// are InvalidParameters without a line.
Status parse_settings_text(Settings& settings, std::string_view text);

// The range rules of the numeric fields, in a fixed order; the first failure is
// returned as InvalidParameters.
Status validate_settings(const Settings& settings);

// The number grammar of settings values, shared with the other readers of
// "key = value" style texts and of environment switches.
// A decimal floating-point number: optional sign, digits with an optional
// decimal point, optional exponent; or inf, infinity and nan in any case.
std::optional<double> read_number(std::string_view text);
// An optional '+' then decimal digits, at most 2^64 - 1.
std::optional<uint64_t> read_whole(std::string_view text);

}  // namespace quorvane

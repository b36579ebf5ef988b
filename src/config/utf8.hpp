// UTF-8 helpers of the settings readers: the validity check of texts from the
// host and trimming of Unicode white space. Bytes that do not form valid UTF-8
// are never taken for white space, so any byte string is handled safely.
#pragma once

#include <string_view>

namespace quorvane {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing characters of the Unicode White_Space
// property.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace quorvane

// UTF-8 helpers of the settings readers: the validity check of texts from the
// host and trimming of Unicode white space. Bytes that do not form valid UTF-8
// are never taken for white space, so any byte string is handled safely.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing characters of the Unicode White_Space
// property.
std::string_view trim_unicode_space(std::string_view text);

// `text` with every ill-formed part (the longest run of bytes that starts a
// sequence but does not complete it, or a single stray byte) replaced by
// U+FFFD; well-formed text comes back unchanged.
std::string replace_ill_formed_utf8(std::string_view text);

// The pieces of `text` between runs of separators: characters of the Unicode
// White_Space property and the byte `separator`. Empty pieces are skipped.
std::vector<std::string_view> split_at_space_and(std::string_view text, char separator);

}  // namespace quorvane

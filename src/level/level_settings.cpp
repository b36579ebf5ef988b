/*
 * Reads level settings from text. parse_level_settings cuts the text into entries and hands each
 * to read_entry, which strips the comment, splits name from value, checks both and lets store
 * write the field. Entries apply in text order onto the defaults, so a repeated key keeps its last
 * value, and the first refusal ends the reading.
 */
#include "level/level_settings.hpp"

#include <array>
#include <cmath>
#include <string>

#include "config/settings_text.hpp"
#include "config/utf8.hpp"
#include "math/numbers.hpp"

namespace quorvane {
namespace {

enum class LevelKey { Reach, Far, Stretch, Hug, Tilt, CreaseAngle, Samples, Seed, Target, Stall, Stuck };

struct NamedKey {
    std::string_view name;
    LevelKey key;
};

// A new setting needs a row here, a case in store and a larger array size. A size above the number
// of rows would leave rows with an empty name, which an entry such as "= 5" would then match.
constexpr std::array<NamedKey, 11> kKeys{{
    {"reach", LevelKey::Reach},
    {"far", LevelKey::Far},
    {"stretch", LevelKey::Stretch},
    {"hug", LevelKey::Hug},
    {"tilt", LevelKey::Tilt},
    {"crease_angle", LevelKey::CreaseAngle},
    {"samples", LevelKey::Samples},
    {"seed", LevelKey::Seed},
    {"target", LevelKey::Target},
    {"stall", LevelKey::Stall},
    {"stuck", LevelKey::Stuck},
}};

std::unexpected<LibraryError> refuse(std::string message) {
    return fail(LibraryError::invalid_parameters(std::move(message)));
}

// Stores a value already known to be a finite number not below 0 (negative
// zero arrives as +0): angles above 180 and shares above 1 are clamped, counts
// keep the whole part and saturate.
void store(LevelSettings& settings, LevelKey key, double value) {
    switch (key) {
        case LevelKey::Reach: settings.reach = value; break;
        case LevelKey::Far: settings.far = value; break;
        case LevelKey::Stretch: settings.stretch = value; break;
        case LevelKey::Hug: settings.hug = value; break;
        case LevelKey::Tilt: settings.tilt = std::fmin(value, 180.0); break;
        case LevelKey::CreaseAngle: settings.crease_angle = std::fmin(value, 180.0); break;
        case LevelKey::Samples: settings.samples = saturate_u64(value); break;
        case LevelKey::Seed: settings.seed = saturate_u64(value); break;
        case LevelKey::Target: settings.target = value; break;
        case LevelKey::Stall: settings.stall = std::fmin(value, 1.0); break;
        case LevelKey::Stuck: settings.stuck = std::fmin(value, 1.0); break;
    }
}

Status read_entry(LevelSettings& settings, std::string_view entry) {
    // The caller has already cut at ';', so a comment ends there too: "reach = 2 # wide; far = 4"
    // sets both values.
    if (const std::size_t hash = entry.find('#'); hash != std::string_view::npos) entry = entry.substr(0, hash);
    entry = trim_unicode_space(entry);
    if (entry.empty()) return {};
    // Only the first '=' splits; a later one stays in the value text.
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
        std::string text = "'";
        text.append(entry);
        text += "' is not 'key = value'";
        return refuse(text);
    }
    const std::string_view name = trim_unicode_space(entry.substr(0, eq));
    const std::string_view value_text = trim_unicode_space(entry.substr(eq + 1));
    const NamedKey* found = nullptr;
    // Names match exactly, including case, so "Reach" is refused.
    for (const NamedKey& k : kKeys)
        if (k.name == name) found = &k;
    if (found == nullptr) return refuse("unknown setting '" + std::string(name) + "'");
    // read_number parses with from_chars, which never consults the locale.
    const std::optional<double> value = read_number(value_text);
    if (!value || !std::isfinite(*value) || *value < 0.0)
        return refuse(std::string(name) + " wants a number not below 0, not '" + std::string(value_text) + "'");
    // Adding 0.0 turns negative zero, which passes the check above, into +0.
    store(settings, found->key, *value + 0.0);
    return {};
}

}  // namespace

Result<LevelSettings> parse_level_settings(std::string_view text) {
    LevelSettings settings;
    std::size_t start = 0;
    // The bound includes text.size() so that empty text or a trailing separator yields one last
    // empty entry, which read_entry accepts. For "far=2" the end is 5, start becomes 6 and the
    // loop stops.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(";\n", start);
        if (end == std::string_view::npos) end = text.size();
        if (Status read = read_entry(settings, text.substr(start, end - start)); !read) return fail(read.error());
        start = end + 1;
    }
    return settings;
}

}  // namespace quorvane

/*
 * Reads the quantization switches from the environment and turns the slow-work settings into
 * limits. Values are fetched as well-formed text by env_text before they are parsed or used as
 * paths, while on/off switches look at presence alone. The first unreadable value ends the read
 * with an error naming its variable, so no half-filled set of switches comes back.
 */
#include "remesher/quad_layout/quantize_switches.hpp"

#include <cmath>
#include <cstdlib>

#include "config/settings_text.hpp"
#include "config/utf8.hpp"

namespace quorvane {
namespace {

// Gives for example: QUORVANE_JITTER_SEED=abc: expected a whole number.
LibraryError bad_switch(std::string_view name, std::string_view value, std::string_view expected) {
    std::string message(name);
    message += '=';
    message += value;
    message += ": expected ";
    message += expected;
    return LibraryError::invalid_parameters(std::move(message));
}

std::optional<std::filesystem::path> env_dir(const char* name) {
    std::optional<std::string> text = env_text(name);
    // An empty value counts as unset here, unlike in env_set, where it still switches.
    if (!text || text->empty()) return std::nullopt;
    return std::filesystem::path(std::move(*text));
}

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// The whole number of a set variable, read after trimming both ends.
Result<std::optional<uint64_t>> env_whole(const char* name) {
    const std::optional<std::string> text = env_text(name);
    // An unset variable is a success holding an empty optional; only a set value that can't be
    // read is a failure.
    if (!text) return std::optional<uint64_t>{};
    const std::optional<uint64_t> value = read_whole(trim_unicode_space(*text));
    if (!value) return fail(bad_switch(name, *text, "a whole number"));
    return value;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return replace_ill_formed_utf8(value);
}

// Order and duplicates are kept: "1, 3 5" gives 1, 3, 5, while a single 8 among the pieces makes
// the whole value unreadable.
std::optional<std::vector<uint64_t>> parse_close_ways(std::string_view text) {
    std::vector<uint64_t> ways;
    for (const std::string_view piece : split_at_space_and(text, ',')) {
        const std::optional<uint64_t> way = read_whole(piece);
        if (!way || *way >= 8) return std::nullopt;
        ways.push_back(*way);
    }
    return ways;
}

Result<QuantizeSwitches> read_quantize_switches() {
    QuantizeSwitches switches;
    switches.export_dir = env_dir("QUORVANE_EXPORT_TURNS");
    switches.lengths_dir = env_dir("QUORVANE_LENGTHS");
    switches.aimed_dir = env_dir("QUORVANE_AIMED");

    // Presence alone counts, whatever the value.
    switches.cut_rounds = !env_set("QUORVANE_NO_CUT_ROUNDS");
    switches.aimed_repair = !env_set("QUORVANE_NO_AIMED_REPAIR");
    switches.corridors = env_set("QUORVANE_CORRIDORS");
    switches.active_set = !env_set("QUORVANE_NO_ACTIVE_SET");
    switches.deviation_cap = !env_set("QUORVANE_NO_DEVIATION_CAP");
    switches.deviation_floor = !env_set("QUORVANE_NO_DEVIATION_FLOOR");
    switches.fold_guard = !env_set("QUORVANE_NO_FOLD_GUARD");

    const Result<std::optional<uint64_t>> seed = env_whole("QUORVANE_JITTER_SEED");
    if (!seed) return fail(seed.error());
    // Unset leaves the default seed in place, whereas extra_draws below takes over the empty
    // optional itself.
    if (*seed) switches.jitter_seed = **seed;
    const Result<std::optional<uint64_t>> draws = env_whole("QUORVANE_EXTRA_DRAWS");
    if (!draws) return fail(draws.error());
    switches.extra_draws = *draws;

    if (const std::optional<std::string> text = env_text("QUORVANE_ACTIVE_SET_FLOOR")) {
        const std::optional<double> floor = read_number(trim_unicode_space(*text));
        // NaN fails both comparisons; infinities fail the range.
        if (!floor || !(*floor >= 0.0 && *floor <= 1.0))
            return fail(bad_switch("QUORVANE_ACTIVE_SET_FLOOR", *text, "a share from 0 to 1"));
        switches.active_set_floor = *floor;
    }

    if (const std::optional<std::string> text = env_text("QUORVANE_CLOSE_WAYS")) {
        std::optional<std::vector<uint64_t>> ways = parse_close_ways(*text);
        if (!ways) return fail(bad_switch("QUORVANE_CLOSE_WAYS", *text, "ways from 0 to 7"));
        switches.close_ways = std::move(*ways);
    }
    return switches;
}

SlowLimits make_slow_limits(const Settings& settings) {
    SlowLimits limits;
    // A limit of zero, below zero or NaN leaves the default work limit.
    if (settings.slow_work_limit > 0.0) limits.work_limit = settings.slow_work_limit;
    const double t = settings.slow_time_limit;
    // Validated settings hold a positive finite limit; anything else is held
    // as no time at all or the longest duration rather than converted blindly.
    if (!(t > 0.0)) {
        // The negated test sends NaN here along with zero and negative limits.
        limits.time_limit = {};
    } else if (t >= 18446744073709551616.0) {
        // From 2^64 on, infinity included, the cast to 64 bits below would be undefined.
        limits.time_limit = {UINT64_MAX, 999'999'999u};
    } else {
        // 2.5 becomes 2 seconds and 500,000,000 nanoseconds. 1.9999999999 rounds up to a full
        // 1,000,000,000 nanoseconds, which is carried to give 2 seconds and 0, as the nanosecond
        // part has to stay below one second.
        double whole = std::floor(t);
        double nanos = std::round((t - whole) * 1e9);
        uint64_t seconds = static_cast<uint64_t>(whole);
        if (nanos >= 1e9) {
            nanos = 0.0;
            if (seconds == UINT64_MAX)
                nanos = 999'999'999.0;
            else
                ++seconds;
        }
        limits.time_limit = {seconds, static_cast<uint32_t>(nanos)};
    }
    limits.selector = settings.length_selector;
    return limits;
}

}  // namespace quorvane

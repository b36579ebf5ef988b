// Developer diagnostics of the quantization: the key that names a call, the
// text forms of the values in its export files, the T-mesh dump, writing the
// export files under QUORVANE_EXPORT_TURNS, reading stored lengths back from
// QUORVANE_LENGTHS and QUORVANE_AIMED, the slow log of QUORVANE_SLOW_LOG and
// the processor time of the process.
//
// Everything here is switched on only by those variables; only the stored
// inputs change what a call does. The driver, the closing solve, the cut
// rounds, the ring rounds and the candidates call these helpers. They are
// safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quantization/quantizer.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

// "call-{arcs}-{patches}-{round(1000 x summed arc length)}": calls on the
// same T-mesh share it; it names the export files and stands in the slow log.
std::string call_key(const TMesh& tmesh);

// The call key without its leading "call-", as the records write it.
std::string call_key_value(const TMesh& tmesh);

// The number form of the records: shortest round-trip decimal, positional,
// whole values without a point; "null" for a value that is not finite.
std::string export_number(double value);

// A float item of a spaced list: at least one decimal ("2.0"), exponent form
// ("1e-5", "1.5e16") below 1e-4 (not 0) or from 1e16 in magnitude.
std::string spaced_float(double value);

// Spaced lists: "[" items joined by ", " "]".
std::string spaced_floats(std::span<const double> values);
std::string spaced_wholes(std::span<const int64_t> values);
std::string spaced_wholes(std::span<const uint64_t> values);
std::string spaced_wholes(std::span<const uint32_t> values);

// Appends the T-mesh dump: "stations", "arcs_at", "nodes", "arcs" and
// "patches", starting with "stations":[ and without a comma before it.
void write_tmesh_json(std::string& text, const TMesh& tmesh);

// Creates `dir` with its missing parents and writes `contents` as the whole
// file dir/name, replacing it. A failure prints one line on the standard error
// stream and is otherwise ignored. `name` is one of the library's own file
// names (never taken from outside input).
void write_export_file(const std::filesystem::path& dir, std::string_view name, std::string_view contents);

// The chosen lengths text (dir/key.txt): the scale as a number on the first
// line, the lengths separated by single blanks on the second.
std::string chosen_lengths_text(double scale, std::span<const int64_t> lengths);

struct StoredScale {
    std::optional<double> scale;  // absent when the first line is no number
    std::vector<int64_t> lengths;  // one per arc
};

struct StoredAimed {
    std::optional<std::vector<double>> lengths;  // stored real lengths, one per arc
    std::vector<uint64_t> turns;                 // stored numbers of held turns
};

// L/key.txt: the stored scale and lengths of the call; nothing without a
// lengths directory, when the file cannot be read as text, or when its
// lengths do not fit the T-mesh (wrong count, a length that does not fit the
// 32-bit lengths of a result, a lattice too large to number).
std::optional<StoredScale> read_stored_scale(const QuantizeSwitches& switches, const TMesh& tmesh);

// L/key/way-n-integer.txt: stored whole lengths of way n, with the same checks.
std::optional<std::vector<int64_t>> read_stored_way_lengths(const QuantizeSwitches& switches, const TMesh& tmesh,
                                                            uint64_t way);

// A/key/aimed-n.txt: stored real lengths (line 1) and turn numbers (line 2) of
// way n. Real lengths that are not one finite value per arc, each within the
// 32-bit length range, make the file count as absent.
std::optional<StoredAimed> read_stored_aimed(const QuantizeSwitches& switches, const TMesh& tmesh, uint64_t way);

// Processor time of the process so far in seconds, from "/proc/self/stat";
// 0 where that file cannot be read.
double cpu_seconds();

// Appends "{pid} {text}\n" to the file named by QUORVANE_SLOW_LOG (read anew at
// every call) in one write; nothing when the variable is unset or empty.
// Failures are ignored.
void append_slow_log(std::string_view text);

// Text helpers of the stored files, shared with their tests.
namespace stored_text {
// The words of `text` split at Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);
// A decimal floating-point number ("1.5", "-2e3", ".5", "inf", "NaN"), the
// whole word or nothing.
std::optional<double> parse_float(std::string_view word);
// An unsigned decimal whole number with an optional leading "+", nothing
// beyond 64 bits.
std::optional<uint64_t> parse_whole(std::string_view word);
// Round half away from zero, saturated to 64-bit signed; NaN gives 0.
int64_t round_length(double value);
}  // namespace stored_text

}  // namespace quorvane

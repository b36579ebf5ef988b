// The quantizer: the strategy object of the "quantization" stage of a
// quad-layout attempt. The remesh driver makes one per attempt, hands it the
// TMesh of the layout stage, the options of the call and a progress callable,
// and gets back whole-number arc lengths with flags that say whether they
// stand for a sound quad mesh, counters of how they were found and the other
// candidates as alternatives. Patch meshing meshes the result.
//
// This header also holds the records the driver fills for the call: the
// options, the quantization switches read from the environment and the
// slow-quality limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "config/length_selector.hpp"
#include "core/error.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

// Switches of the quantization, read from the QUORVANE_ environment variables
// at each attempt.
struct QuantizeSwitches {
    std::optional<uint64_t> extra_draws;            // most extra jittered draws; absent: 12
    std::optional<std::filesystem::path> export_dir;   // where the call's dumps go
    std::optional<std::filesystem::path> lengths_dir;  // stored lengths read back
    std::optional<std::filesystem::path> aimed_dir;    // stored aimed lengths read back
    std::optional<std::vector<uint64_t>> close_ways;   // only these ways (0 to 7) are tried
    uint64_t jitter_seed = 0;                          // seed of the per-arc target jitter
    double active_set_floor = 0.0;                     // share from 0 to 1 for the length projection
    bool cut_rounds = true;       // closing jobs run cut rounds
    bool aimed_repair = true;     // repair walks aim at the held turns
    bool corridors = false;       // closing solves hold turns in their corridors
    bool active_set = true;       // the length projection keeps an active set
    bool deviation_cap = true;    // candidates must not stray too far from the targets
    bool deviation_floor = true;  // the deviation guard has a floor
    bool fold_guard = true;       // candidates must not put too many lines off folds
};

// A time span of whole seconds and nanoseconds.
struct SlowDuration {
    uint64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

// Limits of slow-quality quantization, with the length selector of the
// settings (shared: copying the limits shares the selector).
struct SlowLimits {
    std::optional<double> work_limit;  // the slow work limit, when set
    SlowDuration time_limit;           // the slow time limit
    std::shared_ptr<const LengthSelector> selector = no_selector();
};

// Options of one quantization call; the call only reads them.
struct QuantizeOptions {
    std::optional<uint64_t> wanted_quads;     // quads aimed at; a given 0 is refused
    QuantizeSwitches switches;                // environment switches
    std::optional<uint64_t> closing_work;     // caps the work of closing jobs and extra draws
    std::optional<SlowLimits> slow_limits;    // present only with slow quality
    double tolerance = 0.02;                  // allowed relative miss of the quad count
    bool close_loops = false;                 // close tubes and compare candidates
    bool merge_singularities = false;         // handed to every lattice check
};

// The header of a result, also the running record of a call.
struct QuantizationStats {
    std::optional<double> quad_error;  // |quads - wanted| / wanted, with a wanted count
    std::optional<double> spirals;     // mesh score of the chosen lengths when loops are closed
    uint64_t arcs = 0;                 // arcs of the TMesh
    uint64_t quads = 0;                // quads of the chosen lengths
    double scale = 0.0;                // scale at which they were found
    uint64_t empty_arcs = 0;           // arcs of length 0
    uint64_t empty_patches = 0;        // patches whose grid has no quads
    uint64_t arcs_at_lower = 0;        // arcs at a positive lower bound
    double deviation = 0.0;            // mean |L - scale * real length|
    double largest_deviation = 0.0;    // largest of those differences
    uint64_t moves = 0;                // moves of all searches of the call
    uint64_t states_scanned = 0;       // arc states scanned by all searches (the work spent)
    uint64_t most_turns_found = 0;     // most turns found by a way that made a closing job
    uint64_t turns_held = 0;           // turns held closed by the chosen lengths
    uint64_t turns_in_corridor = 0;    // of those, turns held in their corridor
    uint8_t rectangles_hold = 0;       // opposite sides of every rectangle have equal sums
    uint8_t sound = 0;                 // the lattice of the lengths is a sound quad mesh
    uint8_t work_ran_out = 0;          // some budget ran out
    uint8_t from_selector = 0;         // the lengths came from the length selector
};

struct QuantizationResult : QuantizationStats {
    std::vector<uint32_t> lengths;                  // one per arc, in arc order
    std::vector<QuantizationResult> alternatives;   // other candidates, each without alternatives
};

// Whether the remesh driver meshes a result: the rectangles hold, the lattice
// is sound and there is at least one quad.
inline bool is_meshable(const QuantizationStats& stats) {
    return stats.rectangles_hold != 0 && stats.sound != 0 && stats.quads != 0;
}

// Takes a progress text; its error (a stop request) ends the quantization.
using QuantizeProgress = std::function<Status(std::string_view text)>;

class Quantizer {
public:
    virtual ~Quantizer() = default;

    // The kind of the implementation; there is a single kind.
    virtual void strategy_kind() const {}
    // The quantization with a progress callable that accepts everything.
    Result<QuantizationResult> quantize(const TMesh& tmesh, const QuantizeOptions& options) const {
        return quantize_with_progress(tmesh, options, [](std::string_view) -> Status { return {}; });
    }
    virtual Result<QuantizationResult> quantize_with_progress(const TMesh& tmesh, const QuantizeOptions& options,
                                                              const QuantizeProgress& progress) const = 0;
};

// The quantizer of the quad-layout method, with its fixed parameters.
class TubeQuantizer final : public Quantizer {
public:
    uint64_t scales = 24;                        // most scales tried by the plain search
    uint64_t separation_rounds = 200;            // most lattice separation rounds per scale
    uint64_t search_work = 1'000'000'000;        // arc states one search may scan
    uint64_t total_work = 16'000'000'000;        // arc states for the extra draws
    double jitter = 0.01;                        // relative jitter of the per-arc targets

    Result<QuantizationResult> quantize_with_progress(const TMesh& tmesh, const QuantizeOptions& options,
                                                      const QuantizeProgress& progress) const override;
};

std::unique_ptr<Quantizer> make_tube_quantizer();

// The quantization of a TMesh by the tube quantizer's parameters.
Result<QuantizationResult> quantize_tube_lengths(const TubeQuantizer& quantizer, const TMesh& tmesh,
                                                 const QuantizeOptions& options, const QuantizeProgress& progress);

}  // namespace quorvane

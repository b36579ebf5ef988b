// Cut rounds: the closing job of one way. It runs the closing solve with the
// way's found and held turns; then, while the lengths stay near what is
// wanted, it traces the strips of the whole-length grid itself (the lines
// through the middles of the quad cells), holds every strip that does not
// close and was not held yet, and solves again. Up to three rounds run;
// every round that changes the lengths gives one more candidate. The
// quantization driver runs one job per way on the thread pool, all sharing
// one read-only context.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "quantization/flow.hpp"
#include "quantization/plain_search.hpp"
#include "quantization/projection.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/tubes.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

// What the jobs of one quantization call share read-only (owned by the driver).
struct WayJobContext {
    const TubeQuantizer& quantizer;
    const TMesh& tmesh;
    const ArcStateGraph& graph;
    std::span<const std::vector<std::pair<double, double>>> fold_terms;  // per arc (coefficient, weight)
    std::span<const double> real_lengths;                                // jittered real lengths
    const QuantizeOptions& options;
    std::shared_ptr<const LengthProjector> exact;  // rectangle rows over the jittered reals; null when none
    std::span<const uint8_t> parity;               // per patch
    uint64_t target_quads = 0;                     // the driver's quad target
    uint64_t allowed_miss = 0;                     // its allowed miss
    double most_deviation = 0.0;                   // largest mean deviation allowed
    const QuantizeSwitches& switches;
    const SearchResult* plain = nullptr;  // the call's plain lengths, where first solves begin their search
};

// One candidate of a job.
struct RoundResult {
    SearchResult found;
    double spirals = 0.0;           // mesh score of the lengths (lower is better)
    uint64_t turns_held = 0;        // held turns it was solved with
    uint64_t turns_in_corridor = 0;  // of those, turns in their corridor for these lengths
};

// What a job hands back to the driver.
struct WayOutcome {
    std::vector<RoundResult> rounds;
    uint64_t moves = 0;
    uint64_t states_scanned = 0;
    uint8_t work_ran_out = 0;
};

// The job of way `way` (0 to 7) with its found and held turns. Fails only
// where the plain search does.
Result<WayOutcome> run_cut_rounds(const WayJobContext& context, uint64_t way, const WayTurns& turns);

// Turns whose corridor has room (0 or more) for the whole lengths.
uint64_t count_turns_in_corridor(const TurnRefs& turns, std::span<const int64_t> lengths);

}  // namespace quorvane

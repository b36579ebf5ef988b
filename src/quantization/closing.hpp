// The closing solve: one way of closing the tubes of a layout turned into
// whole arc lengths. The real lengths are moved so that the shifts of the held
// turns become 0 (dropping, one by one, the turns that cannot be closed
// together), whole lengths are searched near them, repaired by walks that
// lower the turn shifts, and, with corridors on, narrow corridors are widened.
// The job of a way runs it once as its first solve and again in every cut
// round, from the previous result. The first solve of a way also writes the
// way record and its helices when an export folder is named.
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

// What one closing solve reads; everything is borrowed from the caller.
struct ClosingSolveInputs {
    const TubeQuantizer& quantizer;
    const TMesh& tmesh;
    const ArcStateGraph& graph;
    std::span<const std::vector<std::pair<double, double>>> fold_terms;  // per arc (coefficient, weight)
    std::span<const double> real_lengths;                                // the call's jittered real lengths
    const QuantizeOptions& options;
    TurnRefs found;  // found turns of the way (with the strips of the cut rounds)
    TurnRefs held;   // held turns of the way
    bool cut_round = false;       // a solve of a cut round
    const SearchResult* start = nullptr;                 // the previous result, for cut-round solves
    std::shared_ptr<const LengthProjector> projector;    // the call's rectangle rows; null when none
    std::span<const uint8_t> parity;                     // per patch, read by the repair
    bool first_solve = false;                            // the first solve of the way
    uint64_t way = 0;                                    // the way number, 0 to 7
    // The held turns' shift rows added to the projector by the job's earlier
    // solves, in held order; a solve whose held list begins with those turns
    // adds only the rest, and leaves its own held rows here. Null for none.
    RowProjector* held_rows = nullptr;
    // Where the search of a solve without `start` begins: the call's plain
    // lengths, their scale and lower bounds. Null to begin from zero lengths
    // at scale 1. Read by the search only.
    const SearchResult* search_start = nullptr;
};

// The whole lengths of one solve. Fails only where the plain search does (a
// length beyond the 32-bit range).
Result<SearchResult> solve_quantization(const ClosingSolveInputs& inputs, QuantizationStats& stats);

// Turns whose shift on `lengths` is at least 0.5 in magnitude.
uint64_t count_shifted(std::span<const Turn> turns, std::span<const double> lengths);

}  // namespace quorvane

// Ring rounds of slow-quality quantization: the driver's best lengths handed
// to an outside length selector, which may answer with whole lengths that
// close more rings (strips of the layout traced over whole lengths, whose
// shift must come out 0 and whose strip conditions must hold). Three rounds
// are posed, each of up to six tries; an answer counts only when it passes
// `ring_selector_accepts`, and lower bounds are raised until the lattice of
// the round's lengths is sound. The library's only selector ("none") answers
// the driver's query with yes, so the driver poses no rounds with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quantization/plain_search.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/tubes.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

// The question put to a length selector.
struct RingProblem {
    std::optional<double> work_limit;     // the slow work limit, when set
    std::vector<LengthRow> rectangle_rows;  // per rectangle: sides 0 - 2, then sides 1 - 3 (not normalized)
    std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>> rectangle_sides;  // arcs of sides 0 and 1
    std::vector<double> targets;          // per arc: real length x the start's scale
    std::vector<int64_t> reference;       // the lengths the round starts from
    std::vector<int64_t> lower;           // per arc bounds of an answer
    std::vector<int64_t> upper;
    std::vector<Ring> rings;              // the strips to close
    SlowDuration time_limit;              // the slow time limit
    double most_deviation = 0.0;          // largest mean |answer - target|
    uint64_t wanted = 0;                  // the quad count aimed at
    uint64_t allowed = 0;                 // largest accepted |quads - wanted|
};

// All twelve fields equal, floats by == (NaN never equals).
bool same_ring_problem(const RingProblem& a, const RingProblem& b);

// One result per round: its lengths, the lower bounds in force at its end and
// the rings its lengths close.
struct RingRound {
    std::vector<int64_t> lengths;
    std::vector<int64_t> lower;
    uint64_t closed = 0;
};

// Whether the lengths close the ring: |shift| below 0.5 and every strip
// condition at least -1e-9.
bool ring_closed(const Ring& ring, std::span<const int64_t> lengths);

// Whether an answer of the selector counts: one length per target, every
// rectangle row below 0.5 in magnitude, within the bounds, mean distance from
// the targets at most `most_deviation` (plus 1e-9), quads within `allowed` of
// `wanted`.
bool ring_selector_accepts(const RingProblem& problem, std::span<const int64_t> answer);

// Three ring rounds from `start` (lengths, scale, lower bounds) with the
// selector of `slow_limits`. Never fails: a selector that answers nothing
// leaves the lengths as they are. Writes the slow-log lines of every try.
std::vector<RingRound> solve_rings(const TMesh& tmesh, std::span<const double> reals, const SearchResult& start,
                                   uint64_t wanted, uint64_t allowed, double most_deviation,
                                   const SlowLimits& slow_limits, bool merge);

}  // namespace quorvane

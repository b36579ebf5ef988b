// The plain search over scales: whole arc lengths near scale x real length,
// every rectangle sound (the arc-state graph keeps it), a sound integer
// lattice and a quad count near the wanted one. Each scale searches lengths
// with the length costs, gives the arcs the lattice check names a lower bound
// of 1 and searches again, counts the quads and moves the scale towards the
// wanted count. The quantization driver runs it once per call for the plain
// lengths; the closing solve runs it again from a given start.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "quantization/flow.hpp"
#include "quantization/quantizer.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

struct SearchResult {
    std::vector<int64_t> lengths;       // one whole length per arc
    double scale = 1.0;                 // the scale at which they were found
    uint64_t quads = 0;                 // their quad count
    std::vector<int64_t> lower_bounds;  // one per arc, 0 or 1 here
};

// Per rectangle, the sum of its side-0 lengths times the sum of its side-1
// lengths (64-bit sums, a saturated product); other patches count 0.
uint64_t count_quads(std::span<const TMeshPatch> patches, std::span<const int64_t> lengths);

// The next scale once a too-small scale (its quad count below the wanted
// count) and a too-large one are known. Quad counts grow about as the square
// of the scale, so it is the scale whose square interpolates the two counts
// linearly at the wanted count; their midpoint when that is not strictly
// between them (counts not rising with the scale, NaN).
double scale_between(double small_scale, uint64_t small_quads, double large_scale, uint64_t large_quads,
                     uint64_t wanted);

// The plain search. `fold_terms` holds per arc its (coefficient, weight)
// pairs; `real_lengths` are the lengths to aim at, one per arc. Adds to
// `moves` and `states_scanned` of `stats` and sets `sound` and
// `work_ran_out`. Running out of work or rounds is not a failure; a length
// beyond the 32-bit range, which no lattice can number, is refused as a
// numerical failure, and a raised stop flag ends the search as stopped.
Result<SearchResult> plain_search(const TubeQuantizer& quantizer, const TMesh& tmesh, const ArcStateGraph& graph,
                                  std::span<const std::vector<std::pair<double, double>>> fold_terms,
                                  std::span<const double> real_lengths, const QuantizeOptions& options,
                                  QuantizationStats& stats, const std::optional<SearchResult>& start);

}  // namespace quorvane

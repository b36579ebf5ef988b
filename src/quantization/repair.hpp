// Repair by walks: after a closing solve has whole lengths, some turns round
// the tubes may still come back shifted. The repair changes the lengths along
// walks, cycles of the arc-state graph that keep every rectangle sound, and
// takes a walk only when it lowers the total turn shift by enough for its
// cost and leaves the lengths sound (quad count, corridors, lattice). It runs
// in two phases: walks guided by all found turns at once, then walks aimed at
// one held turn each.
//
// Called by the closing solves of the quantization's closing jobs, which run
// on the thread pool; the counters of spared work are the only shared state.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quantization/flow.hpp"
#include "quantization/plain_search.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/tubes.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

// A quad count to stay near: the count and the drift allowed from it.
struct QuadTarget {
    uint64_t quads = 0;
    uint64_t deviation = 0;
};

// What the closing solve hands the repair; it only reads it.
struct RepairContext {
    const TMesh& tmesh;
    const ArcStateGraph& graph;
    std::span<const std::vector<std::pair<double, double>>> fold_terms;  // per arc, as in ArcLengthCosts
    TurnRefs found;                        // their shifts make the total turn shift
    std::vector<const Turn*> aimed;        // held turns aimed at one by one
    std::vector<const Corridor*> corridors;  // corridors to keep open
    std::optional<QuadTarget> quad_target;
    std::span<const uint8_t> parity;       // per patch
    const QuantizeOptions& options;
};

// Process-wide counters of work the repair and the cut rounds spared, for
// the driver's diagnostic line.
struct SparedWork {
    std::atomic<uint64_t> quad_meshes{0};   // walks refused before their lattice was built
    std::atomic<uint64_t> aimed_walks{0};   // aimed walks refused by the parity test
    std::atomic<uint64_t> aimed_turns{0};   // aimed turns passed over as impossible to improve
    std::atomic<uint64_t> held_strips{0};   // strips the cut rounds held that never closed
};
SparedWork& spared_work();

// Shifts of the found turns remembered for the current lengths and the last
// candidate, so that a candidate costs only the turns that hold a changed arc.
struct TurnShiftCache {
    std::vector<std::vector<uint64_t>> arc_turns;  // per arc, the found turns whose shift holds it
    struct Entry {
        std::vector<double> lengths;
        std::vector<double> shifts;
        double total = 0.0;
        bool valid = false;
    };
    Entry current;
    Entry candidate;
    std::vector<uint8_t> touched;  // per found turn, clear between calls
    TurnRefs found;
};

TurnShiftCache make_turn_shift_cache(TurnRefs found, std::size_t arc_count);

// Sum of |shift| over the found turns for the lengths.
double total_turn_shift(TurnShiftCache& cache, std::span<const double> lengths);
// The same for the candidate, with `lengths` made current first.
double total_turn_shift_after(TurnShiftCache& cache, std::span<const double> lengths,
                              std::span<const double> candidate);

// Per patch the arcs of its sides 0 and 1 (empty for patches that are not
// numbered).
using PatchSideArcs = std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>>;
PatchSideArcs patch_side_arcs(const TMesh& tmesh);

// Whether the candidate keeps the quad count within the target's allowance
// (or no further off than the current lengths), keeps open every corridor
// that was open, and has a sound lattice.
bool lengths_sound(const std::optional<QuadTarget>& quad_target, const PatchSideArcs& side_arcs,
                   std::span<const int64_t> current, std::span<const int64_t> candidate,
                   std::span<const Corridor* const> corridors, const TMesh& tmesh, bool merge_singularities);

// The move tests of the two phases, over the base costs (no linear term):
// `walk_gain` takes a walk that lowers the total turn shift by more than 0.5
// at a cost below twice the fall and keeps the lengths sound;
// `aimed_walk_gain` takes one that lowers its turn by more than 0.5, does not
// raise the total, costs less than twice max(fall, 1) and keeps the lengths
// sound. Both keep the shift cache of the context's found turns.
class WalkJudge {
public:
    WalkJudge(const RepairContext& context, const ArcLengthCosts& base);

    bool walk_gain(std::span<const int64_t> lengths, std::span<const int64_t> change);
    // `parity`: the parity flag of the turn's patch.
    bool aimed_walk_gain(const Turn& turn, bool parity, std::span<const int64_t> lengths,
                         std::span<const int64_t> change);

    TurnShiftCache& cache() { return cache_; }

private:
    double change_cost(std::span<const int64_t> lengths, std::span<const int64_t> change) const;

    const RepairContext& context_;
    const ArcLengthCosts& base_;
    TurnShiftCache cache_;
    PatchSideArcs side_arcs_;
    bool debug_;
};

// Changes `lengths` in place along walks that lower the turn shifts; counts
// moves and scans into `stats`.
void repair_by_walks(const RepairContext& context, std::span<const double> real_lengths, double scale,
                     std::span<const int64_t> lower_bounds, std::span<int64_t> lengths, QuantizationStats& stats);

}  // namespace quorvane

// The arc-state graph and the length search of the quantization. Whole arc
// lengths change only along closed chains that keep every rectangle of the
// TMesh sound: when an arc of a rectangle side changes by a step, another arc
// of the same side changes the other way or an arc of the opposite side the
// same way, and that arc is in turn balanced in the rectangle on its other
// side. The graph's cycles are exactly such chains; the search finds chains of
// negative cost (a Bellman-Ford style relaxation from a virtual source at every
// state) and applies them while a move test accepts them.
//
// The plain search over scales and the repair walks drive the search with
// their own costs, steps, limits and move tests; the quantization driver builds
// the graph once per call and shares it read-only with every job.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tmesh/tmesh.hpp"

namespace quorvane {

// Per arc, the side code of each of its halves: half h of arc a is the side
// that half-arc 2a + h faces. In rectangle p on side s the code is 4p + k with
// k = 0, 1, 2, 3 for sides 0, 2, 1, 3, so codes c and c ^ 1 are opposite sides
// of one rectangle. Halves on the outside of a border or on a patch that is
// not a rectangle carry none.
using ArcHalves = std::array<std::optional<uint32_t>, 2>;

// The side code of rectangle `patch` on side `side` (0 to 3).
inline uint32_t side_code(uint32_t patch, uint8_t side) {
    static constexpr std::array<uint32_t, 4> kSlot = {0, 2, 1, 3};
    return 4 * patch + kSlot[side & 3u];
}

// The arc halves of a TMesh: every patch in order pairs its boundary
// half-arcs, position by position, with the sides `patch_boundary_sides`
// gives (positions past the shorter list are ignored); a later listing of a
// half-arc replaces an earlier one.
std::vector<ArcHalves> tmesh_arc_halves(const TMesh& tmesh);

// One entry of a side list: an arc and which of its halves.
struct ArcHalfRef {
    uint32_t arc = 0;
    uint8_t half = 0;

    friend bool operator==(const ArcHalfRef&, const ArcHalfRef&) = default;
};

// States: 4a + 2d + h for arc a, direction d (0 shortens, 1 lengthens) and the
// half h through whose rectangle the change is balanced; state 4n is the sink,
// the world outside the rectangles. Edges in compressed rows.
struct ArcStateGraph {
    std::vector<ArcHalves> arc_halves;                 // the input, kept
    std::vector<std::vector<ArcHalfRef>> side_lists;   // one per code, an even number of lists
    std::vector<ArcHalfRef> border_halves;             // the halves without a code
    std::vector<uint32_t> offsets;                     // 4n + 2 entries
    std::vector<uint32_t> targets;                     // state numbers

    uint32_t state_count() const { return static_cast<uint32_t>(4 * arc_halves.size() + 1); }
    uint32_t sink() const { return static_cast<uint32_t>(4 * arc_halves.size()); }
};

// The cost of every arc's whole length.
struct ArcLengthCosts {
    std::vector<double> targets;        // wanted real length per arc
    std::vector<double> weights;        // per arc
    std::vector<int64_t> lower_bounds;  // least length wanted per arc (a soft bound)
    std::vector<double> linear;         // linear term per arc; missing entries count 0
    // Per arc the (coefficient, weight) pairs of the fold lines crossing it;
    // missing lists count as empty. Borrowed: the lists are the call's own,
    // shared by every search, and must outlive the costs.
    std::span<const std::vector<std::pair<double, double>>> fold_terms;
};

// Counters every search call adds to.
struct SearchCounters {
    uint64_t moves_taken = 0;         // cycles accepted and applied
    uint64_t cycles_turned_down = 0;  // cycles refused by the move test
    uint64_t scans = 0;               // states taken from the active lists
    uint64_t scan_limit = 0;          // no pass starts once scans has reached it
};

// Given the current lengths and a change (one entry per arc, 0 where the arc
// does not change), whether the change is taken.
using MoveTest = std::function<bool(std::span<const int64_t> lengths, std::span<const int64_t> change)>;

inline constexpr uint64_t kNoCycleLimit = UINT64_MAX;

ArcStateGraph build_arc_state_graph(std::vector<ArcHalves> arc_halves);

// Whether opposite sides of every rectangle of the graph have equal sums (an
// arc listed twice counts twice); true without rectangles.
bool rectangle_condition(const ArcStateGraph& graph, std::span<const int64_t> lengths);

// The cost of arc `arc` at whole length n: infinite below 0, else
// 1e7 (max(0, lower - n))^2 + ((n - t)^2 + 4 sum v (c n - round(c n))^2) w + n linear.
double length_cost(const ArcLengthCosts& costs, uint64_t arc, int64_t n);

// Accepts a change whose true cost falls by more than 1e-9. `costs` must
// outlive the test.
MoveTest move_lowers_cost(const ArcLengthCosts& costs);

// Finds cycles of negative marginal cost at the given step and applies those
// the move test accepts, until none is left, the cycle limit (accepted plus
// refused cycles of this call) is reached or the counters' scan limit is.
// A refused cycle blocks its dearest state for the rest of the call.
void search_length_moves(const ArcStateGraph& graph, std::span<int64_t> lengths, const ArcLengthCosts& costs,
                         int64_t step, uint64_t cycle_limit, SearchCounters& counters, const MoveTest& move_test);

}  // namespace quorvane

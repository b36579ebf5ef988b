// Turns and strips: lines of the parameter grid traced once round the tubes
// of a TMesh (cyclic strips of rectangles). A turn leaves a rectangle through
// the side opposite the one it entered, crosses into the rectangle beyond, and
// so on until it comes back into its first rectangle through its start side.
// Its shift, a linear form in the arc lengths, says how far the line comes
// back from where it started: 0 closes the grid line, anything else winds it
// round the tube as a helix.
//
// The quantization driver traces the turns of each way of closing tubes and
// picks the found and held ones; the closing solve holds the held turns'
// shifts at 0 and keeps their corridors open; the repair walks score lengths by
// the found turns' shifts; the cut rounds and ring rounds trace strips of whole
// lengths through the middles of the quad cells; the export writes the rows.
//
// All lengths are in map units. A length vector has one entry per arc.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/internal_failure.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

// ---------------------------------------------------------------- rows

// A double kept at 4-byte alignment, read and written as a double, so that
// a row entry takes 12 bytes: rows are held by the hundred thousand (the
// corridors and conditions of the turns that concurrent closing jobs trace).
class RowCoefficient {
public:
    RowCoefficient() = default;
    RowCoefficient(double value) { std::memcpy(bits_, &value, sizeof value); }
    operator double() const {
        double value;
        std::memcpy(&value, bits_, sizeof value);
        return value;
    }
    RowCoefficient& operator+=(double d) { return *this = static_cast<double>(*this) + d; }

private:
    uint32_t bits_[2] = {0, 0};
};

// Arcs, and the row numbers a row over rows names, stay far below 2^32.
struct RowEntry {
    uint32_t arc = 0;
    RowCoefficient coefficient;

    RowEntry() = default;
    RowEntry(uint64_t a, double c) : arc(static_cast<uint32_t>(a)), coefficient(c) {
        if (a > UINT32_MAX) throw InternalFailure("a length row names an arc past 32 bits");
    }

    friend bool operator==(const RowEntry& a, const RowEntry& b) {
        return a.arc == b.arc && static_cast<double>(a.coefficient) == static_cast<double>(b.coefficient);
    }
};
static_assert(sizeof(RowEntry) == 12);

// A linear form in the arc lengths. Rows kept in the records below are
// normalized: sorted by arc, one entry per arc, no exact-zero coefficient.
struct LengthRow {
    std::vector<RowEntry> entries;

    friend bool operator==(const LengthRow&, const LengthRow&) = default;
};

// Sorts the entries by arc (stably), merges entries of one arc by summing
// their coefficients in list order and drops coefficients that are exactly 0
// (a NaN coefficient stays).
void normalize_row(LengthRow& row);

// The row's value: the sum of coefficient x lengths[arc] in list order,
// starting from -0.0.
double row_value(const LengthRow& row, std::span<const double> lengths);

// a + b and a - b, normalized.
LengthRow add_rows(const LengthRow& a, const LengthRow& b);
LengthRow subtract_rows(const LengthRow& a, const LengthRow& b);
LengthRow negate_row(const LengthRow& row);

// A row as JSON: [[arc,coefficient],...] with the coefficients in the
// shortest round-trip form.
std::string row_json(const LengthRow& row);

// A pair of rows: the two coordinates of a point in a rectangle's frame.
struct RowPair {
    LengthRow u;
    LengthRow v;

    friend bool operator==(const RowPair&, const RowPair&) = default;
};

// The pair turned by q quarter turns (0 to 3) counter-clockwise: 1 gives
// (-v, u), 2 gives (-u, -v), 3 gives (v, -u).
RowPair rotate_row_pair(const RowPair& pair, uint32_t q);

// --------------------------------------------------------- rectangle walks

struct WalkPosition {
    uint32_t half_arc = 0;
    uint8_t side = 0;

    friend bool operator==(const WalkPosition&, const WalkPosition&) = default;
};

// A rectangle's boundary walked from the start of its side 0, with the frame
// coordinates of every position's start node as rows. The frame has its origin
// at the start of side 0; an arc on side k runs along (1,0), (0,1), (-1,0),
// (0,-1) for k = 0, 1, 2, 3.
struct RectangleWalk {
    std::vector<WalkPosition> boundary;
    std::vector<RowPair> position_rows;    // one per boundary position
    std::array<uint64_t, 4> side_start{};  // first position of every side
};

// The walk of every patch (none for a patch that `patch_boundary_sides` does
// not number or with no side-0 position after a side-3 one).
std::vector<std::optional<RectangleWalk>> rectangle_walks(const TMesh& tmesh);

// Positions [first, last) of side k of a walk.
std::pair<uint64_t, uint64_t> walk_side_range(const RectangleWalk& walk, uint32_t side);

// Row with entry (arc, 1) for each position of the walk in [first, last).
LengthRow side_row(const RectangleWalk& walk, uint64_t first, uint64_t last);

// --------------------------------------------------------------- turns

// One passage of a turn from a rectangle into the next.
struct TurnCrossing {
    uint64_t patch = 0;
    uint64_t next_patch = 0;
    uint32_t half_arc = 0;  // the half-arc of `patch` the line leaves through
    double offset = 0.0;    // where it crosses, from the half-arc's start

    friend bool operator==(const TurnCrossing&, const TurnCrossing&) = default;
};

// Distances, along the entry sides of the rectangles a turn passes, from its
// line to the singularities and corners of their boundaries: the `ahead` rows
// those at a larger station (node minus line), the `behind` rows the others
// (line minus node). Both leave out the start station, which cancels in
// ahead + behind.
//
// A row of the k-th rectangle passed is the node's own row (a piece of that
// rectangle's sides) minus the line's station there, and the station row
// grows with the trip. So the rows are kept in parts: every node's own row,
// and every station as its change from the one before (station 0 is empty).
// That keeps a corridor near the size of its trip where the whole rows would
// take its trip times its nodes; `corridor_row` makes a row again, entry for
// entry as the trace would have made it.
struct Corridor {
    struct Node {
        uint32_t step = 0;  // the rectangle passed, from 0
        uint32_t end = 0;   // end of its own row in `node_entries`
        bool ahead = true;  // an ahead row, else a behind row
        friend bool operator==(const Node&, const Node&) = default;
    };
    std::vector<RowEntry> node_entries;    // the nodes' own rows, side by side
    std::vector<Node> nodes;               // in the order of the rows
    std::vector<RowEntry> change_entries;  // station k+1 minus station k, side by side
    std::vector<uint32_t> change_ends;     // per k, the end of its change in `change_entries`
    // Whether every coefficient is whole and their magnitudes sum (over the
    // changes and the largest node row) to at most 2^20: then on whole
    // lengths up to 2^32 every row value is an exact sum, whatever its order.
    bool whole = true;

    friend bool operator==(const Corridor&, const Corridor&) = default;
};

// Appends a row (normalized first) to the ahead or behind rows, at station 0.
void add_corridor_row(Corridor& corridor, const LengthRow& row, bool ahead);
bool corridor_empty(const Corridor& corridor);
// The ahead or behind row `index`, as the trace made it.
LengthRow corridor_row(const Corridor& corridor, bool ahead, uint64_t index);
// All ahead or all behind rows in order.
std::vector<LengthRow> corridor_rows(const Corridor& corridor, bool ahead);

struct Turn {
    LengthRow shift;   // across the direction of travel: 0 closes the line
    LengthRow along;   // along the direction of travel
    std::vector<TurnCrossing> crossings;
    Corridor corridor;
    double around = 0.0;  // distance travelled on the lengths it was traced on
    uint64_t patch = 0;   // where it starts and ends
    uint64_t side = 0;    // side of `patch` it starts from
    double offset = 0.0;  // start station along that side
};

// Turns borrowed in order, without copying them: the lists of a way, or those
// of a cut round, which join the way's turns and the strips it traced. The
// turns must outlive the list.
class TurnRefs {
public:
    class iterator {
    public:
        explicit iterator(const Turn* const* at) : at_(at) {}
        const Turn& operator*() const { return **at_; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        friend bool operator==(const iterator&, const iterator&) = default;

    private:
        const Turn* const* at_;
    };

    TurnRefs() = default;
    TurnRefs(std::span<const Turn> turns) {  // every turn of the list, in order
        refs_.reserve(turns.size());
        for (const Turn& turn : turns) refs_.push_back(&turn);
    }
    TurnRefs(const std::vector<Turn>& turns) : TurnRefs(std::span<const Turn>(turns)) {}
    explicit TurnRefs(std::vector<const Turn*> refs) : refs_(std::move(refs)) {}

    std::size_t size() const { return refs_.size(); }
    bool empty() const { return refs_.empty(); }
    const Turn& operator[](std::size_t i) const { return *refs_[i]; }
    iterator begin() const { return iterator(refs_.data()); }
    iterator end() const { return iterator(refs_.data() + refs_.size()); }

private:
    std::vector<const Turn*> refs_;
};

// Holds when the row's value plus the constant is at least 0.
struct StripCondition {
    LengthRow row;
    double constant = 0.0;
};

struct TracedTurn {
    Turn turn;
    std::vector<StripCondition> conditions;  // empty unless asked for
};

// The room of a corridor: the smallest `ahead` value plus the smallest
// `behind` value minus 1 (an empty list counts +infinity, index 0; the first
// of equal values wins), with the two indices. Every value is that of the
// whole row summed in arc order; on whole lengths the parts are summed
// instead, which gives the same exact value.
struct CorridorRoom {
    double room = 0.0;
    uint64_t ahead = 0;
    uint64_t behind = 0;
};
CorridorRoom corridor_room(const Corridor& corridor, std::span<const double> lengths);

// Turns a side length into the stations along it.
using StationFn = std::function<std::vector<double>(double side_length)>;

// Each offset times the side length.
std::vector<double> side_fractions(std::span<const double> offsets, double side_length);

// 0.5, 1.5, ..., n - 0.5 with n the side length rounded half away from zero
// (negative and NaN give no station).
std::vector<double> cell_centres(double side_length);

// Traces one turn from every station of every side of positive length of
// every walked rectangle, in order of (patch, side, station). Stations whose
// line runs into a border arc or a non-rectangle, past `longest` or past the
// passage limit give no turn. With `dedupe`, turns whose rounded shift row
// repeats an earlier one are dropped. `keep`, when given, is asked about
// every turn that is not dropped, in that order, once its shift and along rows
// and its trip are known: a turn it drops is dropped before its corridor and
// conditions are made, which are most of a turn's size, and a turn it keeps
// without its corridor comes with an empty one (for callers that read the
// corridors of held turns only).
enum class TurnKeep : uint8_t { drop, without_corridor, whole };
using TurnFilter = std::function<TurnKeep(const Turn& turn)>;
std::vector<TracedTurn> strip_lengths(const TMesh& tmesh, std::span<const double> lengths, const StationFn& stations,
                                      double longest, bool with_conditions, bool dedupe, const TurnFilter& keep = {});

// The key by which turns repeat: the shift row's arcs with their coefficients
// rounded half away from zero; `sign` multiplies the coefficients first.
using TurnKey = std::vector<std::pair<uint64_t, int64_t>>;
TurnKey turn_key(const LengthRow& shift, double sign = 1.0);
// The key up to sign: coefficients multiplied by the sign of the first one.
TurnKey signed_turn_key(const LengthRow& shift);

// ---------------------------------------------------------------- ways

// One fixed setting of the closing: the stations as fractions of a side, the
// largest lean (|shift| / around) of a found turn and the longest trip, in
// units of sqrt(rectangle area).
struct Way {
    std::vector<double> offsets;
    double most_lean = 0.0;
    double longest = 0.0;
};

inline constexpr uint64_t kWayCount = 8;
// The way table, by way number.
const Way& closing_way(uint64_t way);

// Turns of a way: the found turns lean little and do not repeat; the held
// ones (copies of found turns) shift by more than 0.05 and do not repeat up to
// sign.
struct WayTurns {
    std::vector<Turn> found;
    std::vector<Turn> held;
};

// Traces the turns of a way on the arcs' own lengths.
WayTurns way_turns(const TMesh& tmesh, const Way& way);

// ---------------------------------------------------------------- strips

// A strip of whole lengths for the ring rounds.
struct Ring {
    LengthRow row;  // the strip's shift
    std::vector<StripCondition> conditions;
    double around = 0.0;
};

// What the calls of one ring round share: the T-mesh, the scale, the real
// lengths and the keys of the strips appended so far.
struct StripContext {
    const TMesh& tmesh;
    double scale = 1.0;
    std::span<const double> real_lengths;
    std::set<TurnKey>& ring_keys;
};

// Traces the strips of whole lengths through the middles of the quad cells
// and appends to `rings` each one that leans at most 0.12 on the scaled real
// lengths and is new up to sign to the context's keys.
void strip_solve(StripContext& context, std::vector<Ring>& rings, std::span<const uint64_t> lengths);

}  // namespace quorvane

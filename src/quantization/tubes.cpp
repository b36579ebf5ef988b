#include "quantization/tubes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/release.hpp"
#include "math/numbers.hpp"
#include "parallel/pool.hpp"
#include "quantization/plain_search.hpp"

namespace quorvane {

// ---------------------------------------------------------------- rows

void normalize_row(LengthRow& row) {
    auto& e = row.entries;
    const auto by_arc = [](const RowEntry& a, const RowEntry& b) { return a.arc < b.arc; };
    // Rows are mostly built in arc order already; a stable sort leaves those as
    // they are.
    if (!std::is_sorted(e.begin(), e.end(), by_arc)) std::stable_sort(e.begin(), e.end(), by_arc);
    std::size_t out = 0;
    for (std::size_t i = 0; i < e.size();) {
        RowEntry merged = e[i];
        std::size_t j = i + 1;
        for (; j < e.size() && e[j].arc == merged.arc; ++j) merged.coefficient += e[j].coefficient;
        if (merged.coefficient != 0.0) e[out++] = merged;
        i = j;
    }
    e.resize(out);
}

double row_value(const LengthRow& row, std::span<const double> lengths) {
    double sum = -0.0;
    for (const RowEntry& entry : row.entries) sum += entry.coefficient * lengths[entry.arc];
    return sum;
}

namespace {

bool strictly_by_arc(const std::vector<RowEntry>& entries) {
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (!(entries[i - 1].arc < entries[i].arc)) return false;
    return true;
}

// a + sign b, normalized. Two rows with one entry per arc in arc order merge in
// one pass: an arc in both gets a's coefficient plus b's, as the sort of the
// joined entries would give, and exact zeros are dropped. Other rows are
// joined and normalized.
LengthRow combine_rows(const LengthRow& a, const LengthRow& b, double sign) {
    LengthRow out;
    const auto& x = a.entries;
    const auto& y = b.entries;
    if (!strictly_by_arc(x) || !strictly_by_arc(y)) {
        out.entries = x;
        out.entries.reserve(x.size() + y.size());
        for (const RowEntry& e : y) {
            const double c = e.coefficient;
            out.entries.push_back({e.arc, sign < 0.0 ? -c : c});
        }
        normalize_row(out);
        return out;
    }
    out.entries.reserve(x.size() + y.size());
    std::size_t i = 0, j = 0;
    while (i < x.size() || j < y.size()) {
        RowEntry merged;
        if (j == y.size() || (i < x.size() && x[i].arc < y[j].arc)) {
            merged = x[i++];
        } else if (i == x.size() || y[j].arc < x[i].arc) {
            const double c = y[j].coefficient;
            merged = {y[j].arc, sign < 0.0 ? -c : c};
            ++j;
        } else {
            merged = x[i++];
            const double c = y[j].coefficient;
            merged.coefficient += sign < 0.0 ? -c : c;
            ++j;
        }
        if (merged.coefficient != 0.0) out.entries.push_back(merged);
    }
    return out;
}

}  // namespace

LengthRow add_rows(const LengthRow& a, const LengthRow& b) { return combine_rows(a, b, 1.0); }

LengthRow negate_row(const LengthRow& row) {
    LengthRow out = row;
    for (RowEntry& entry : out.entries) entry.coefficient = -entry.coefficient;
    return out;
}

LengthRow subtract_rows(const LengthRow& a, const LengthRow& b) { return combine_rows(a, b, -1.0); }

std::string row_json(const LengthRow& row) {
    std::string out = "[";
    for (std::size_t i = 0; i < row.entries.size(); ++i) {
        if (i > 0) out += ',';
        out += '[';
        out += format_count(row.entries[i].arc);
        out += ',';
        out += format_number(row.entries[i].coefficient);
        out += ']';
    }
    out += ']';
    return out;
}

RowPair rotate_row_pair(const RowPair& pair, uint32_t q) {
    switch (q & 3u) {
        case 1: return {negate_row(pair.v), pair.u};
        case 2: return {negate_row(pair.u), negate_row(pair.v)};
        case 3: return {pair.v, negate_row(pair.u)};
        default: return pair;
    }
}

// --------------------------------------------------------- rectangle walks

namespace {

// Components of the direction an arc on side k runs along.
constexpr std::array<double, 4> kDirX = {1.0, 0.0, -1.0, 0.0};
constexpr std::array<double, 4> kDirY = {0.0, 1.0, 0.0, -1.0};

// The pair with the step of the arc along side k added.
RowPair step_along(RowPair pair, uint64_t arc, uint32_t side) {
    if (side % 2 == 0)
        pair.u.entries.push_back({arc, kDirX[side]});
    else
        pair.v.entries.push_back({arc, kDirY[side]});
    normalize_row(side % 2 == 0 ? pair.u : pair.v);
    return pair;
}

}  // namespace

std::vector<std::optional<RectangleWalk>> rectangle_walks(const TMesh& tmesh) {
    std::vector<std::optional<RectangleWalk>> walks(tmesh.patches.size());
    for (std::size_t p = 0; p < tmesh.patches.size(); ++p) {
        const TMeshPatch& patch = tmesh.patches[p];
        const auto sides = patch_boundary_sides(patch);
        if (!sides) continue;
        const std::size_t n = std::min(sides->size(), patch.boundary.size());
        std::size_t first = n;
        for (std::size_t i = 0; i < n; ++i)
            if ((*sides)[i] == 0 && (*sides)[(i + n - 1) % n] == 3) {
                first = i;
                break;
            }
        if (first == n) continue;
        RectangleWalk walk;
        walk.boundary.reserve(n);
        walk.position_rows.reserve(n);
        RowPair at;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t pos = (first + i) % n;
            const uint32_t half = patch.boundary[pos];
            const uint8_t side = (*sides)[pos];
            walk.boundary.push_back({half, side});
            walk.position_rows.push_back(at);
            at = step_along(std::move(at), arc_of_half_arc(half), side & 3u);
        }
        // Side k starts at its first position; a side without positions starts
        // where the next one does, so that its range is empty.
        for (uint32_t k = 0; k < 4; ++k) {
            uint64_t start = n;
            for (std::size_t i = 0; i < n; ++i)
                if (walk.boundary[i].side >= k) {
                    start = i;
                    break;
                }
            walk.side_start[k] = start;
        }
        walks[p] = std::move(walk);
    }
    return walks;
}

std::pair<uint64_t, uint64_t> walk_side_range(const RectangleWalk& walk, uint32_t side) {
    const uint64_t first = walk.side_start[side];
    const uint64_t last = side == 3 ? walk.boundary.size() : walk.side_start[side + 1];
    return {first, std::max(first, last)};
}

LengthRow side_row(const RectangleWalk& walk, uint64_t first, uint64_t last) {
    LengthRow row;
    for (uint64_t i = first; i < last; ++i) row.entries.push_back({arc_of_half_arc(walk.boundary[i].half_arc), 1.0});
    normalize_row(row);
    return row;
}

// ------------------------------------------------------------- corridors

namespace {

constexpr double kMostExactLength = 4294967296.0;  // 2^32
constexpr double kMostExactWeight = 1048576.0;     // 2^20: 2^20 x 2^32 stays below 2^53

std::span<const RowEntry> node_row_of(const Corridor& corridor, std::size_t i) {
    const uint32_t begin = i == 0 ? 0 : corridor.nodes[i - 1].end;
    return {corridor.node_entries.data() + begin, corridor.nodes[i].end - begin};
}

std::span<const RowEntry> change_of(const Corridor& corridor, std::size_t k) {
    const uint32_t begin = k == 0 ? 0 : corridor.change_ends[k - 1];
    return {corridor.change_entries.data() + begin, corridor.change_ends[k] - begin};
}

LengthRow row_of(std::span<const RowEntry> entries) {
    LengthRow row;
    row.entries.assign(entries.begin(), entries.end());
    return row;
}

uint32_t narrow_index(std::size_t n) {
    if (n > UINT32_MAX) throw InternalFailure("a corridor holds more than 2^32 row entries");
    return static_cast<uint32_t>(n);
}

// Sets `whole` (see Corridor) and trims the lists to their sizes.
void settle_corridor(Corridor& corridor) {
    bool whole = true;
    double changes = 0.0;
    for (const RowEntry& e : corridor.change_entries) {
        const double c = e.coefficient;
        whole = whole && std::floor(c) == c;
        changes += std::fabs(c);
    }
    double most = 0.0;
    for (std::size_t i = 0; i < corridor.nodes.size(); ++i) {
        double sum = 0.0;
        for (const RowEntry& e : node_row_of(corridor, i)) {
            const double c = e.coefficient;
            whole = whole && std::floor(c) == c;
            sum += std::fabs(c);
        }
        most = std::fmax(most, sum);
    }
    corridor.whole = whole && changes + most <= kMostExactWeight;
    corridor.node_entries.shrink_to_fit();
    corridor.nodes.shrink_to_fit();
    corridor.change_entries.shrink_to_fit();
    corridor.change_ends.shrink_to_fit();
}

// The sum of coefficient x length in list order, or none when a length read
// is not a whole number of magnitude at most 2^32.
std::optional<double> exact_value(std::span<const RowEntry> entries, std::span<const double> lengths) {
    double sum = 0.0;
    for (const RowEntry& e : entries) {
        const double l = lengths[e.arc];
        if (!(std::fabs(l) <= kMostExactLength && std::floor(l) == l)) return std::nullopt;
        sum += e.coefficient * l;
    }
    return sum;
}

// What row_value gives for the node's own row minus the station (negated for
// a behind row), with that row made as subtract_rows and negate_row make it:
// both rows (normalized, so strictly in arc order) merged, an arc in both
// taking the node's coefficient plus the station's negated, exact zeros left
// out, every coefficient negated for a behind row.
double merged_value(std::span<const RowEntry> node, const LengthRow& station, bool behind,
                    std::span<const double> lengths) {
    const auto& y = station.entries;
    double sum = -0.0;
    std::size_t i = 0, j = 0;
    while (i < node.size() || j < y.size()) {
        uint32_t arc;
        double c;
        if (j == y.size() || (i < node.size() && node[i].arc < y[j].arc)) {
            arc = node[i].arc;
            c = node[i++].coefficient;
        } else if (i == node.size() || y[j].arc < node[i].arc) {
            arc = y[j].arc;
            c = -static_cast<double>(y[j++].coefficient);
        } else {
            arc = node[i].arc;
            c = node[i++].coefficient;
            c += -static_cast<double>(y[j++].coefficient);
        }
        if (c == 0.0) continue;
        sum += (behind ? -c : c) * lengths[arc];
    }
    return sum;
}

struct Smallest {
    double best = std::numeric_limits<double>::infinity();
    uint64_t index = 0;
    uint64_t count = 0;

    void offer(double value) {
        if (value < best) {
            best = value;
            index = count;
        }
        ++count;
    }
};

}  // namespace

void add_corridor_row(Corridor& corridor, const LengthRow& row, bool ahead) {
    if (!corridor.change_ends.empty()) throw InternalFailure("a row added to a traced corridor");
    LengthRow own = ahead ? row : negate_row(row);
    normalize_row(own);
    corridor.node_entries.insert(corridor.node_entries.end(), own.entries.begin(), own.entries.end());
    corridor.nodes.push_back({0, narrow_index(corridor.node_entries.size()), ahead});
    settle_corridor(corridor);
}

bool corridor_empty(const Corridor& corridor) { return corridor.nodes.empty(); }

LengthRow corridor_row(const Corridor& corridor, bool ahead, uint64_t index) {
    LengthRow station;
    std::size_t k = 0;
    uint64_t seen = 0;
    for (std::size_t i = 0; i < corridor.nodes.size(); ++i) {
        const Corridor::Node& node = corridor.nodes[i];
        if (node.ahead != ahead || seen++ != index) continue;
        for (; k < node.step; ++k) station = add_rows(station, row_of(change_of(corridor, k)));
        const LengthRow d = subtract_rows(row_of(node_row_of(corridor, i)), station);
        return ahead ? d : negate_row(d);
    }
    throw InternalFailure("a corridor row past the end of its list");
}

std::vector<LengthRow> corridor_rows(const Corridor& corridor, bool ahead) {
    std::vector<LengthRow> out;
    LengthRow station;
    std::size_t k = 0;
    for (std::size_t i = 0; i < corridor.nodes.size(); ++i) {
        const Corridor::Node& node = corridor.nodes[i];
        if (node.ahead != ahead) continue;
        for (; k < node.step; ++k) station = add_rows(station, row_of(change_of(corridor, k)));
        const LengthRow d = subtract_rows(row_of(node_row_of(corridor, i)), station);
        out.push_back(ahead ? d : negate_row(d));
    }
    return out;
}

CorridorRoom corridor_room(const Corridor& corridor, std::span<const double> lengths) {
    Smallest ahead, behind;
    // On whole lengths: the station's value grows by the value of each
    // change, and a row's value is its node's value minus the station's (or
    // the reverse). Every sum is of whole numbers below 2^53, so it is the
    // exact value the whole row gives, in any order.
    bool exact = corridor.whole;
    if (exact) {
        double station = 0.0;
        std::size_t k = 0;
        for (std::size_t i = 0; exact && i < corridor.nodes.size(); ++i) {
            const Corridor::Node& node = corridor.nodes[i];
            for (; exact && k < node.step; ++k) {
                const std::optional<double> change = exact_value(change_of(corridor, k), lengths);
                if (change) station += *change;
                exact = change.has_value();
            }
            const std::optional<double> own = exact ? exact_value(node_row_of(corridor, i), lengths) : std::nullopt;
            if (!own) {
                exact = false;
                break;
            }
            if (node.ahead)
                ahead.offer(*own - station);
            else
                behind.offer(station - *own);
        }
    }
    if (!exact) {
        // Other lengths: every row's value summed as the whole row gives it.
        ahead = {};
        behind = {};
        LengthRow station;
        std::size_t k = 0;
        for (std::size_t i = 0; i < corridor.nodes.size(); ++i) {
            const Corridor::Node& node = corridor.nodes[i];
            for (; k < node.step; ++k) station = add_rows(station, row_of(change_of(corridor, k)));
            const double value = merged_value(node_row_of(corridor, i), station, !node.ahead, lengths);
            (node.ahead ? ahead : behind).offer(value);
        }
    }
    return {ahead.best + behind.best - 1.0, ahead.index, behind.index};
}

// -------------------------------------------------------------- stations

std::vector<double> side_fractions(std::span<const double> offsets, double side_length) {
    std::vector<double> out;
    out.reserve(offsets.size());
    for (const double f : offsets) out.push_back(f * side_length);
    return out;
}

std::vector<double> cell_centres(double side_length) {
    const uint64_t n = side_length > 0.0 ? saturate_u64(std::round(side_length)) : 0;
    std::vector<double> out;
    // A side longer than any real layout would make a list too long to hold;
    // such a length is outside what a TMesh carries.
    const uint64_t count = std::min<uint64_t>(n, uint64_t{1} << 32);
    out.reserve(count);
    for (uint64_t i = 0; i < count; ++i) out.push_back(static_cast<double>(i) + 0.5);
    return out;
}

// --------------------------------------------------------------- tracing

TurnKey turn_key(const LengthRow& shift, double sign) {
    TurnKey key;
    key.reserve(shift.entries.size());
    for (const RowEntry& entry : shift.entries)
        key.emplace_back(entry.arc, saturate_i64(std::round(entry.coefficient * sign)));
    return key;
}

TurnKey signed_turn_key(const LengthRow& shift) {
    const double sign = !shift.entries.empty() && shift.entries.front().coefficient < 0.0 ? -1.0 : 1.0;
    return turn_key(shift, sign);
}

namespace {

// Patches and walk positions are numbered in 32 bits (the walks' half-arc
// slots hold patches so), which keeps a step, held for every station of a
// tracing and every kept turn until its corridor is made, at 16 bytes.
struct TurnStep {
    uint32_t patch = 0;
    uint32_t exit = 0;  // position in the patch's walk
    uint32_t next_patch = 0;
    uint32_t entry = 0;  // position in the next patch's walk

    friend bool operator==(const TurnStep&, const TurnStep&) = default;
};

// Where every half-arc stands in the walks: (patch, position).
struct HalfArcSlot {
    uint32_t patch = kNone;
    uint64_t position = 0;
};

// What one thread of a tracing reuses from trace to trace: the steps and
// crossings of the line under way, and the per-arc sum of `closing_rows`
// with the arcs it has touched.
struct TraceScratch {
    std::vector<TurnStep> steps;
    std::vector<TurnCrossing> crossings;
    std::vector<double> sum;
    std::vector<uint64_t> touched;  // one bit per arc
    std::size_t touched_count = 0;
};

// Whether every length is a whole number from 0 to 2^32: then a trace from a
// station that is a multiple of 0.5 (and at most 2^32) only adds and
// subtracts multiples of 0.5 far below 2^53, and every operation is exact.
bool exact_lengths(std::span<const double> lengths) {
    for (const double l : lengths)
        if (!(l >= 0.0 && l <= 4294967296.0 && std::floor(l) == l)) return false;
    return true;
}

bool exact_station(double t) { return std::fabs(t) <= 4294967296.0 && std::floor(2.0 * t) == 2.0 * t; }

class Tracer {
public:
    Tracer(const TMesh& tmesh, std::span<const double> lengths)
        : tmesh_(tmesh), lengths_(lengths), walks_(rectangle_walks(tmesh)), slots_(2 * tmesh.arcs.size()) {
        for (std::size_t p = 0; p < walks_.size(); ++p) {
            if (!walks_[p]) continue;
            for (std::size_t i = 0; i < walks_[p]->boundary.size(); ++i) {
                const uint32_t half = walks_[p]->boundary[i].half_arc;
                if (half < slots_.size()) slots_[half] = {static_cast<uint32_t>(p), i};
            }
        }
        // What a trace reads again and again, laid out flat per patch, with
        // the lengths summed once in the order the trace would sum them: per
        // position its arc's length, the lengths before it on its side and
        // where a line leaving through it goes on; per side the whole side.
        cells_.resize(walks_.size());
        for (std::size_t p = 0; p < walks_.size(); ++p) {
            if (!walks_[p]) continue;
            const RectangleWalk& walk = *walks_[p];
            PatchCell& cell = cells_[p];
            cell.walked = true;
            cell.offset = positions_.size();
            for (uint32_t k = 0; k < 4; ++k) {
                const auto [first, last] = walk_side_range(walk, k);
                cell.first[k] = first;
                cell.last[k] = last;
            }
            const std::size_t n = walk.boundary.size();
            for (std::size_t i = 0; i < n; ++i) {
                const uint32_t half = walk.boundary[i].half_arc;
                const uint32_t arc = arc_of_half_arc(half);
                Position at;
                at.length = lengths_[arc];
                at.half_arc = half;
                at.side = static_cast<uint8_t>(walk.boundary[i].side & 3u);
                const uint32_t twin = twin_half_arc(half);
                if (tmesh_.arcs[arc].border == 0 && twin < slots_.size() && slots_[twin].patch != kNone) {
                    at.twin_patch = slots_[twin].patch;
                    at.twin_position = slots_[twin].position;
                }
                positions_.push_back(at);
            }
            Position* own = positions_.data() + cell.offset;
            for (uint32_t k = 0; k < 4; ++k) {
                double sum = -0.0;
                for (uint64_t i = cell.first[k]; i < cell.last[k]; ++i) sum += own[i].length;
                cell.side[k] = sum;
            }
            for (std::size_t q = 0; q < n; ++q) {
                double b = 0.0;
                for (uint64_t i = walk.side_start[own[q].side]; i < q; ++i) b += own[i].length;
                own[q].before = b;
            }
        }
        // What a line leaving through a position meets beyond it, kept with
        // the position: a trace then reads the rectangle it enters only once.
        for (Position& at : positions_) {
            if (at.twin_patch == kNone) continue;
            const Position& entry = positions_[cells_[at.twin_patch].offset + at.twin_position];
            at.twin_side = entry.side;
            at.twin_before = entry.before;
        }
    }

    const std::vector<std::optional<RectangleWalk>>& walks() const { return walks_; }

    double side_length(uint64_t patch, uint32_t side) const { return cells_[patch].side[side]; }

    // One turn from station t of side s of patch P, with its steps; its
    // shift and along rows are left to `closing_rows` of the steps.
    std::optional<std::pair<Turn, std::vector<TurnStep>>> trace(uint64_t P, uint32_t s, double t, double longest,
                                                                TraceScratch& scratch) const {
        uint64_t C = P;
        uint32_t E = s;
        double x = t;
        double travelled = +0.0;
        uint32_t r = 0;
        std::vector<TurnStep>& steps = scratch.steps;
        std::vector<TurnCrossing>& crossings = scratch.crossings;
        steps.clear();
        crossings.clear();
        const uint64_t passages = 4 * std::max<uint64_t>(1, tmesh_.patches.size());
        for (uint64_t pass = 0; pass < passages; ++pass) {
            const PatchCell& cell = cells_[C];
            if (!cell.walked) return std::nullopt;
            const Position* own = positions_.data() + cell.offset;
            const uint32_t N = E ^ 2u;
            const double X = cell.side[N];
            travelled += cell.side[(E + 1) % 4];
            if (travelled > longest) return std::nullopt;
            const double z = std::fmin(std::fmax(X - x, 0.0), X);
            const uint64_t first = cell.first[N], last = cell.last[N];
            if (first == last) return std::nullopt;
            double b0 = 0.0;
            uint64_t p = first;
            for (;; ++p) {
                if (p + 1 == last || z < b0 + own[p].length) break;
                b0 += own[p].length;
            }
            const Position& exit = own[p];
            // A border arc, or one with nothing walked beyond it, ends the line
            // (the scratch keeps where, for `repeats_last_trace`).
            if (exit.twin_patch == kNone) {
                steps.push_back({static_cast<uint32_t>(C), static_cast<uint32_t>(p), kNone, 0});
                crossings.push_back({C, kNone, exit.half_arc, z - b0});
                return std::nullopt;
            }
            const uint64_t V = exit.twin_patch;
            const uint64_t q = exit.twin_position;
            const uint32_t E2 = exit.twin_side;
            const double b1 = exit.twin_before;
            const uint32_t half = exit.half_arc;
            steps.push_back(
                {static_cast<uint32_t>(C), static_cast<uint32_t>(p), static_cast<uint32_t>(V), static_cast<uint32_t>(q)});
            crossings.push_back({C, V, half, z - b0});
            const uint32_t r2 = (r + 4 - N + (E2 ^ 2u)) % 4;
            if (V == P && E2 == s && r2 == 0) {
                Turn turn;
                turn.crossings.assign(crossings.begin(), crossings.end());
                turn.around = travelled;
                turn.patch = P;
                turn.side = s;
                turn.offset = t;
                return std::pair{std::move(turn), std::vector<TurnStep>(steps.begin(), steps.end())};
            }
            x = exit.length - (z - b0) + b1;
            C = V;
            E = E2;
            r = r2;
        }
        return std::nullopt;
    }

    // Whether the line from the last station traced with `scratch`, moved by
    // d along its side, provably leaves every rectangle of that trace through
    // the same position, on lengths where every sum is exact: then it makes
    // the same trip, or fails where that one did. Moving the start by d moves
    // the line by d in every rectangle and its exit station by -d; it keeps
    // the position while the crossing's offset minus d stays within the arc.
    // A station at either end of its side may have been clamped there, which
    // breaks that, and is never moved.
    bool repeats_last_trace(const TraceScratch& scratch, double d) const {
        for (std::size_t i = 0; i < scratch.steps.size(); ++i) {
            const TurnStep& step = scratch.steps[i];
            const PatchCell& cell = cells_[step.patch];
            const Position& at = positions_[cell.offset + step.exit];
            const double offset = scratch.crossings[i].offset;
            const double z = offset + at.before;
            if (!(z > 0.0 && z < cell.side[at.side])) return false;
            const double moved = offset - d;
            if (!(moved >= 0.0)) return false;
            const bool last = step.exit + 1 == cell.last[at.side];
            if (last ? !(moved <= at.length) : !(moved < at.length)) return false;
        }
        return true;
    }

    // The translation of the start frame after the trip, in the start frame.
    // Every step turns the sum so far into the next rectangle's frame and adds
    // the step's own translation. The sum is kept per arc in a fixed frame,
    // with the turn it has taken so far beside it, so that a step costs the
    // size of its own rows, not that of the sum. The coefficients are sums of
    // small whole numbers, so the order of the additions does not matter.
    RowPair closing_rows(const std::vector<TurnStep>& steps, TraceScratch& scratch) const {
        if (scratch.sum.size() != 2 * tmesh_.arcs.size()) {
            scratch.sum.assign(2 * tmesh_.arcs.size(), 0.0);
            scratch.touched.assign(tmesh_.arcs.size() / 64 + 1, 0);
            scratch.touched_count = 0;
        }
        std::vector<double>& sum_ = scratch.sum;
        uint32_t turned = 0;  // the sum is the kept frame turned this many quarter turns
        for (const TurnStep& step : steps) {
            const RectangleWalk& from = *walks_[step.patch];
            const RectangleWalk& to = *walks_[step.next_patch];
            const uint32_t N = from.boundary[step.exit].side & 3u;
            const uint32_t E2 = to.boundary[step.entry].side & 3u;
            const uint32_t k = ((E2 ^ 2u) + 4 - N) % 4;
            turned = (turned + k) % 4;
            // In the new frame: the turned sum, plus the entry node and the
            // entry arc's step, minus the exit node turned by k.
            const RowPair& entry = to.position_rows[step.entry];
            const uint32_t back = (4 - turned) % 4;
            accumulate(entry.u, entry.v, back, 1.0, scratch);
            const uint32_t entry_arc = arc_of_half_arc(to.boundary[step.entry].half_arc);
            accumulate_one(entry_arc, E2 % 2 == 0 ? kDirX[E2] : 0.0, E2 % 2 == 0 ? 0.0 : kDirY[E2], back, scratch);
            const RowPair& exit = from.position_rows[step.exit];
            accumulate(exit.u, exit.v, (k + back) % 4, -1.0, scratch);
        }
        // Back in the start frame: the kept sum turned, arcs in order (read
        // off the bits of the touched arcs), zeros dropped.
        RowPair acc;
        acc.u.entries.reserve(scratch.touched_count);
        acc.v.entries.reserve(scratch.touched_count);
        for (std::size_t w = 0; w < scratch.touched.size(); ++w) {
            for (uint64_t bits = scratch.touched[w]; bits != 0; bits &= bits - 1) {
                const uint32_t arc = static_cast<uint32_t>(64 * w + static_cast<std::size_t>(std::countr_zero(bits)));
                const double su = sum_[2 * arc], sv = sum_[2 * arc + 1];
                const auto [u, v] = turn_pair(su, sv, turned);
                if (u != 0.0) acc.u.entries.push_back({arc, u});
                if (v != 0.0) acc.v.entries.push_back({arc, v});
                sum_[2 * arc] = 0.0;
                sum_[2 * arc + 1] = 0.0;
            }
            scratch.touched[w] = 0;
        }
        scratch.touched_count = 0;
        return acc;
    }

    // The corridor and, when asked, the strip conditions of a traced turn, by
    // retracing its steps with the line's station kept as a row.
    void finish(Turn& turn, const std::vector<TurnStep>& steps, bool with_corridor, bool with_conditions,
                std::vector<StripCondition>& conditions) const {
        const double t = turn.offset;
        Corridor& corridor = turn.corridor;
        LengthRow o;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const TurnStep& step = steps[k];
            const RectangleWalk& walk = *walks_[step.patch];
            const RectangleWalk& next = *walks_[step.next_patch];
            const uint32_t N = walk.boundary[step.exit].side & 3u;
            const uint32_t E = N ^ 2u;
            const auto [e_first, e_last] = walk_side_range(walk, E);
            const auto [n_first, n_last] = walk_side_range(walk, N);
            const LengthRow whole_e = side_row(walk, e_first, e_last);
            const LengthRow whole_n = side_row(walk, n_first, n_last);
            const double u = row_value(o, lengths_) + t;
            for (uint64_t j = 0; with_corridor && j < walk.boundary.size(); ++j) {
                const uint32_t h = walk.boundary[j].half_arc;
                const uint32_t node = tmesh_.arcs[arc_of_half_arc(h)].nodes[h % 2];
                if (node >= tmesh_.nodes.size() || tmesh_.nodes[node].kind == kJunctionNode) continue;
                const uint32_t rel = ((walk.boundary[j].side & 3u) + 4 - E) % 4;
                LengthRow node_row;
                if (rel == 0)
                    node_row = side_row(walk, e_first, std::max(e_first, j));
                else if (rel == 1)
                    node_row = whole_e;
                else if (rel == 2)
                    node_row = subtract_rows(whole_n, side_row(walk, n_first, std::max(n_first, j)));
                // Ahead: node_row - o; behind: o - node_row (see Corridor).
                const bool ahead = u < row_value(node_row, lengths_);
                corridor.node_entries.insert(corridor.node_entries.end(), node_row.entries.begin(),
                                             node_row.entries.end());
                corridor.nodes.push_back({narrow_index(k), narrow_index(corridor.node_entries.size()), ahead});
            }
            const LengthRow zr = subtract_rows(whole_n, o);
            const LengthRow ar = side_row(walk, n_first, step.exit);
            const LengthRow unit{{{arc_of_half_arc(walk.boundary[step.exit].half_arc), 1.0}}};
            const LengthRow from_end = subtract_rows(add_rows(unit, ar), zr);
            if (with_conditions) {
                conditions.push_back({subtract_rows(zr, ar), -0.5 - t});
                conditions.push_back({from_end, t - 0.5});
            }
            const uint32_t E2 = next.boundary[step.entry].side & 3u;
            LengthRow next_o = add_rows(side_row(next, walk_side_range(next, E2).first, step.entry), from_end);
            if (with_corridor) {
                // The coefficients are sums of whole numbers, so the station
                // plus this change is the next station again, entry for entry.
                const LengthRow change = subtract_rows(next_o, o);
                corridor.change_entries.insert(corridor.change_entries.end(), change.entries.begin(),
                                               change.entries.end());
                corridor.change_ends.push_back(narrow_index(corridor.change_entries.size()));
            }
            o = std::move(next_o);
        }
        if (with_corridor) {
            // Only the stations of rectangles with nodes are read.
            const std::size_t stations = corridor.nodes.empty() ? 0 : corridor.nodes.back().step;
            corridor.change_ends.resize(stations);
            corridor.change_entries.resize(stations == 0 ? 0 : corridor.change_ends.back());
            settle_corridor(corridor);
        }
    }

private:
    struct PatchCell {
        bool walked = false;
        std::size_t offset = 0;              // of its first position in positions_
        std::array<uint64_t, 4> first{};     // walk_side_range of every side
        std::array<uint64_t, 4> last{};
        std::array<double, 4> side{};        // length of every side
    };
    struct Position {
        double length = 0.0;     // of its arc
        double before = 0.0;     // lengths before it on its side
        uint32_t half_arc = 0;
        uint32_t twin_patch = kNone;  // where a line leaving through it goes on
        uint64_t twin_position = 0;
        double twin_before = 0.0;     // `before` of the twin position
        uint8_t side = 0;
        uint8_t twin_side = 0;        // side of the twin position
    };

    // (u, v) turned by q quarter turns counter-clockwise.
    static std::pair<double, double> turn_pair(double u, double v, uint32_t q) {
        switch (q & 3u) {
            case 1: return {-v, u};
            case 2: return {-u, -v};
            case 3: return {v, -u};
            default: return {u, v};
        }
    }

    static void accumulate_one(uint32_t arc, double u, double v, uint32_t q, TraceScratch& scratch) {
        const auto [tu, tv] = turn_pair(u, v, q);
        uint64_t& word = scratch.touched[arc / 64];
        const uint64_t bit = uint64_t{1} << (arc % 64);
        if ((word & bit) == 0) {
            word |= bit;
            ++scratch.touched_count;
        }
        scratch.sum[2 * arc] += tu;
        scratch.sum[2 * arc + 1] += tv;
    }

    // sign x the pair (u, v) turned by q, added to the kept sum.
    static void accumulate(const LengthRow& u, const LengthRow& v, uint32_t q, double sign, TraceScratch& scratch) {
        for (const RowEntry& e : u.entries)
            accumulate_one(static_cast<uint32_t>(e.arc), sign * e.coefficient, 0.0, q, scratch);
        for (const RowEntry& e : v.entries)
            accumulate_one(static_cast<uint32_t>(e.arc), 0.0, sign * e.coefficient, q, scratch);
    }

    const TMesh& tmesh_;
    std::span<const double> lengths_;
    std::vector<std::optional<RectangleWalk>> walks_;
    std::vector<HalfArcSlot> slots_;
    std::vector<PatchCell> cells_;
    std::vector<Position> positions_;
};

}  // namespace

std::vector<TracedTurn> strip_lengths(const TMesh& tmesh, std::span<const double> lengths, const StationFn& stations,
                                      double longest, bool with_conditions, bool dedupe, const TurnFilter& keep) {
    const Tracer tracer(tmesh, lengths);
    // A turn traced with its rows, before the repeats and the filter.
    struct Traced {
        Turn turn;
        std::vector<TurnStep> steps;
    };
    struct Kept {
        Turn turn;
        std::vector<TurnStep> steps;
        bool with_corridor = true;
    };
    parallel::ScratchPool<TraceScratch> scratch;
    const bool exact_call = dedupe && exact_lengths(lengths);
    // The turns of patches [lo, hi), in order of (patch, side, station).
    const auto trace_patches = [&](std::size_t lo, std::size_t hi, std::vector<Traced>& out) {
        const auto lease = scratch.take();
        TraceScratch& own = *lease;
        for (std::size_t P = lo; P < hi; ++P) {
            if (!tracer.walks()[P]) continue;
            for (uint32_t s = 0; s < 4; ++s) {
                const double length = tracer.side_length(P, s);
                if (!(length > 0.0)) continue;
                // Lines from stations of one side that pass the same rectangles
                // the same way have the same rows: with dedupe, a repeat of
                // such a trip is dropped before its rows are made.
                std::vector<std::vector<TurnStep>> trips;
                // On exact lengths, a station whose line provably makes the
                // trip of the last station traced is such a repeat (or fails
                // as that one did) and is not traced at all.
                bool anchored = false;
                double anchor = 0.0;
                for (const double t : stations(length)) {
                    const bool exact = exact_call && exact_station(t);
                    if (exact && anchored && tracer.repeats_last_trace(own, t - anchor)) continue;
                    auto traced = tracer.trace(P, s, t, longest, own);
                    anchored = exact;
                    anchor = t;
                    if (!traced) continue;
                    if (dedupe) {
                        if (std::ranges::find(trips, traced->second) != trips.end()) continue;
                        trips.push_back(traced->second);
                    }
                    const RowPair acc = tracer.closing_rows(traced->second, own);
                    traced->first.shift = s % 2 == 0 ? acc.u : acc.v;
                    traced->first.along = s % 2 == 0 ? acc.v : acc.u;
                    out.push_back({std::move(traced->first), std::move(traced->second)});
                }
            }
        }
    };
    // The patches are traced in parallel a block at a time, and each block's
    // turns go through the repeats and the filter in order on this thread,
    // so that the turns kept and the calls of the filter never depend on the
    // thread count, and only one block's turns are held before the filter.
    constexpr std::size_t kBlock = 64;
    constexpr std::size_t kGrain = 4;
    std::vector<Kept> kept;
    std::set<TurnKey> seen;
    const std::size_t patches = tracer.walks().size();
    for (std::size_t first = 0; first < patches; first += kBlock) {
        const std::size_t last = std::min(patches, first + kBlock);
        std::vector<Traced> block = parallel::concat_ordered<Traced>(first, last, kGrain, trace_patches);
        for (Traced& traced : block) {
            if (dedupe && !seen.insert(turn_key(traced.turn.shift)).second) continue;
            const TurnKeep use = keep ? keep(traced.turn) : TurnKeep::whole;
            if (use == TurnKeep::drop) continue;
            kept.push_back({std::move(traced.turn), std::move(traced.steps), use == TurnKeep::whole});
        }
    }
    // Corridors and conditions, each turn on its own.
    std::vector<TracedTurn> out(kept.size());
    parallel::for_each_index(
        0, kept.size(),
        [&](std::size_t i) {
            Kept& k = kept[i];
            out[i].turn = std::move(k.turn);
            tracer.finish(out[i].turn, k.steps, k.with_corridor, with_conditions, out[i].conditions);
            release_storage(k.steps);
        },
        8);
    return out;
}

// ---------------------------------------------------------------- ways

const Way& closing_way(uint64_t way) {
    static const std::array<Way, kWayCount> kWays = {{
        {{0.5}, 0.05, 2.0},
        {{0.2, 0.5, 0.8}, 0.05, 2.0},
        {{0.5}, 0.12, 2.0},
        {{0.2, 0.5, 0.8}, 0.12, 2.0},
        {{0.5}, 0.05, 6.0},
        {{0.2, 0.5, 0.8}, 0.05, 6.0},
        {{0.5}, 0.12, 6.0},
        {{0.2, 0.5, 0.8}, 0.12, 6.0},
    }};
    return kWays[way % kWayCount];
}

WayTurns way_turns(const TMesh& tmesh, const Way& way) {
    std::vector<double> lengths(tmesh.arcs.size());
    for (std::size_t a = 0; a < tmesh.arcs.size(); ++a) lengths[a] = tmesh.arcs[a].length;
    double area = 0.0;
    for (const TMeshPatch& patch : tmesh.patches)
        if (patch.tag == 1) area += patch.side_lengths[0] * patch.side_lengths[1];
    const double longest = way.longest * std::fmax(1.0, std::sqrt(area));
    const std::vector<double> offsets = way.offsets;
    const bool debug = std::getenv("QUORVANE_DEBUG_TURNS") != nullptr;
    // The found and held turns are chosen while tracing: turns that lean too
    // far or repeat are never given a corridor, and found turns that are not
    // held are given none (only the corridors of held turns are read).
    std::set<TurnKey> found_keys;
    std::set<TurnKey> held_keys;
    std::vector<uint8_t> held;  // per turn kept, whether it is also held
    const auto found = [&](const Turn& turn) {
        const double c = row_value(turn.shift, lengths);
        const bool leans = std::fabs(c) > way.most_lean * turn.around;
        if (debug) {
            Vec3 at{};
            const TMeshPatch& patch = tmesh.patches[turn.patch];
            if (!patch.boundary.empty()) {
                const uint32_t node = tmesh.arcs[arc_of_half_arc(patch.boundary.front())].nodes[0];
                if (node < tmesh.nodes.size()) at = tmesh.nodes[node].at;
            }
            std::fprintf(stderr, "turn: round %7.1f shift %+7.2f lean %.3f at (%+.3f, %+.3f, %+.3f)%s\n", turn.around,
                         c, std::fabs(c) / turn.around, at.x, at.y, at.z, leans ? " leans too much" : "");
        }
        if (leans || !found_keys.insert(turn_key(turn.shift)).second) return TurnKeep::drop;
        const bool holds = std::fabs(c) > 0.05 && held_keys.insert(signed_turn_key(turn.shift)).second;
        held.push_back(holds ? 1 : 0);
        return holds ? TurnKeep::whole : TurnKeep::without_corridor;
    };
    auto traced = strip_lengths(
        tmesh, lengths, [&](double side) { return side_fractions(offsets, side); }, longest, false, false, found);

    WayTurns out;
    out.found.reserve(traced.size());
    for (std::size_t i = 0; i < traced.size(); ++i) {
        Turn& turn = traced[i].turn;
        if (!held[i]) {
            out.found.push_back(std::move(turn));
            continue;
        }
        // The found list's copy goes without the corridor, which is read
        // from the held list only.
        Corridor corridor = std::move(turn.corridor);
        turn.corridor = {};
        out.found.push_back(turn);
        turn.corridor = std::move(corridor);
        out.held.push_back(std::move(turn));
    }
    return out;
}

// ---------------------------------------------------------------- strips

void strip_solve(StripContext& context, std::vector<Ring>& rings, std::span<const uint64_t> lengths) {
    std::vector<double> as_floats(lengths.size());
    std::vector<int64_t> whole(lengths.size());
    for (std::size_t a = 0; a < lengths.size(); ++a) {
        as_floats[a] = static_cast<double>(lengths[a]);
        whole[a] = static_cast<int64_t>(std::min<uint64_t>(lengths[a], INT64_MAX));
    }
    const double quads = static_cast<double>(count_quads(context.tmesh.patches, whole));
    const double longest = 6.0 * std::fmax(1.0, std::sqrt(quads));
    // Strips that lean too far or repeat a ring are dropped while tracing,
    // before their conditions are made; a ring needs no corridor.
    const auto ring = [&](const Turn& turn) {
        const double c = row_value(turn.shift, context.real_lengths);
        if (std::fabs(c * context.scale) > 0.12 * turn.around) return TurnKeep::drop;
        return context.ring_keys.insert(signed_turn_key(turn.shift)).second ? TurnKeep::without_corridor
                                                                             : TurnKeep::drop;
    };
    auto traced = strip_lengths(
        context.tmesh, as_floats, [](double side) { return cell_centres(side); }, longest, true, true, ring);
    for (TracedTurn& strip : traced)
        rings.push_back({std::move(strip.turn.shift), std::move(strip.conditions), strip.turn.around});
}

}  // namespace quorvane

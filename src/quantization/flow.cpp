#include "quantization/flow.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/internal_failure.hpp"
#include "math/numbers.hpp"

namespace quorvane {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLabelSlack = 1e-9;
// Bounds of the log that lets a search resume after a refused cycle.
constexpr std::size_t kLoggedPerState = 8;
constexpr std::size_t kLeastLogged = std::size_t{1} << 14;

uint32_t state_of(uint32_t arc, uint32_t direction, uint32_t half) { return 4 * arc + 2 * direction + half; }

// The working state of one search call: allocated once, labels restarted after
// every cycle.
class LengthSearch {
public:
    LengthSearch(const ArcStateGraph& graph, std::span<int64_t> lengths, const ArcLengthCosts& costs, int64_t step,
                 SearchCounters& counters, std::size_t most_logged)
        : graph_(graph), lengths_(lengths), costs_(costs), step_(step), counters_(counters), most_logged_(most_logged) {
        const std::size_t n = graph.arc_halves.size();
        if (lengths.size() < n) throw InternalFailure("the lengths do not match the arc-state graph");
        const std::size_t states = graph.state_count();
        slots_.assign(states, Slot{});
        blocked_.assign(states, 0);
        links_.assign(states, Link{});
        in_next_.assign(states, 0);
        first_lowered_.assign(states, kNone);
        change_.assign(n, 0);
        active_.reserve(states);
        next_.reserve(states);
        for (uint32_t a = 0; a < n; ++a) update_marginals(a);
    }

    void run(uint64_t cycle_limit, const MoveTest& move_test) {
        uint64_t handled = 0;
        while (handled < cycle_limit) {
            const std::optional<uint32_t> cycle = find_cycle();
            if (!cycle) return;
            ++handled;
            apply_or_block(*cycle, move_test);
        }
    }

private:
    void update_marginals(uint32_t a) {
        const int64_t length = lengths_[a];
        const double here = length_cost(costs_, a, length);
        const double shorter = length_cost(costs_, a, length - step_) - here;
        const double longer = length_cost(costs_, a, length + step_) - here;
        const double values[4] = {shorter, shorter, longer, longer};
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t s = 4 * a + k;
            slots_[s].marginal = blocked_[s] ? kInfinity : values[k];
        }
    }

    // Runs passes from fresh labels until a cycle shows in the predecessor
    // graph; none when no chain of negative cost is left or a limit is hit.
    //
    // After a refused cycle only the blocked state's marginal has changed, so
    // the passes before the one that first lowered its label run exactly as
    // before: the search then undoes the later passes from its log and goes
    // on from there, counting the scans of the skipped passes as they were.
    std::optional<uint32_t> find_cycle() {
        const uint32_t states = graph_.state_count();
        uint64_t first_pass = 0;
        if (resume_pass_ != kNone && logged_all_) {
            first_pass = resume_pass_;
            rewind_to(resume_pass_);
            for (uint64_t pass = 0; pass < first_pass; ++pass) {
                if (counters_.scans >= counters_.scan_limit) return std::nullopt;
                counters_.scans += pass_scans_[pass];
            }
        } else {
            for (Slot& slot : slots_) slot.label = 0.0;
            for (Link& link : links_) link.pred = kNone;
            std::fill(first_lowered_.begin(), first_lowered_.end(), kNone);
            log_.clear();
            pass_starts_.clear();
            pass_scans_.clear();
            logged_all_ = true;
            active_.resize(states);
            for (uint32_t s = 0; s < states; ++s) active_[s] = s;
        }
        resume_pass_ = kNone;
        const uint64_t most_passes = 4 * static_cast<uint64_t>(graph_.arc_halves.size()) + 2;
        for (uint64_t pass = first_pass; pass < most_passes; ++pass) {
            if (counters_.scans >= counters_.scan_limit) return std::nullopt;
            counters_.scans += active_.size();
            if (active_.empty()) return std::nullopt;
            pass_starts_.push_back(log_.size());
            pass_scans_.push_back(active_.size());
            const uint32_t pass32 = static_cast<uint32_t>(pass);
            next_.clear();
            Slot* const slots = slots_.data();
            Link* const links = links_.data();
            const uint32_t* const offsets = graph_.offsets.data();
            const uint32_t* const targets = graph_.targets.data();
            for (const uint32_t x : active_) {
                const double from = slots[x].label;
                const uint32_t end = offsets[x + 1];
                for (uint32_t e = offsets[x]; e < end; ++e) {
                    const uint32_t y = targets[e];
                    Slot& to = slots[y];
                    const double through = from + to.marginal;
                    if (to.label - kLabelSlack > through) {
                        if (logged_all_) {
                            if (log_.size() < most_logged_) log_.push_back(Lowered{y, links[y].pred, to.label});
                            else logged_all_ = false;
                        }
                        if (first_lowered_[y] == kNone) first_lowered_[y] = pass32;
                        to.label = through;
                        links[y].pred = x;
                        if (!in_next_[y]) {
                            in_next_[y] = 1;
                            next_.push_back(y);
                        }
                    }
                }
            }
            for (const uint32_t y : next_) in_next_[y] = 0;
            if (next_.empty()) return std::nullopt;
            if (const auto cycle = detect_cycle()) return cycle;
            std::swap(active_, next_);
        }
        return std::nullopt;
    }

    // Undoes the passes from `pass` on and makes the states that pass started
    // from active again: every state but none for pass 0, else those the
    // pass before lowered, in the order it first lowered them.
    void rewind_to(uint32_t pass) {
        const std::size_t keep = pass_starts_[pass];
        for (std::size_t i = log_.size(); i > keep; --i) {
            const Lowered& lowered = log_[i - 1];
            slots_[lowered.state].label = lowered.label;
            links_[lowered.state].pred = lowered.pred;
            if (first_lowered_[lowered.state] >= pass) first_lowered_[lowered.state] = kNone;
        }
        log_.resize(keep);
        pass_starts_.resize(pass);
        pass_scans_.resize(pass);
        active_.clear();
        if (pass == 0) {
            const uint32_t states = graph_.state_count();
            for (uint32_t s = 0; s < states; ++s) active_.push_back(s);
            return;
        }
        for (std::size_t i = pass_starts_[pass - 1]; i < keep; ++i) {
            const uint32_t y = log_[i].state;
            if (!in_next_[y]) {
                in_next_[y] = 1;
                active_.push_back(y);
            }
        }
        for (const uint32_t y : active_) in_next_[y] = 0;
    }

    // Walks the predecessors from every state whose label fell in the last
    // pass, each walk with its own stamp: a walk that meets its own stamp has
    // closed a cycle, one that meets an earlier walk's stamp of this call
    // stops there. The stamps are 32-bit; before they could run out they all
    // start again from 0, which tells the same walks apart.
    std::optional<uint32_t> detect_cycle() {
        if (next_.size() >= UINT32_MAX - stamp_counter_) {
            for (Link& link : links_) link.stamp = 0;
            stamp_counter_ = 0;
        }
        Link* const links = links_.data();
        const uint32_t before = stamp_counter_;
        for (const uint32_t y : next_) {
            const uint32_t walk = ++stamp_counter_;
            uint32_t x = y;
            while (true) {
                Link& link = links[x];
                if (link.stamp > before) {
                    if (link.stamp == walk) return x;
                    break;
                }
                link.stamp = walk;
                if (link.pred == kNone) break;
                x = link.pred;
            }
        }
        return std::nullopt;
    }

    void apply_or_block(uint32_t c, const MoveTest& move_test) {
        const uint32_t sink = graph_.sink();
        cycle_.clear();
        uint32_t x = c;
        do {
            cycle_.push_back(x);
            x = links_[x].pred;
        } while (x != c);
        for (const uint32_t s : cycle_) {
            if (s == sink) continue;
            const uint32_t a = s / 4;
            change_[a] += ((s / 2) & 1u) ? step_ : -step_;
        }
        if (move_test(std::span<const int64_t>(lengths_.data(), change_.size()), change_)) {
            for (uint32_t a = 0; a < change_.size(); ++a)
                if (change_[a] != 0) {
                    lengths_[a] += change_[a];
                    update_marginals(a);
                }
            resume_pass_ = kNone;
            ++counters_.moves_taken;
        } else {
            uint32_t dearest = kNone;
            for (const uint32_t s : cycle_) {
                if (s == sink) continue;
                if (dearest == kNone || !total_less(slots_[s].marginal, slots_[dearest].marginal)) dearest = s;
            }
            if (dearest != kNone) {
                blocked_[dearest] = 1;
                slots_[dearest].marginal = kInfinity;
                resume_pass_ = first_lowered_[dearest];
            }
            ++counters_.cycles_turned_down;
        }
        for (const uint32_t s : cycle_)
            if (s != sink) change_[s / 4] = 0;
    }

    const ArcStateGraph& graph_;
    std::span<int64_t> lengths_;
    const ArcLengthCosts& costs_;
    const int64_t step_;
    SearchCounters& counters_;

    // The label and the marginal cost of a state, read together by every
    // relaxation.
    struct Slot {
        double label = 0.0;
        double marginal = 0.0;
    };
    std::vector<Slot> slots_;
    std::vector<uint8_t> blocked_;
    // The predecessor of a state and the stamp of the last cycle walk that
    // passed it, read together by every step of a walk.
    struct Link {
        uint32_t pred = kNone;
        uint32_t stamp = 0;
    };
    std::vector<Link> links_;
    uint32_t stamp_counter_ = 0;
    std::vector<uint8_t> in_next_;
    std::vector<uint32_t> active_;
    std::vector<uint32_t> next_;
    std::vector<uint32_t> cycle_;
    std::vector<int64_t> change_;

    // The log of the current cycle search: every lowered label with the
    // label and predecessor it replaced, where each pass's entries start and
    // how many states each pass scanned. A search that lowers more labels
    // than the log holds stops logging and cannot be resumed.
    struct Lowered {
        uint32_t state = 0;
        uint32_t pred = kNone;
        double label = 0.0;
    };
    std::vector<Lowered> log_;
    std::vector<std::size_t> pass_starts_;
    std::vector<uint64_t> pass_scans_;
    std::vector<uint32_t> first_lowered_;  // per state, the pass that first lowered its label
    const std::size_t most_logged_;
    bool logged_all_ = false;
    uint32_t resume_pass_ = kNone;  // where the next search may resume, kNone to start afresh
};

}  // namespace

std::vector<ArcHalves> tmesh_arc_halves(const TMesh& tmesh) {
    std::vector<ArcHalves> halves(tmesh.arcs.size());
    for (uint32_t p = 0; p < tmesh.patches.size(); ++p) {
        const TMeshPatch& patch = tmesh.patches[p];
        const auto sides = patch_boundary_sides(patch);
        if (!sides) continue;
        const std::size_t n = std::min(sides->size(), patch.boundary.size());
        for (std::size_t q = 0; q < n; ++q) {
            const uint32_t h = patch.boundary[q];
            const uint32_t a = arc_of_half_arc(h);
            if (a >= halves.size()) throw InternalFailure("a patch boundary names a missing arc");
            halves[a][h & 1u] = side_code(p, (*sides)[q]);
        }
    }
    return halves;
}

ArcStateGraph build_arc_state_graph(std::vector<ArcHalves> arc_halves) {
    ArcStateGraph graph;
    graph.arc_halves = std::move(arc_halves);
    const auto& halves = graph.arc_halves;
    const uint32_t n = static_cast<uint32_t>(halves.size());

    uint64_t codes = 0;
    for (const ArcHalves& arc : halves)
        for (const auto& code : arc)
            if (code) codes = std::max<uint64_t>(codes, uint64_t{*code} + 1);
    codes += codes % 2;
    graph.side_lists.resize(codes);
    for (uint32_t a = 0; a < n; ++a)
        for (uint8_t h = 0; h < 2; ++h) {
            if (halves[a][h]) graph.side_lists[*halves[a][h]].push_back({a, h});
            else graph.border_halves.push_back({a, h});
        }

    graph.offsets.reserve(4 * std::size_t{n} + 2);
    for (uint32_t a = 0; a < n; ++a)
        for (uint32_t d = 0; d < 2; ++d)
            for (uint32_t h = 0; h < 2; ++h) {
                graph.offsets.push_back(static_cast<uint32_t>(graph.targets.size()));
                const auto& code = halves[a][h];
                if (!code) {
                    graph.targets.push_back(graph.sink());
                    continue;
                }
                const ArcHalfRef self{a, static_cast<uint8_t>(h)};
                for (const ArcHalfRef& e : graph.side_lists[*code ^ 1u])
                    if (e != self) graph.targets.push_back(state_of(e.arc, d, 1u - e.half));
                for (const ArcHalfRef& e : graph.side_lists[*code])
                    if (e != self) graph.targets.push_back(state_of(e.arc, 1u - d, 1u - e.half));
            }
    graph.offsets.push_back(static_cast<uint32_t>(graph.targets.size()));
    for (const ArcHalfRef& e : graph.border_halves) {
        graph.targets.push_back(state_of(e.arc, 0, 1u - e.half));
        graph.targets.push_back(state_of(e.arc, 1, 1u - e.half));
    }
    graph.offsets.push_back(static_cast<uint32_t>(graph.targets.size()));
    return graph;
}

bool rectangle_condition(const ArcStateGraph& graph, std::span<const int64_t> lengths) {
    for (std::size_t k = 0; k + 1 < graph.side_lists.size(); k += 2) {
        __int128 sums[2] = {0, 0};
        for (int side = 0; side < 2; ++side)
            for (const ArcHalfRef& e : graph.side_lists[k + side]) {
                if (e.arc >= lengths.size()) throw InternalFailure("the lengths do not match the arc-state graph");
                sums[side] += lengths[e.arc];
            }
        if (sums[0] != sums[1]) return false;
    }
    return true;
}

double length_cost(const ArcLengthCosts& costs, uint64_t arc, int64_t n) {
    if (n < 0) return kInfinity;
    if (arc >= costs.targets.size() || arc >= costs.weights.size() || arc >= costs.lower_bounds.size())
        throw InternalFailure("the arc costs do not cover every arc");
    const double x = static_cast<double>(n);
    const int64_t lower = costs.lower_bounds[arc];
    const double shortfall = lower > n ? static_cast<double>(lower - n) : 0.0;
    double fold = 0.0;
    if (arc < costs.fold_terms.size())
        for (const auto& [c, v] : costs.fold_terms[arc]) {
            const double off = c * x - std::round(c * x);
            fold += v * off * off;
        }
    const double miss = x - costs.targets[arc];
    double cost = 1e7 * shortfall * shortfall + (miss * miss + 4.0 * fold) * costs.weights[arc];
    if (arc < costs.linear.size()) cost += x * costs.linear[arc];
    return cost;
}

MoveTest move_lowers_cost(const ArcLengthCosts& costs) {
    return [&costs](std::span<const int64_t> lengths, std::span<const int64_t> change) {
        bool any = false;
        double total = 0.0;
        for (std::size_t a = 0; a < change.size(); ++a) {
            if (change[a] == 0) continue;
            any = true;
            total += length_cost(costs, a, lengths[a] + change[a]) - length_cost(costs, a, lengths[a]);
        }
        return any && total < -kLabelSlack;
    };
}

void search_length_moves(const ArcStateGraph& graph, std::span<int64_t> lengths, const ArcLengthCosts& costs,
                         int64_t step, uint64_t cycle_limit, SearchCounters& counters, const MoveTest& move_test) {
    if (step <= 0) throw InternalFailure("the search step must be positive");
    if (cycle_limit == 0) return;
    const std::size_t most_logged =
        std::max<std::size_t>(kLeastLogged, kLoggedPerState * std::size_t{graph.state_count()});
    LengthSearch(graph, lengths, costs, step, counters, most_logged).run(cycle_limit, move_test);
}

namespace detail {

void search_length_moves_logging(const ArcStateGraph& graph, std::span<int64_t> lengths, const ArcLengthCosts& costs,
                                 int64_t step, uint64_t cycle_limit, SearchCounters& counters,
                                 const MoveTest& move_test, std::size_t most_logged) {
    if (step <= 0) throw InternalFailure("the search step must be positive");
    if (cycle_limit == 0) return;
    LengthSearch(graph, lengths, costs, step, counters, most_logged).run(cycle_limit, move_test);
}

}  // namespace detail

}  // namespace quorvane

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
uint32_t state_of(uint32_t arc, uint32_t direction, uint32_t half) { return 4 * arc + 2 * direction + half; }

// The working state of one search call: allocated once; the labels and the
// predecessor forest are kept from one cycle to the next.
//
// The labels are those of a Bellman-Ford relaxation from a virtual root with
// an edge to every state, of cost 0 at the start. The predecessors form a
// forest below that root, kept as a preorder thread with depths, so that the
// subtree of a state is the run of deeper states after it. When a relaxation
// lowers a state's label, its subtree leaves the forest first: those labels
// are about to fall too, so scanning them now would be wasted, and meeting the
// relaxing state among them closes a cycle. Every forest edge p -> s keeps
// label(s) >= label(p) + marginal(s), so such a cycle is negative under the
// current marginals; its marginals are summed once more before it is offered,
// and a cycle that rounding alone made (labels far from 0) is not offered: the
// labels below it start again from 0.
//
// After a cycle is applied or refused only the marginals of a few states
// change. A state whose marginal rose may break the bound of its forest edge:
// then it and every state below it, whose labels were reached through it,
// start again from label 0 below the root, and they and the states with edges
// into them are scanned again. A state whose marginal fell keeps every bound
// but may now be lowered: the states with edges into it are scanned again.
// Nothing else changes, so each cycle search goes on from the labels the last
// one left. A call ends when no state waits for a scan: then no edge
// can lower a label, which leaves no cycle of negative cost. The edges into a
// state are read through the graph's reversal: s -> t exactly when
// (t ^ 3) -> (s ^ 3), the sink being its own reverse.
class LengthSearch {
public:
    LengthSearch(const ArcStateGraph& graph, std::span<int64_t> lengths, const ArcLengthCosts& costs, int64_t step,
                 SearchCounters& counters)
        : graph_(graph), lengths_(lengths), costs_(costs), step_(step), counters_(counters) {
        const std::size_t n = graph.arc_halves.size();
        if (lengths.size() < n) throw InternalFailure("the lengths do not match the arc-state graph");
        const uint32_t states = graph.state_count();
        root_ = states;
        slots_.assign(states, Slot{});
        blocked_.assign(states, 0);
        tree_.resize(std::size_t{states} + 1);
        in_tree_.assign(states, 1);
        queued_.assign(states, 1);
        change_.assign(n, 0);
        queue_.resize(std::size_t{states} + 1);
        for (uint32_t a = 0; a < n; ++a) update_marginals(a);
        // Every state hangs from the root with label 0 and waits for its scan.
        for (uint32_t s = 0; s <= states; ++s) {
            TreeLink& link = tree_[s];
            link.pred = s == root_ ? kNone : root_;
            link.depth = s == root_ ? 0 : 1;
            link.next = s == states ? root_ : s + 1;
            link.prev = s == 0 ? root_ : s - 1;
        }
        for (uint32_t s = 0; s < states; ++s) queue_[s] = s;
        head_ = 0;
        tail_ = states;
        head_slot_ = 0;
        tail_slot_ = states;
        pass_end_ = tail_;
    }

    void run(uint64_t cycle_limit, const MoveTest& move_test) {
        uint64_t handled = 0;
        while (handled < cycle_limit) {
            const std::optional<uint32_t> cycle = find_cycle();
            if (!cycle) return;
            if (!take_cycle(*cycle)) continue;
            ++handled;
            apply_or_block(move_test);
        }
    }

private:
    // The marginal costs of arc a's four states from its current length.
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

    void enqueue(uint32_t s) {
        if (queued_[s]) return;
        queued_[s] = 1;
        queue_[tail_slot_] = s;
        if (++tail_slot_ == queue_.size()) tail_slot_ = 0;
        ++tail_;
    }

    // Queues the states with an edge into s.
    void enqueue_sources(uint32_t s) {
        const uint32_t sink = graph_.sink();
        const uint32_t r = s == sink ? sink : s ^ 3u;
        const uint32_t end = graph_.offsets[r + 1];
        for (uint32_t e = graph_.offsets[r]; e < end; ++e) {
            const uint32_t t = graph_.targets[e];
            enqueue(t == sink ? sink : t ^ 3u);
        }
    }

    // Scans queued states, a pass being the states queued when it began,
    // until a relaxation closes a cycle (the state it would lower is returned,
    // the relaxing one is in `cycle_pred_`), nothing waits (no chain of
    // negative cost is left), a limit is hit or the passes since the last
    // cycle run out.
    std::optional<uint32_t> find_cycle() {
        const uint64_t most_passes = 4 * static_cast<uint64_t>(graph_.arc_halves.size()) + 2;
        Slot* const slots = slots_.data();
        const uint32_t* const offsets = graph_.offsets.data();
        const uint32_t* const targets = graph_.targets.data();
        const uint32_t* const queue = queue_.data();
        uint8_t* const queued = queued_.data();
        const uint8_t* const in_tree = in_tree_.data();
        const std::size_t ring = queue_.size();
        const uint64_t scan_limit = counters_.scan_limit;
        // The scan count lives in a register while the loop runs.
        uint64_t scans = counters_.scans;
        const auto leave = [&](std::optional<uint32_t> found) {
            counters_.scans = scans;
            return found;
        };
        while (true) {
            if (head_ == tail_) {
                // States out of the forest whose labels did not fall again go
                // back to the root and are scanned; with none the search is done.
                if (detached_.empty()) return leave(std::nullopt);
                reattach_detached();
                if (head_ == tail_) return leave(std::nullopt);
            }
            if (head_ == pass_end_) {
                if (++passes_ >= most_passes) return leave(std::nullopt);
                pass_end_ = tail_;
            }
            const uint32_t x = queue[head_slot_];
            if (++head_slot_ == ring) head_slot_ = 0;
            ++head_;
            queued[x] = 0;
            if (!in_tree[x]) continue;
            if (scans >= scan_limit) return leave(std::nullopt);
            ++scans;
            // x's own label stays put through its scan: an edge back to x closes
            // a cycle before anything is lowered.
            const double from = slots[x].label;
            const uint32_t end = offsets[x + 1];
            for (uint32_t e = offsets[x]; e < end; ++e) {
                const uint32_t y = targets[e];
                Slot& to = slots[y];
                const double through = from + to.marginal;
                if (!(to.label - kLabelSlack > through)) continue;
                if (detach_below(y, x)) {
                    // x lies below y: y, x, pred(x), ... closes a cycle. x has
                    // not finished its scan.
                    cycle_pred_ = x;
                    enqueue(x);
                    return leave(y);
                }
                to.label = through;
                hang_below(y, x);
                enqueue(y);
            }
        }
    }

    // Takes the states below y out of the forest, unless x is one of them
    // (or is y): then the forest stays as it is and the answer is true.
    bool detach_below(uint32_t y, uint32_t x) {
        if (y == x) return true;
        if (!in_tree_[y]) return false;
        TreeLink* const tree = tree_.data();
        const uint32_t depth = tree[y].depth;
        const std::size_t first = detached_.size();
        uint32_t z = tree[y].next;
        while (tree[z].depth > depth) {
            if (z == x) {
                for (std::size_t i = first; i < detached_.size(); ++i) in_tree_[detached_[i]] = 1;
                detached_.resize(first);
                return true;
            }
            in_tree_[z] = 0;
            detached_.push_back(z);
            z = tree[z].next;
        }
        tree[y].next = z;
        tree[z].prev = y;
        return false;
    }

    // Takes y, a leaf or out of the forest, from where it is and hangs it
    // below x.
    void hang_below(uint32_t y, uint32_t x) {
        TreeLink* const tree = tree_.data();
        if (in_tree_[y]) {
            const uint32_t before = tree[y].prev, after = tree[y].next;
            tree[before].next = after;
            tree[after].prev = before;
        }
        in_tree_[y] = 1;
        const uint32_t after = tree[x].next;
        tree[y].pred = x;
        tree[y].depth = tree[x].depth + 1;
        tree[y].prev = x;
        tree[y].next = after;
        tree[after].prev = y;
        tree[x].next = y;
    }

    // States out of the forest hang from the root again with their labels,
    // and wait for a scan.
    void reattach_detached() {
        for (const uint32_t z : detached_) {
            if (in_tree_[z]) continue;
            hang_below(z, root_);
            enqueue(z);
        }
        detached_.clear();
    }

    // Collects the cycle closed at c; false, with the labels from c down
    // started again from 0, when its marginals do not add up to a loss.
    bool take_cycle(uint32_t c) {
        cycle_.clear();
        cycle_.push_back(c);
        for (uint32_t x = cycle_pred_; x != c; x = tree_[x].pred) cycle_.push_back(x);
        double sum = 0.0;
        for (const uint32_t s : cycle_) sum += slots_[s].marginal;
        if (sum < -kLabelSlack) return true;
        restart_below(c);
        return false;
    }

    // s and every state below it take label 0 and hang from the root; they
    // and the states with edges into them wait for a scan.
    void restart_below(uint32_t s) {
        detach_below(s, kNone);
        if (tree_[s].pred != root_) hang_below(s, root_);
        restart_state(s);
        for (const uint32_t z : detached_) {
            if (in_tree_[z]) continue;
            hang_below(z, root_);
            restart_state(z);
        }
        detached_.clear();
    }

    void restart_state(uint32_t z) {
        slots_[z].label = 0.0;
        enqueue(z);
        enqueue_sources(z);
    }

    // A state whose marginal changed from `before`: see the class comment.
    void marginal_changed(uint32_t s, double before) {
        const double now = slots_[s].marginal;
        if (now == before) return;
        if (now < before) {
            enqueue_sources(s);
            return;
        }
        if (!in_tree_[s] || tree_[s].pred == root_) return;
        if (slots_[s].label >= slots_[tree_[s].pred].label + now) return;
        rising_.push_back(s);
    }

    void apply_or_block(const MoveTest& move_test) {
        const uint32_t sink = graph_.sink();
        for (const uint32_t s : cycle_) {
            if (s == sink) continue;
            const uint32_t a = s / 4;
            change_[a] += ((s / 2) & 1u) ? step_ : -step_;
        }
        rising_.clear();
        if (move_test(std::span<const int64_t>(lengths_.data(), change_.size()), change_)) {
            for (uint32_t a = 0; a < change_.size(); ++a)
                if (change_[a] != 0) {
                    lengths_[a] += change_[a];
                    double before[4];
                    for (uint32_t k = 0; k < 4; ++k) before[k] = slots_[4 * a + k].marginal;
                    update_marginals(a);
                    for (uint32_t k = 0; k < 4; ++k) marginal_changed(4 * a + k, before[k]);
                }
            ++counters_.moves_taken;
        } else {
            uint32_t dearest = kNone;
            for (const uint32_t s : cycle_) {
                if (s == sink) continue;
                if (dearest == kNone || !total_less(slots_[s].marginal, slots_[dearest].marginal)) dearest = s;
            }
            if (dearest != kNone) {
                const double before = slots_[dearest].marginal;
                blocked_[dearest] = 1;
                slots_[dearest].marginal = kInfinity;
                marginal_changed(dearest, before);
            }
            ++counters_.cycles_turned_down;
        }
        // The shallowest first: a restart covers the states below it.
        std::sort(rising_.begin(), rising_.end(), [this](uint32_t p, uint32_t q) {
            return tree_[p].depth != tree_[q].depth ? tree_[p].depth < tree_[q].depth : p < q;
        });
        for (const uint32_t s : rising_)
            if (in_tree_[s] && tree_[s].pred != root_) restart_below(s);
        for (const uint32_t s : cycle_)
            if (s != sink) change_[s / 4] = 0;
        passes_ = 0;
        pass_end_ = tail_;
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
    // A state's place in the predecessor forest: its predecessor, its depth
    // and its neighbours in the preorder thread. Entry `root_` is the root.
    struct TreeLink {
        uint32_t pred = kNone;
        uint32_t depth = 0;
        uint32_t next = kNone;
        uint32_t prev = kNone;
    };
    std::vector<TreeLink> tree_;
    uint32_t root_ = 0;
    std::vector<uint8_t> in_tree_;
    std::vector<uint32_t> detached_;  // states taken out of the forest, waiting to fall again
    std::vector<uint32_t> rising_;    // states whose forest edge a rise of their marginal broke
    // The states waiting for a scan, in a ring that holds each at most once.
    std::vector<uint32_t> queue_;
    std::vector<uint8_t> queued_;
    uint64_t head_ = 0;  // states taken from the ring so far
    uint64_t tail_ = 0;  // states put into it so far
    std::size_t head_slot_ = 0;  // where the next state is taken
    std::size_t tail_slot_ = 0;  // where the next state is put
    uint64_t pass_end_ = 0;
    uint64_t passes_ = 0;
    uint32_t cycle_pred_ = kNone;
    std::vector<uint32_t> cycle_;
    std::vector<int64_t> change_;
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
    if (lengths.size() < graph.arc_halves.size()) throw InternalFailure("the lengths do not match the arc-state graph");
    // From labels 0 the first pass lowers a label only through a state whose
    // marginal cost is below -1e-9. Without one, the pass scans every state,
    // relaxes nothing and ends the call: its scans are counted without
    // reading the edges, and nothing is allocated.
    bool gaining = false;
    for (uint32_t a = 0; !gaining && a < graph.arc_halves.size(); ++a) {
        const double here = length_cost(costs, a, lengths[a]);
        gaining = length_cost(costs, a, lengths[a] - step) - here < -kLabelSlack ||
                  length_cost(costs, a, lengths[a] + step) - here < -kLabelSlack;
    }
    if (!gaining) {
        const uint64_t left = counters.scan_limit > counters.scans ? counters.scan_limit - counters.scans : 0;
        counters.scans += std::min<uint64_t>(graph.state_count(), left);
        return;
    }
    LengthSearch(graph, lengths, costs, step, counters).run(cycle_limit, move_test);
}

}  // namespace quorvane

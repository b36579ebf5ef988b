#include "quantization/lattice_check.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include "math/numbers.hpp"

namespace quorvane {
namespace {

// The responsible join of the larger real length; among equal reals the
// smaller arc.
bool join_outranks(const LatticeJoin& a, const LatticeJoin& b) {
    if (total_less(b.real, a.real)) return true;
    if (total_less(a.real, b.real)) return false;
    return a.arc < b.arc;
}

struct Wedge {
    uint32_t next = 0;
    uint32_t previous = 0;
    friend bool operator==(const Wedge&, const Wedge&) = default;
};

struct MergedSingularity {
    std::vector<uint32_t> nodes;  // singular nodes in the order met
    int64_t valence = 0;
};

class LatticeChecker {
public:
    LatticeChecker(const Lattice& lattice, const TMesh& tmesh, bool merge)
        : lattice_(lattice), tmesh_(tmesh), merge_(merge), point_count_(lattice.points.size()) {}

    LatticeCheck run() {
        check_.reopen = lattice_.feature_folds;
        handled_.assign(point_count_, false);
        first_singular_.assign(point_count_, kNone);
        expected_quads_.assign(point_count_, std::nullopt);
        arc_ends_.assign(point_count_, std::nullopt);

        singular_nodes();
        singular_nodes_on_curves();
        if (merge_) merged_singularities();
        fans();
        if (merge_) euler_test();

        std::sort(check_.reopen.begin(), check_.reopen.end());
        check_.reopen.erase(std::unique(check_.reopen.begin(), check_.reopen.end()), check_.reopen.end());
        std::sort(check_.lengthen.begin(), check_.lengthen.end());
        check_.lengthen.erase(std::unique(check_.lengthen.begin(), check_.lengthen.end()), check_.lengthen.end());
        return std::move(check_);
    }

private:
    uint32_t point_of(uint32_t grid_point) const { return lattice_.check_grid_to_point[grid_point]; }

    bool is_singular(uint32_t n) const { return tmesh_.nodes[n].kind == kSingularityNode; }

    // Marks p handled; false when it already was.
    bool take(uint32_t p) {
        if (handled_[p]) return false;
        handled_[p] = true;
        return true;
    }

    void blame(std::optional<uint64_t> arc) {
        if (arc) check_.reopen.push_back(*arc);
        else ++check_.unexplained;
    }

    // Neighbours of every grid point through the joins, in join order. Joins
    // link grid points of one class only, so a search from a grid point meets
    // exactly the joins that lie at its point.
    const std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>& adjacency() {
        if (!adjacency_) {
            adjacency_.emplace();
            for (uint32_t j = 0; j < lattice_.joins.size(); ++j) {
                const LatticeJoin& join = lattice_.joins[j];
                (*adjacency_)[join.a].emplace_back(join.b, j);
                (*adjacency_)[join.b].emplace_back(join.a, j);
            }
        }
        return *adjacency_;
    }

    // Breadth-first search through joins from grid point s to the first grid
    // point that meets the target; the arc of the largest real join on the way
    // back, none when no target is reached.
    std::optional<uint64_t> path_search(uint32_t s, const std::function<bool(uint32_t)>& target) {
        const auto& adjacent = adjacency();
        std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> reached;  // grid point -> (previous, join)
        std::deque<uint32_t> queue{s};
        while (!queue.empty()) {
            const uint32_t x = queue.front();
            queue.pop_front();
            if (x != s && target(x)) {
                std::optional<uint32_t> best;
                for (uint32_t at = x; at != s;) {
                    const auto [previous, j] = reached.at(at);
                    if (!best || total_less(lattice_.joins[*best].real, lattice_.joins[j].real)) best = j;
                    at = previous;
                }
                return lattice_.joins[*best].arc;
            }
            const auto found = adjacent.find(x);
            if (found == adjacent.end()) continue;
            for (const auto& [y, j] : found->second) {
                if (y == s || reached.contains(y)) continue;
                reached.emplace(y, std::make_pair(x, j));
                queue.push_back(y);
            }
        }
        return std::nullopt;
    }

    void singular_nodes() {
        for (uint32_t n = 0; n < tmesh_.nodes.size(); ++n) {
            if (!is_singular(n)) continue;
            const TMeshNode& node = tmesh_.nodes[n];
            const uint32_t p = lattice_.node_points[n];
            if (first_singular_[p] == kNone) {
                first_singular_[p] = n;
                expected_quads_[p] = 4 - int64_t{node.index};
                arc_ends_[p] = node.halves.size();
                continue;
            }
            const uint32_t m = first_singular_[p];
            if (merge_) {
                auto [entry, made] = merged_.try_emplace(p);
                if (made) {
                    entry->second.nodes.push_back(m);
                    entry->second.valence = 4 - int64_t{tmesh_.nodes[m].index};
                }
                entry->second.nodes.push_back(n);
                entry->second.valence -= node.index;
                arc_ends_[p] = std::nullopt;
            } else if (take(p)) {
                blame(path_search(m, [n](uint32_t g) { return g == n; }));
            }
        }
    }

    void singular_nodes_on_curves() {
        std::vector<bool> marked_grid(lattice_.grid_points.size(), false);
        bool any = false;
        for (const TMeshArc& arc : tmesh_.arcs)
            if (arc.curve)
                for (const uint32_t end : arc.nodes) marked_grid[end] = any = true;
        for (uint32_t g = 0; g < lattice_.grid_points.size(); ++g) {
            const LatticePoint& gp = lattice_.grid_points[g];
            if (gp.kind == kLatticeStation && tmesh_.arcs[gp.id].curve) marked_grid[g] = any = true;
        }
        if (!any) return;
        std::vector<bool> marked_point(point_count_, false);
        for (uint32_t g = 0; g < marked_grid.size(); ++g)
            if (marked_grid[g]) marked_point[point_of(g)] = true;
        for (uint32_t n = 0; n < tmesh_.nodes.size(); ++n) {
            if (!is_singular(n) || marked_grid[n]) continue;
            const uint32_t p = lattice_.node_points[n];
            if (marked_point[p] && take(p)) blame(path_search(n, [&](uint32_t g) { return marked_grid[g]; }));
        }
    }

    void blame_merged(const MergedSingularity& merged) {
        const std::vector<uint32_t>& nodes = merged.nodes;
        blame(path_search(nodes.front(), [&](uint32_t g) {
            return std::find(nodes.begin() + 1, nodes.end(), g) != nodes.end();
        }));
    }

    void merged_singularities() {
        for (const auto& [p, merged] : merged_) {
            if (merged.valence >= 3 && merged.valence <= 5) expected_quads_[p] = merged.valence;
            else if (take(p)) blame_merged(merged);
        }
    }

    // The number of wedges reached by walking round v from its first wedge.
    static uint64_t chain_count(std::span<const Wedge> wedges, bool both_ways) {
        const uint64_t w = wedges.size();
        const Wedge first = wedges.front();
        uint64_t count = 1;
        const auto walk = [&](uint32_t current, bool forward) {
            for (;;) {
                const auto found = std::find_if(wedges.begin(), wedges.end(), [&](const Wedge& x) {
                    return (forward ? x.previous : x.next) == current;
                });
                if (found == wedges.end() || *found == first || count > w) return;
                ++count;
                current = forward ? found->next : found->previous;
            }
        };
        walk(first.next, true);
        if (both_ways) walk(first.previous, false);
        return count;
    }

    void fans() {
        // Wedges grouped per point, in quad order.
        std::vector<uint32_t> offsets(point_count_ + 1, 0);
        for (const auto& quad : lattice_.quads)
            for (const uint32_t c : quad) ++offsets[c + 1];
        for (std::size_t p = 0; p < point_count_; ++p) offsets[p + 1] += offsets[p];
        std::vector<Wedge> wedges(offsets.back());
        std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
        for (const auto& quad : lattice_.quads)
            for (std::size_t k = 0; k < 4; ++k) wedges[fill[quad[k]]++] = {quad[(k + 1) % 4], quad[(k + 3) % 4]};

        // The arc merged_arc_at gives at every point, found in one pass over the joins.
        std::vector<const LatticeJoin*> best(point_count_, nullptr);
        for (const LatticeJoin& join : lattice_.joins) {
            const LatticeJoin*& at = best[point_of(join.a)];
            if (at == nullptr || join_outranks(join, *at)) at = &join;
        }
        mark_border_points();
        for (uint32_t v = 0; v < point_count_; ++v) {
            const std::span<const Wedge> around(wedges.data() + offsets[v], offsets[v + 1] - offsets[v]);
            bool hole_closed = false;
            if (!fan_is_faulty(v, around, hole_closed)) continue;
            if (!take(v)) continue;
            if (hole_closed) blame_closed_hole(v);
            else blame(best[v] ? std::optional<uint64_t>(best[v]->arc) : std::nullopt);
        }
        border_edges(wedges, offsets);
    }

    // Every unit step of a border arc must stay the side of exactly one quad.
    // With none, a flat rectangle glued it onto another border and two holes
    // (or two parts of one) became one; with two or more, the hole closed up
    // across it. Both ends keep sound fans then, so the fans do not see it.
    // Blame: the join of the largest real length at either end (the collapse
    // that moved the step), else the arc itself must grow (see `lengthen`).
    void border_edges(std::span<const Wedge> wedges, std::span<const uint32_t> offsets) {
        const std::span<const int64_t> lengths = lattice_.arc_lengths;
        const std::span<const uint32_t> first = lattice_.first_stations;
        for (uint32_t a = 0; a < tmesh_.arcs.size() && a < lengths.size() && a < first.size(); ++a) {
            const TMeshArc& arc = tmesh_.arcs[a];
            if (arc.border == 0 || lengths[a] < 1) continue;
            const auto grid_at = [&](int64_t k) -> uint32_t {
                if (k == 0) return arc.nodes[0];
                if (k == lengths[a]) return arc.nodes[1];
                return first[a] + static_cast<uint32_t>(k - 1);
            };
            for (int64_t k = 0; k < lengths[a]; ++k) {
                const uint32_t g0 = grid_at(k), g1 = grid_at(k + 1);
                const uint32_t p = point_of(g0), q = point_of(g1);
                uint64_t quads = 0;
                for (uint32_t i = offsets[p]; i < offsets[p + 1]; ++i)
                    if (wedges[i].next == q || wedges[i].previous == q) ++quads;
                if (quads == 1) continue;
                const bool fresh_p = take(p);
                const bool fresh_q = take(q);
                if (!fresh_p && !fresh_q) continue;
                if (const auto joined = join_at(g0, g1)) {
                    blame(joined);
                } else {
                    ++check_.unexplained;
                    if (quads >= 2) check_.lengthen.push_back(a);
                }
            }
        }
    }

    // The arc of the join of the largest real length (the smaller arc among
    // equals) that names grid point g0 or g1.
    std::optional<uint64_t> join_at(uint32_t g0, uint32_t g1) const {
        const LatticeJoin* found = nullptr;
        for (const LatticeJoin& join : lattice_.joins) {
            if (join.a != g0 && join.b != g0 && join.a != g1 && join.b != g1) continue;
            if (found == nullptr || join_outranks(join, *found)) found = &join;
        }
        if (found == nullptr) return std::nullopt;
        return found->arc;
    }

    // Points that hold a grid point on the border: a node with a border arc
    // or a station of a border arc. Their fans must keep the gap of the hole.
    void mark_border_points() {
        on_border_.assign(point_count_, false);
        const std::span<const int64_t> lengths = lattice_.arc_lengths;
        const std::span<const uint32_t> first = lattice_.first_stations;
        for (uint32_t a = 0; a < tmesh_.arcs.size(); ++a) {
            const TMeshArc& arc = tmesh_.arcs[a];
            if (arc.border == 0) continue;
            for (const uint32_t n : arc.nodes)
                if (n < lattice_.node_points.size()) on_border_[lattice_.node_points[n]] = true;
            if (a >= lengths.size() || a >= first.size()) continue;
            for (int64_t k = 1; k < lengths[a]; ++k) on_border_[point_of(first[a] + static_cast<uint32_t>(k - 1))] = true;
        }
    }

    // A border point whose quads close all the way round: the hole beside it
    // has closed up, either because its border arcs there came out 0 (they
    // are joined) or because its border came out as two edges between the
    // same two points. A joined border arc at the point is reopened (the one
    // of the largest real length); otherwise the border arc of the largest
    // real length at the point must grow, which only the plain search does:
    // for every other search the fault stays unexplained. Ties go to the
    // smaller arc, so both ends of a two-edge border pick the same arc.
    void blame_closed_hole(uint32_t v) {
        const auto better = [&](std::optional<uint64_t> found, uint64_t a, double real_a, double real_found) {
            return !found || total_less(real_found, real_a) || (!total_less(real_a, real_found) && a < *found);
        };
        std::optional<uint64_t> joined;
        double joined_real = 0.0;
        build_point_lists();
        for (uint32_t k = join_offsets_[v]; k < join_offsets_[v + 1]; ++k) {
            const LatticeJoin& join = lattice_.joins[joins_by_point_[k]];
            if (join.arc >= tmesh_.arcs.size() || tmesh_.arcs[join.arc].border == 0) continue;
            if (better(joined, join.arc, join.real, joined_real)) {
                joined = join.arc;
                joined_real = join.real;
            }
        }
        if (joined) {
            blame(joined);
            return;
        }
        std::optional<uint64_t> longest;
        const auto consider = [&](uint64_t a) {
            if (a >= tmesh_.arcs.size() || tmesh_.arcs[a].border == 0) return;
            if (better(longest, a, tmesh_.arcs[a].length, longest ? tmesh_.arcs[*longest].length : 0.0)) longest = a;
        };
        for (uint32_t k = grid_offsets_[v]; k < grid_offsets_[v + 1]; ++k) {
            const LatticePoint& gp = lattice_.grid_points[grids_by_point_[k]];
            if (gp.kind == kLatticeNode && gp.id < tmesh_.nodes.size())
                for (const uint32_t h : tmesh_.nodes[gp.id].halves) consider(arc_of_half_arc(h));
            else if (gp.kind == kLatticeStation)
                consider(gp.id);
        }
        ++check_.unexplained;
        if (longest) check_.lengthen.push_back(*longest);
    }

    // The grid points and the joins of every point, grouped by point in
    // their own order; made once, when a closed hole is first blamed.
    void build_point_lists() {
        if (!grid_offsets_.empty()) return;
        const auto group = [&](std::size_t items, const auto& point_of_item, std::vector<uint32_t>& offsets,
                               std::vector<uint32_t>& order) {
            offsets.assign(point_count_ + 1, 0);
            for (std::size_t i = 0; i < items; ++i) ++offsets[point_of_item(i) + 1];
            for (std::size_t p = 0; p < point_count_; ++p) offsets[p + 1] += offsets[p];
            order.resize(items);
            std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
            for (std::size_t i = 0; i < items; ++i) order[fill[point_of_item(i)]++] = static_cast<uint32_t>(i);
        };
        group(lattice_.grid_points.size(), [&](std::size_t g) { return point_of(static_cast<uint32_t>(g)); },
              grid_offsets_, grids_by_point_);
        group(lattice_.joins.size(), [&](std::size_t j) { return point_of(lattice_.joins[j].a); }, join_offsets_,
              joins_by_point_);
    }

    bool fan_is_faulty(uint32_t v, std::span<const Wedge> around, bool& hole_closed) {
        const uint64_t w = around.size();
        if (w == 0) return true;
        uint64_t gaps = 0;
        for (const Wedge& x : around)
            if (std::none_of(around.begin(), around.end(), [&](const Wedge& y) { return y.previous == x.next; }))
                ++gaps;
        const uint64_t count = chain_count(around, gaps != 0);
        if (gaps != 0) return !(gaps == 1 && count == w);
        if (on_border_[v]) {
            hole_closed = true;
            return true;
        }
        if (count != w) return true;
        const int64_t expected = expected_quads_[v].value_or(4);
        if (w >= 3 && w <= 6 && static_cast<int64_t>(w) == expected) return false;
        if (arc_ends_[v] == w) {
            ++check_.wrong_singularities;
            return false;
        }
        return true;
    }

    void euler_test() {
        if (merged_.empty() || !check_.reopen.empty() || check_.unexplained != 0) return;
        if (lattice_euler(lattice_) == tmesh_.layout_euler) return;
        for (const auto& [p, merged] : merged_)
            if (take(p)) blame_merged(merged);
    }

    const Lattice& lattice_;
    const TMesh& tmesh_;
    const bool merge_;
    const std::size_t point_count_;
    LatticeCheck check_;
    std::vector<bool> handled_;
    std::vector<uint32_t> first_singular_;
    std::vector<std::optional<int64_t>> expected_quads_;
    std::vector<std::optional<uint64_t>> arc_ends_;
    std::map<uint32_t, MergedSingularity> merged_;  // ordered by point
    std::vector<bool> on_border_;                   // per point: it holds a grid point on the border
    std::vector<uint32_t> grid_offsets_, grids_by_point_;  // grid points grouped by point
    std::vector<uint32_t> join_offsets_, joins_by_point_;  // joins grouped by the point of their end a
    std::optional<std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>> adjacency_;
};

}  // namespace

LatticeCheck check_lattice(const Lattice& lattice, const TMesh& tmesh, bool merge) {
    return LatticeChecker(lattice, tmesh, merge).run();
}

int64_t lattice_euler(const LatticeGrid& lattice) {
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    edges.reserve(lattice.quads.size() * 4);
    for (const auto& quad : lattice.quads)
        for (std::size_t k = 0; k < 4; ++k) {
            const uint32_t a = quad[k];
            const uint32_t b = quad[(k + 1) % 4];
            edges.emplace_back(std::min(a, b), std::max(a, b));
        }
    std::sort(edges.begin(), edges.end());
    const auto distinct = std::unique(edges.begin(), edges.end()) - edges.begin();
    return static_cast<int64_t>(lattice.points.size()) + static_cast<int64_t>(lattice.quads.size()) -
           static_cast<int64_t>(distinct);
}

std::optional<uint64_t> merged_arc_at(const Lattice& lattice, uint32_t p) {
    const LatticeJoin* best = nullptr;
    for (const LatticeJoin& join : lattice.joins)
        if (lattice.check_grid_to_point[join.a] == p && (best == nullptr || join_outranks(join, *best))) best = &join;
    if (best == nullptr) return std::nullopt;
    return best->arc;
}

}  // namespace quorvane

/*
 * Turns solved lattice fields into a graph in three passes over the same vertex numbers. The first
 * compares lattice offsets across adjacent vertices and files a pair as a collapse, as an edge or
 * not at all. The second merges collapse pairs in a union-find, cheapest first, and refuses a
 * merge that would swallow an edge. The third averages each cluster into one point and carries the
 * vertex edges over to those points. The spacing `s` must not be zero, since its inverse scales
 * the offsets and weights.
 */
#include "field/graph_extraction.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include "field/position_field.hpp"
#include "math/numbers.hpp"

namespace quorvane {

FieldGraph extract_field_graph(const HierarchyLevel& level, double s) {
    const uint32_t n = static_cast<uint32_t>(level.size());
    const double inv_s = 1.0 / s;
    struct Collapse {
        double cost;
        uint32_t i, j;
    };
    std::vector<Collapse> collapses;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (uint32_t i = 0; i < n; ++i)
        for (const auto& [w, j] : level.adjacency.row(i)) {
            // Takes an undirected pair once, from its lower end, so a row that lists a pair only
            // at the higher end would lose it.
            if (j <= i || j >= n) continue;
            const auto [x, y] = compatible_pair(level.orientation[i], level.normals[i], level.orientation[j],
                                                level.normals[j]);
            // The match leaves the sign open, so y is turned to x's side before both directions
            // are used as lattice axes.
            const Vec3 yy = sign_of(dot(x, y)) * y;
            const LatticeOffset off =
                position_lattice_offset(level.positions[i], level.normals[i], x, level.position_field[i],
                                        level.positions[j], level.normals[j], yy, level.position_field[j], s, inv_s);
            // Offsets saturate at the 32-bit ends: their differences are taken in 64 bits.
            const int64_t d0 = std::llabs(static_cast<int64_t>(off.i0) - off.j0);
            const int64_t d1 = std::llabs(static_cast<int64_t>(off.i1) - off.j1);
            // Offsets (2, 3) and (2, 4) differ by a sum of 1 and make an edge; (2, 3) and (3, 4)
            // lie a diagonal apart, sum 2, and are recorded nowhere.
            if (d0 == 0 && d1 == 0) collapses.push_back({off.cost, i, j});
            else if (d0 + d1 == 1) edges.emplace_back(i, j);
        }

    // Clusters: union by size, each root with the lattice edges of its cluster.
    std::vector<uint32_t> parent(n), size(n, 1);
    for (uint32_t v = 0; v < n; ++v) parent[v] = v;
    // Entries stay plain vertex numbers and are resolved with find when read, so a merge can
    // append one list to another without rewriting it.
    std::vector<std::vector<uint32_t>> lists(n);
    for (auto [i, j] : edges) {
        lists[i].push_back(j);
        lists[j].push_back(i);
    }
    auto find = [&](uint32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    // Equal costs fall back to the vertex numbers, which fixes the merge order although std::sort
    // is not stable.
    std::sort(collapses.begin(), collapses.end(), [](const Collapse& a, const Collapse& b) {
        if (total_less(a.cost, b.cost)) return true;
        if (total_less(b.cost, a.cost)) return false;
        return std::tie(a.i, a.j) < std::tie(b.i, b.j);
    });
    for (const Collapse& c : collapses) {
        uint32_t a = find(c.i), b = find(c.j);
        if (a == b) continue;
        // An edge stands in the lists of both its clusters, so searching the shorter list is
        // enough.
        const bool search_a = lists[a].size() < lists[b].size();
        const uint32_t other = search_a ? b : a;
        bool joined = false;
        for (uint32_t k : lists[search_a ? a : b])
            if (find(k) == other) {
                joined = true;
                break;
            }
        // With collapses 0-1 and 1-2 and an edge 0-2, merging 0 and 1 first makes this refuse 1-2,
        // because the list of {0, 1} holds 2. Thus no cluster holds both ends of an edge.
        if (joined) continue;
        if (size[a] < size[b]) std::swap(a, b);  // a survives; on equal sizes b goes under a
        parent[b] = a;
        size[a] += size[b];
        lists[a].insert(lists[a].end(), lists[b].begin(), lists[b].end());
        lists[b].clear();
        lists[b].shrink_to_fit();
    }

    FieldGraph g;
    std::vector<uint32_t> index(n, kNone);
    std::vector<double> weight_sums;
    std::vector<Vec3> plain_sums;  // for a point whose weights all vanish: the plain mean
    std::vector<uint32_t> out_of(n);
    for (uint32_t v = 0; v < n; ++v) {
        const uint32_t r = find(v);
        // Points are numbered by the lowest vertex of their cluster, whichever root survived the
        // merges.
        if (index[r] == kNone) {
            index[r] = static_cast<uint32_t>(g.positions.size());
            g.positions.emplace_back();
            g.normals.emplace_back();
            g.weights.push_back(0);
            weight_sums.push_back(0.0);
            plain_sums.emplace_back();
        }
        const uint32_t o = index[r];
        out_of[v] = o;
        const Vec3& x = level.position_field[v];
        // The weight falls with the distance between the vertex and its lattice point: a third of
        // `s` gives exp(-1), about 0.37, and a full `s` gives exp(-9), about 0.0001.
        const double w = std::exp(-9.0 * squared_distance(x, level.positions[v]) * inv_s * inv_s);
        g.positions[o] += w * x;
        g.normals[o] += w * level.normals[v];
        g.weights[o] += 1;
        weight_sums[o] += w;
        plain_sums[o] += x;
    }
    for (std::size_t o = 0; o < g.positions.size(); ++o) {
        // Field points farther than about nine lattice steps from their
        // vertices weigh nothing; their point is the plain mean instead of 0 / 0.
        g.positions[o] = weight_sums[o] > 0.0 ? g.positions[o] / weight_sums[o]
                                              : plain_sums[o] / static_cast<double>(g.weights[o]);
        g.normals[o] = normalize_or_zero(g.normals[o]);
    }
    g.neighbours.resize(g.positions.size());
    for (auto [i, j] : edges) {
        const uint32_t a = out_of[i], b = out_of[j];
        if (a == b) continue;
        g.neighbours[a].push_back(b);
        g.neighbours[b].push_back(a);
    }
    // Several vertex edges can join the same two clusters. Sorting comes first because std::unique
    // drops only adjacent repeats.
    for (auto& list : g.neighbours) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return g;
}

}  // namespace quorvane

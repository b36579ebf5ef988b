// Clean-ups of a FieldGraph that keep point indices.
#include "field/field_graph.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <utility>

#include "field/tangent_basis.hpp"
#include "math/numbers.hpp"

namespace quorvane {

void graph_remove_vertex(FieldGraph& graph, uint32_t v) {
    if (v >= graph.neighbours.size() || v >= graph.weights.size()) return;
    std::vector<uint32_t> former = std::move(graph.neighbours[v]);
    graph.neighbours[v].clear();
    for (uint32_t n : former) {
        if (n >= graph.neighbours.size()) continue;
        std::vector<uint32_t>& list = graph.neighbours[n];
        list.erase(std::remove(list.begin(), list.end(), v), list.end());
    }
    graph.weights[v] = 0;
}

void remove_light_vertices(FieldGraph& graph) {
    // Weights are 32-bit counts; their sum is taken in 64 bits so a large
    // graph cannot wrap it.
    uint64_t sum = 0;
    uint64_t heavy = 0;
    for (uint32_t w : graph.weights) {
        if (w == 0) continue;
        sum += w;
        ++heavy;
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(std::max<uint64_t>(heavy, 1));
    const double floor = 0.1 * mean;
    for (uint32_t v = 0; v < graph.weights.size(); ++v) {
        const uint32_t w = graph.weights[v];
        if (w != 0 && static_cast<double>(w) < floor) graph_remove_vertex(graph, v);
    }
}

bool graph_has_edge(const FieldGraph& graph, uint32_t v, uint32_t u) {
    if (v >= graph.neighbours.size()) return false;
    const std::vector<uint32_t>& list = graph.neighbours[v];
    return std::find(list.begin(), list.end(), u) != list.end();
}

void graph_prune_dangling(FieldGraph& graph) {
    std::vector<uint32_t> stack;
    for (uint32_t v = 0; v < graph.neighbours.size(); ++v)
        if (graph.neighbours[v].size() == 1) stack.push_back(v);
    // Taken from the top, so the last pushed point goes first.
    while (!stack.empty()) {
        const uint32_t v = stack.back();
        stack.pop_back();
        if (graph.neighbours[v].size() != 1) continue;
        const uint32_t u = graph.neighbours[v][0];
        graph.neighbours[v].clear();
        if (u >= graph.neighbours.size()) continue;
        std::vector<uint32_t>& list = graph.neighbours[u];
        list.erase(std::remove(list.begin(), list.end(), v), list.end());
        if (list.size() == 1) stack.push_back(u);
    }
}

namespace {

// Appends b to the list of a and a to the list of b.
void join(FieldGraph& graph, uint32_t a, uint32_t b) {
    graph.neighbours[a].push_back(b);
    graph.neighbours[b].push_back(a);
}

// The height of a over the line b-w when b-w is strictly longer than both
// a-b and a-w (Heron's formula), with the two shorter lengths; no value when
// b-w is not the longest side.
struct ThinTest {
    bool counts = false;
    double height = 0.0;
    double ab = 0.0;
    double aw = 0.0;
};

ThinTest thin_test(const Vec3& a, const Vec3& b, const Vec3& w) {
    const double ab = distance(a, b), aw = distance(a, w), bw = distance(b, w);
    if (!(bw > ab && bw > aw)) return {};
    const double q = (ab + bw + aw) / 2.0;
    const double area = std::sqrt(std::fmax(0.0, q * (q - ab) * (q - bw) * (q - aw)));
    return {true, 2.0 * area / bw, ab, aw};
}

// Merges point a into t: t takes the weighted mean position and normal and
// the sum of the weights, a is removed and its former neighbours join t.
void merge_into(FieldGraph& graph, uint32_t a, uint32_t t) {
    const double wa = graph.weights[a], wt = graph.weights[t];
    // Removed points weigh 0; two of them would divide 0 by 0, so they meet halfway.
    graph.positions[t] = wa + wt > 0.0 ? (wt * graph.positions[t] + wa * graph.positions[a]) / (wa + wt)
                                       : 0.5 * (graph.positions[t] + graph.positions[a]);
    if (auto n = try_normalize(wa * graph.normals[a] + wt * graph.normals[t])) graph.normals[t] = *n;
    // Weights are sample counts; the sum saturates rather than wrap.
    const uint64_t sum = static_cast<uint64_t>(graph.weights[t]) + graph.weights[a];
    graph.weights[t] = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
    const std::vector<uint32_t> former = graph.neighbours[a];
    graph_remove_vertex(graph, a);
    for (uint32_t v : former)
        if (v != t && !graph_has_edge(graph, t, v)) join(graph, t, v);
}

}  // namespace

void graph_remove_thin_triangles(FieldGraph& graph, double scale) {
    const double h = 0.3 * scale;
    const uint32_t n = static_cast<uint32_t>(graph.neighbours.size());
    for (int round = 0; round < 64; ++round) {
        std::vector<std::tuple<double, uint32_t, uint32_t, uint32_t>> candidates;
        for (uint32_t a = 0; a < n; ++a)
            for (uint32_t b : graph.neighbours[a])
                for (uint32_t w : graph.neighbours[b]) {
                    if (w == a) continue;
                    const ThinTest t = thin_test(graph.positions[a], graph.positions[b], graph.positions[w]);
                    if (t.counts && t.height < h) candidates.emplace_back(t.height, a, b, w);
                }
        std::sort(candidates.begin(), candidates.end(), [](const auto& x, const auto& y) {
            if (total_less(std::get<0>(x), std::get<0>(y))) return true;
            if (total_less(std::get<0>(y), std::get<0>(x))) return false;
            return std::tie(std::get<1>(x), std::get<2>(x), std::get<3>(x)) <
                   std::tie(std::get<1>(y), std::get<2>(y), std::get<3>(y));
        });
        bool changed = false;
        for (const auto& [height0, a, b, w] : candidates) {
            if (!graph_has_edge(graph, a, b) || !graph_has_edge(graph, b, w)) continue;
            const ThinTest t = thin_test(graph.positions[a], graph.positions[b], graph.positions[w]);
            if (!(t.counts && t.height < h)) continue;
            if (t.ab < h) {
                merge_into(graph, a, b);
            } else if (t.aw < h) {
                merge_into(graph, a, w);
            } else {
                std::vector<uint32_t>& lb = graph.neighbours[b];
                lb.erase(std::remove(lb.begin(), lb.end(), w), lb.end());
                std::vector<uint32_t>& lw = graph.neighbours[w];
                lw.erase(std::remove(lw.begin(), lw.end(), b), lw.end());
                if (!graph_has_edge(graph, a, w)) join(graph, a, w);
            }
            changed = true;
        }
        if (!changed) break;
    }
}

void graph_sort_neighbours_by_angle(FieldGraph& graph) {
    std::vector<std::pair<double, uint32_t>> keyed;
    for (uint32_t i = 0; i < graph.neighbours.size(); ++i) {
        std::vector<uint32_t>& list = graph.neighbours[i];
        if (list.size() < 2) continue;
        const auto [t1, t2] = tangent_basis(graph.normals[i]);
        keyed.clear();
        for (uint32_t j : list) {
            const Vec3 d = graph.positions[j] - graph.positions[i];
            keyed.emplace_back(std::atan2(dot(t2, d), dot(t1, d)), j);
        }
        std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
            if (total_less(x.first, y.first)) return true;
            if (total_less(y.first, x.first)) return false;
            return x.second < y.second;
        });
        for (std::size_t k = 0; k < list.size(); ++k) list[k] = keyed[k].second;
    }
}

}  // namespace quorvane

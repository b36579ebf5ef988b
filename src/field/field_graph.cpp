// Clean-ups of a FieldGraph that keep point indices.
#include "field/field_graph.hpp"

#include <algorithm>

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

}  // namespace quorvane

// Cut graph: spanning forest of the triangles, pruning of dangling cuts and the
// corner classes left between the cuts.
#include <deque>

#include "core/internal_failure.hpp"
#include "core/types.hpp"
#include "math/disjoint_sets.hpp"
#include "mesh/topology.hpp"
#include "parametrization/cut.hpp"

namespace quorvane {

namespace {


// Wrapping 32-bit arithmetic: combing turns only matter modulo 4, and a long
// chain of matchings must not overflow into undefined behaviour.
constexpr int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

CutGraph cut_to_disk(const WorkSurface& surface, const FramedMesh& framed, const CrossField& cross_field) {
    const TriMesh& mesh = surface.mesh;
    const std::size_t triangle_count = mesh.triangles.size();
    const std::size_t half_edges = 3 * triangle_count;
    const std::size_t vertex_count = mesh.positions.size();
    const std::vector<uint32_t>& opposite = framed.topology.opposite;
    if (opposite.size() != half_edges || cross_field.matchings.size() != half_edges ||
        cross_field.indices.size() != vertex_count)
        throw InternalFailure("cut_to_disk: the topology or cross field does not fit the work mesh");

    CutGraph graph;
    graph.cut.assign(half_edges, 0);
    graph.corner_class.assign(half_edges, 0);
    graph.triangle_turn.assign(triangle_count, 0);
    graph.seam_turn.assign(half_edges, 0);

    // Breadth-first spanning forest, combing the cross field along the tree.
    std::vector<uint8_t> visited(triangle_count, 0);
    std::vector<uint8_t> tree(half_edges, 0);
    std::deque<uint32_t> queue;
    for (uint32_t s = 0; s < triangle_count; ++s) {
        if (visited[s]) continue;
        visited[s] = 1;
        queue.push_back(s);
        while (!queue.empty()) {
            const uint32_t f = queue.front();
            queue.pop_front();
            for (uint32_t h = 3 * f; h < 3 * f + 3; ++h) {
                const uint32_t o = opposite[h];
                if (o == kNone) continue;
                const uint32_t g = o / 3;
                if (visited[g]) continue;
                visited[g] = 1;
                tree[h] = 1;
                tree[o] = 1;
                graph.triangle_turn[g] = wrap_sub(graph.triangle_turn[f], cross_field.matchings[h]);
                queue.push_back(g);
            }
        }
    }

    for (std::size_t h = 0; h < half_edges; ++h) graph.cut[h] = (opposite[h] != kNone && !tree[h]) ? 1 : 0;

    // Kept vertices: singular ones and the border.
    std::vector<uint8_t> kept(vertex_count, 0);
    for (std::size_t v = 0; v < vertex_count; ++v) kept[v] = cross_field.indices[v] != 0 ? 1 : 0;
    auto start_vertex = [&](uint32_t h) { return mesh.triangles[h / 3][h % 3]; };
    auto end_vertex = [&](uint32_t h) { return start_vertex(next_half_edge(h)); };
    for (uint32_t h = 0; h < half_edges; ++h) {
        if (opposite[h] != kNone) continue;
        kept[start_vertex(h)] = 1;
        kept[end_vertex(h)] = 1;
    }

    // Cut half-edges leaving each vertex, in increasing order (flat lists).
    std::vector<uint32_t> degree(vertex_count, 0);
    for (uint32_t h = 0; h < half_edges; ++h)
        if (graph.cut[h]) ++degree[start_vertex(h)];
    std::vector<std::size_t> first(vertex_count + 1, 0);
    for (std::size_t v = 0; v < vertex_count; ++v) first[v + 1] = first[v] + degree[v];
    std::vector<uint32_t> leaving(first[vertex_count]);
    {
        std::vector<std::size_t> fill(first.begin(), first.end() - 1);
        for (uint32_t h = 0; h < half_edges; ++h)
            if (graph.cut[h]) leaving[fill[start_vertex(h)]++] = h;
    }

    // Prune dangling cut paths back to kept vertices, one edge per pop.
    std::vector<uint32_t> stack;
    for (uint32_t v = 0; v < vertex_count; ++v)
        if (degree[v] == 1 && !kept[v]) stack.push_back(v);
    while (!stack.empty()) {
        const uint32_t v = stack.back();
        stack.pop_back();
        uint32_t h = kNone;
        for (std::size_t i = first[v]; i < first[v + 1]; ++i) {
            if (graph.cut[leaving[i]]) {
                h = leaving[i];
                break;
            }
        }
        if (h == kNone) continue;
        graph.cut[h] = 0;
        graph.cut[opposite[h]] = 0;
        const uint32_t w = end_vertex(h);
        --degree[v];
        --degree[w];
        if (degree[w] == 1 && !kept[w]) stack.push_back(w);
    }

    // Corner classes: across every uncut interior edge the corners at the same
    // vertex on its two sides join. Roots are the smallest corners.
    DisjointSets classes(half_edges);
    for (uint32_t j = 0; j < half_edges; ++j) {
        const uint32_t o = opposite[j];
        if (o == kNone || graph.cut[j]) continue;
        classes.unite(j, next_half_edge(o));
        classes.unite(next_half_edge(j), o);
    }
    std::vector<uint32_t> number(half_edges, kNone);
    uint32_t next_class = 0;
    for (uint32_t j = 0; j < half_edges; ++j) {
        const uint32_t r = classes.find(j);
        if (number[r] == kNone) number[r] = next_class++;
        graph.corner_class[j] = number[r];
    }
    graph.class_count = next_class;

    for (uint32_t h = 0; h < half_edges; ++h) {
        if (!graph.cut[h]) continue;
        const int32_t turn = static_cast<int32_t>(static_cast<uint32_t>(cross_field.matchings[h]) +
                                                  static_cast<uint32_t>(graph.triangle_turn[opposite[h] / 3]) -
                                                  static_cast<uint32_t>(graph.triangle_turn[h / 3]));
        graph.seam_turn[h] = static_cast<uint8_t>(static_cast<uint32_t>(turn) & 3u);
    }
    return graph;
}

}  // namespace quorvane

#include "mesh/topology.hpp"

#include <algorithm>

#include "parallel/pool.hpp"

namespace quorvane {
namespace {

constexpr std::size_t kVertexGrain = 2048;    // vertices per pool task
constexpr std::size_t kTriangleGrain = 4096;  // triangles per pool task

// Half-edges bucketed by origin vertex, each entry target << 32 | half-edge,
// every bucket sorted ascending (by target, then by half-edge index).
struct OriginBuckets {
    std::vector<uint32_t> offsets;  // vertex count + 1
    std::vector<uint64_t> entries;  // one per half-edge
};

OriginBuckets bucket_by_origin(const TriMesh& mesh) {
    const std::size_t vertex_count = mesh.positions.size();
    const std::size_t half_edges = 3 * mesh.triangles.size();
    detail::check_index(half_edges, uint64_t{kNone}, "mesh topology: half-edge count");
    detail::check_triangle_indices(mesh, "mesh topology");

    OriginBuckets buckets;
    buckets.offsets.assign(vertex_count + 1, 0);
    for (const Triangle& tri : mesh.triangles)
        for (const uint32_t v : tri) ++buckets.offsets[v + 1];
    for (std::size_t v = 0; v < vertex_count; ++v) buckets.offsets[v + 1] += buckets.offsets[v];

    // Counting sort by origin: half-edges visited in order fill each bucket from its start.
    std::vector<uint32_t> fill(buckets.offsets.begin(), buckets.offsets.end() - 1);
    buckets.entries.resize(half_edges);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t origin = tri[c];
            const uint32_t target = tri[c == 2 ? 0 : c + 1];
            buckets.entries[fill[origin]++] = (uint64_t{target} << 32) | (3 * t + c);
        }
    }
    // Each bucket is sorted on its own, on the pool.
    parallel::for_ranges(0, vertex_count, kVertexGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t v = lo; v < hi; ++v) {
            auto first = buckets.entries.begin() + buckets.offsets[v];
            auto last = buckets.entries.begin() + buckets.offsets[v + 1];
            if (last - first >= 2) std::sort(first, last);
        }
    });
    return buckets;
}

HalfEdgeOpposites pair_half_edges(const TriMesh& mesh, const OriginBuckets& buckets) {
    HalfEdgeOpposites result;
    const std::size_t vertex_count = mesh.positions.size();
    // Whole counts: their sum does not depend on the order of the parts.
    result.bad_edges = parallel::reduce_ordered(
        0, vertex_count, kVertexGrain, uint64_t{0},
        [&](std::size_t lo, std::size_t hi) {
            uint64_t bad = 0;
            for (std::size_t v = lo; v < hi; ++v)
                for (uint32_t i = buckets.offsets[v] + 1; i < buckets.offsets[v + 1]; ++i)
                    if ((buckets.entries[i] >> 32) == (buckets.entries[i - 1] >> 32)) ++bad;
            return bad;
        },
        [](uint64_t a, uint64_t b) { return a + b; });

    // Each triangle's three half-edges find their opposites on the pool.
    const std::size_t triangles = mesh.triangles.size();
    result.opposite.resize(3 * triangles);
    parallel::for_ranges(0, triangles, kTriangleGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t t = lo; t < hi; ++t) {
            const Triangle& tri = mesh.triangles[t];
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t a = tri[c];
                const uint32_t b = tri[c == 2 ? 0 : c + 1];
                // The last entry of b's bucket whose target is not above a.
                const auto first = buckets.entries.begin() + buckets.offsets[b];
                const auto last = buckets.entries.begin() + buckets.offsets[b + 1];
                const uint64_t bound = (uint64_t{a} << 32) | 0xFFFFFFFFull;
                const auto it = std::upper_bound(first, last, bound);
                result.opposite[3 * t + c] = it != first && (*(it - 1) >> 32) == a
                                                 ? static_cast<uint32_t>(*(it - 1) & 0xFFFFFFFFull)
                                                 : kNone;
            }
        }
    });
    return result;
}

}  // namespace

HalfEdgeOpposites build_half_edge_opposites(const TriMesh& mesh) {
    const OriginBuckets buckets = bucket_by_origin(mesh);
    return pair_half_edges(mesh, buckets);
}

MeshTopology build_topology(const TriMesh& mesh) {
    const OriginBuckets buckets = bucket_by_origin(mesh);
    HalfEdgeOpposites pairs = pair_half_edges(mesh, buckets);

    MeshTopology topology;
    topology.opposite = std::move(pairs.opposite);
    topology.bad_edges = pairs.bad_edges;

    // Every side a -> b lists b under a and a under b. Each vertex's list holds
    // its outgoing targets (already sorted in its bucket) and incoming origins;
    // gather both, sort, and keep each vertex once, compacting in place.
    const std::size_t vertex_count = mesh.positions.size();
    VertexNeighbours& nb = topology.neighbours;
    nb.offsets.assign(vertex_count + 1, 0);
    if (vertex_count == 0) {
        nb.offsets.clear();
        return topology;
    }
    std::vector<uint64_t> start(vertex_count + 1, 0);
    for (std::size_t v = 0; v < vertex_count; ++v)
        start[v + 1] = start[v] + 2 * uint64_t{buckets.offsets[v + 1] - buckets.offsets[v]};
    std::vector<uint32_t> items(start[vertex_count]);
    std::vector<uint64_t> fill(start.begin(), start.end() - 1);
    for (std::size_t v = 0; v < vertex_count; ++v) {
        for (uint32_t i = buckets.offsets[v]; i < buckets.offsets[v + 1]; ++i) {
            const uint32_t target = static_cast<uint32_t>(buckets.entries[i] >> 32);
            items[fill[v]++] = target;
            items[fill[target]++] = static_cast<uint32_t>(v);
        }
    }
    // Each vertex's list is sorted and made unique in its own place on the
    // pool; the lists are then packed side by side.
    parallel::for_ranges(0, vertex_count, kVertexGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t v = lo; v < hi; ++v) {
            auto first = items.begin() + static_cast<std::ptrdiff_t>(start[v]);
            auto last = items.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
            std::sort(first, last);
            nb.offsets[v + 1] = static_cast<uint64_t>(std::unique(first, last) - first);
        }
    });
    for (std::size_t v = 0; v < vertex_count; ++v) nb.offsets[v + 1] += nb.offsets[v];
    nb.items.resize(nb.offsets[vertex_count]);
    parallel::for_ranges(0, vertex_count, kVertexGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t v = lo; v < hi; ++v) {
            const auto first = items.begin() + static_cast<std::ptrdiff_t>(start[v]);
            std::copy(first, first + static_cast<std::ptrdiff_t>(nb.offsets[v + 1] - nb.offsets[v]),
                      nb.items.begin() + static_cast<std::ptrdiff_t>(nb.offsets[v]));
        }
    });
    return topology;
}

}  // namespace quorvane

#include "mesh/topology.hpp"

#include <algorithm>

namespace quorvane {
namespace {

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
    for (std::size_t v = 0; v < vertex_count; ++v) {
        auto first = buckets.entries.begin() + buckets.offsets[v];
        auto last = buckets.entries.begin() + buckets.offsets[v + 1];
        if (last - first >= 2) std::sort(first, last);
    }
    return buckets;
}

HalfEdgeOpposites pair_half_edges(const TriMesh& mesh, const OriginBuckets& buckets) {
    HalfEdgeOpposites result;
    const std::size_t vertex_count = mesh.positions.size();
    for (std::size_t v = 0; v < vertex_count; ++v) {
        for (uint32_t i = buckets.offsets[v] + 1; i < buckets.offsets[v + 1]; ++i)
            if ((buckets.entries[i] >> 32) == (buckets.entries[i - 1] >> 32)) ++result.bad_edges;
    }

    result.opposite.resize(3 * mesh.triangles.size(), kNone);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t a = tri[c];
            const uint32_t b = tri[c == 2 ? 0 : c + 1];
            // The last entry of b's bucket whose target is not above a.
            const auto first = buckets.entries.begin() + buckets.offsets[b];
            const auto last = buckets.entries.begin() + buckets.offsets[b + 1];
            const uint64_t bound = (uint64_t{a} << 32) | 0xFFFFFFFFull;
            const auto it = std::upper_bound(first, last, bound);
            if (it != first && (*(it - 1) >> 32) == a)
                result.opposite[3 * t + c] = static_cast<uint32_t>(*(it - 1) & 0xFFFFFFFFull);
        }
    }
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
    uint64_t out = 0;
    for (std::size_t v = 0; v < vertex_count; ++v) {
        nb.offsets[v] = out;
        auto first = items.begin() + static_cast<std::ptrdiff_t>(start[v]);
        auto last = items.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
        std::sort(first, last);
        auto unique_end = std::unique(first, last);
        // Moving left never overtakes the read position: out <= start[v].
        out = static_cast<uint64_t>(std::copy(first, unique_end, items.begin() + static_cast<std::ptrdiff_t>(out)) -
                                    items.begin());
    }
    nb.offsets[vertex_count] = out;
    items.resize(out);
    items.shrink_to_fit();
    nb.items = std::move(items);
    return topology;
}

}  // namespace quorvane

// Queries on a finished map: its turned-over triangles and the edges that run
// off its grid lines.
#include "parametrization/parametrization.hpp"

#include <algorithm>
#include <cmath>

#include "mesh/edge_keys.hpp"

namespace quorvane {

std::vector<uint64_t> folded_map_triangles(const Parametrization& map) {
    const std::size_t count = map.uv.size() / 3;
    std::vector<double> area(count);
    double total = 0.0;
    for (std::size_t t = 0; t < count; ++t) {
        const Vec2& a = map.uv[3 * t];
        area[t] = cross(map.uv[3 * t + 1] - a, map.uv[3 * t + 2] - a) / 2.0;
        total += std::abs(area[t]);
    }
    const double threshold = 1e-9 * total / static_cast<double>(std::max<std::size_t>(count, 1));
    std::vector<uint64_t> folded;
    for (std::size_t t = 0; t < count; ++t)
        if (area[t] < -threshold) folded.push_back(t);
    return folded;
}

std::vector<VertexPair> edges_off_grid_lines(const Parametrization& map, const WorkSurface& surface,
                                             std::span<const VertexPair> edges) {
    std::vector<VertexPair> off;
    if (edges.empty()) return off;
    // Per given edge (as an unordered pair): 1 once found off in some triangle.
    edge_keys::KeyTable<uint8_t> marks(edges.size());
    for (const VertexPair& e : edges) marks[edge_keys::undirected(e.first, e.second)] = 0;
    const std::size_t triangles = std::min(surface.mesh.triangles.size(), map.uv.size() / 3);
    for (std::size_t t = 0; t < triangles; ++t) {
        const Triangle& tri = surface.mesh.triangles[t];
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t next = (c + 1) % 3;
            const uint64_t key = edge_keys::undirected(tri[c], tri[next]);
            const uint8_t* mark = marks.find(key);
            if (mark == nullptr || *mark != 0) continue;
            const Vec2 d = map.uv[3 * t + next] - map.uv[3 * t + c];
            const double du = std::abs(d.x);
            const double dv = std::abs(d.y);
            // A non-finite image is not judged here: such a map is a failed solve.
            if (!std::isfinite(du) || !std::isfinite(dv)) continue;
            if (std::min(du, dv) > std::max(0.001 * std::max(du, dv), 1e-6)) marks[key] = 1;
        }
    }
    for (const VertexPair& e : edges) {
        const uint8_t* mark = marks.find(edge_keys::undirected(e.first, e.second));
        if (mark != nullptr && *mark != 0) off.push_back(e);
    }
    return off;
}

}  // namespace quorvane

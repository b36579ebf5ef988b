#include "field/graph_faces.hpp"

#include <algorithm>
#include <vector>

#include "core/types.hpp"
#include "mesh/topology.hpp"

namespace quorvane {

SurfaceBorder::SurfaceBorder(const TriMesh& surface) {
    const HalfEdgeOpposites opposites = build_half_edge_opposites(surface);
    std::vector<BvhTriangle> segments;
    for (std::size_t h = 0; h < opposites.opposite.size(); ++h) {
        if (opposites.opposite[h] != kNone) continue;
        const auto& t = surface.triangles[h / 3];
        const Vec3& a = surface.positions[t[h % 3]];
        const Vec3& b = surface.positions[t[(h + 1) % 3]];
        segments.push_back({a, b, b});
    }
    boundary_ = build_bvh(std::move(segments));
    if (bvh_item_count(boundary_) != 0) triangles_ = build_tri_mesh_bvh(surface);
}

bool SurfaceBorder::along_border(const Vec3& a, const Vec3& b) const {
    if (empty()) return false;
    const double tolerance = 0.3 * distance(a, b);
    for (const Vec3& p : {a, b, 0.5 * (a + b)})
        if (!bvh_closest_within(boundary_, p, tolerance).found) return false;
    return true;
}

bool SurfaceBorder::off_surface(const Vec3& p, double radius) const {
    return !bvh_closest_within(triangles_, p, radius).found;
}

namespace {

// Whether a closed loop of graph points is a face. A loop with a side off
// the surface's border always is; a loop that runs along the border all the
// way round is the walk around a patch (against the normals of its points)
// or around one of the surface's own holes (enclosing no surface), unless it
// is a patch's one true face.
bool is_face(const FieldGraph& graph, std::span<const uint32_t> loop, const SurfaceBorder* border) {
    if (border == nullptr || border->empty()) return true;
    Vec3 centre;
    for (uint32_t v : loop) centre += graph.positions[v];
    centre /= static_cast<double>(loop.size());
    Vec3 area, normal;
    double length = 0.0;
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const Vec3& a = graph.positions[loop[i]];
        const Vec3& b = graph.positions[loop[(i + 1) % loop.size()]];
        if (!border->along_border(a, b)) return true;
        area += cross(a - centre, b - centre);
        normal += graph.normals[loop[i]];
        length += distance(a, b);
    }
    if (dot(area, normal) < 0.0) return false;
    return !border->off_surface(centre, 0.2 * length / static_cast<double>(loop.size()));
}

}  // namespace

GraphFaces extract_graph_faces(const FieldGraph& graph, uint64_t largest_sides, const SurfaceBorder* border) {
    GraphFaces out;
    const std::size_t n = graph.neighbours.size();
    std::vector<uint64_t> first(n + 1, 0);  // half-edge numbers: running sums of the list lengths
    for (std::size_t v = 0; v < n; ++v) first[v + 1] = first[v] + graph.neighbours[v].size();
    std::vector<uint8_t> walked(first[n], 0);
    std::vector<uint32_t> walk, path;
    std::vector<uint32_t> slot(n, kNone);

    auto close_loop = [&](std::span<const uint32_t> loop) {
        if (loop.size() < 3) return;
        if (!is_face(graph, loop, border)) return;
        if (loop.size() > largest_sides) {
            ++out.dropped;
            return;
        }
        out.mesh.faces.emplace_back(loop.begin(), loop.end());
    };

    for (uint32_t j = 0; j < n; ++j) {
        for (uint32_t k = 0; k < graph.neighbours[j].size(); ++k) {
            if (walked[first[j] + k]) continue;
            walk.clear();
            uint32_t u = j, ku = k;
            bool closed = false;
            while (true) {
                walked[first[u] + ku] = 1;
                walk.push_back(u);
                const uint32_t t = graph.neighbours[u][ku];
                if (t >= n) break;
                const std::vector<uint32_t>& lt = graph.neighbours[t];
                const auto it = std::find(lt.begin(), lt.end(), u);
                if (it == lt.end()) break;  // no return entry: the walk ends here
                const uint64_t m = lt.size();
                const uint32_t e = static_cast<uint32_t>(it - lt.begin());
                const uint32_t next = static_cast<uint32_t>((e + m - 1) % m);
                if (t == j && next == k) {
                    closed = true;
                    break;
                }
                if (walked[first[t] + next]) break;  // only a broken graph meets a walked half-edge early
                u = t;
                ku = next;
            }
            if (!closed) continue;
            // Cut the walk into simple loops.
            path.clear();
            for (uint32_t v : walk) {
                if (slot[v] != kNone) {
                    const uint32_t e = slot[v];
                    for (std::size_t i = e; i < path.size(); ++i) slot[path[i]] = kNone;
                    close_loop(std::span<const uint32_t>(path).subspan(e));
                    path.resize(e);
                }
                slot[v] = static_cast<uint32_t>(path.size());
                path.push_back(v);
            }
            for (uint32_t v : path) slot[v] = kNone;
            close_loop(path);
        }
    }
    out.mesh.positions = graph.positions;
    compact_poly_mesh(out.mesh);
    return out;
}

}  // namespace quorvane

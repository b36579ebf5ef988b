/*
 * Supplies test meshes: a fixed table of assets, a loader that turns an asset name into a path and
 * reads it through read_obj, and a subdivision step that makes a denser mesh from a given one. The
 * subdivision sorts triangle sides by edge key, so that the sides of one edge sit together, makes
 * one new vertex per edge, then moves the old vertices and builds the faces.
 */
#include "support/meshes.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mesh/edge_keys.hpp"
#include "support/obj.hpp"

namespace quorvane::testing {

const std::vector<MeshAsset>& mesh_assets() {
    static const std::vector<MeshAsset> assets = {
        {"bunny", true, true, false, true, 0},
        {"armadillo", true, true, false, false, 0},
        {"snowden", false, false, false, false, 0},
        {"elephant", true, true, false, false, 3},
        {"refined_elephant", true, true, false, false, 3},
        {"elephant-with-holes", false, true, false, true, 3},
        {"mushroom", false, true, false, true, 0},
        {"fandisk", true, true, true, false, 0},
        {"couplingdown", true, true, true, true, 9},
        {"blade", false, true, false, false, 0},
        {"boeing", false, true, true, true, 0},
    };
    return assets;
}

std::string mesh_path(const std::string& name) { return std::string(QUORVANE_MESH_DIR) + "/" + name + ".obj"; }

TriMesh load_mesh(const std::string& name) {
    auto m = read_obj(mesh_path(name));
    if (!m) {
        std::fprintf(stderr, "cannot read test mesh %s\n", mesh_path(name).c_str());
        std::abort();
    }
    return std::move(*m);
}

// Detects the address sanitizer only, through __SANITIZE_ADDRESS__ where that is defined, else
// through __has_feature where the compiler offers it.
bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

TriMesh loop_subdivide(const TriMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    // Every triangle side with its far corner, grouped by edge.
    struct Side {
        uint64_t key;
        uint32_t far;
    };
    std::vector<Side> sides;
    sides.reserve(3 * mesh.triangles.size());
    for (const Triangle& t : mesh.triangles)
        for (int c = 0; c < 3; ++c) sides.push_back({edge_keys::undirected(t[c], t[(c + 1) % 3]), t[(c + 2) % 3]});
    edge_keys::sort_by_key(sides, [](const Side& s) { return s.key; });

    TriMesh out;
    out.positions.resize(n);
    std::vector<uint64_t> edges;
    std::vector<Vec3> ring_sum(n);
    std::vector<uint32_t> ring_size(n, 0);
    std::vector<uint8_t> border(n, 0);
    // Each pass takes the run [i, j) of sides with one key, so an edge adds one point and counts
    // once in the ring of both ends, however many triangles share it.
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i;
        while (j < sides.size() && sides[j].key == sides[i].key) ++j;
        const uint32_t a = edge_keys::first_of(sides[i].key), b = edge_keys::second_of(sides[i].key);
        const Vec3 &pa = mesh.positions[a], &pb = mesh.positions[b];
        Vec3 p = 0.5 * (pa + pb);
        // Exactly two sides mean an interior edge. One side, or three and more, keeps the midpoint
        // and marks both ends, which then stay in place.
        if (j - i == 2) {
            p = 0.375 * (pa + pb) + 0.125 * (mesh.positions[sides[i].far] + mesh.positions[sides[i + 1].far]);
        } else {
            border[a] = border[b] = 1;
        }
        edges.push_back(sides[i].key);
        out.positions.push_back(p);
        ring_sum[a] += pb;
        ring_sum[b] += pa;
        ++ring_size[a];
        ++ring_size[b];
        i = j;
    }
    for (std::size_t v = 0; v < n; ++v) {
        const uint32_t m = ring_size[v];
        out.positions[v] = mesh.positions[v];
        if (border[v] || m < 3) continue;
        // With three neighbours beta is 3/16, leaving 7/16 for the vertex itself; with six it is
        // 1/16, leaving 5/8.
        const double beta = m == 3 ? 3.0 / 16.0 : 3.0 / (8.0 * static_cast<double>(m));
        out.positions[v] = (1.0 - static_cast<double>(m) * beta) * mesh.positions[v] + beta * ring_sum[v];
    }
    const auto point_of = [&](uint32_t a, uint32_t b) {
        const uint64_t key = edge_keys::undirected(a, b);
        // The binary search needs edges in key order, which the sorted sides gave it; edge k has
        // its point at n + k.
        return static_cast<uint32_t>(n + (std::lower_bound(edges.begin(), edges.end(), key) - edges.begin()));
    };
    out.triangles.reserve(4 * mesh.triangles.size());
    for (const Triangle& t : mesh.triangles) {
        const uint32_t ab = point_of(t[0], t[1]), bc = point_of(t[1], t[2]), ca = point_of(t[2], t[0]);
        // The three corner triangles and the middle one keep the winding of the old triangle.
        out.triangles.push_back({t[0], ab, ca});
        out.triangles.push_back({t[1], bc, ab});
        out.triangles.push_back({t[2], ca, bc});
        out.triangles.push_back({ab, bc, ca});
    }
    return out;
}

}  // namespace quorvane::testing

// Small meshes built in code for the editable-mesh, decimation and remeshing
// tests, and a manifold check of a TriMesh.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geometry/vertex_geometry.hpp"
#include "mesh/repair.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/decimate.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/smoothing.hpp"
#include "spatial/bvh.hpp"
#include "support/shapes.hpp"

namespace quorvane::testing {

// A flat grid of nx x ny quads in the plane z = 0. With `equilateral`, rows are
// shifted by half a step and spaced sqrt(3)/2, so that every edge has length
// `step` and every interior vertex has valence 6; otherwise each unit square is
// cut along one diagonal.
inline TriMesh flat_grid(int nx, int ny, bool equilateral, double step = 1.0) {
    TriMesh m;
    const double h = equilateral ? std::sqrt(3.0) / 2.0 : 1.0;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            m.positions.push_back({step * (i + (equilateral && (j % 2) ? 0.5 : 0.0)), step * h * j, 0.0});
    auto id = [&](int i, int j) { return static_cast<uint32_t>(j * (nx + 1) + i); };
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            const uint32_t a = id(i, j), b = id(i + 1, j), c = id(i, j + 1), d = id(i + 1, j + 1);
            if (!equilateral || j % 2 == 0) {
                m.triangles.push_back({a, b, c});
                m.triangles.push_back({b, d, c});
            } else {
                m.triangles.push_back({a, d, c});
                m.triangles.push_back({a, b, d});
            }
        }
    }
    return m;
}

// Empty when every edge has at most two triangles, no directed edge repeats and
// the triangles around every vertex form one fan; otherwise the first fault.
inline std::string manifold_fault(const TriMesh& mesh) {
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    std::map<std::pair<uint32_t, uint32_t>, int> undirected;
    for (const Triangle& t : mesh.triangles) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = t[k], b = t[(k + 1) % 3];
            if (a == b) return "a triangle repeats vertex " + std::to_string(a);
            if (++directed[{a, b}] > 1) return "directed edge repeats at vertex " + std::to_string(a);
            if (++undirected[{std::min(a, b), std::max(a, b)}] > 2) return "edge with three triangles";
        }
    }
    // One fan per vertex: union the triangles around v that share an edge at v.
    std::vector<std::vector<uint32_t>> around(mesh.positions.size());
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t)
        for (const uint32_t v : mesh.triangles[t]) around[v].push_back(t);
    for (uint32_t v = 0; v < around.size(); ++v) {
        const auto& fan = around[v];
        if (fan.empty()) continue;
        std::vector<int> group(fan.size());
        for (std::size_t i = 0; i < fan.size(); ++i) group[i] = static_cast<int>(i);
        auto find = [&](int x) {
            while (group[x] != x) x = group[x] = group[group[x]];
            return x;
        };
        for (std::size_t i = 0; i < fan.size(); ++i)
            for (std::size_t j = i + 1; j < fan.size(); ++j) {
                int shared = 0;
                for (const uint32_t x : mesh.triangles[fan[i]])
                    if (x != v && std::find(mesh.triangles[fan[j]].begin(), mesh.triangles[fan[j]].end(), x) !=
                                      mesh.triangles[fan[j]].end())
                        ++shared;
                if (shared > 0) group[find(static_cast<int>(i))] = find(static_cast<int>(j));
            }
        for (std::size_t i = 0; i < fan.size(); ++i)
            if (find(static_cast<int>(i)) != find(0)) return "vertex " + std::to_string(v) + " has two fans";
    }
    return {};
}

// Checks the editable mesh and reports its first fault as a test failure text.
inline std::string mesh_fault(const EditableMesh& mesh) {
    auto fault = check_editable_mesh(mesh);
    return fault ? *fault : std::string();
}

// What a remesh test starts from, made the way preprocessing makes it: the
// repaired input, its border edges and (with an angle) its sharp edges as
// features, the reference surface and feature lines, the editable mesh
// (decimated to twice the wanted triangles when denser), the target length for
// `work_triangles` triangles and the split cap.
struct RemeshSetup {
    TriMesh input;
    std::vector<VertexPair> features;
    RemeshReference reference;
    EditableMesh mesh;
    double length = 0.0;
    uint64_t cap = 0;
};

inline RemeshSetup prepare_remesh(TriMesh input, uint64_t work_triangles, std::optional<double> sharp_degrees) {
    RemeshSetup s;
    if (auto repaired = repair_tri_mesh(input)) input = std::move(repaired->mesh);
    s.input = std::move(input);
    const MeshTopology topology = build_topology(s.input);
    const double angle = sharp_degrees.value_or(180.0) * std::numbers::pi / 180.0;
    s.features = sharp_edges_by_angle(s.input, topology.opposite, sharp_degrees.has_value(), angle, true);
    s.reference.surface_bvh = build_tri_mesh_bvh(s.input);
    s.reference.triangle_normals =
        unit_triangle_normals(s.input, 0, static_cast<uint32_t>(s.input.triangles.size()));
    if (!s.features.empty()) {
        std::vector<BvhTriangle> items;
        for (const auto& [a, b] : s.features)
            items.push_back({s.input.positions[a], s.input.positions[b], s.input.positions[b]});
        s.reference.feature_bvh = build_bvh(std::move(items));
    }
    s.mesh = build_editable_mesh(s.input, s.features);
    if (s.mesh.live_triangles > 2 * work_triangles) decimate_editable_mesh(s.mesh, 2 * work_triangles);
    const double area = surface_area(s.input);
    s.length = 1.06 * std::sqrt(4.0 * area / (1.7320508075688772 * static_cast<double>(work_triangles)));
    s.cap = 32 * std::max<uint64_t>(s.mesh.live_triangles, work_triangles);
    return s;
}

// Diagonal of the bounding box of the positions.
inline double box_diagonal(const std::vector<Vec3>& positions) {
    Vec3 lo = positions.front(), hi = positions.front();
    for (const Vec3& p : positions) {
        lo = vmin(lo, p);
        hi = vmax(hi, p);
    }
    return distance(lo, hi);
}

}  // namespace quorvane::testing

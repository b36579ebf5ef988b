// Hand-made maps for the wall, assembly and layout tests: plates cut from a
// square grid, a flat torus, per-corner charts written from a function of the
// triangle and corner, and singularities given by vertex.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "parametrization/parametrization.hpp"
#include "preprocess/work_surface.hpp"
#include "singularity/pairs.hpp"
#include "support/shapes.hpp"

namespace quorvane::testing {

// A map whose corner 3t + c is at chart(t, c); no cut edges.
inline Parametrization chart_map(const TriMesh& mesh, const std::function<Vec2(uint32_t, uint32_t)>& chart) {
    Parametrization map;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t)
        for (uint32_t c = 0; c < 3; ++c) map.uv.push_back(chart(t, c));
    map.cut.cut.assign(map.uv.size(), 0);
    map.cut.seam_turn.assign(map.uv.size(), 0);
    map.cut.corner_class.assign(map.uv.size(), 0);
    map.set_aside.assign(mesh.triangles.size(), 0);
    return map;
}

// The map that takes every vertex to its own (x, y).
inline Parametrization plane_map(const TriMesh& mesh) {
    return chart_map(mesh, [&](uint32_t t, uint32_t c) {
        const Vec3& p = mesh.positions[mesh.triangles[t][c]];
        return Vec2{p.x, p.y};
    });
}

// Singularities with the given (vertex, index) entries and 0 elsewhere.
inline Singularities singular_at(std::size_t vertices, const std::vector<std::pair<uint32_t, int8_t>>& entries = {}) {
    Singularities s;
    s.cross_field.indices.assign(vertices, 0);
    for (const auto& [v, index] : entries) s.cross_field.indices[v] = index;
    return s;
}

inline WorkSurface surface_of(TriMesh mesh, std::vector<VertexPair> line_edges = {}) {
    WorkSurface s;
    s.size_factors.assign(mesh.positions.size(), 1.0);
    s.mesh = std::move(mesh);
    s.hard_edges = std::move(line_edges);
    return s;
}

// The triangles of `mesh` that `keep` accepts, with unused vertices dropped
// (the rest keep their order).
inline TriMesh kept_triangles(const TriMesh& mesh, const std::function<bool(uint32_t)>& keep) {
    TriMesh out;
    std::vector<uint32_t> index(mesh.positions.size(), UINT32_MAX);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        if (!keep(t)) continue;
        Triangle tri = mesh.triangles[t];
        for (uint32_t& v : tri) {
            if (index[v] == UINT32_MAX) {
                index[v] = 0;
            }
        }
        out.triangles.push_back(tri);
    }
    uint32_t next = 0;
    for (uint32_t v = 0; v < mesh.positions.size(); ++v)
        if (index[v] != UINT32_MAX) {
            index[v] = next++;
            out.positions.push_back(mesh.positions[v]);
        }
    for (Triangle& tri : out.triangles)
        for (uint32_t& v : tri) v = index[v];
    return out;
}

inline Vec3 triangle_centre(const TriMesh& mesh, uint32_t t) {
    const Triangle& tri = mesh.triangles[t];
    return (mesh.positions[tri[0]] + mesh.positions[tri[1]] + mesh.positions[tri[2]]) / 3.0;
}

// An L-shaped plate: the 4 x 4 grid of unit squares without its upper right
// 2 x 2 block.
inline TriMesh l_plate() {
    const TriMesh grid = square_grid(4, 4, 1.0);
    return kept_triangles(grid, [&](uint32_t t) {
        const Vec3 c = triangle_centre(grid, t);
        return !(c.x > 2.0 && c.y > 2.0);
    });
}

// The vertex of `mesh` at (x, y, z), or UINT32_MAX.
inline uint32_t vertex_at(const TriMesh& mesh, const Vec3& p) {
    for (uint32_t v = 0; v < mesh.positions.size(); ++v)
        if (distance(mesh.positions[v], p) < 1e-9) return v;
    return UINT32_MAX;
}

// A torus of nu x nv squares with the flat map of its grid: vertex (i, j) at
// (i, j) moved by a small periodic wobble, so that the lines through one
// vertex meet no other; every chart of a triangle across the wrap-around
// continues the grid, so the map only translates across it.
struct FlatTorus {
    TriMesh mesh;
    Parametrization map;
};

inline FlatTorus flat_torus(int nu, int nv) {
    FlatTorus out;
    out.mesh = torus(nu, nv, 3.0, 1.0);
    const double tau = 2.0 * std::numbers::pi;
    auto wobble = [&](int i, int j) {
        const double a = tau * i / nu, b = tau * j / nv;
        return Vec2{0.11 * std::sin(a + 2.0 * b) + 0.07 * std::cos(3.0 * b), 0.09 * std::cos(2.0 * a - b)};
    };
    // The triangles of torus() come per square (i, j) as (i, j), (i + 1, j),
    // (i + 1, j + 1) and (i, j), (i + 1, j + 1), (i, j + 1).
    const int corner_di[2][3] = {{0, 1, 1}, {0, 1, 0}};
    const int corner_dj[2][3] = {{0, 0, 1}, {0, 1, 1}};
    out.map = chart_map(out.mesh, [&](uint32_t t, uint32_t c) {
        const int square = static_cast<int>(t / 2), half = static_cast<int>(t % 2);
        const int i = square / nv + corner_di[half][c];
        const int j = square % nv + corner_dj[half][c];
        return Vec2{static_cast<double>(i), static_cast<double>(j)} + wobble(i % nu, j % nv);
    });
    return out;
}

}  // namespace quorvane::testing

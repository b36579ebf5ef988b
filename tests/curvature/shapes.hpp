// Analytic shapes built in code for the curvature, work-surface and thickness
// tests: a subdivided icosahedron on a sphere, open and capped tubes, a flat
// grid and a gridded cube with its twelve edges.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "mesh/tri_mesh.hpp"

namespace quorvane::testing {

// Sphere of radius r centred at the origin: an icosahedron with every triangle
// split in four `levels` times, vertices pushed onto the sphere; outward.
inline TriMesh icosphere(int levels, double r) {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    TriMesh m;
    m.positions = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                   {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    m.triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                   {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                   {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
        auto midpoint = [&](uint32_t a, uint32_t b) {
            const auto key = std::minmax(a, b);
            auto [it, fresh] = mid.try_emplace(key, static_cast<uint32_t>(m.positions.size()));
            if (fresh) m.positions.push_back((m.positions[a] + m.positions[b]) / 2.0);
            return it->second;
        };
        std::vector<Triangle> next;
        for (const Triangle& tri : m.triangles) {
            const uint32_t a = midpoint(tri[0], tri[1]), b = midpoint(tri[1], tri[2]), c = midpoint(tri[2], tri[0]);
            next.push_back({tri[0], a, c});
            next.push_back({tri[1], b, a});
            next.push_back({tri[2], c, b});
            next.push_back({a, b, c});
        }
        m.triangles = std::move(next);
    }
    for (Vec3& p : m.positions) p = p * (r / norm(p));
    return m;
}

// Tube of radius r around the z axis from z = 0 to z = length: `rings` + 1
// rings of `around` vertices. With `capped`, each end is closed by a fan round
// a centre vertex (the last two vertices). Outward oriented.
inline TriMesh tube(double r, double length, int around, int rings, bool capped) {
    TriMesh m;
    for (int j = 0; j <= rings; ++j) {
        const double z = length * j / rings;
        for (int i = 0; i < around; ++i) {
            const double a = 2.0 * std::numbers::pi * i / around;
            m.positions.push_back({r * std::cos(a), r * std::sin(a), z});
        }
    }
    auto id = [&](int i, int j) { return static_cast<uint32_t>(j * around + (i % around)); };
    for (int j = 0; j < rings; ++j) {
        for (int i = 0; i < around; ++i) {
            m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    }
    if (capped) {
        const auto bottom = static_cast<uint32_t>(m.positions.size());
        m.positions.push_back({0, 0, 0});
        m.positions.push_back({0, 0, length});
        for (int i = 0; i < around; ++i) {
            m.triangles.push_back({bottom, id(i + 1, 0), id(i, 0)});
            m.triangles.push_back({bottom + 1, id(i, rings), id(i + 1, rings)});
        }
    }
    return m;
}

// A flat grid of nx x ny squares (each cut in two) in the plane z = 0.
inline TriMesh flat_grid(int nx, int ny, double step) {
    TriMesh m;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) m.positions.push_back({step * i, step * j, 0.0});
    auto id = [&](int i, int j) { return static_cast<uint32_t>(j * (nx + 1) + i); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return m;
}

// The surface of the cube [-1, 1]^3, each face an n x n grid of squares cut in
// two, welded, outward; `edges` receives every mesh edge on the twelve cube edges.
inline TriMesh grid_cube(int n, std::vector<std::pair<uint32_t, uint32_t>>* edges = nullptr) {
    TriMesh m;
    std::map<std::array<int, 3>, uint32_t> index;
    auto vertex = [&](std::array<int, 3> c) {
        auto [it, fresh] = index.try_emplace(c, static_cast<uint32_t>(m.positions.size()));
        if (fresh) m.positions.push_back({-1.0 + 2.0 * c[0] / n, -1.0 + 2.0 * c[1] / n, -1.0 + 2.0 * c[2] / n});
        return it->second;
    };
    for (int a = 0; a < 3; ++a) {
        const int u = (a + 1) % 3, v = (a + 2) % 3;
        for (const int side : {0, n}) {
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    auto at = [&](int di, int dj) {
                        std::array<int, 3> c{};
                        c[a] = side;
                        c[u] = i + di;
                        c[v] = j + dj;
                        return vertex(c);
                    };
                    const uint32_t p00 = at(0, 0), p10 = at(1, 0), p11 = at(1, 1), p01 = at(0, 1);
                    if (side == n) {
                        m.triangles.push_back({p00, p10, p11});
                        m.triangles.push_back({p00, p11, p01});
                    } else {
                        m.triangles.push_back({p00, p11, p10});
                        m.triangles.push_back({p00, p01, p11});
                    }
                }
        }
    }
    if (edges) {
        for (const auto& [c, id] : index)
            for (int a = 0; a < 3; ++a) {
                const int u = (a + 1) % 3, v = (a + 2) % 3;
                if ((c[u] != 0 && c[u] != n) || (c[v] != 0 && c[v] != n) || c[a] == n) continue;
                std::array<int, 3> next = c;
                ++next[a];
                edges->emplace_back(id, index.at(next));
            }
    }
    return m;
}

}  // namespace quorvane::testing

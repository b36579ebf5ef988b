// Small surfaces built in code for the sizing and size-plan tests: a flat
// rectangle, a subdivided octahedron projected onto a sphere, a torus, and the
// work surface of any of them.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <utility>

#include "mesh/tri_mesh.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane::testing {

// nx x ny squares of side `step` in the plane z = 0, each cut along a diagonal.
inline TriMesh flat_rectangle(int nx, int ny, double step) {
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

// An octahedron subdivided `levels` times (each triangle into four) with its
// vertices pushed onto the sphere of radius `radius` about the origin.
inline TriMesh sphere_mesh(int levels, double radius) {
    TriMesh m;
    m.positions = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    m.triangles = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> middle;
        auto mid = [&](uint32_t a, uint32_t b) {
            const auto key = std::minmax(a, b);
            auto it = middle.find(key);
            if (it != middle.end()) return it->second;
            const auto index = static_cast<uint32_t>(m.positions.size());
            m.positions.push_back(normalize_or_zero(m.positions[a] + m.positions[b]));
            middle.emplace(key, index);
            return index;
        };
        std::vector<Triangle> next;
        for (const Triangle& t : m.triangles) {
            const uint32_t ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
            next.push_back({t[0], ab, ca});
            next.push_back({ab, t[1], bc});
            next.push_back({ca, bc, t[2]});
            next.push_back({ab, bc, ca});
        }
        m.triangles = std::move(next);
    }
    for (Vec3& p : m.positions) p = normalize_or_zero(p) * radius;
    return m;
}

// A torus about the z axis: tube centre radius `major`, tube radius `minor`,
// nu steps around the axis and nv around the tube; outward triangles.
inline TriMesh torus_mesh(int nu, int nv, double major, double minor) {
    TriMesh m;
    const double tau = 2.0 * std::numbers::pi;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = tau * i / nu, v = tau * j / nv;
            const double r = major + minor * std::cos(v);
            m.positions.push_back({r * std::cos(u), r * std::sin(u), minor * std::sin(v)});
        }
    auto id = [&](int i, int j) { return static_cast<uint32_t>((i % nu) * nv + (j % nv)); };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return m;
}

inline WorkSurface surface_of(const TriMesh& mesh) { return build_work_surface(mesh, {}, std::nullopt); }

}  // namespace quorvane::testing

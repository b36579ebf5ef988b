// Meshes built in code, shared by the tests and benchmarks: small solids, a
// flat grid, spheres, tubes, a torus and a gridded cube with the mesh edges on
// its twelve edges. Every builder is deterministic: the same arguments give the
// same vertex order and the same triangle order.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "mesh/tri_mesh.hpp"

namespace quorvane::testing {

using VertexPairs = std::vector<std::pair<uint32_t, uint32_t>>;

inline TriMesh tetrahedron() {
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
}

// Vertices +x, -x, +y, -y, +z, -z; outward triangles.
inline TriMesh octahedron() {
    TriMesh m;
    m.positions = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    m.triangles = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    return m;
}

// The unit cube [0, 1]^3 as 12 outward triangles; vertex i is at
// (i & 1, (i >> 1) & 1, (i >> 2) & 1).
inline TriMesh unit_cube() {
    TriMesh m;
    for (int i = 0; i < 8; ++i) m.positions.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    m.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return m;
}

// nx x ny squares of side `step` in the plane z = 0, row by row from the
// origin, each cut along the diagonal from (i, j) to (i + 1, j + 1); facing +z.
inline TriMesh square_grid(int nx, int ny, double step) {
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

// The octahedron subdivided `levels` times (each triangle into four), every
// new vertex at the unit direction of its edge's midpoint, then all vertices
// put on the sphere of radius `radius` about the origin; outward.
inline TriMesh octasphere(int levels, double radius) {
    TriMesh m = octahedron();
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

// A torus about the z axis: tube centre radius `major`, tube radius `minor`,
// nu steps around the axis and nv around the tube; outward triangles.
inline TriMesh torus(int nu, int nv, double major, double minor) {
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

namespace detail {

// The gridded cube with the lattice point (0..n)^3 of each vertex.
struct LatticeCube {
    TriMesh mesh;
    std::map<std::array<int, 3>, uint32_t> index;
};

inline LatticeCube lattice_cube(int n) {
    LatticeCube cube;
    TriMesh& m = cube.mesh;
    auto vertex = [&](std::array<int, 3> c) {
        auto [it, fresh] = cube.index.try_emplace(c, static_cast<uint32_t>(m.positions.size()));
        if (fresh) m.positions.push_back({-1.0 + 2.0 * c[0] / n, -1.0 + 2.0 * c[1] / n, -1.0 + 2.0 * c[2] / n});
        return it->second;
    };
    for (int a = 0; a < 3; ++a) {
        const int u = (a + 1) % 3, v = (a + 2) % 3;
        for (const int side : {0, n}) {
            for (int i = 0; i < n; ++i) {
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
    }
    return cube;
}

}  // namespace detail

// The surface of the cube [-1, 1]^3, each face an n x n grid of squares cut in
// two, welded, outward oriented.
inline TriMesh grid_cube(int n) { return detail::lattice_cube(n).mesh; }

// The 12 * n mesh edges of grid_cube(n) that lie on the twelve cube edges, as
// sorted vertex pairs (smaller index first), ordered by the lattice point of
// the edge's lower end and then by axis.
inline VertexPairs grid_cube_edges(int n) {
    const detail::LatticeCube cube = detail::lattice_cube(n);
    VertexPairs edges;
    for (const auto& [c, id] : cube.index) {
        for (int a = 0; a < 3; ++a) {
            const int u = (a + 1) % 3, v = (a + 2) % 3;
            if ((c[u] != 0 && c[u] != n) || (c[v] != 0 && c[v] != n) || c[a] == n) continue;
            std::array<int, 3> next = c;
            ++next[a];
            edges.push_back(std::minmax(id, cube.index.at(next)));
        }
    }
    return edges;
}

// grid_cube(n), with grid_cube_edges(n) appended to `edges` (when given),
// each pair turned to point from its end nearer (-1, -1, -1) along its axis.
inline TriMesh grid_cube(int n, VertexPairs* edges) {
    TriMesh m = grid_cube(n);
    if (!edges) return m;
    for (auto [a, b] : grid_cube_edges(n)) {
        const Vec3 &p = m.positions[a], &q = m.positions[b];
        if (q.x < p.x || q.y < p.y || q.z < p.z) std::swap(a, b);
        edges->emplace_back(a, b);
    }
    return m;
}

// Total area of the triangles.
inline double surface_area(const TriMesh& mesh) {
    double sum = 0.0;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) sum += norm(triangle_area_vector(mesh, t));
    return sum;
}


// `b` scaled by `scale` and moved by `shift`, appended to `a` as further
// vertices and triangles (a model of several pieces).
inline TriMesh joined(TriMesh a, const TriMesh& b, const Vec3& shift, double scale = 1.0) {
    const auto offset = static_cast<uint32_t>(a.positions.size());
    for (const Vec3& p : b.positions) a.positions.push_back(p * scale + shift);
    for (const Triangle& t : b.triangles) a.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    return a;
}

}  // namespace quorvane::testing

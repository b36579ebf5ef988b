// Shared fixtures of the relaxation tests: flat quad grids lying on a flat
// input surface, jitter, feature lines from segments, and corner measures.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "math/splitmix.hpp"
#include "mesh/poly_mesh.hpp"
#include "relax/feature_lines.hpp"
#include "spatial/bvh.hpp"
#include "support/poly_fixtures.hpp"
#include "support/shapes.hpp"

namespace quorvane::testing {

// The plane z = 0 over [-1, n + 1]^2 as triangles facing +z.
inline TriMesh flat_surface(uint32_t n) {
    TriMesh m = square_grid(static_cast<int>(n) + 2, static_cast<int>(n) + 2, 1.0);
    for (Vec3& p : m.positions) p -= Vec3{1, 1, 0};
    return m;
}

// Moves every interior vertex of an n x n quad_grid by up to `amount` in x and y.
inline void jitter_interior(PolyMesh& mesh, uint32_t n, double amount, uint64_t seed) {
    SplitMix64 rng{seed};
    for (uint32_t j = 1; j < n; ++j)
        for (uint32_t i = 1; i < n; ++i) {
            Vec3& p = mesh.positions[j * (n + 1) + i];
            p.x += amount * (2.0 * rng.unit() - 1.0);
            p.y += amount * (2.0 * rng.unit() - 1.0);
        }
}

inline FeatureLines segment_lines(const std::vector<std::pair<Vec3, Vec3>>& segments, double snap_radius) {
    std::vector<BvhTriangle> items;
    for (const auto& [a, b] : segments) items.push_back({a, b, b});
    FeatureLines lines;
    lines.segments = build_bvh(std::move(items));
    lines.snap_radius = snap_radius;
    return lines;
}

// A roof of two triangles over [-1, 4]^2 facing up, whose ridge runs along
// x + y = 3, the diagonal of the middle quad (face 4) of quad_grid(3, 3); its
// sides fall by `slope` per unit of distance from the ridge.
struct RidgeRoof {
    double slope;
    TriMesh mesh;

    explicit RidgeRoof(double s) : slope(s) {
        for (const auto& [x, y] : {std::pair{-1.0, -1.0}, {4.0, -1.0}, {4.0, 4.0}, {-1.0, 4.0}})
            mesh.positions.push_back({x, y, height(x, y)});
        mesh.triangles = {{0, 1, 3}, {1, 2, 3}};
    }
    double height(double x, double y) const { return -slope * std::fabs(x + y - 3.0) / std::sqrt(2.0); }
    // quad_grid(3, 3) with every vertex on the roof. Past a slope of 1 its
    // middle quad is folded along both diagonals, each corner still convex
    // about the roof's normals.
    PolyMesh grid_on_roof() const {
        PolyMesh grid = quad_grid(3, 3);
        for (Vec3& p : grid.positions) p.z = height(p.x, p.y);
        return grid;
    }
};

// Mean |cos| of the corner angles of every quad: 0 for right angles.
inline double mean_corner_cosine(const PolyMesh& mesh) {
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& f : mesh.faces) {
        for (std::size_t i = 0; i < f.size(); ++i) {
            const Vec3& c = mesh.positions[f[i]];
            const Vec3 a = mesh.positions[f[(i + 1) % f.size()]] - c;
            const Vec3 b = mesh.positions[f[(i + f.size() - 1) % f.size()]] - c;
            sum += std::fabs(dot(a, b)) / (norm(a) * norm(b));
            ++count;
        }
    }
    return sum / static_cast<double>(count);
}

}  // namespace quorvane::testing

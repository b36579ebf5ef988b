/*
 * Derives per-vertex normals and areas by spreading each triangle's area vector over its corners,
 * and picks out sharp edges by comparing the normals on either side. Triangle indices are checked
 * before the per-vertex sums use them. Degenerate triangles have a zero normal, so they add
 * nothing to the vertex normals and make no interior edge sharp.
 */
#include "geometry/vertex_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "core/types.hpp"
#include "mesh/topology.hpp"

namespace quorvane {

namespace {

// The angle between two directions, each normalised (the zero vector when that
// fails), from the clamped dot product.
double corner_angle(const Vec3& a, const Vec3& b) {
    const double c = dot(normalize_or_zero(a), normalize_or_zero(b));
    // Rounding can push the dot product of unit vectors just past 1, where acos gives NaN.
    return std::acos(std::clamp(c, -1.0, 1.0));
}

bool is_zero(const Vec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

}  // namespace

std::vector<Vec3> vertex_normals(const TriMesh& mesh) {
    detail::check_triangle_indices(mesh, "vertex_normals");
    std::vector<Vec3> normals(mesh.positions.size());
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Vec3 n = normalize_or_zero(triangle_area_vector(mesh, t));
        const auto p = triangle_corners(mesh, t);
        const Triangle& tri = mesh.triangles[t];
        for (int k = 0; k < 3; ++k) {
            const Vec3& here = p[k];
            const double angle = corner_angle(p[(k + 1) % 3] - here, p[(k + 2) % 3] - here);
            // Weighting by corner angle keeps the result independent of how a flat region is
            // split: two 45 degree corners count as one of 90.
            normals[tri[k]] += n * angle;
        }
    }
    for (Vec3& n : normals) n = normalize_or_zero(n);
    return normals;
}

std::vector<double> vertex_areas(const TriMesh& mesh) {
    detail::check_triangle_indices(mesh, "vertex_areas");
    std::vector<double> areas(mesh.positions.size(), 0.0);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const double third = norm(triangle_area_vector(mesh, t)) / 3.0;
        for (uint32_t v : mesh.triangles[t]) areas[v] += third;
    }
    return areas;
}

std::vector<std::pair<uint32_t, uint32_t>> sharp_edges_by_angle(const TriMesh& mesh,
                                                                std::span<const uint32_t> opposites,
                                                                bool interior, double angle, bool boundary) {
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    if (!interior && !boundary) return edges;
    const uint64_t half_edges = 3 * static_cast<uint64_t>(mesh.triangles.size());
    detail::check_index(opposites.size(), half_edges + 1, "sharp_edges_by_angle");
    const double c = std::cos(angle);
    for (uint64_t h = 0; h < opposites.size(); ++h) {
        const uint32_t o = opposites[h];
        const auto he = static_cast<uint32_t>(h);
        if (o == kNone) {
            if (boundary) edges.push_back(half_edge_endpoints(mesh, he));
            continue;
        }
        // An interior edge is handled from its lower half-edge, so it is listed once.
        if (!interior || h >= o) continue;
        detail::check_index(o, half_edges, "sharp_edges_by_angle");
        const Vec3 n0 = normalize_or_zero(triangle_area_vector(mesh, he / 3));
        const Vec3 n1 = normalize_or_zero(triangle_area_vector(mesh, o / 3));
        // A zero normal would give a dot product of 0 and pass as sharp for angles below 90
        // degrees.
        if (is_zero(n0) || is_zero(n1)) continue;
        // The cosine falls as the angle grows: at a 30 degree limit c is about 0.866, so normals
        // 45 degrees apart (0.707) are sharp and 20 degrees apart (0.940) are not.
        if (dot(n0, n1) < c) edges.push_back(half_edge_endpoints(mesh, he));
    }
    return edges;
}

}  // namespace quorvane

/*
 * Prepares a mesh for queries and turns plain points into surface points. The closest-point query
 * takes a triangle and a location from the Bvh and passes both through the same weight rule that
 * the walks use, so a surface point means the same wherever it comes from.
 */
#include "surface/surface.hpp"

#include <cmath>

#include "math/barycentric.hpp"
#include "mesh/topology.hpp"

namespace quorvane {

Surface build_surface(const TriMesh& mesh) {
    Surface surface;
    surface.normals = unit_triangle_normals(mesh, 0, static_cast<uint32_t>(mesh.triangles.size()));
    surface.mesh = mesh;
    surface.opposites = build_half_edge_opposites(mesh).opposite;
    surface.bvh = build_tri_mesh_bvh(mesh);
    return surface;
}

SurfacePoint surface_point_at(const Surface& surface, uint32_t t, const Vec3& point) {
    const auto [a, b, c] = triangle_corners(surface.mesh, t);
    // The one barycentric rule of the library: a triangle too thin for weights
    // puts everything on corner 0, so both weights read here are 0.
    const auto w = barycentric_weights(point, a, b, c);
    return {w[1], w[2], point, t};
}

std::optional<SurfacePoint> surface_closest_point(const Surface& surface, const Vec3& point) {
    const ClosestPointHit hit = bvh_closest_point(surface.bvh, point);
    if (!hit.found) return std::nullopt;
    return surface_point_at(surface, hit.item, hit.point);
}

TangentFrame tangent_frame(const Vec3& n) {
    // s takes the sign of n.z, so s + n.z is at least 1 in size: n.z = -1 gives -2 and a = 0.5.
    const double s = std::isnan(n.z) ? n.z : (std::signbit(n.z) ? -1.0 : 1.0);
    const double a = -1.0 / (s + n.z);
    const double b = n.x * n.y * a;
    const Vec3 first{b, s + n.y * n.y * a, -n.y};
    return {first, cross(n, first)};
}

}  // namespace quorvane

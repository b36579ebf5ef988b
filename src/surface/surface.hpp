// Surface: a triangle mesh made ready for queries on it, with the points that
// the queries hand around. It keeps a copy of the mesh, the opposite of every
// half-edge (to step from a triangle into its neighbour), a Bvh for closest
// points and the unit normal of every triangle. The surface handle of the C
// interface builds one; the walks on the surface, the exponential and
// logarithm maps and the laying of curves read it. Immutable once built, so
// any number of threads may query one surface.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

struct Surface {
    TriMesh mesh;                     // copied positions and triangles
    std::vector<uint32_t> opposites;  // per half-edge 3t + c: its opposite half-edge, or kNone on a border
    Bvh bvh;                          // over every triangle; item i is triangle i
    std::vector<Vec3> normals;        // unit normal per triangle; zero where its area vector has no usable length
};

// A point on the surface: `location` in `triangle`, with the barycentric
// weights of corners 1 and 2 derived from it (location = A + u (B - A) +
// v (C - A) when it lies in the triangle's plane).
struct SurfacePoint {
    double u = 0.0;
    double v = 0.0;
    Vec3 location;
    uint32_t triangle = kNone;
};

// The surface of `mesh`, which must name only existing vertices and have at
// least one triangle (the callers check both). Never fails.
Surface build_surface(const TriMesh& mesh);

// The surface point of `point` in triangle t: its location is `point` as it
// is, its weights those of its foot in the triangle's plane (0, 0 when the
// triangle is too thin to give weights).
SurfacePoint surface_point_at(const Surface& surface, uint32_t t, const Vec3& point);

// The closest point of the surface to `point` (of equally near triangles the
// one the hierarchy reaches first), or none when no triangle can be found (a
// coordinate that is not a number, or infinite).
std::optional<SurfacePoint> surface_closest_point(const Surface& surface, const Vec3& point);

// The tangent pair of a unit normal n by the branch-free construction of Duff
// and others: e1 = (b, s + n.y^2 a, -n.y) with s the sign of n.z (signed zero
// included), a = -1 / (s + n.z), b = n.x n.y a; e2 = n x e1. Orthonormal and
// perpendicular to every unit n.
struct TangentFrame {
    Vec3 first;
    Vec3 second;
};
TangentFrame tangent_frame(const Vec3& n);

// v without its component along n (n unit or zero).
inline Vec3 without_normal_part(const Vec3& v, const Vec3& n) { return v - n * dot(n, v); }

}  // namespace quorvane

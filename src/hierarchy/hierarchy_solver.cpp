#include "hierarchy/hierarchy_solver.hpp"

#include <cmath>

#include "crossfield/extrinsic.hpp"
#include "crossfield/frames.hpp"
#include "math/splitmix.hpp"

namespace quorvane {
namespace {

// Projects v into the plane of the unit normal n and normalises; falls back to
// any unit tangent of n, or to the x axis without a normal.
Vec3 tangent_unit(const Vec3& v, const Vec3& n) {
    if (auto t = try_normalize(v - dot(v, n) * n)) return *t;
    const Vec3 helper = std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    if (auto t = try_normalize(cross(n, helper))) return *t;
    return {1, 0, 0};
}

// The member of the cross (q, n x q and their negations) closest to `target`.
Vec3 closest_member(const Vec3& target, const Vec3& q, const Vec3& n) {
    const Vec3 w = cross(n, q);
    const double dq = dot(target, q);
    const double dw = dot(target, w);
    if (std::fabs(dq) >= std::fabs(dw)) return dq < 0.0 ? -q : q;
    return dw < 0.0 ? -w : w;
}

}  // namespace

Result<CrossField> hierarchy_cross_field(const HierarchySolverSettings& settings, const WorkSurface& surface,
                                         const CrossFieldOptions& options) {
    Result<FramedMesh> framed = build_framed_mesh(surface.mesh);
    if (!framed) return fail(std::move(framed.error()));
    const std::size_t n = surface.mesh.positions.size();
    detail::check_index(n, surface.vertex_normals.size() + 1, "hierarchy solver: vertex normals");
    const std::span<const Vec3> normals(surface.vertex_normals.data(), n);

    uint64_t state = options.seed;
    std::vector<Vec3> q(n);
    for (std::size_t v = 0; v < n; ++v) {
        const Vec3 r{2.0 * splitmix64_unit(state) - 1.0, 2.0 * splitmix64_unit(state) - 1.0,
                     2.0 * splitmix64_unit(state) - 1.0};
        q[v] = tangent_unit(r, normals[v]);
    }
    // Gauss-Seidel rounds in vertex order: each vertex takes the sum of its
    // neighbours' members closest to its current direction.
    const VertexNeighbours& neighbours = framed->topology.neighbours;
    for (uint64_t round = 0; round < settings.orientation_rounds; ++round) {
        for (std::size_t v = 0; v < n; ++v) {
            Vec3 sum = q[v];
            for (const uint32_t w : neighbours[v]) sum += closest_member(sum, q[w], normals[w]);
            q[v] = tangent_unit(sum, normals[v]);
        }
    }
    std::vector<double> angles =
        face_angles_from_orientation_field(surface.mesh.triangles, q, normals, framed->frames);
    return cross_field_matchings(surface.mesh, framed->frames, std::move(angles));
}

}  // namespace quorvane

/*
 * Projects an output vertex onto the mesh, then picks the asked pole it answers and expresses the
 * projected point in the corners of the triangle hit. Pole distances are measured from the vertex
 * itself, not from its projection.
 */
#include "remesher/pole_record.hpp"

#include <algorithm>
#include <cmath>

#include "math/numbers.hpp"

namespace quorvane {

std::optional<PoleRecord> pole_record(const Vec3& position, const Bvh& bvh, const TriMesh& mesh,
                                      std::span<const AskedPole> poles, uint32_t edge_count, double match_radius) {
    const ClosestPointHit hit = bvh_closest_point(bvh, position);
    if (!hit.found || hit.item >= mesh.triangles.size()) return std::nullopt;

    PoleRecord record;
    std::optional<double> best;
    for (std::size_t i = 0; i < poles.size(); ++i) {
        if (poles[i].valence != edge_count) continue;
        const double d = distance(poles[i].position, position);
        // Negated so that a NaN distance or radius matches no pole.
        if (!(d <= match_radius)) continue;
        if (!best || total_less(d, *best)) {
            best = d;
            record.asked_pole = static_cast<uint32_t>(i);
        }
    }

    const Triangle& tri = mesh.triangles[hit.item];
    const Vec3 a = mesh.positions[tri[0]];
    const Vec3 e1 = mesh.positions[tri[1]] - a;
    const Vec3 e2 = mesh.positions[tri[2]] - a;
    const Vec3 q = hit.point - a;
    const double d11 = dot(e1, e1);
    const double d12 = dot(e1, e2);
    const double d22 = dot(e2, e2);
    // The squared length of the cross product of e1 and e2, near zero for a triangle without area.
    // With e1 = (1,0,0), e2 = (0,1,0) and q = (0.25,0.5,0) it is 1, giving weights 0.25, 0.25 and
    // 0.5.
    const double det = d11 * d22 - d12 * d12;
    if (std::fabs(det) < 1e-300) {
        record.barycentric = {1.0, 0.0, 0.0};
    } else {
        const double q1 = dot(q, e1);
        const double q2 = dot(q, e2);
        const double v = (d22 * q1 - d12 * q2) / det;
        const double w = (d11 * q2 - d12 * q1) / det;
        record.barycentric = {1.0 - v - w, v, w};
    }
    record.point = hit.point;
    record.triangle = hit.item;
    record.valence = static_cast<uint8_t>(std::min<uint32_t>(edge_count, 255));
    return record;
}

}  // namespace quorvane

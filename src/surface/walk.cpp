/*
 * Moves a point over the mesh triangle by triangle, and inverts that motion by trial. A pass of
 * the walk finds the side through which the direction leaves the triangle, steps to it and turns
 * the direction and the caller's frame into the neighbour's plane. The exponential map is one such
 * walk. The logarithm map walks a guessed tangent, reads the miss in the frame that arrived at the
 * end and corrects the guess by it.
 */
#include "surface/walk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// v turned by the unit quaternion (w, q).
Vec3 rotate(const Vec3& v, double w, const Vec3& q) {
    // Two cross products replace the full quaternion product, which needs w and q to be unit
    // together. With q zero the vector comes back unchanged, whatever w is.
    const Vec3 t = cross(q, v) * 2.0;
    return v + t * w + cross(q, t);
}

}  // namespace

SurfaceWalk walk_surface(const Surface& surface, const SurfacePoint& start, const Vec3& direction, double length,
                         TangentFrame& frame) {
    SurfaceWalk walk;
    uint32_t t = start.triangle;
    Vec3 n = surface.normals[t];
    Vec3 p = start.location;
    Vec3 d = normalize_or_zero(without_normal_part(direction, n));
    double left = length > 0.0 ? length : 0.0;
    const Vec3 zero{};
    int short_crossings = 0;

    for (int pass = 0; pass < kMostWalkPasses && left > 0.0 && d != zero; ++pass) {
        const auto corners = triangle_corners(surface.mesh, t);
        int exit_side = -1;
        double exit_distance = 0.0;
        for (int j = 0; j < 3; ++j) {
            const Vec3& a = corners[j];
            // Edge x normal points out of the triangle, given that n follows the corner order. A
            // side without length has no such direction and is skipped.
            const Vec3 m = cross(corners[(j + 1) % 3] - a, n);
            const double mm = squared_norm(m);
            if (mm == 0.0) continue;
            const Vec3 outward = m / std::sqrt(mm);
            const double c = dot(d, outward);
            if (!(c > 1e-14)) continue;
            // Distance to the side divided by the speed towards it: 2 away at c = 0.5 takes a step
            // of 4. Rounding can put p slightly past the side, and the clamp keeps that from
            // becoming a step backwards.
            const double distance = std::max(0.0, dot(a - p, outward) / c);
            if (exit_side < 0 || distance < exit_distance) {
                exit_side = j;
                exit_distance = distance;
            }
        }
        if (exit_side < 0) break;
        // A tie ends here too, so a walk that just reaches an edge stays in this triangle and
        // records no crossing.
        if (left <= exit_distance) {
            p += d * left;
            break;
        }
        p += d * exit_distance;
        // Passing close to a vertex crosses several edges in nearly no length, which is allowed
        // for a while; one longer step sets the count back to 0.
        short_crossings = exit_distance <= 1e-12 ? short_crossings + 1 : 0;

        const uint32_t opposite = surface.opposites[3 * t + static_cast<uint32_t>(exit_side)];
        if (opposite == kNone || short_crossings > kMostShortCrossings) {
            walk.stopped = true;
            break;
        }
        const uint32_t next = opposite / 3;
        const Vec3 next_normal = surface.normals[next];
        // Unfold across the edge: turn about it by the angle between the normals.
        const Vec3 axis = normalize_or_zero(corners[(exit_side + 1) % 3] - corners[exit_side]);
        // The edge lies in both planes, so the cross product of the normals runs along the axis
        // and its sign tells which way the surface folds.
        const double angle = std::atan2(dot(cross(n, next_normal), axis), dot(n, next_normal));
        const double w = std::cos(angle / 2.0);
        const Vec3 q = axis * std::sin(angle / 2.0);
        d = normalize_or_zero(rotate(d, w, q));
        frame.first = rotate(frame.first, w, q);
        frame.second = rotate(frame.second, w, q);
        // Takes out what rounding left along the new normal, so that the error does not build up
        // over many crossings.
        d = normalize_or_zero(without_normal_part(d, next_normal));

        walk.crossings.push_back(surface_point_at(surface, next, p));
        left -= exit_distance;
        t = next;
        n = next_normal;
    }

    walk.end = surface_point_at(surface, t, p);
    walk.end_tangent = normalize_or_zero(without_normal_part(frame.first, n));
    walk.end_binormal = cross(n, walk.end_tangent);
    return walk;
}

SurfacePoint surface_exp(const Surface& surface, const SurfacePoint& start, const Vec3& tangent) {
    TangentFrame frame = tangent_frame(surface.normals[start.triangle]);
    return walk_surface(surface, start, tangent, norm(tangent), frame).end;
}

Vec3 initial_surface_tangent(const Surface& surface, const SurfacePoint& start, const Vec3& target,
                             const Vec3& guide) {
    const Vec3& n = surface.normals[start.triangle];
    const Vec3 chord = target - start.location;
    const Vec3 in_plane = without_normal_part(chord, n);
    // With n along z, the chord (3, 0, 4) keeps 3 of its length 5, which is over 2.5, so the guess
    // is (5, 0, 0): the in-plane direction with the full chord length.
    if (norm(in_plane) >= 0.5 * norm(chord)) return normalize_or_zero(in_plane) * norm(chord);
    // The chord leaves the start plane steeply: aim at the surface below the
    // guide point instead, as far as the way through it is long.
    const ClosestPointHit hit = bvh_closest_point(surface.bvh, guide);
    if (!hit.found) return in_plane;
    const Vec3 q = hit.point - start.location;
    return normalize_or_zero(without_normal_part(q, n)) * (norm(q) + distance(target, hit.point));
}

Vec3 surface_log(const Surface& surface, const SurfacePoint& from, const SurfacePoint& to) {
    if (to.location == from.location) return {};
    const double tolerance = 1e-9 * distance(to.location, from.location);
    const TangentFrame start_frame = tangent_frame(surface.normals[from.triangle]);
    Vec3 w = initial_surface_tangent(surface, from, to.location, (from.location + to.location) / 2.0);
    Vec3 answer = w;
    double previous_miss = std::numeric_limits<double>::infinity();
    for (int round = 0; round < 40; ++round) {
        TangentFrame frame = start_frame;
        const SurfaceWalk walk = walk_surface(surface, from, w, norm(w), frame);
        const Vec3 m = to.location - walk.end.location;
        const double miss = norm(m);
        // A round that comes no closer ends the search, and answer still holds the tangent of the
        // round before.
        if (previous_miss <= miss) break;
        answer = w;
        if (miss <= tolerance) break;
        // Read the miss in the frame carried to the end and add it in the same
        // frame at the start.
        const Vec3 aim = normalize_or_zero(without_normal_part(m, surface.normals[walk.end.triangle])) * miss;
        // Both pairs are built as a tangent and normal x tangent, so the parts of the miss along
        // the end pair can be applied to the start pair unchanged.
        w += start_frame.first * dot(aim, walk.end_tangent) + start_frame.second * dot(aim, walk.end_binormal);
        previous_miss = miss;
    }
    return answer;
}

}  // namespace quorvane

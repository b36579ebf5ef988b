// Walking on a surface the way a geodesic goes: straight inside each triangle,
// unfolding across every edge it crosses, with a tangent frame carried along
// by parallel transport. The exponential map (where a tangent walked from a
// point lands) and the logarithm map (which tangent at one point reaches
// another) rest on it, and so does the laying of curves onto the surface.
#pragma once

#include <vector>

#include "surface/surface.hpp"

namespace quorvane {

// The outcome of one walk.
struct SurfaceWalk {
    std::vector<SurfacePoint> crossings;  // one per edge crossed: the crossing point in the triangle entered
    SurfacePoint end;                     // where the walk ends
    Vec3 end_tangent;   // the carried frame's first vector in the end triangle's plane, unit (zero if impossible)
    Vec3 end_binormal;  // the end triangle's normal x end_tangent
    bool stopped = false;  // the walk ended on a border edge, or got stuck running along an edge
};

// The most passes (one per triangle entered) of one walk, and the most
// crossings in a row of at most 1e-12 before a walk counts as stuck.
inline constexpr int kMostWalkPasses = 65536;
inline constexpr int kMostShortCrossings = 64;

// Walks from `start` along `direction` (its part in the start triangle's plane,
// made unit) for `length` (nothing when not above 0). Both vectors of `frame`
// are turned with the walk at every crossing, without being renormalised. A
// walk never leaves the mesh: it ends on a border edge with `stopped` set, and
// it is bounded by kMostWalkPasses passes.
SurfaceWalk walk_surface(const Surface& surface, const SurfacePoint& start, const Vec3& direction, double length,
                         TangentFrame& frame);

// The end of a walk of |tangent| along `tangent` from `start`.
SurfacePoint surface_exp(const Surface& surface, const SurfacePoint& start, const Vec3& tangent);

// A tangent at `from` whose walk ends at `to`, found by shooting: the zero
// vector for the same location, else the best of at most 40 corrected walks.
Vec3 surface_log(const Surface& surface, const SurfacePoint& from, const SurfacePoint& to);

// A first guess of the tangent at `start` that reaches `target`: the chord in
// the start plane when that keeps half its length, else a bend through the
// surface point closest to `guide`.
Vec3 initial_surface_tangent(const Surface& surface, const SurfacePoint& start, const Vec3& target,
                             const Vec3& guide);

}  // namespace quorvane

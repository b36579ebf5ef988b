/*
 * Lays a cubic by trial and correction: develop unrolls it from the first knot as a chain of
 * surface walks, and trace_knot_segment measures the miss at the second knot, shifts the cubic's
 * end and tries again. The best attempt is kept and a small remaining miss is spread along it.
 * lay_curve, surface_at and surface_along each trace the segments they need and read the resulting
 * paths, the latter two through cumulative_lengths. A fraction from surface_along therefore
 * matches surface_at only for the same knots and step.
 */
#include "surface/lay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "curvature/curvature.hpp"
#include "math/numbers.hpp"
#include "math/vec2.hpp"
#include "surface/walk.hpp"

namespace quorvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kMostRounds = 40;
// Rounds in a row that may fail to improve on the best miss; the third such round ends the search.
constexpr int kMostIdleRounds = 2;

// The matrix is stored row by row, so r[0] to r[2] produce x.
Vec3 apply(const RotationMatrix& r, const Vec3& v) {
    return {r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
            r[6] * v.x + r[7] * v.y + r[8] * v.z};
}

Vec2 in_frame(const Vec3& v, const TangentFrame& frame) { return {dot(v, frame.first), dot(v, frame.second)}; }

// The in handle of the end knot, in its own tangent plane, turned onto the
// plane of normal `n` and read in `frame`.
Vec2 end_handle_in(const Surface& surface, const CurveKnot& b, const Vec3& n, const TangentFrame& frame) {
    // The handle loses its normal part before it is turned, so the rotation takes it from one
    // tangent plane into the other. The result is an offset from the end point, which callers add
    // to q3.
    const Vec3& nb = surface.normals[b.point.triangle];
    return in_frame(apply(minimal_rotation(nb, n), without_normal_part(b.in_handle, nb)), frame);
}

// One developed path of a segment.
struct Round {
    // Holds the start point, then for each walk its crossings and its end, so it usually has more
    // points than there are samples.
    std::vector<SurfacePoint> path;
    TangentFrame frame;  // carried to the path's last point
    bool torn = false;
};

// Develops the 2D cubic (0, q1, q2, q3) from a's point in n samples, each a
// walk in the frame carried so far.
Round develop(const Surface& surface, const CurveKnot& a, const TangentFrame& start_frame, const Vec2& q1,
              const Vec2& q2, const Vec2& q3, uint64_t samples) {
    Round round;
    round.path.push_back(a.point);
    round.frame = start_frame;
    SurfacePoint current = a.point;
    Vec2 previous{};
    for (uint64_t i = 1; i <= samples; ++i) {
        const double s = static_cast<double>(i) / static_cast<double>(samples);
        const double r = 1.0 - s;
        // The first control point is the origin, so its term drops out. At s = 0.5 the sample is
        // 0.375 q1 + 0.375 q2 + 0.125 q3.
        const Vec2 sample = q1 * (3.0 * r * r * s) + q2 * (3.0 * r * s * s) + q3 * (s * s * s);
        const Vec2 step = sample - previous;
        previous = sample;
        // A zero step has no direction to walk in. If every step is zero, the path keeps its start
        // point alone, and callers must cope with a single point.
        if (step == Vec2{}) continue;
        // The planar step is read in the frame carried along the path, not the starting one, so
        // the curve's turns are kept as the surface bends.
        const Vec3 direction = round.frame.first * step.x + round.frame.second * step.y;
        SurfaceWalk walk = walk_surface(surface, current, direction, norm(step), round.frame);
        round.path.insert(round.path.end(), walk.crossings.begin(), walk.crossings.end());
        round.path.push_back(walk.end);
        current = walk.end;
        round.frame = {walk.end_tangent, walk.end_binormal};
        // Once one walk has stopped early the round stays torn, even if later walks run to their
        // end.
        round.torn = round.torn || walk.stopped;
    }
    return round;
}

// The control polygon is at least as long as the cubic, so its length bounds the distance to
// cover. Length 10 with step 0.5 gives 30 samples; length 1 gives 3, raised to 8. The upper limit
// bounds the work when step is tiny.
uint64_t sample_count(const Vec2& q1, const Vec2& q2, const Vec2& q3, double step) {
    const double polygon = norm(q1) + norm(q2 - q1) + norm(q3 - q2);
    return std::clamp<uint64_t>(saturate_u64(std::ceil(1.5 * polygon / step)), 8, 4096);
}

}  // namespace

uint64_t curve_segment_count(uint64_t knot_count, bool closed) {
    // A closed chain of one knot falls through to the open rule and has no segment. Four knots
    // give 4 segments closed and 3 open.
    if (closed && knot_count >= 2) return knot_count;
    return knot_count > 0 ? knot_count - 1 : 0;
}

TracedSegment trace_knot_segment(const Surface& surface, const CurveKnot& a, const CurveKnot& b, double step) {
    const Vec3& na = surface.normals[a.point.triangle];
    const Vec3& pa = a.point.location;
    const Vec3& pb = b.point.location;
    // The floor keeps the tolerance above zero when the knots coincide. Knots 2 apart accept a
    // miss of 2e-9.
    const double chord = std::fmax(distance(pb, pa), 1e-300);
    const double tolerance = 1e-9 * chord;

    // The cubic in a's tangent plane: q1 from a's out handle, q3 a first aim
    // at b through the surface below the cubic's midpoint, q2 from b's in
    // handle turned into this plane.
    const TangentFrame start_frame = tangent_frame(na);
    const Vec2 q1 = in_frame(without_normal_part(a.out_handle, na), start_frame);
    // The cubic's midpoint in space, with its usual weights 1/8, 3/8, 3/8, 1/8 on the control
    // points.
    const Vec3 middle = (pa + pb) * 0.125 + ((pa + a.out_handle) + (pb + b.in_handle)) * 0.375;
    Vec2 q3 = in_frame(initial_surface_tangent(surface, a.point, pb, middle), start_frame);
    Vec2 q2 = q3 + end_handle_in(surface, b, na, start_frame);
    // Fixed from the first aim and reused in every round, although q2 and q3 move afterwards.
    const uint64_t samples = sample_count(q1, q2, q3, step);

    Round best;
    Vec3 best_miss_vector;
    double best_miss = kInf;
    int idle = 0;
    for (int round_index = 0; round_index < kMostRounds; ++round_index) {
        Round round = develop(surface, a, start_frame, q1, q2, q3, samples);
        const SurfacePoint last = round.path.back();
        const Vec3 m = pb - last.location;
        const double miss = norm(m);
        // The first round is kept whatever its miss, even one that is not a number, so the best
        // path is never empty when its last point is replaced below.
        if (round_index == 0 || miss < best_miss) {
            best_miss = miss;
            best_miss_vector = m;
            // A copy, because the aiming below still reads this round's frame.
            best = round;
            idle = 0;
            if (miss <= tolerance) break;
        } else if (idle >= kMostIdleRounds) {
            break;
        } else {
            ++idle;
        }
        if (round_index + 1 == kMostRounds) break;  // no round left to aim for

        // Aim again: move the end of the cubic by the miss as read at the
        // path's end, and turn b's handle to where the miss walk lands.
        const Vec3 aim = normalize_or_zero(without_normal_part(m, surface.normals[last.triangle])) * miss;
        // The carried frame corresponds to the starting one, so the correction read in it can be
        // added to q3. The aim has the full length of the miss: a miss of (3, 0, 4) with normal
        // (0, 0, 1) becomes (5, 0, 0).
        q3 += in_frame(aim, round.frame);
        TangentFrame carried = round.frame;
        const SurfaceWalk walk = walk_surface(surface, last, aim, miss, carried);
        // The handle is measured from the end of the cubic, so this has to follow the update of
        // q3.
        q2 = q3 + end_handle_in(surface, b, surface.normals[walk.end.triangle], {walk.end_tangent, walk.end_binormal});
    }

    TracedSegment traced{std::move(best.path), best_miss, best.torn};
    // With a chord of 10, a miss above 0.1 marks the segment torn. A torn path is not spread; just
    // its last point is moved to b.
    if (!traced.torn && best_miss > 0.01 * chord) traced.torn = true;
    if (!traced.torn && best_miss > tolerance) {
        // Spread the small miss over the path in proportion to arc length.
        const std::vector<double> lengths = cumulative_lengths(traced.path);
        // Lengths are taken before points move, so the shares stay fixed; the floor avoids
        // dividing by zero. With total 8 and miss 0.02, a point at length 2 moves 0.005, the first
        // stays put and the last moves the whole miss.
        const double total = std::fmax(lengths.back(), 1e-300);
        for (std::size_t k = 0; k < traced.path.size(); ++k) {
            const Vec3& n = surface.normals[traced.path[k].triangle];
            TangentFrame frame = tangent_frame(n);
            traced.path[k] = walk_surface(surface, traced.path[k], without_normal_part(best_miss_vector, n),
                                          lengths[k] / total * best_miss, frame)
                                 .end;
        }
    }
    // Sets the end to b exactly, so the next segment starts where this one stops. The reported
    // miss remains the one measured before spreading.
    traced.path.back() = b.point;
    return traced;
}

LaidCurve lay_curve(const Surface& surface, std::span<const CurveKnot> knots, bool closed, double step) {
    LaidCurve laid;
    const uint64_t k = knots.size();
    const uint64_t segments = curve_segment_count(k, closed);
    for (uint64_t i = 0; i < segments; ++i) {
        TracedSegment traced = trace_knot_segment(surface, knots[i], knots[(i + 1) % k], step);
        laid.segment_starts.push_back(laid.points.size());
        if (traced.torn) laid.torn.push_back(i);
        // The last point is left out because the next segment begins with it; an open chain gets
        // its final knot added after the loop.
        laid.points.insert(laid.points.end(), traced.path.begin(), traced.path.end() - 1);
    }
    const bool open = !(closed && k >= 2);
    if (open && k >= 1) laid.points.push_back(knots[k - 1].point);
    return laid;
}

std::optional<SurfacePoint> surface_at(const Surface& surface, std::span<const CurveKnot> knots, bool closed,
                                       uint64_t segment, double fraction, double step) {
    const uint64_t k = knots.size();
    if (segment >= curve_segment_count(k, closed)) return std::nullopt;
    const TracedSegment traced = trace_knot_segment(surface, knots[segment], knots[(segment + 1) % k], step);
    const std::vector<SurfacePoint>& path = traced.path;
    if (path.size() == 1) return path[0];

    const std::vector<double> lengths = cumulative_lengths(path);
    // The test for not a number comes first because clamp would pass such a value through.
    const double share = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    const double target = share * lengths.back();
    const std::size_t h = static_cast<std::size_t>(std::lower_bound(lengths.begin(), lengths.end(), target) -
                                                   lengths.begin());
    // Picks the piece ending at the first length not below the target. Lengths 0, 2, 5 with
    // fraction 0.5 give target 2.5, o = 2 and w = 0.5/3. At target 0 the search returns index 0,
    // so piece 1 is used to keep o - 1 valid.
    const std::size_t o = h == 0 ? 1 : std::min(h, path.size() - 1);
    const double piece = lengths[o] - lengths[o - 1];
    const double w = piece > 0.0 ? (target - lengths[o - 1]) / piece : 0.0;
    const Vec3 blend = path[o - 1].location * (1.0 - w) + path[o].location * w;

    // Snap back onto the surface, among triangles that face about the same
    // way as the piece, so a thin part's far side is not taken.
    const ClosestPointHit hit = bvh_closest_normal_near(surface.bvh, blend, kInf, surface.normals,
                                                        surface.normals[path[o - 1].triangle]);
    if (!hit.found) return std::nullopt;
    return surface_point_at(surface, hit.item, hit.point);
}

std::optional<CurvePlace> surface_along(const Surface& surface, std::span<const CurveKnot> knots, bool closed,
                                        const Vec3& query, double step) {
    const uint64_t k = knots.size();
    const uint64_t segments = curve_segment_count(k, closed);
    std::optional<CurvePlace> best;
    double best_distance = kInf;
    for (uint64_t i = 0; i < segments; ++i) {
        const TracedSegment traced = trace_knot_segment(surface, knots[i], knots[(i + 1) % k], step);
        const std::vector<double> lengths = cumulative_lengths(traced.path);
        const double total = lengths.back();
        for (std::size_t j = 0; j + 1 < traced.path.size(); ++j) {
            const Vec3& p = traced.path[j].location;
            const Vec3 e = traced.path[j + 1].location - p;
            const double ee = squared_norm(e);
            // Projects the query onto the piece and clamps to its ends; a piece of zero length
            // uses its start.
            const double t = ee > 0.0 ? std::clamp(dot(query - p, e) / ee, 0.0, 1.0) : 0.0;
            const double d = distance(p + e * t, query);
            // Written as a negation so that a distance that is not a number is passed over; ties
            // keep the earlier place.
            if (!(d < best_distance)) continue;
            best_distance = d;
            // With lengths 0, 3, 7 and the nearest place halfway along the second piece, the
            // fraction is (3 + 2)/7.
            best = CurvePlace{i, total > 0.0 ? (lengths[j] + t * std::sqrt(ee)) / total : 0.0};
        }
    }
    return best;
}

// The result has as many entries as there are points and is empty for none, so callers reading
// back() need at least one point. The sums do not decrease, which the binary search in surface_at
// depends on.
std::vector<double> cumulative_lengths(std::span<const SurfacePoint> points) {
    std::vector<double> lengths;
    lengths.reserve(points.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) sum += distance(points[i].location, points[i - 1].location);
        lengths.push_back(sum);
    }
    return lengths;
}

}  // namespace quorvane

// Laying a drawn curve onto a surface. A host draws a chain of knots with
// cubic handles, like a vector-graphics path; each segment between two knots
// is developed from the first knot's tangent plane onto the surface, walk by
// walk, and re-aimed until it ends at the second knot. On that rest the laid
// polyline of the whole chain, the point at a fraction of one segment and the
// place on the chain nearest a query point. Nothing is cached: every query
// lays the segments it needs again, and laying is deterministic, so the three
// agree for the same knots and step.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "surface/surface.hpp"

namespace quorvane {

// One knot of a drawn chain. Segment i runs from knot i to knot i + 1 (and a
// closed chain of two or more knots also from the last knot to the first);
// its cubic has the control points knot i, knot i + its out handle, knot
// i + 1 + that knot's in handle, knot i + 1.
struct CurveKnot {
    SurfacePoint point;  // the surface point closest to the drawn knot
    Vec3 in_handle;      // offset from the knot of the control point before it
    Vec3 out_handle;     // offset from the knot of the control point after it
    uint8_t flag = 0;    // the caller's per-knot flag (1 when set); not read when laying
};

// One laid segment: its path from the start knot's point to the end knot's,
// how far its best developed path missed the end knot, and whether it could
// not be laid well (it ran off a border, or missed by more than 1% of the
// chord).
struct TracedSegment {
    std::vector<SurfacePoint> path;
    double miss = 0.0;
    bool torn = false;
};

// A laid chain: the points of every segment in order (a segment's last point
// is the next one's first; a closed chain does not repeat its first point),
// where each segment starts in `points`, and the torn segments, ascending.
struct LaidCurve {
    std::vector<SurfacePoint> points;
    std::vector<uint64_t> segment_starts;
    std::vector<uint64_t> torn;
};

// The number of segments of a chain of `knot_count` knots: one fewer than the
// knots when open (none for none), as many when closed with two or more.
uint64_t curve_segment_count(uint64_t knot_count, bool closed);

// Lays the segment from knot a to knot b with samples about `step` apart
// (step positive; the samples are 8 to 4096).
TracedSegment trace_knot_segment(const Surface& surface, const CurveKnot& a, const CurveKnot& b, double step);

// Lays every segment of the chain.
LaidCurve lay_curve(const Surface& surface, std::span<const CurveKnot> knots, bool closed, double step);

// The surface point at `fraction` (clamped to 0..1; not a number counts as 0)
// of the arc length of segment `segment`; none for a segment the chain does
// not have.
std::optional<SurfacePoint> surface_at(const Surface& surface, std::span<const CurveKnot> knots, bool closed,
                                       uint64_t segment, double fraction, double step);

// Where on the laid chain a query point is nearest.
struct CurvePlace {
    uint64_t segment = 0;
    double fraction = 0.0;  // of the segment's arc length
};

// The segment and arc-length fraction of the laid chain nearest `query` (of
// equally near places the earliest), or none when no segment has a piece.
std::optional<CurvePlace> surface_along(const Surface& surface, std::span<const CurveKnot> knots, bool closed,
                                        const Vec3& query, double step);

// 0, then the running sums of the distances between consecutive locations.
std::vector<double> cumulative_lengths(std::span<const SurfacePoint> points);

}  // namespace quorvane

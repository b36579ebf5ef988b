#include "preprocess/imprint.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "math/numbers.hpp"
#include "preprocess/curve_crossings.hpp"

namespace quorvane {

namespace {

struct CurveSample {
    Vec3 point;   // on the reference surface
    Vec3 normal;  // unit normal of the reference triangle holding it
};

// Pieces longer than this many mean edge lengths are sampled no finer; it only
// keeps absurd inputs (a curve far longer than the model) from running away.
constexpr uint64_t kMostSamplesPerPiece = uint64_t{1} << 22;

double mean_edge_length(const EditableMesh& mesh) {
    const std::vector<VertexPair> edges = unique_edges(mesh);
    double sum = 0.0;
    for (const auto& [a, b] : edges) sum += distance(mesh.positions[a], mesh.positions[b]);
    return sum / static_cast<double>(std::max<std::size_t>(edges.size(), 1));
}

// Drops points closer than half an edge to the last kept one; an open curve
// never loses its last point.
std::vector<Vec3> thin_points(const CurveRecord& curve, double m) {
    const std::vector<Vec3>& pts = curve.points;
    std::vector<Vec3> kept{pts.front()};
    for (std::size_t i = 1; i < pts.size(); ++i) {
        if (distance(pts[i], kept.back()) >= 0.5 * m) {
            kept.push_back(pts[i]);
        } else if (!curve.closed && i + 1 == pts.size()) {
            if (kept.size() == 1)
                kept.push_back(pts[i]);
            else
                kept.back() = pts[i];
        }
    }
    return kept;
}

// Clips the segment a + t (b - a), t in [t0, t1], to the box [lo, hi]; false
// when no part of it lies inside. A segment wholly inside keeps [0, 1].
bool clip_to_box(const Vec3& a, const Vec3& b, const Vec3& lo, const Vec3& hi, double& t0, double& t1) {
    for (int axis = 0; axis < 3; ++axis) {
        const double p = a[axis], q = b[axis] - a[axis];
        if (q == 0.0) {
            if (p < lo[axis] || p > hi[axis]) return false;
            continue;
        }
        double s0 = (lo[axis] - p) / q, s1 = (hi[axis] - p) / q;
        if (s0 > s1) std::swap(s0, s1);
        t0 = std::max(t0, s0);
        t1 = std::min(t1, s1);
        if (!(t0 <= t1)) return false;
    }
    return true;
}

std::vector<CurveSample> lay_on_surface(const std::vector<Vec3>& pts, bool closed, double m, const Bvh& reference,
                                        std::span<const Vec3> normals) {
    std::vector<CurveSample> samples;
    auto sample = [&](const Vec3& q) {
        const ClosestPointHit hit = bvh_closest_point(reference, q);
        if (!hit.found) return;
        if (hit.item >= normals.size()) throw std::out_of_range("curve imprint: reference triangle out of range");
        samples.push_back({hit.point, normals[hit.item]});
    };
    // Only the part of a piece near the model is sampled finely: a piece that
    // runs far outside (a stray point far off) keeps its start and is sampled
    // only over its stretch inside the model's box grown by its diagonal.
    Vec3 lo{}, hi{};
    const bool boxed = !reference.nodes.empty();
    if (boxed) {
        lo = reference.nodes[0].box_min;
        hi = reference.nodes[0].box_max;
        const double grow = std::max(distance(lo, hi), m);
        lo = lo - Vec3{grow, grow, grow};
        hi = hi + Vec3{grow, grow, grow};
    }
    const std::size_t k = pts.size();
    const std::size_t pieces = closed ? k : k - 1;
    for (std::size_t j = 0; j < pieces; ++j) {
        const Vec3& a = pts[j];
        const Vec3& b = pts[(j + 1) % k];
        double t0 = 0.0, t1 = 1.0;
        if (boxed && !clip_to_box(a, b, lo, hi, t0, t1)) {
            sample(a);
            continue;
        }
        if (t0 > 0.0) sample(a);
        const Vec3 c = a * (1.0 - t0) + b * t0;
        const Vec3 d = a * (1.0 - t1) + b * t1;
        const uint64_t n =
            std::clamp<uint64_t>(saturate_u64(std::ceil(distance(c, d) / m)), 1, kMostSamplesPerPiece);
        for (uint64_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(n);
            sample(c * (1.0 - t) + d * t);
        }
        if (t1 < 1.0) sample(d);
    }
    if (closed) {
        if (!samples.empty()) samples.push_back(samples.front());
    } else {
        sample(pts.back());
    }
    return samples;
}

std::vector<SegmentFrame> segment_frames(const std::vector<CurveSample>& samples, double m) {
    std::vector<SegmentFrame> frames;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        const CurveSample& s0 = samples[i];
        const CurveSample& s1 = samples[i + 1];
        SegmentFrame f;
        f.start = s0.point;
        f.length = distance(s0.point, s1.point);
        f.direction = normalize_or_zero(s1.point - s0.point);
        f.normal = normalize_or_zero(s0.normal + s1.normal);
        f.side = normalize_or_zero(cross(f.direction, f.normal));
        if (!(f.length > 1e-9 * m) || !(squared_norm(f.side) > 0.5)) continue;
        frames.push_back(f);
    }
    return frames;
}

}  // namespace

ImprintResult imprint_curves(EditableMesh& mesh, const Bvh& reference, std::span<const Vec3> reference_normals,
                             std::span<const CurveRecord> curves) {
    ImprintResult result;
    const bool any = std::any_of(curves.begin(), curves.end(), [](const CurveRecord& c) { return c.points.size() >= 2; });
    if (!any) return result;
    const double m = mean_edge_length(mesh);
    if (!(std::isfinite(m) && m > 0.0)) return result;

    VertexGrid grid(2.0 * m);
    for (uint32_t v = 0; v < mesh.positions.size(); ++v)
        if (!mesh.incident[v].empty()) grid.add(v, mesh.positions[v]);

    std::vector<uint32_t> imprinted;
    for (std::size_t c = 0; c < curves.size(); ++c) {
        const CurveRecord& curve = curves[c];
        if (curve.points.size() < 2) continue;
        const std::vector<Vec3> pts = thin_points(curve, m);
        if (pts.size() < 2) continue;
        const std::vector<CurveSample> samples = lay_on_surface(pts, curve.closed != 0, m, reference, reference_normals);
        const std::vector<SegmentFrame> frames = segment_frames(samples, m);
        if (frames.empty()) continue;
        for (const SegmentFrame& f : frames) {
            result.segments.push_back({f.start, f.start + f.length * f.direction});
            result.segment_flags.push_back(curve.sharp);
            result.segment_curves.push_back(static_cast<uint32_t>(c));
        }
        imprint_one_curve(mesh, grid, m, frames, curve.closed != 0, imprinted, result.failed_joins);
    }

    // A vertex inside a curve is no corner however sharply the curve turns;
    // curve ends and crossings keep the flag their classification gives.
    for (const uint32_t v : imprinted) {
        classify_corner(mesh, v);
        if (!mesh.features.empty() && feature_degree(mesh, v) == 2) mesh.corner_flags[v] = 0;
    }
    return result;
}

}  // namespace quorvane

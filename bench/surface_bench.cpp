// Surface queries on armadillo (52k triangles): closest surface points per
// second beside the hierarchy's own closest-point query on the same points
// (the surface adds only the barycentric weights), and the laying of a
// curved chain of knots across the model.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "math/splitmix.hpp"
#include "support/meshes.hpp"
#include "surface/lay.hpp"
#include "surface/surface.hpp"
#include "surface/walk.hpp"

namespace quorvane {
namespace {

const Surface& armadillo() {
    static const Surface surface = build_surface(testing::load_mesh("armadillo"));
    return surface;
}

// Points near the surface (within 1% of the box diagonal of a random surface
// point), the kind a host sends for drawn knots.
std::vector<Vec3> near_points(std::size_t count) {
    const Surface& s = armadillo();
    Vec3 lo = s.mesh.positions[0], hi = lo;
    for (const Vec3& p : s.mesh.positions) {
        lo = vmin(lo, p);
        hi = vmax(hi, p);
    }
    const double reach = 0.01 * distance(lo, hi);
    SplitMix64 rng{5};
    std::vector<Vec3> out;
    for (std::size_t i = 0; i < count; ++i) {
        const auto c = triangle_corners(s.mesh, static_cast<uint32_t>(rng.next() % s.mesh.triangles.size()));
        const double u = rng.unit(), v = rng.unit() * (1 - u);
        const Vec3 jitter{rng.unit() - 0.5, rng.unit() - 0.5, rng.unit() - 0.5};
        out.push_back(c[0] + (c[1] - c[0]) * u + (c[2] - c[0]) * v + jitter * (2 * reach));
    }
    return out;
}

// Queries per second of `query` on 65,536 near points, taken in turn.
template <class Query>
void time_closest_points(benchmark::State& state, Query query) {
    const std::vector<Vec3> points = near_points(1 << 16);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(query(points[i]));
        i = (i + 1) & (points.size() - 1);
    }
    state.counters["queries/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SurfaceClosestPointArmadillo(benchmark::State& state) {
    time_closest_points(state, [&s = armadillo()](const Vec3& p) { return surface_closest_point(s, p); });
}
BENCHMARK(BM_SurfaceClosestPointArmadillo);

void BM_BvhClosestPointArmadillo(benchmark::State& state) {
    time_closest_points(state, [&s = armadillo()](const Vec3& p) { return bvh_closest_point(s.bvh, p); });
}
BENCHMARK(BM_BvhClosestPointArmadillo);

// Exponential then logarithm from near points, tangents of 2% of the diagonal.
void BM_SurfaceExpLogArmadillo(benchmark::State& state) {
    const Surface& s = armadillo();
    const std::vector<Vec3> points = near_points(1 << 10);
    SplitMix64 rng{9};
    std::vector<std::pair<SurfacePoint, Vec3>> starts;
    for (const Vec3& p : points)
        starts.push_back({*surface_closest_point(s, p), Vec3{rng.unit() - 0.5, rng.unit() - 0.5, rng.unit() - 0.5} * 4.0});
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [a, w] = starts[i];
        benchmark::DoNotOptimize(surface_log(s, a, surface_exp(s, a, w)));
        i = (i + 1) & (starts.size() - 1);
    }
}
BENCHMARK(BM_SurfaceExpLogArmadillo)->Unit(benchmark::kMicrosecond);

void BM_LayCurveArmadillo(benchmark::State& state) {
    const Surface& s = armadillo();
    // Eight knots round a loop of radius 10 (4% of the diagonal) on the chest.
    const SurfacePoint centre = *surface_closest_point(s, {0, 20, 40});
    const TangentFrame frame = tangent_frame(s.normals[centre.triangle]);
    std::vector<CurveKnot> knots;
    for (int k = 0; k < 8; ++k) {
        const double angle = k * 0.7853981633974483;
        const Vec3 w = (frame.first * std::cos(angle) + frame.second * std::sin(angle)) * 10.0;
        knots.push_back({surface_exp(s, centre, w), {}, {}, 0});
    }
    std::size_t laid = 0;
    for (auto _ : state) {
        const LaidCurve curve = lay_curve(s, knots, true, 0.5);
        laid = curve.points.size();
        benchmark::DoNotOptimize(curve);
    }
    state.counters["points"] = static_cast<double>(laid);
}
BENCHMARK(BM_LayCurveArmadillo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane

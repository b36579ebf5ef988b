// Bounding volume hierarchy and self-intersection count on the largest shared
// mesh (snowden, 109k triangles): build time, closest-point and ray queries
// per second on one thread, and the self-intersection count.
#include <benchmark/benchmark.h>

#include <limits>
#include <vector>

#include "math/splitmix.hpp"
#include "parallel/pool.hpp"
#include "spatial/bvh.hpp"
#include "spatial/intersections.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

// Loaded on the first call and kept for the whole process. Each benchmark asks for it ahead of its
// timed loop, so reading the mesh is not timed.
const TriMesh& snowden() {
    static const TriMesh mesh = testing::load_mesh("snowden");
    return mesh;
}

// Built once from the shared mesh and reused by the query benchmarks, which fetch it before timing
// starts. The build benchmark makes its own trees instead.
const Bvh& snowden_bvh() {
    static const Bvh bvh = build_tri_mesh_bvh(snowden());
    return bvh;
}

struct Box {
    Vec3 lo, hi;
};

// Starts from the first vertex, so the mesh must have at least one.
Box bounds(const TriMesh& m) {
    Box b{m.positions[0], m.positions[0]};
    for (const Vec3& p : m.positions) {
        b.lo = vmin(b.lo, p);
        b.hi = vmax(b.hi, p);
    }
    return b;
}

// Points anywhere in the box grown by 20% (many inside the bust, far from
// every triangle), or close to the surface (within 1% of the box diagonal), or
// half of each; or close to the surface in triangle order, as a sweep over a
// mesh queries it (coherent, mostly cached).
enum class Where { Box, Surface, Mixed, SurfaceInOrder };

// The fixed seed gives the same points on every call with the same arguments, so runs stay
// comparable. Mixed takes even indices from the box and odd ones from the surface.
std::vector<Vec3> query_points(std::size_t count, Where where = Where::Mixed) {
    const TriMesh& m = snowden();
    const Box b = bounds(m);
    const Vec3 span = b.hi - b.lo;
    SplitMix64 rng{7};
    std::vector<Vec3> out;
    for (std::size_t i = 0; i < count; ++i) {
        const bool in_box = where == Where::Box || (where == Where::Mixed && i % 2 == 0);
        if (in_box) {
            // Starting 0.2 spans below the low corner and covering 1.4 spans leaves the same
            // margin on both sides: an axis from 0 to 10 gives points from -2 to 12.
            out.push_back({b.lo.x - 0.2 * span.x + 1.4 * span.x * rng.unit(),
                           b.lo.y - 0.2 * span.y + 1.4 * span.y * rng.unit(),
                           b.lo.z - 0.2 * span.z + 1.4 * span.z * rng.unit()});
        } else {
            const uint64_t t = where == Where::SurfaceInOrder ? i % m.triangles.size() : rng.next() % m.triangles.size();
            const auto c = triangle_corners(m, static_cast<uint32_t>(t));
            // Scaling v by 1 - u keeps u + v at or below 1, so the point stays inside the
            // triangle: u = 0.6 leaves v at most 0.4.
            const double u = rng.unit(), v = rng.unit() * (1 - u);
            // Each component lies within half a unit of zero, so after scaling by 1% of the
            // diagonal the shift is at most about 0.87% of it.
            const Vec3 jitter{rng.unit() - 0.5, rng.unit() - 0.5, rng.unit() - 0.5};
            out.push_back(c[0] + (c[1] - c[0]) * u + (c[2] - c[0]) * v + jitter * (0.01 * norm(span)));
        }
    }
    return out;
}

void BM_BvhBuildSnowden(benchmark::State& state) {
    const TriMesh& m = snowden();
    const auto threads = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        parallel::with_thread_count(threads, [&] { benchmark::DoNotOptimize(build_tri_mesh_bvh(m)); });
    }
    state.counters["triangles"] = static_cast<double>(m.triangles.size());
}
BENCHMARK(BM_BvhBuildSnowden)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_BvhClosestPointSnowden(benchmark::State& state) {
    const Bvh& bvh = snowden_bvh();
    // The argument is cast straight to Where, so the enumerator order must match the registered
    // arguments and the label naming them.
    const std::vector<Vec3> points = query_points(1 << 16, static_cast<Where>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bvh_closest_point(bvh, points[i]));
        // The mask wraps the index to 0 after the last point, which works only while the point
        // count is a power of two, here 65,536.
        i = (i + 1) & (points.size() - 1);
    }
    state.counters["queries/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BvhClosestPointSnowden)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgNames(
    {"box0_surface1_mixed2_sweep3"});

void BM_BvhClosestWithinSnowden(benchmark::State& state) {
    const Bvh& bvh = snowden_bvh();
    const std::vector<Vec3> points = query_points(1 << 16);
    const Box b = bounds(snowden());
    // 2% of the diagonal exceeds the largest surface jitter, so the surface half of the points has
    // a triangle in range, while box points may have none.
    const double radius = 0.02 * distance(b.lo, b.hi);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bvh_closest_within(bvh, points[i], radius));
        i = (i + 1) & (points.size() - 1);
    }
    state.counters["queries/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BvhClosestWithinSnowden);

// Rays from the query points in random directions, unbounded.
void BM_BvhRaycastSnowden(benchmark::State& state) {
    const Bvh& bvh = snowden_bvh();
    const std::vector<Vec3> points = query_points(1 << 16);
    std::vector<Vec3> directions;
    // A seed of its own keeps the directions from repeating the draws behind the points. They are
    // not normalised.
    SplitMix64 rng{11};
    for (std::size_t k = 0; k < points.size(); ++k)
        directions.push_back({2 * rng.unit() - 1, 2 * rng.unit() - 1, 2 * rng.unit() - 1});
    const double inf = std::numeric_limits<double>::infinity();
    std::size_t i = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        // Argument 0 casts against front faces and 1 against back faces, over the same rays.
        const RayHit h = state.range(0) == 0 ? bvh_raycast_front(bvh, points[i], directions[i], inf)
                                             : bvh_raycast_back(bvh, points[i], directions[i], inf);
        hits += h.found;
        i = (i + 1) & (points.size() - 1);
    }
    state.counters["queries/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Points are reused once the iterations pass 65,536, so this is a share of casts, not of
    // distinct rays.
    state.counters["hit fraction"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BvhRaycastSnowden)->Arg(0)->Arg(1)->ArgNames({"back"});

void BM_CountSelfIntersectionsSnowden(benchmark::State& state) {
    const TriMesh& m = snowden();
    uint64_t count = 0;
    for (auto _ : state) {
        count = count_self_intersections(m);
        benchmark::DoNotOptimize(count);
    }
    state.counters["intersecting"] = static_cast<double>(count);
}
BENCHMARK(BM_CountSelfIntersectionsSnowden)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane

// The work-surface build (normals, areas, curvature tensors, smoothing,
// principal directions, bend) and the per-vertex thickness probes on the
// largest shared mesh (snowden), on one pool thread and on all of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "geometry/vertex_geometry.hpp"
#include "mesh/topology.hpp"
#include "parallel/pool.hpp"
#include "preprocess/work_surface.hpp"
#include "support/meshes.hpp"
#include "thickness/thickness.hpp"

namespace {

using namespace quorvane;

struct Input {
    TriMesh mesh;
    std::vector<VertexPair> hard_edges;  // border and edges sharper than 35 degrees, sorted
    double mean_edge = 0.0;
    double diagonal = 0.0;
};

const Input& snowden() {
    static const Input input = [] {
        Input in;
        in.mesh = testing::load_mesh("snowden");
        const MeshTopology topology = build_topology(in.mesh);
        in.hard_edges = sharp_edges_by_angle(in.mesh, topology.opposite, true, 35.0 * 3.141592653589793 / 180.0, true);
        std::sort(in.hard_edges.begin(), in.hard_edges.end());
        in.mean_edge = edge_length_stats(in.mesh).mean;
        Vec3 lo = in.mesh.positions[0], hi = lo;
        for (const Vec3& p : in.mesh.positions) {
            lo = vmin(lo, p);
            hi = vmax(hi, p);
        }
        in.diagonal = norm(hi - lo);
        return in;
    }();
    return input;
}

std::size_t threads_of(const benchmark::State& state) {
    return state.range(0) == 0 ? parallel::thread_count() : static_cast<std::size_t>(state.range(0));
}

// Arg 0: threads (0 = all); arg 1: length scale in mean edge lengths (0 = none,
// so no smoothing; 10 gives 100 smoothing rounds).
void BM_BuildWorkSurface(benchmark::State& state) {
    const Input& in = snowden();
    const std::optional<double> length =
        state.range(1) == 0 ? std::nullopt : std::optional<double>(static_cast<double>(state.range(1)) * in.mean_edge);
    const std::size_t threads = threads_of(state);
    parallel::with_thread_count(threads, [&] {
        for (auto _ : state) {
            WorkSurface s = build_work_surface(in.mesh, in.hard_edges, length);
            benchmark::DoNotOptimize(s.bend.data());
        }
    });
    state.counters["threads"] = static_cast<double>(threads);
}

void BM_VertexThickness(benchmark::State& state) {
    const Input& in = snowden();
    const std::vector<Vec3> normals = vertex_normals(in.mesh);
    const double reach = 0.25 * in.diagonal;
    const std::size_t threads = threads_of(state);
    parallel::with_thread_count(threads, [&] {
        for (auto _ : state) {
            ThicknessProbes probes = vertex_thickness(in.mesh, normals, reach);
            benchmark::DoNotOptimize(probes.girth.data());
        }
    });
    state.counters["threads"] = static_cast<double>(threads);
}

}  // namespace

BENCHMARK(BM_BuildWorkSurface)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 10})
    ->Args({0, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_VertexThickness)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

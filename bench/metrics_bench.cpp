// Mesh measures on the largest shared mesh (snowden): the hard-edge fold test
// and the distance report, on one thread and on all pool threads.
#include <benchmark/benchmark.h>

#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"
#include "metrics/distance.hpp"
#include "metrics/fold_test.hpp"
#include "parallel/pool.hpp"
#include "support/meshes.hpp"

namespace {

using namespace quorvane;

const TriMesh& snowden() {
    static const TriMesh mesh = testing::load_mesh("snowden");
    return mesh;
}

// Threads for the "all threads" runs: those of the pool (the CPUs the process may run on).
int all_threads() {
    return static_cast<int>(parallel::thread_count());
}

void BM_FoldTest(benchmark::State& state) {
    const TriMesh& mesh = snowden();
    const MeshTopology topology = build_topology(mesh);
    // Length scale of a few mean edges, as a fine remesh target would give.
    const double scale = 4.0 * edge_length_stats(mesh).mean;
    const FoldTestParams params;  // 30 degrees
    std::size_t kept = 0, left_out = 0;
    parallel::with_thread_count(static_cast<std::size_t>(state.range(0)), [&] {
        for (auto _ : state) {
            const FoldTestEdges edges = hard_edge_fold_test(params, mesh, topology.opposite, scale);
            kept = edges.kept.size();
            left_out = edges.left_out.size();
            benchmark::DoNotOptimize(kept);
        }
    });
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["left_out"] = static_cast<double>(left_out);
}
BENCHMARK(BM_FoldTest)->Arg(1)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DistanceReport(benchmark::State& state) {
    const TriMesh& mesh = snowden();
    PolyMesh target;
    target.positions = mesh.positions;
    for (const Triangle& t : mesh.triangles) target.faces.push_back({t[0], t[1], t[2]});
    for (Vec3& p : target.positions) p = p * 1.001;
    double p99 = 0.0;  // kept so the report is not optimised away
    parallel::with_thread_count(static_cast<std::size_t>(state.range(0)), [&] {
        for (auto _ : state) {
            const DistanceReport report = distance_report(mesh, target, 60000, 1);
            p99 = report.p99;
            benchmark::DoNotOptimize(p99);
        }
    });
}
BENCHMARK(BM_DistanceReport)->Arg(1)->Arg(all_threads())->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

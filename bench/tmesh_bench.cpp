// Motorcycle tracing and map walks on a flat grid of 2 n^2 triangles whose map
// is turned by 30 degrees, so that no trace runs along mesh edges: 64 seed
// points on an 8 x 8 lattice send 256 traces that stop on one another and on
// the border. Counters: triangles, traces, junction nodes and the steps taken.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/shapes.hpp"
#include "tmesh/flat_map.hpp"
#include "tmesh/motorcycle.hpp"

namespace {

using namespace quorvane;

Vec2 turned(const Vec3& p) {
    const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
    return {c * p.x - s * p.y, s * p.x + c * p.y};
}

std::vector<uint32_t> lattice_seeds(int n) {
    std::vector<uint32_t> seeds;
    for (int j = 1; j <= 8; ++j)
        for (int i = 1; i <= 8; ++i) seeds.push_back(static_cast<uint32_t>((j * n / 9) * (n + 1) + i * n / 9));
    return seeds;
}

void BM_TraceSeeds(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const testing::FlatMap map(testing::square_grid(n, n, 1.0), turned);
    const std::vector<uint8_t> singular(map.mesh.positions.size(), 0);
    const std::vector<uint8_t> stop(3 * map.mesh.triangles.size(), 0);
    const std::vector<uint32_t> seeds = lattice_seeds(n);
    uint64_t steps = 0, nodes = 0, traces = 0;
    for (auto _ : state) {
        auto tracer = new_tracer(map.walker, singular, stop, 20.0 * n);
        start_seed_traces(*tracer, seeds);
        run_traces(*tracer);
        steps = 0;
        for (const TraceRecord& r : tracer->traces) steps += r.steps;
        nodes = tracer->nodes.size();
        traces = tracer->traces.size();
        benchmark::DoNotOptimize(tracer->overlaps);
    }
    state.counters["triangles"] = static_cast<double>(map.mesh.triangles.size());
    state.counters["traces"] = static_cast<double>(traces);
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_TraceSeeds)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// Walks of a quarter of the grid's width from every 7th triangle's centre.
void BM_WalkDistance(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const testing::FlatMap map(testing::square_grid(n, n, 1.0), turned);
    uint64_t reached = 0;
    for (auto _ : state) {
        reached = 0;
        for (uint64_t t = 0; t < map.mesh.triangles.size(); t += 7) {
            Vec2 p = (map.uv[3 * t] + map.uv[3 * t + 1] + map.uv[3 * t + 2]) / 3.0;
            if (walk_distance(map.walker, t, p, static_cast<uint8_t>(t % 4), n / 4.0)) ++reached;
        }
        benchmark::DoNotOptimize(reached);
    }
    state.counters["walks"] = static_cast<double>((map.mesh.triangles.size() + 6) / 7);
    state.counters["reached"] = static_cast<double>(reached);
}
BENCHMARK(BM_WalkDistance)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

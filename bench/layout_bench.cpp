// The layout stage on the work surfaces of bunny, fandisk and armadillo at
// 5,000 quads (organic preset, analysis chain outside the timing): seamless
// maps with every retry, then tracing and assembly. Counters: maps solved,
// seconds per map, the tracing and assembly alone on the returned map (in
// milliseconds), whether the layout was accepted, and its size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "tmesh/assembly.hpp"
#include "tmesh/layout.hpp"
#include "tmesh/real_layout.hpp"

namespace {

using namespace quorvane;

const testing::LayoutInputs& inputs(const std::string& name) {
    static std::map<std::string, testing::LayoutInputs> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, testing::layout_inputs(name, 5000)).first;
    return it->second;
}

void BM_Layout(benchmark::State& state, const std::string& name) {
    const testing::LayoutInputs& in = inputs(name);
    LayoutTries tries;
    std::optional<TMeshLayout> layout;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto made = build_tmesh({}, in.surface, in.singularities, in.edge_length, &tries);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!made) {
            state.SkipWithError(made.error().message.c_str());
            return;
        }
        layout = std::move(*made);
    }
    const double limit = trace_length_limit({}, in.surface.mesh, in.edge_length);
    const auto start = std::chrono::steady_clock::now();
    const TMesh again = trace_tmesh(in.surface, in.singularities, layout->map, limit).value();
    const double trace_ms = 1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const TMesh& tm = layout->tmesh;
    state.counters["work_triangles"] = static_cast<double>(in.surface.mesh.triangles.size());
    state.counters["maps"] = static_cast<double>(tries.maps);
    state.counters["s_per_map"] = seconds / static_cast<double>(tries.maps);
    state.counters["trace_ms"] = trace_ms;
    state.counters["sound"] = tries.accepted ? 1.0 : 0.0;
    state.counters["patches"] = static_cast<double>(tm.patch_count);
    state.counters["rectangles"] = static_cast<double>(tm.rectangle_count);
    state.counters["singular"] = static_cast<double>(tm.singularity_nodes);
    state.counters["overlaps"] = static_cast<double>(tm.overlaps);
    state.counters["unended"] = static_cast<double>(tm.unended_traces);
    state.counters["off_grid"] = static_cast<double>(tm.off_grid_wall_edges);
    state.counters["folded"] = static_cast<double>(tm.folded_triangles);
    state.SetLabel(testing::layout_problem(tm));
    benchmark::DoNotOptimize(again.arc_count);
}

BENCHMARK_CAPTURE(BM_Layout, bunny, std::string("bunny"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Layout, fandisk, std::string("fandisk"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Layout, armadillo, std::string("armadillo"))->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

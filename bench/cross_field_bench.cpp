// The cross-field stage on prepared work surfaces: bunny, fandisk and
// armadillo preprocessed to the work mesh of a 5,000-quad run (50,000
// triangles, hard edges above 30 degrees), solved with the default alignment
// on one pool thread and on all; counters give the conjugate-gradient
// iterations, the inverse-power rounds and the work-mesh size. A second
// family solves the same surfaces without alignment and without hard edges,
// the free case of the inverse power iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "crossfield/power.hpp"
#include "parallel/pool.hpp"
#include "preprocess/pipeline.hpp"
#include "support/meshes.hpp"

namespace {

using namespace quorvane;

const char* const kNames[] = {"bunny", "fandisk", "armadillo"};

const WorkSurface& work_surface(int which) {
    static std::map<int, WorkSurface> cache;
    auto it = cache.find(which);
    if (it != cache.end()) return it->second;
    const TriMesh input = testing::load_mesh(kNames[which]);
    const uint64_t quads = 5000;
    const uint64_t work = 50000;
    PreprocessOptions options;
    options.edge_angle = 30.0;
    options.length_scale = std::sqrt(total_triangle_area(input) / static_cast<double>(quads));
    options.work_triangles = work;
    auto surface = FullPreprocessor().run_preprocessor(input, options);
    if (!surface) std::abort();
    return cache.emplace(which, std::move(*surface)).first->second;
}

void run(benchmark::State& state, const WorkSurface& surface, double alignment) {
    const std::size_t threads = state.range(1) == 0 ? parallel::thread_count() : 1;
    PowerSolveStats stats;
    parallel::with_thread_count(threads, [&] {
        for (auto _ : state) {
            auto field = power_cross_field(PowerSolverSettings{}, surface, CrossFieldOptions{alignment, 0}, &stats);
            if (!field) {
                state.SkipWithError(field.error().text().c_str());
                return;
            }
            benchmark::DoNotOptimize(field);
        }
    });
    state.SetLabel(kNames[state.range(0)]);
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["triangles"] = static_cast<double>(surface.mesh.triangles.size());
    state.counters["hard_edges"] = static_cast<double>(surface.hard_edges.size());
    state.counters["cg_iterations"] = static_cast<double>(stats.cg_iterations);
    state.counters["power_rounds"] = static_cast<double>(stats.power_rounds);
}

void BM_CrossField(benchmark::State& state) { run(state, work_surface(static_cast<int>(state.range(0))), 0.02); }

void BM_CrossFieldFree(benchmark::State& state) {
    WorkSurface surface = work_surface(static_cast<int>(state.range(0)));
    surface.hard_edges.clear();
    run(state, surface, 0.0);
}

// Arguments: mesh (0 bunny, 1 fandisk, 2 armadillo), then 1 for one thread or 0 for all.
BENCHMARK(BM_CrossField)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossFieldFree)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

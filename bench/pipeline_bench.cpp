// The whole preprocessing stage on the largest shared scan (snowden): cleanup,
// hard edges, decimation, isotropic remeshing and the feature-edge lists, to a
// work mesh of 5,000 and of 50,000 triangles, on one pool thread and on all.
#include <benchmark/benchmark.h>

#include <cmath>

#include "parallel/pool.hpp"
#include "preprocess/pipeline.hpp"
#include "support/meshes.hpp"

namespace {

using namespace quorvane;

const TriMesh& snowden() {
    static const TriMesh mesh = testing::load_mesh("snowden");
    return mesh;
}

void BM_Preprocess(benchmark::State& state) {
    const TriMesh& input = snowden();
    const uint64_t work = static_cast<uint64_t>(state.range(0));
    const std::size_t threads = state.range(1) == 0 ? parallel::thread_count() : 1;
    double area = 0.0;
    for (uint32_t t = 0; t < input.triangles.size(); ++t) area += norm(triangle_area_vector(input, t));
    PreprocessOptions options;
    options.edge_angle = 30.0;
    options.length_scale = std::sqrt(4.0 * area / (std::sqrt(3.0) * static_cast<double>(work)));
    options.work_triangles = work;
    const FullPreprocessor preprocessor;
    uint64_t triangles = 0;
    parallel::with_thread_count(threads, [&] {
        for (auto _ : state) {
            auto surface = preprocessor.run_preprocessor(input, options);
            if (!surface) {
                state.SkipWithError(surface.error().text().c_str());
                return;
            }
            triangles = surface->mesh.triangles.size();
            benchmark::DoNotOptimize(surface);
        }
    });
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["triangles"] = static_cast<double>(triangles);
}

// Arguments: work triangles, then 1 for one thread or 0 for all.
BENCHMARK(BM_Preprocess)->Args({5000, 1})->Args({5000, 0})->Args({50000, 1})->Args({50000, 0})->Unit(benchmark::kMillisecond);

}  // namespace

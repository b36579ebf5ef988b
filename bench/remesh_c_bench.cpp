// The whole remesh through the C interface (libquorvane.so) on the largest
// shared mesh, at two triangle counts, with one pool thread and with all of
// them. Peak resident memory of the process is reported as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "parallel/pool.hpp"
#include "quorvane.h"
#include "support/meshes.hpp"

namespace {

struct FlatMesh {
    std::vector<float> positions;
    std::vector<uint32_t> triangles;
};

const FlatMesh& snowden() {
    static const FlatMesh mesh = [] {
        const auto m = quorvane::testing::load_mesh("snowden");
        FlatMesh f;
        for (const auto& p : m.positions) {
            f.positions.push_back(static_cast<float>(p.x));
            f.positions.push_back(static_cast<float>(p.y));
            f.positions.push_back(static_cast<float>(p.z));
        }
        for (const auto& t : m.triangles) f.triangles.insert(f.triangles.end(), t.begin(), t.end());
        return f;
    }();
    return mesh;
}

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_RemeshTriangles(benchmark::State& state) {
    const auto& mesh = snowden();
    const std::string settings = "method = triangles\nquads = " + std::to_string(state.range(0));
    const std::size_t threads = state.range(1) == 0 ? 1 : quorvane::parallel::thread_count();
    uint64_t faces = 0;
    for (auto _ : state) {
        // The library's pool is the same one the benchmark limits here.
        quorvane::parallel::with_thread_count(threads, [&] {
            QuorvaneResult* r = quorvane_remesh(mesh.positions.data(), mesh.positions.size() / 3,
                                                mesh.triangles.data(), mesh.triangles.size() / 3, nullptr, 0,
                                                nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                                nullptr, 0, "organic", settings.c_str(), nullptr, nullptr);
            faces = quorvane_result_face_count(r);
            if (!quorvane_result_ok(r)) state.SkipWithError(quorvane_result_error(r));
            quorvane_result_free(r);
        });
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_RemeshTriangles)
    ->ArgsProduct({{5000, 50000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

// The whole remesh through the C interface (libquorvane.so) on the largest
// shared mesh, at two triangle counts. The shared object sizes its pool once,
// from QUORVANE_POOL_THREADS when set (else one thread per hardware thread),
// so run the benchmark once per thread count. Peak resident memory of the
// process is reported as a counter.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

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
    const char* env = std::getenv("QUORVANE_POOL_THREADS");
    // Without the variable the pool has as many threads as the CPUs the process may run on.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    const double threads = env != nullptr ? std::atof(env) : cpus;
    uint64_t faces = 0;
    for (auto _ : state) {
        QuorvaneResult* r = quorvane_remesh(mesh.positions.data(), mesh.positions.size() / 3,
                                            mesh.triangles.data(), mesh.triangles.size() / 3, nullptr, 0, nullptr,
                                            nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                            "organic", settings.c_str(), nullptr, nullptr);
        faces = quorvane_result_face_count(r);
        if (!quorvane_result_ok(r)) state.SkipWithError(quorvane_result_error(r));
        quorvane_result_free(r);
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["threads"] = threads;
    state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_RemeshTriangles)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

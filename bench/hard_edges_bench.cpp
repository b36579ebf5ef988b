// Hard edges by method on fandisk (13k triangles, sharp features): a sweep of
// eight crease angles asked of one kept finder, against the same eight
// questions each asked of a fresh finder (what the one-call C function does).
// The finder cleans the mesh, repairs and splits it once for the whole sweep.
#include <benchmark/benchmark.h>

#include "config/settings.hpp"
#include "remesher/hard_edge_finder.hpp"
#include "support/meshes.hpp"

namespace {

using namespace quorvane;

Settings sweep_settings(int k, MethodKind method) {
    Settings s = default_settings();
    s.method = method;
    s.crease_angle = 20.0 + 5.0 * k;
    return s;
}

void BM_HardEdgeSweep(benchmark::State& state) {
    static const TriMesh mesh = testing::load_mesh("fandisk");
    const bool kept = state.range(0) == 1;
    const auto method = static_cast<MethodKind>(state.range(1));
    uint64_t edges = 0;
    for (auto _ : state) {
        HardEdgeFinder finder;
        finder.mesh = mesh;
        for (int k = 0; k < 8; ++k) {
            HardEdgeFinder fresh;
            if (!kept) fresh.mesh = mesh;
            auto answer = finder_find_hard_edges(kept ? finder : fresh, RemeshInputs{}, sweep_settings(k, method));
            if (!answer) {
                state.SkipWithError(answer.error().text().c_str());
                return;
            }
            edges = answer->kept.size();
        }
    }
    state.counters["kept_edges"] = static_cast<double>(edges);
}
// (kept finder?, method id): quad-layout and integer-grid.
BENCHMARK(BM_HardEdgeSweep)->Args({1, 2})->Args({0, 2})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond);

}  // namespace

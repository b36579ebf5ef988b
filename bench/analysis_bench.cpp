// The analysis of a whole mesh (every piece preprocessed, sized and located)
// and its cheapest and dearest queries, on snowden (four pieces, 109k
// triangles) and boeing (122 small unwelded patches: every piece gets at least
// 1500 work triangles). Counters: pieces, work vertices kept, the bytes the
// stored analysis holds, and the peak resident memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "config/settings.hpp"
#include "remesher/front/analysis.hpp"
#include "support/meshes.hpp"

namespace {

using namespace quorvane;

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

template <class T>
double bytes_of(const std::vector<T>& v) {
    return static_cast<double>(v.capacity() * sizeof(T));
}

// The heap bytes of the stored analysis.
double analysis_bytes(const Analysis& a) {
    double bytes = bytes_of(a.contexts) + bytes_of(a.piece_contexts) + bytes_of(a.locations);
    for (const SizingContext& c : a.contexts) {
        bytes += bytes_of(c.positions) + bytes_of(c.areas) + bytes_of(c.topology.opposite) +
                 bytes_of(c.topology.neighbours.offsets) + bytes_of(c.topology.neighbours.items) +
                 bytes_of(c.curvature_sizes) + bytes_of(c.thin_sizes) + bytes_of(c.weight_factors);
    }
    return bytes;
}

void BM_Analyse(benchmark::State& state, const std::string& name) {
    const TriMesh mesh = testing::load_mesh(name);
    const Settings settings = default_settings();
    double bytes = 0.0;
    double pieces = 0.0;
    double vertices = 0.0;
    for (auto _ : state) {
        auto analysis = analyse_mesh(mesh, std::nullopt, settings);
        if (!analysis) {
            state.SkipWithError(analysis.error().text().c_str());
            return;
        }
        bytes = analysis_bytes(*analysis);
        pieces = static_cast<double>(analysis->piece_contexts.size());
        vertices = 0.0;
        for (const SizingContext& c : analysis->contexts) vertices += static_cast<double>(c.positions.size());
        benchmark::DoNotOptimize(analysis);
    }
    state.counters["pieces"] = pieces;
    state.counters["work_vertices"] = vertices;
    state.counters["analysis_MiB"] = bytes / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK_CAPTURE(BM_Analyse, snowden, std::string("snowden"))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Analyse, boeing, std::string("boeing"))->Unit(benchmark::kMillisecond)->Iterations(1);

// The per-vertex sizes (graded field of every piece) and the proposal for a
// quad count (up to 8 rounds of the smallest-size search) on a kept analysis.
void BM_AnalysisQueries(benchmark::State& state) {
    static const Analysis analysis = [] {
        auto made = analyse_mesh(testing::load_mesh("snowden"), std::nullopt, default_settings());
        return made ? std::move(*made) : Analysis{};
    }();
    for (auto _ : state) {
        if (state.range(0) == 0)
            benchmark::DoNotOptimize(analysis_vertex_sizes(analysis, 5.0, 1.0));
        else
            benchmark::DoNotOptimize(analysis_proposal(analysis, 5000.0));
    }
}
BENCHMARK(BM_AnalysisQueries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Plain quantization and patch meshing of a layout at 5,000 quads: the
// arc-state graph, the plain search over scales and the finishing of its
// lengths, then the placing of the lattice on the surface by walking the map.
// The layout is a hand-made grid of 30 x 25 rectangles of unequal sizes, with
// T-junctions along the border lines, over a flat work surface of 158 x 158
// squares (49,928 triangles) mapped by its plane coordinates; every grid line
// is one trace across the surface. The second argument runs a layout of
// 90 x 75 rectangles at 45,000 quads on the same surface.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "meshing/flat_layout.hpp"
#include "meshing/patch_grid.hpp"
#include "quantization/flow.hpp"
#include "quantization/plain_search.hpp"
#include "quantization/scoring.hpp"

namespace {

using namespace quorvane;

std::vector<double> uneven(int count, double seed) {
    std::vector<double> sizes;
    for (int i = 0; i < count; ++i) {
        const double f = std::fmod(seed + 0.6180339887 * i, 1.0);
        sizes.push_back(0.7 + 1.2 * f);
    }
    return sizes;
}

struct Fixture {
    WorkSurface surface;
    TMeshLayout layout;
    std::vector<double> real;

    Fixture(int columns, int rows) {
        const std::vector<double> widths = uneven(columns, 0.1);
        const std::vector<double> heights = uneven(rows, 0.4);
        double w = 0.0, h = 0.0;
        for (const double x : widths) w += x;
        for (const double y : heights) h += y;
        surface = testing::flat_surface(158, 158, w, h);
        layout.tmesh = testing::grid_layout(surface.mesh, widths, heights);
        layout.map = testing::plane_map(surface.mesh);
        for (const TMeshArc& arc : layout.tmesh.arcs) real.push_back(arc.length);
    }
};

// The bench layout: 30 x 25 rectangles (scale 1), or 90 x 75 (scale 3) for
// the larger run.
const Fixture& fixture(int scale) {
    static const Fixture small(30, 25);
    if (scale == 1) return small;
    static const Fixture large(90, 75);
    return large;
}

uint64_t wanted_at(int scale) { return 5000u * static_cast<uint64_t>(scale * scale); }

QuantizationResult quantize_plain(const TMesh& t, const std::vector<double>& real, uint64_t wanted) {
    const ArcStateGraph graph = build_arc_state_graph(tmesh_arc_halves(t));
    const auto folds = fold_terms_per_arc(fold_terms(t), t.arcs.size());
    QuantizeOptions options;
    options.wanted_quads = wanted;
    QuantizationStats stats;
    stats.arcs = t.arcs.size();
    stats.sound = 1;
    const auto plain = plain_search(TubeQuantizer{}, t, graph, folds, real, options, stats, std::nullopt);
    if (!plain) return {};
    auto result = finish_quantization(t, graph, real, options, plain->lengths, plain->scale, plain->quads,
                                      plain->lower_bounds, stats);
    return result ? std::move(*result) : QuantizationResult{};
}

void BM_PlainQuantization(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    QuantizationResult result;
    for (auto _ : state) {
        result = quantize_plain(f.layout.tmesh, f.real, wanted_at(static_cast<int>(state.range(0))));
        benchmark::DoNotOptimize(result.lengths.data());
    }
    state.counters["arcs"] = static_cast<double>(f.layout.tmesh.arcs.size());
    state.counters["patches"] = static_cast<double>(f.layout.tmesh.patches.size());
    state.counters["quads"] = static_cast<double>(result.quads);
    state.counters["scans"] = static_cast<double>(result.states_scanned);
    state.counters["sound"] = result.sound;
}
BENCHMARK(BM_PlainQuantization)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_PatchMeshing(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    const QuantizationResult result = quantize_plain(f.layout.tmesh, f.real, wanted_at(static_cast<int>(state.range(0))));
    uint64_t points = 0, fallbacks = 0;
    for (auto _ : state) {
        const auto grid = mesh_patch_grids(f.surface, f.layout, result);
        if (!grid) {
            state.SkipWithError("meshing failed");
            return;
        }
        points = grid->point_count;
        fallbacks = grid->fallback_count;
        benchmark::DoNotOptimize(grid->mesh.positions.data());
    }
    state.counters["triangles"] = static_cast<double>(f.surface.mesh.triangles.size());
    state.counters["quads"] = static_cast<double>(result.quads);
    state.counters["points"] = static_cast<double>(points);
    state.counters["fallbacks"] = static_cast<double>(fallbacks);
}
BENCHMARK(BM_PatchMeshing)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

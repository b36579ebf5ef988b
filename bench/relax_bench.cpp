// Relaxation and fitting of a quad mesh of about 5,000 quads over its input,
// as the relaxation chain runs them after meshing: the quad passes, the
// Laplacian passes, and the least-squares and limit-surface fits, on one pool
// thread and on all. The quad mesh is the preprocessed work mesh of the input
// (about 1,700 triangles) with every triangle split into three quads, and its
// feature lines are the work mesh's feature edges.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>

#include "field/constraints.hpp"
#include "fitting/fitter.hpp"
#include "parallel/pool.hpp"
#include "preprocess/pipeline.hpp"
#include "relax/laplacian.hpp"
#include "relax/quad_relax.hpp"
#include "support/meshes.hpp"

namespace {

using namespace quorvane;

struct Scene {
    TriMesh input;
    Bvh surface;
    PolyMesh quads;
    FeatureLines lines;
    bool has_lines = false;
};

const Scene& scene(const std::string& name) {
    static std::map<std::string, Scene> scenes;
    auto it = scenes.find(name);
    if (it != scenes.end()) return it->second;
    Scene s;
    s.input = testing::load_mesh(name);
    s.surface = build_tri_mesh_bvh(s.input);
    double area = 0.0;
    for (uint32_t t = 0; t < s.input.triangles.size(); ++t) area += norm(triangle_area_vector(s.input, t));
    constexpr uint64_t work = 1700;
    const double length = std::sqrt(4.0 * area / (std::sqrt(3.0) * static_cast<double>(work)));
    PreprocessOptions options;
    options.edge_angle = 30.0;
    options.length_scale = length;
    options.work_triangles = work;
    auto ws = FullPreprocessor{}.run_preprocessor(s.input, options);
    if (ws) {
        PolyMesh tris;
        tris.positions = ws->mesh.positions;
        for (const Triangle& t : ws->mesh.triangles) tris.faces.push_back({t[0], t[1], t[2]});
        s.quads = split_polygons_into_quads(tris);
        if (!ws->hard_edges.empty()) {
            s.lines.segments = build_bvh(feature_segment_items(ws->hard_edges, ws->mesh.positions));
            const OrientationConstraints c =
                build_orientation_constraints(ws->mesh.positions, ws->vertex_normals, ws->hard_edges);
            s.lines.corners = build_bvh(feature_corner_items(c, ws->mesh.positions, 0,
                                                             static_cast<uint32_t>(ws->mesh.positions.size())));
            s.lines.snap_radius = 0.35 * length / 2.0;  // the quads are half the work mesh's edge
            s.has_lines = true;
        }
    }
    return scenes.emplace(name, std::move(s)).first->second;
}

std::size_t threads_of(const benchmark::State& state) {
    return state.range(0) == 0 ? parallel::thread_count() : 1;
}

template <class Step>
void run(benchmark::State& state, const std::string& name, Step step) {
    const Scene& s = scene(name);
    if (s.quads.faces.empty()) {
        state.SkipWithError("no work mesh");
        return;
    }
    const std::size_t threads = threads_of(state);
    parallel::with_thread_count(threads, [&] {
        for (auto _ : state) {
            state.PauseTiming();
            PolyMesh mesh = s.quads;
            state.ResumeTiming();
            step(s, mesh);
            benchmark::DoNotOptimize(mesh.positions.data());
        }
    });
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["quads"] = static_cast<double>(s.quads.faces.size());
}

const FeatureLines* lines_of(const Scene& s) { return s.has_lines ? &s.lines : nullptr; }

void BM_QuadRelax(benchmark::State& state, std::string name) {
    run(state, name, [](const Scene& s, PolyMesh& m) { relax_passes(m, s.surface, lines_of(s), QuadRelaxParams{}); });
}
void BM_LaplacianRelax(benchmark::State& state, std::string name) {
    run(state, name, [](const Scene& s, PolyMesh& m) { relax_polygon_mesh(m, s.surface, lines_of(s), 2); });
}
void BM_FitLeastSquares(benchmark::State& state, std::string name) {
    run(state, name, [](const Scene& s, PolyMesh& m) {
        fit_to_surface(FitParams{}, m, s.input, s.surface, lines_of(s), 1.0);
    });
}
void BM_FitLimitSurface(benchmark::State& state, std::string name) {
    run(state, name, [](const Scene& s, PolyMesh& m) {
        FitParams p;
        p.limit_surface = true;
        fit_to_surface(p, m, s.input, s.surface, lines_of(s), 1.0);
    });
}

// The limit-surface samples alone: two subdivision steps, limit stencils and
// their composition down to the quad mesh's vertices.
void BM_LimitSurfaceSamples(benchmark::State& state, std::string name) {
    run(state, name, [](const Scene&, PolyMesh& m) { benchmark::DoNotOptimize(limit_surface_samples(m)); });
}

// Argument: 1 for one thread, 0 for all.
#define QUORVANE_RELAX_BENCH(fn)                                                         \
    BENCHMARK_CAPTURE(fn, fandisk, std::string("fandisk"))->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, armadillo, std::string("armadillo"))->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)

QUORVANE_RELAX_BENCH(BM_QuadRelax);
QUORVANE_RELAX_BENCH(BM_LaplacianRelax);
QUORVANE_RELAX_BENCH(BM_FitLeastSquares);
QUORVANE_RELAX_BENCH(BM_FitLimitSurface);
QUORVANE_RELAX_BENCH(BM_LimitSurfaceSamples);

}  // namespace

// The height bake of a 1024 x 1024 texture laid over armadillo's remesh (at
// 5,000 quads, split into triangles, its packed atlas as texture
// coordinates) against armadillo itself, on one thread and on every hardware
// thread; and the atlas of a result of 50,000 quads.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bake/height_bake.hpp"
#include "config/settings.hpp"
#include "geometry/vertex_geometry.hpp"
#include "interface/remesh_entry.hpp"
#include "parallel/pool.hpp"
#include "recorder/sink.hpp"
#include "support/meshes.hpp"
#include "support/poly_fixtures.hpp"
#include "uv/uv_packing.hpp"

namespace {

using namespace quorvane;

struct BakeInputs {
    TriMesh source;
    TriMesh target;
    std::vector<Vec3> normals;
    std::vector<TriangleUvs> uvs;
    double reach = 0.0;  // 2 % of the source's bounding-box diagonal
    std::string error;
};

// Armadillo's remesh as a bake target: every face fanned into triangles from
// its first corner, each triangle taking its corners' packed coordinates.
const BakeInputs& armadillo_inputs() {
    static const BakeInputs inputs = [] {
        BakeInputs in;
        in.source = testing::load_mesh("armadillo");
        auto settings = build_settings(nullptr, "quads = 5000");
        if (!settings) return in.error = "settings", in;
        SilentSink sink;
        auto outcome = run_remesh(*settings, in.source, RemeshInputs{}, sink);
        if (!outcome) return in.error = outcome.error().text(), in;
        const PolyMesh& result = outcome->mesh;
        const UvAtlas atlas = build_uv_atlas(result.faces);
        in.target.positions = result.positions;
        std::size_t corner = 0;
        for (const auto& face : result.faces) {
            for (std::size_t k = 1; k + 1 < face.size(); ++k) {
                in.target.triangles.push_back({face[0], face[k], face[k + 1]});
                TriangleUvs uv;
                for (const auto [c, i] : {std::pair{0, std::size_t{0}}, {1, k}, {2, k + 1}})
                    uv[c] = {atlas.packed[corner + i].x, atlas.packed[corner + i].y};
                in.uvs.push_back(uv);
            }
            corner += face.size();
        }
        in.normals = vertex_normals(in.target);
        Vec3 lo = in.source.positions[0], hi = lo;
        for (const Vec3& p : in.source.positions)
            for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
        in.reach = 0.02 * norm(hi - lo);
        return in;
    }();
    return inputs;
}

void BM_BakeArmadillo(benchmark::State& state) {
    const BakeInputs& in = armadillo_inputs();
    if (!in.error.empty()) {
        state.SkipWithError(in.error.c_str());
        return;
    }
    const uint64_t threads = state.range(0) == 0 ? parallel::thread_count() : 1;
    const BakeTarget target{in.target.positions, in.normals, in.target.triangles, in.uvs};
    uint64_t covered = 0, astray = 0;
    for (auto _ : state) {
        auto outcome = bake_height_map(target, in.source, 1024, 1024, in.reach, 4, threads);
        if (!outcome) {
            state.SkipWithError(outcome.error().text().c_str());
            return;
        }
        covered = outcome->covered;
        astray = outcome->astray;
        benchmark::DoNotOptimize(outcome->heights.data());
    }
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["covered"] = static_cast<double>(covered);
    state.counters["astray"] = static_cast<double>(astray);
}
BENCHMARK(BM_BakeArmadillo)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UvAtlas50k(benchmark::State& state) {
    // A torus of 250 x 200 quads, its rows joined with a shift so that lines
    // run round as a helix.
    const PolyMesh mesh = testing::quad_torus(250, 200, 7);
    uint64_t seams = 0;
    for (auto _ : state) {
        const UvAtlas atlas = build_uv_atlas(mesh.faces);
        seams = atlas.seams.size();
        benchmark::DoNotOptimize(atlas.packed.data());
    }
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["seams"] = static_cast<double>(seams);
}
BENCHMARK(BM_UvAtlas50k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Preprocessing edits on real meshes: isotropic remeshing (six rounds toward the
// length of a wanted triangle count) and quadric decimation (to a tenth of the
// input), on one thread and on all pool threads, with quality figures of the
// result: smallest angle, share of triangles with an angle below 30 degrees,
// spread of the edge lengths and the distance from the input to the result.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "metrics/distance.hpp"
#include "parallel/pool.hpp"
#include "preprocess/decimate.hpp"
#include "preprocess/fixtures.hpp"
#include "preprocess/isotropic.hpp"
#include "support/meshes.hpp"

namespace {

using namespace quorvane;

int all_threads() {
    return static_cast<int>(parallel::thread_count());
}

struct BenchMesh {
    const char* name;
    uint64_t work_triangles;             // isotropic target
    std::optional<double> sharp_degrees; // sharp edges taken as features
};

const BenchMesh kMeshes[] = {
    {"snowden", 30000, std::nullopt},
    {"refined_elephant", 30000, std::nullopt},
    {"fandisk", 10000, 40.0},
};

// The remesh setup of a mesh, made once per process (decimated to twice the
// work size where the input is denser).
const testing::RemeshSetup& setup_of(int index) {
    static std::map<int, testing::RemeshSetup> cache;
    auto it = cache.find(index);
    if (it == cache.end()) {
        const BenchMesh& m = kMeshes[index];
        it = cache.emplace(index, testing::prepare_remesh(testing::load_mesh(m.name), m.work_triangles,
                                                          m.sharp_degrees))
                 .first;
    }
    return it->second;
}

// Quality figures of a result against the input it came from.
void report_quality(benchmark::State& state, const TriMesh& input, const TriMesh& result, double target) {
    double smallest = 180.0;
    uint64_t below_30 = 0;
    for (uint32_t t = 0; t < result.triangles.size(); ++t) {
        const auto [p0, p1, p2] = triangle_corners(result, t);
        const double angle = smallest_triangle_angle(p0, p1, p2);
        smallest = std::fmin(smallest, angle);
        below_30 += angle < 30.0 ? 1 : 0;
    }
    std::vector<double> lengths;
    for (const Triangle& t : result.triangles)
        for (int k = 0; k < 3; ++k)
            if (t[k] < t[(k + 1) % 3]) lengths.push_back(distance(result.positions[t[k]], result.positions[t[(k + 1) % 3]]));
    std::sort(lengths.begin(), lengths.end());
    double sum = 0.0, squares = 0.0;
    for (const double l : lengths) {
        sum += l;
        squares += l * l;
    }
    const double mean = sum / static_cast<double>(lengths.size());
    const double deviation = std::sqrt(std::fmax(squares / static_cast<double>(lengths.size()) - mean * mean, 0.0));
    PolyMesh target_mesh;
    target_mesh.positions = result.positions;
    for (const Triangle& t : result.triangles) target_mesh.faces.push_back({t[0], t[1], t[2]});
    const DistanceReport distances = distance_report(input, target_mesh, 100000, 1);

    state.counters["triangles"] = static_cast<double>(result.triangles.size());
    state.counters["min_angle_deg"] = smallest;
    state.counters["below30_pct"] = 100.0 * static_cast<double>(below_30) / static_cast<double>(result.triangles.size());
    if (target > 0.0) state.counters["median_over_L"] = lengths[lengths.size() / 2] / target;
    state.counters["len_cv"] = deviation / mean;
    state.counters["len_p99_over_p1"] = lengths[lengths.size() * 99 / 100] / lengths[lengths.size() / 100];
    state.counters["dist_p50_pct"] = distances.p50;
    state.counters["dist_p99_pct"] = distances.p99;
}

// Runs `edit` on a fresh copy of `start` in every iteration with state.range(1)
// threads, timing the edit alone (not the copy nor the conversion back), and
// returns the last result.
template <typename Edit>
TriMesh time_edit(benchmark::State& state, const EditableMesh& start, Edit edit) {
    TriMesh result;
    parallel::with_thread_count(static_cast<std::size_t>(state.range(1)), [&] {
        for (auto _ : state) {
            state.PauseTiming();
            EditableMesh mesh = start;
            state.ResumeTiming();
            edit(mesh);
            state.PauseTiming();
            result = editable_mesh_to_tri_mesh(std::move(mesh)).mesh;
            state.ResumeTiming();
        }
    });
    return result;
}

void BM_IsotropicRemesh(benchmark::State& state) {
    const auto index = static_cast<int>(state.range(0));
    const testing::RemeshSetup& setup = setup_of(index);
    state.SetLabel(kMeshes[index].name);
    const TriMesh result = time_edit(state, setup.mesh, [&](EditableMesh& mesh) {
        isotropic_remesh(mesh, setup.reference, setup.length, 6, setup.cap, nullptr);
    });
    report_quality(state, setup.input, result, setup.length);
}
BENCHMARK(BM_IsotropicRemesh)
    ->ArgsProduct({{0, 1, 2}, {1, all_threads()}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_Decimate(benchmark::State& state) {
    const auto index = static_cast<int>(state.range(0));
    const BenchMesh& m = kMeshes[index];
    state.SetLabel(m.name);
    // The undecimated input: a setup whose work size keeps it as it is.
    static std::map<int, testing::RemeshSetup> inputs;
    if (!inputs.count(index))
        inputs.emplace(index, testing::prepare_remesh(testing::load_mesh(m.name), 1u << 30, m.sharp_degrees));
    const testing::RemeshSetup& setup = inputs.at(index);
    const uint64_t target = setup.mesh.live_triangles / 10;
    const TriMesh result =
        time_edit(state, setup.mesh, [&](EditableMesh& mesh) { decimate_editable_mesh(mesh, target); });
    report_quality(state, setup.input, result, 0.0);
}
BENCHMARK(BM_Decimate)
    ->ArgsProduct({{0, 1, 2}, {1, all_threads()}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

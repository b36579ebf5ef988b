// Validation, topology, repair and the split into pieces on the largest shared
// mesh (snowden) and on a mesh of about 1.4M triangles made here by splitting
// every triangle of refined_elephant into four, twice.
#include <benchmark/benchmark.h>

#include <unordered_map>

#include "mesh/components.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/repair.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "support/meshes.hpp"

namespace {

using namespace quorvane;

// Every triangle into four through its edge midpoints (shared by neighbours).
TriMesh split_into_four(const TriMesh& mesh) {
    TriMesh out;
    out.positions = mesh.positions;
    std::unordered_map<uint64_t, uint32_t> midpoint;
    midpoint.reserve(mesh.triangles.size() * 2);
    auto mid = [&](uint32_t a, uint32_t b) {
        const uint64_t key = edge_keys::undirected(a, b);
        auto [it, fresh] = midpoint.try_emplace(key, static_cast<uint32_t>(out.positions.size()));
        if (fresh) out.positions.push_back((mesh.positions[a] + mesh.positions[b]) * 0.5);
        return it->second;
    };
    out.triangles.reserve(4 * mesh.triangles.size());
    for (const Triangle& t : mesh.triangles) {
        const uint32_t ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
        out.triangles.push_back({t[0], ab, ca});
        out.triangles.push_back({ab, t[1], bc});
        out.triangles.push_back({ca, bc, t[2]});
        out.triangles.push_back({ab, bc, ca});
    }
    return out;
}

const TriMesh& snowden() {
    static const TriMesh mesh = testing::load_mesh("snowden");
    return mesh;
}

const TriMesh& large() {
    static const TriMesh mesh = split_into_four(split_into_four(testing::load_mesh("refined_elephant")));
    return mesh;
}

// The large mesh with one unused vertex: the repair cannot stop at its quick
// test and runs every step (nothing is open, nothing welds).
const TriMesh& large_with_unused_vertex() {
    static const TriMesh mesh = [] {
        TriMesh m = large();
        m.positions.push_back({10, 10, 10});
        return m;
    }();
    return mesh;
}

// The large mesh as a triangle soup: every triangle with its own three
// vertices, so that the repair welds every edge.
const TriMesh& large_soup() {
    static const TriMesh mesh = [] {
        TriMesh m;
        const TriMesh& src = large();
        m.positions.reserve(3 * src.triangles.size());
        for (const Triangle& t : src.triangles) {
            const uint32_t base = static_cast<uint32_t>(m.positions.size());
            for (const uint32_t v : t) m.positions.push_back(src.positions[v]);
            m.triangles.push_back({base, base + 1, base + 2});
        }
        return m;
    }();
    return mesh;
}

void set_counters(benchmark::State& state, const TriMesh& mesh) {
    state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
}

void BM_Validate(benchmark::State& state, const TriMesh& (*mesh)()) {
    for (auto _ : state) benchmark::DoNotOptimize(validate_tri_mesh(mesh()));
    set_counters(state, mesh());
}

void BM_Topology(benchmark::State& state, const TriMesh& (*mesh)()) {
    for (auto _ : state) benchmark::DoNotOptimize(build_topology(mesh()));
    set_counters(state, mesh());
}

void BM_Repair(benchmark::State& state, const TriMesh& (*mesh)()) {
    for (auto _ : state) benchmark::DoNotOptimize(repair_tri_mesh(mesh()));
    set_counters(state, mesh());
}

void BM_SplitComponents(benchmark::State& state, const TriMesh& (*mesh)()) {
    for (auto _ : state) benchmark::DoNotOptimize(split_components(mesh()));
    set_counters(state, mesh());
}

BENCHMARK_CAPTURE(BM_Validate, snowden, snowden)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Topology, snowden, snowden)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Repair, snowden, snowden)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitComponents, snowden, snowden)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Validate, large, large)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Topology, large, large)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Repair, large_clean, large)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Repair, large_unused_vertex, large_with_unused_vertex)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Repair, large_soup, large_soup)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitComponents, large, large)->Unit(benchmark::kMillisecond);

}  // namespace

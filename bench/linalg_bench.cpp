// Sparse Cholesky solves on a cotangent-Laplacian-plus-mass system (one
// implicit smoothing step, M + t L) of a real mesh with about 178k vertices:
// refined_elephant with every triangle split into four at its edge midpoints.
//
// What each benchmark pays:
//   FactorSparse           assembly + symbolic analysis + numeric factorisation
//   CachedNewPattern       pattern assembly + symbolic analysis + numeric (cold cache)
//   CachedReorderedPattern pattern assembly + numeric (analysis carried over)
//   CachedSamePattern      value fill + numeric (the cached path's steady state)
//   Solve                  one right-hand side through a factor
// so the symbolic analysis costs CachedNewPattern - CachedReorderedPattern and
// the pattern assembly CachedReorderedPattern - CachedSamePattern.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "linalg/sparse.hpp"
#include "math/vec3.hpp"
#include "mesh/edge_keys.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

// Splits every triangle into four through its edge midpoints; new vertices are
// numbered in order of first use, so the result does not depend on the map.
TriMesh split_in_four(const TriMesh& mesh) {
    TriMesh out;
    out.positions = mesh.positions;
    out.triangles.reserve(mesh.triangles.size() * 4);
    std::unordered_map<std::uint64_t, std::uint32_t> midpoints;
    midpoints.reserve(mesh.triangles.size() * 2);
    auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint64_t key = edge_keys::undirected(a, b);
        auto [it, inserted] = midpoints.try_emplace(key, static_cast<std::uint32_t>(out.positions.size()));
        if (inserted) out.positions.push_back(0.5 * (mesh.positions[a] + mesh.positions[b]));
        return it->second;
    };
    for (const Triangle& t : mesh.triangles) {
        const std::uint32_t m01 = midpoint(t[0], t[1]);
        const std::uint32_t m12 = midpoint(t[1], t[2]);
        const std::uint32_t m20 = midpoint(t[2], t[0]);
        out.triangles.push_back({t[0], m01, m20});
        out.triangles.push_back({t[1], m12, m01});
        out.triangles.push_back({t[2], m20, m12});
        out.triangles.push_back({m01, m12, m20});
    }
    return out;
}

// M + t L with lumped (one third) vertex areas and t the mean squared edge
// length, as the whole symmetric matrix: every triangle adds its entries.
SparseSystem smoothing_system(const TriMesh& mesh, double value_scale) {
    SparseSystem s;
    s.dimension = mesh.positions.size();
    s.triplets.reserve(mesh.triangles.size() * 15);
    double mean_sq = 0;
    for (const Triangle& t : mesh.triangles)
        for (int c = 0; c < 3; ++c) mean_sq += squared_distance(mesh.positions[t[c]], mesh.positions[t[(c + 1) % 3]]);
    const double step = value_scale * mean_sq / (3.0 * static_cast<double>(mesh.triangles.size()));
    for (const Triangle& t : mesh.triangles) {
        const Vec3& p0 = mesh.positions[t[0]];
        const Vec3& p1 = mesh.positions[t[1]];
        const Vec3& p2 = mesh.positions[t[2]];
        const double twice_area = norm(cross(p1 - p0, p2 - p0));
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t i = t[c], j = t[(c + 1) % 3], k = t[(c + 2) % 3];
            s.triplets.push_back({i, i, twice_area / 6.0});
            // Cotangent of the angle at k, opposite edge (i, j).
            const Vec3 u = mesh.positions[i] - mesh.positions[k];
            const Vec3 v = mesh.positions[j] - mesh.positions[k];
            const double w = 0.5 * step * dot(u, v) / norm(cross(u, v));
            s.triplets.push_back({i, i, w});
            s.triplets.push_back({j, j, w});
            s.triplets.push_back({i, j, -w});
            s.triplets.push_back({j, i, -w});
        }
    }
    return s;
}

struct Fixture {
    SparseSystem system;
    SparseSystem rescaled;   // same (row, column) sequence, other values
    SparseSystem reordered;  // same entries, triplets in reverse order
    std::vector<double> rhs;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        const TriMesh mesh = split_in_four(testing::load_mesh("refined_elephant"));
        out.system = smoothing_system(mesh, 1.0);
        out.rescaled = smoothing_system(mesh, 2.0);
        out.reordered = out.system;
        std::reverse(out.reordered.triplets.begin(), out.reordered.triplets.end());
        out.rhs.resize(out.system.dimension);
        for (std::size_t i = 0; i < out.rhs.size(); ++i) out.rhs[i] = mesh.positions[i].x;
        return out;
    }();
    return f;
}

void set_counters(benchmark::State& state) {
    state.counters["vertices"] = static_cast<double>(fixture().system.dimension);
    state.counters["triplets"] = static_cast<double>(fixture().system.triplets.size());
}

CholeskyFactor must(Result<CholeskyFactor> f) {
    if (!f) {
        std::fprintf(stderr, "factorisation failed: %s\n", f.error().text().c_str());
        std::abort();
    }
    return std::move(*f);
}

void FactorSparse(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(must(factor_sparse(f.system)));
    set_counters(state);
}
BENCHMARK(FactorSparse)->Unit(benchmark::kMillisecond);

void CachedNewPattern(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        SparseFactorCache cache;
        benchmark::DoNotOptimize(must(factor_sparse_cached(f.system, cache)));
    }
    set_counters(state);
}
BENCHMARK(CachedNewPattern)->Unit(benchmark::kMillisecond);

void CachedReorderedPattern(benchmark::State& state) {
    const Fixture& f = fixture();
    SparseFactorCache cache;
    must(factor_sparse_cached(f.system, cache));
    bool flip = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(must(factor_sparse_cached(flip ? f.reordered : f.system, cache)));
        flip = !flip;
    }
    const SparseFactorCacheStats stats = sparse_factor_cache_stats(cache);
    state.counters["analyses"] = static_cast<double>(stats.symbolic_analyses);
    set_counters(state);
}
BENCHMARK(CachedReorderedPattern)->Unit(benchmark::kMillisecond);

void CachedSamePattern(benchmark::State& state) {
    const Fixture& f = fixture();
    SparseFactorCache cache;
    must(factor_sparse_cached(f.system, cache));
    bool flip = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(must(factor_sparse_cached(flip ? f.rescaled : f.system, cache)));
        flip = !flip;
    }
    const SparseFactorCacheStats stats = sparse_factor_cache_stats(cache);
    state.counters["assemblies"] = static_cast<double>(stats.pattern_assemblies);
    state.counters["analyses"] = static_cast<double>(stats.symbolic_analyses);
    set_counters(state);
}
BENCHMARK(CachedSamePattern)->Unit(benchmark::kMillisecond);

void Solve(benchmark::State& state) {
    const Fixture& f = fixture();
    const CholeskyFactor factor = must(factor_sparse(f.system));
    std::vector<double> x;
    for (auto _ : state) {
        x = cholesky_solve_vec(factor, f.rhs);
        benchmark::DoNotOptimize(x.data());
    }
    // Backward error: the residual of each row against the size of its terms.
    std::vector<double> r = f.rhs;
    std::vector<double> scale(f.rhs.size());
    for (std::size_t i = 0; i < r.size(); ++i) scale[i] = std::fabs(r[i]);
    for (const SparseTriplet& t : f.system.triplets) {
        r[t.row] -= t.value * x[t.column];
        scale[t.row] += std::fabs(t.value * x[t.column]);
    }
    double residual = 0;
    for (std::size_t i = 0; i < r.size(); ++i) residual = std::fmax(residual, std::fabs(r[i]) / scale[i]);
    state.counters["max_relative_residual"] = residual;
    set_counters(state);
}
BENCHMARK(Solve)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane

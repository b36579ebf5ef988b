// The reflection check and repair of a real quad result of about 50,000 quads (fandisk
// remeshed with the default method, with its creases), on one pool thread and
// on all. The remesh runs once, before the first measurement. Counters: faces,
// faults found and poles examined.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "parallel/pool.hpp"
#include "reflection/check.hpp"
#include "reflection/repair/repair.hpp"
#include "support/quad_results.hpp"

namespace {

using namespace quorvane;

using Scene = testing::QuadResult;

const Scene& fandisk_50k() {
    static const Scene scene = testing::remesh_with_creases("fandisk", "quads = 50000");
    return scene;
}

std::size_t threads_of(const benchmark::State& state) {
    return state.range(0) == 0 ? parallel::thread_count() : 1;
}

void BM_ReflectionCheck(benchmark::State& state) {
    const Scene& s = fandisk_50k();
    if (s.mesh.faces.empty()) {
        state.SkipWithError("the remesh failed");
        return;
    }
    ReflectionCheck check;
    parallel::with_thread_count(threads_of(state), [&] {
        for (auto _ : state) {
            check = check_reflection(s.mesh, s.creases, {});
            benchmark::DoNotOptimize(check.faults.data());
        }
    });
    state.counters["faces"] = static_cast<double>(s.mesh.faces.size());
    state.counters["faults"] = static_cast<double>(check.faults.size());
    state.counters["poles"] = static_cast<double>(check.poles_examined);
}

// The repair of the same result with its defaults (every face may move).
void BM_ReflectionRepair(benchmark::State& state) {
    const Scene& s = fandisk_50k();
    if (s.mesh.faces.empty()) {
        state.SkipWithError("the remesh failed");
        return;
    }
    RepairOutcome outcome;
    parallel::with_thread_count(threads_of(state), [&] {
        for (auto _ : state) {
            outcome = repair_reflection(s.mesh, s.creases, std::nullopt, RepairParams{});
            benchmark::DoNotOptimize(outcome.positions.data());
        }
    });
    state.counters["repairs"] = static_cast<double>(outcome.repairs);
    state.counters["rounds"] = static_cast<double>(outcome.rounds_run);
    state.counters["left"] = static_cast<double>(outcome.left.size());
}

}  // namespace

BENCHMARK(BM_ReflectionCheck)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReflectionRepair)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

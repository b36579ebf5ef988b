// The conditioned parametrization solve on a work mesh of about 50,000
// triangles: armadillo through the full preprocessing (hard edges by a 30
// degree angle, so line conditions take part), with its power cross field.
//
// What each benchmark pays:
//   ParamProblem       cut graph, targets, set-aside rules, seam and line conditions
//   ParamAnalysis      assembly + pattern + symbolic analysis + numeric factorisation (cold cache)
//   ParamFactorisation assembly + value fill + numeric factorisation (warm cache)
//   ParamNumericFactor value fill + numeric factorisation of one assembled system (warm cache)
//   ParamBackSolve     one right-hand side through a factor (each multiplier iteration pays it)
//   ParamSeriesSolves  a chain of 16 plain multiplier iterations through one series (the
//                      right-hand side moves at the conditions' variables only), on 1 or
//                      all pool threads, or the same chain of plain solves; per chain
//   ParamSolve         assembly + numeric factorisation + multiplier iterations (warm cache)
//   SeamlessMap        the whole seamless solve with up to 40 stiffening rounds
//   ParametrizeSeamless the layout's seamless map with its tries of letting go
//   IntegerGridMap     the integer-grid map (rounding in batches) and its extraction
// so the multiplier iterations cost ParamSolve - ParamFactorisation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>

#include "crossfield/power.hpp"
#include "parametrization/extraction.hpp"
#include "parametrization/integer_grid.hpp"
#include "parallel/pool.hpp"
#include "parametrization/problem.hpp"
#include "parametrization/seamless.hpp"
#include "preprocess/pipeline.hpp"
#include "singularity/pairs.hpp"
#include "support/meshes.hpp"

namespace {

using namespace quorvane;

// Times the stages from a posed parametrization system to an extracted quad graph, one benchmark
// per stage, so that the cost of a step can be read as the difference of two timings. The
// benchmarks share one lazily built surface and cross field through fixture(). The solver
// benchmarks go through pose(), which turns that fixture into a problem, its conditions and
// uniform weights, then assemble, factor and solve. The map benchmarks hand the surface and field
// straight to the whole solvers. Where a warm cache is measured, a call ahead of the timed loop
// has to fill it.
struct Fixture {
    WorkSurface surface;
    CrossField field;
    double edge_length = 0.0;
};

// Built on the first call and kept for the life of the process, so whichever benchmark runs first
// pays for preprocessing and the cross field. Callers therefore touch it before their timed loop.
// The returned reference stays valid throughout.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        const TriMesh input = testing::load_mesh("armadillo");
        double area = 0.0;
        for (uint32_t t = 0; t < input.triangles.size(); ++t) area += norm(triangle_area_vector(input, t));
        constexpr double kWork = 50000.0;
        PreprocessOptions options;
        options.edge_angle = 30.0;
        // The side L of an equilateral triangle when kWork of them cover the area: sqrt(3)/4 * L^2
        // * kWork = area, solved for L. For an area of 1 that gives L of about 0.0068, against a
        // quad side of about 0.0224 below, so a quad spans roughly 3.3 work edges.
        options.length_scale = std::sqrt(4.0 * area / (std::sqrt(3.0) * kWork));
        options.work_triangles = static_cast<uint64_t>(kWork);
        out.surface = FullPreprocessor().run_preprocessor(input, options).value();
        out.field = power_cross_field(PowerSolverSettings{}, out.surface, CrossFieldOptions{}).value();
        // About 2,000 quads over the surface.
        out.edge_length = std::sqrt(area / 2000.0);
        return out;
    }();
    return f;
}

// The arguments that assembly and solve take together. The conditions refer to variables of this
// very problem, so the three members have to come from the same pose() call.
struct Posed {
    ParamProblem problem;
    std::vector<LinearCondition> conditions;
    std::vector<double> weights;
};

// Builds a fresh problem from the shared fixture on each call, so a benchmark starts with a factor
// cache that no other benchmark has filled.
Posed pose() {
    const Fixture& f = fixture();
    Posed p{build_param_problem(f.surface, f.field, f.edge_length).value(), {}, {}};
    p.conditions = seam_conditions(p.problem);
    // Line conditions go behind the seam conditions in one list. The solver benchmarks treat both
    // kinds alike, and a multiplier belongs to a condition by its index in this list.
    LineConditions lines = line_conditions(p.problem);
    p.conditions.insert(p.conditions.end(), lines.conditions.begin(), lines.conditions.end());
    // One weight per triangle, all equal, so no triangle is stiffened. count_problem relies on
    // this length for its triangle count.
    p.weights.assign(f.surface.mesh.triangles.size(), 1.0);
    return p;
}

void count_problem(benchmark::State& state, const Posed& p) {
    state.counters["triangles"] = static_cast<double>(p.weights.size());
    state.counters["variables"] = static_cast<double>(p.problem.variable_count);
    state.counters["conditions"] = static_cast<double>(p.conditions.size());
}

void BM_ParamProblem(benchmark::State& state) {
    (void)fixture();  // preprocessing and cross field stay outside the timing
    // Lives outside the loop so that the last problem built is still there for the counters
    // afterwards.
    std::optional<Posed> posed;
    for (auto _ : state) {
        // Frees the previous problem before the next is built, so two of them are not held in
        // memory at once. The release falls inside the timing.
        posed.reset();
        posed.emplace(pose());
        benchmark::DoNotOptimize(posed);
    }
    count_problem(state, *posed);
}

void BM_ParamAnalysis(benchmark::State& state) {
    const Posed p = pose();
    const ParamSolverSettings settings;
    for (auto _ : state) {
        // A new cache in each iteration forces the symbolic analysis to be done again. Moving it
        // out of the loop would turn this into the warm measurement of BM_ParamFactorisation.
        SparseFactorCache cache;
        auto system = assemble_param_system(p.problem, p.weights, p.conditions, settings).value();
        auto factor = factor_sparse_cached(system.system, cache);
        if (!factor) state.SkipWithError(factor.error().text().c_str());
        benchmark::DoNotOptimize(factor);
    }
    count_problem(state, p);
}

void BM_ParamFactorisation(benchmark::State& state) {
    const Posed p = pose();
    const ParamSolverSettings settings;
    // Outlives the loop and is filled by one untimed factorisation first. The weights and
    // conditions stay the same, so the timed rounds meet the same sparsity pattern again.
    SparseFactorCache cache;
    (void)factor_sparse_cached(assemble_param_system(p.problem, p.weights, p.conditions, settings).value().system, cache);
    for (auto _ : state) {
        auto system = assemble_param_system(p.problem, p.weights, p.conditions, settings).value();
        auto factor = factor_sparse_cached(system.system, cache);
        if (!factor) state.SkipWithError(factor.error().text().c_str());
        benchmark::DoNotOptimize(factor);
    }
    // Counts the analyses over the whole run, the warming call included. A value of 1 confirms
    // that the timed rounds reused the first analysis; a higher one means that the timing contains
    // symbolic work.
    state.counters["analyses"] = static_cast<double>(sparse_factor_cache_stats(cache).symbolic_analyses);
}

void BM_ParamNumericFactor(benchmark::State& state) {
    const Posed p = pose();
    // Assembled once, outside the timing. The gap between BM_ParamFactorisation and this benchmark
    // is therefore the cost of assembly.
    const ConditionedSystem system = assemble_param_system(p.problem, p.weights, p.conditions, ParamSolverSettings{}).value();
    SparseFactorCache cache;
    (void)factor_sparse_cached(system.system, cache);
    for (auto _ : state) {
        auto factor = factor_sparse_cached(system.system, cache);
        if (!factor) state.SkipWithError(factor.error().text().c_str());
        benchmark::DoNotOptimize(factor);
    }
    state.counters["variables"] = static_cast<double>(system.system.dimension);
    state.counters["analyses"] = static_cast<double>(sparse_factor_cache_stats(cache).symbolic_analyses);
}

void BM_ParamBackSolve(benchmark::State& state) {
    const Posed p = pose();
    const ConditionedSystem system = assemble_param_system(p.problem, p.weights, p.conditions, ParamSolverSettings{}).value();
    SparseFactorCache cache;
    // The factor is made before the loop and only read in it, so the time is that of the
    // triangular solves plus the allocation of the result vector.
    const CholeskyFactor factor = factor_sparse_cached(system.system, cache).value();
    for (auto _ : state) {
        std::vector<double> x = cholesky_solve_vec(factor, system.rhs);
        benchmark::DoNotOptimize(x);
    }
}

// The plain multiplier iterations of solve_param_conditions without their
// stopping rules: each solve's residuals move the multipliers of the next.
void BM_ParamSeriesSolves(benchmark::State& state) {
    constexpr int kChain = 16;
    const Posed p = pose();
    const ConditionedSystem system = assemble_param_system(p.problem, p.weights, p.conditions, ParamSolverSettings{}).value();
    SparseFactorCache cache;
    const CholeskyFactor factor = factor_sparse_cached(system.system, cache).value();
    // The first argument picks the pool size, 0 standing for the full pool. The count is read
    // here, before with_thread_count changes it for the loop.
    const std::size_t threads = state.range(0) == 0 ? parallel::thread_count() : 1;
    // The multiplier step and the right-hand side have to use the penalty the factored matrix was
    // assembled with. With another value the iteration would no longer belong to that matrix.
    const double w = system.penalty;
    double checksum = 0.0;
    // Wraps the whole timed loop, so the thread setting is made once and its cost stays out of the
    // chains. The factor above was computed with the surrounding thread count.
    parallel::with_thread_count(threads, [&] {
        std::vector<double> lambda(p.conditions.size());
        std::vector<double> rhs;
        for (auto _ : state) {
            // Each chain starts from zero multipliers, so all chains do the same work and end at
            // the same x.
            std::fill(lambda.begin(), lambda.end(), 0.0);
            // A new series per chain, so nothing carries over from the chain before. Its
            // construction counts towards the chain's time, in the plain variant as well.
            CholeskySeries series(factor);
            for (int k = 0; k < kChain; ++k) {
                // Starts again from the assembled right-hand side, since the shifts below are
                // added in place and would otherwise pile up from solve to solve.
                rhs = system.rhs;
                for (std::size_t c = 0; c < p.conditions.size(); ++c) {
                    // The augmented Lagrangian moves only the right-hand side, by (w * d - lambda)
                    // times the condition's coefficients, which is why one factor serves the whole
                    // chain. With w = 100, d = 2 and lambda = 0 the shift is 200. If the solve
                    // then reaches 1.9, the residual is -0.1, lambda becomes -10 and the next
                    // shift is 210, which pushes harder towards 2.
                    const double shift = w * p.conditions[c].rhs - lambda[c];
                    for (const LinearTerm& t : p.conditions[c].terms) rhs[t.variable] += shift * t.coefficient;
                }
                const std::vector<double> x = state.range(1) ? cholesky_solve_vec(factor, rhs) : series.solve(rhs);
                for (std::size_t c = 0; c < p.conditions.size(); ++c) {
                    // The residual is the condition's left side at x minus its right side, so a
                    // positive value means overshoot and raises the multiplier.
                    double r = -p.conditions[c].rhs;
                    for (const LinearTerm& t : p.conditions[c].terms) r += t.coefficient * x[t.variable];
                    lambda[c] += w * r;
                }
                // The first entry of the last solution, reported as x0. The variants run the same
                // chain, so their values should agree up to rounding.
                checksum = x[0];
            }
        }
    });
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["variables"] = static_cast<double>(system.system.dimension);
    state.counters["x0"] = checksum;
}

void BM_ParamSolve(benchmark::State& state) {
    const Posed p = pose();
    const ParamSolverSettings settings;
    (void)solve_param_conditions(p.problem, p.weights, p.conditions, settings);
    uint64_t iterations = 0;
    double mismatch = 0.0;
    for (auto _ : state) {
        auto solved = solve_param_conditions(p.problem, p.weights, p.conditions, settings);
        // Leaves before the counters are set, so a failed solve reports its error without figures.
        if (!solved) {
            state.SkipWithError(solved.error().text().c_str());
            return;
        }
        // The input is the same in each iteration, so the figures of the last solve stand for the
        // run.
        iterations = solved->iterations;
        mismatch = solved->mismatch;
        benchmark::DoNotOptimize(solved);
    }
    state.counters["iterations"] = static_cast<double>(iterations);
    state.counters["mismatch"] = mismatch;
    // The solver keeps its factors in the problem's own cache, which the untimed solve before the
    // loop has warmed. A value of 1 shows that the timed solves did no further analysis.
    state.counters["analyses"] = static_cast<double>(sparse_factor_cache_stats(p.problem.factor_cache).symbolic_analyses);
}

void BM_SeamlessMap(benchmark::State& state) {
    const Fixture& f = fixture();
    MapStats stats;
    bool folds = false;
    for (auto _ : state) {
        // Takes the surface and field instead of a Posed, so setting up the problem is part of the
        // time. The 40 caps the stiffening rounds.
        const MapOutcome outcome = solve_seamless_map_lines(ParamSolverSettings{}, f.surface, f.field, f.edge_length, 40,
                                                            state.range(0) != 0);
        if (const auto* failed = std::get_if<MapFailed>(&outcome)) {
            state.SkipWithError(failed->error.text().c_str());
            return;
        }
        // A map that still folds is a valid outcome here and is reported through the folds
        // counter. In that case stats is left as it was, so the figures taken from it do not
        // describe the folded map.
        folds = std::holds_alternative<MapFolds>(outcome);
        if (const auto* map = std::get_if<Parametrization>(&outcome)) stats = map->stats;
    }
    state.counters["folds"] = folds ? 1.0 : 0.0;
    state.counters["first_folds"] = static_cast<double>(stats.first_round_folds);
    state.counters["end_folds"] = static_cast<double>(stats.end_folds);
    state.counters["kept_round"] = static_cast<double>(stats.stiffening_rounds);
    state.counters["cut_edges"] = static_cast<double>(stats.cut_edges);
}

void BM_ParametrizeSeamless(benchmark::State& state) {
    const Fixture& f = fixture();
    Singularities singularities;
    singularities.cross_field = f.field;
    std::vector<SeamlessTry> tries;
    MapStats stats;
    for (auto _ : state) {
        // Emptied per iteration so that the counters below describe the last run alone.
        tries.clear();
        auto map = parametrize_seamless(ParamSolverSettings{}, f.surface, singularities, f.edge_length, 40, &tries);
        if (!map) {
            state.SkipWithError(map.error().text().c_str());
            return;
        }
        stats = map->stats;
    }
    uint64_t factorizations = 0;
    // A call may make several tries, each with its own factorisations, so the work is summed over
    // them.
    for (const SeamlessTry& t : tries) factorizations += t.factorizations;
    state.counters["tries"] = static_cast<double>(tries.size());
    state.counters["factorisations"] = static_cast<double>(factorizations);
    state.counters["let_go"] = static_cast<double>(stats.let_go_edges.size());
    state.counters["guides"] = static_cast<double>(f.surface.uncreased_edges.size());
    state.counters["without_lines"] = stats.solved_without_lines;
    state.counters["end_folds"] = static_cast<double>(stats.end_folds);
}

void BM_IntegerGridMap(benchmark::State& state) {
    const Fixture& f = fixture();
    Singularities singularities;
    singularities.cross_field = f.field;
    MapStats stats;
    FieldGraph graph;
    double longest = 0.0;
    for (auto _ : state) {
        auto map = parametrize_integer_grid(IntegerGridSettings{}, f.surface, singularities, f.edge_length, 40);
        if (!map) {
            state.SkipWithError(map.error().text().c_str());
            return;
        }
        stats = map->stats;
        // Reset here so that the value belongs to the map of this iteration.
        longest = 0.0;
        for (std::size_t j = 0; j < map->uv.size(); ++j) {
            // The uv list holds three entries per triangle, one per corner, and the index steps to
            // the next corner of the same triangle, wrapping at the end: j = 3 pairs with 4, and j
            // = 5 pairs with 5 - 2 + 0 = 3.
            const double l = norm(map->uv[j - j % 3 + (j % 3 + 1) % 3] - map->uv[j]);
            // Skips edges with an undefined or infinite corner. A single infinite length would
            // otherwise become the maximum and drive the split count.
            if (std::isfinite(l)) longest = std::fmax(longest, l);
        }
        // Extraction runs inside the timed loop, so the time covers map and graph together.
        // BM_Extraction gives the share of the second step.
        graph = extract_integer_grid(f.surface.mesh, f.surface.vertex_normals, map->uv);
    }
    uint64_t pairs = 0;
    for (const auto& list : graph.neighbours) pairs += list.size();
    state.counters["made_whole"] = static_cast<double>(stats.quantities_made_whole);
    state.counters["without_lines"] = stats.solved_without_lines;
    state.counters["end_folds"] = static_cast<double>(stats.end_folds);
    state.counters["splits"] = integer_grid_split_count(longest);
    state.counters["longest_edge"] = longest;
    state.counters["points"] = static_cast<double>(graph.positions.size());
    // Neighbour lists name a link from both of its ends, so the sum is halved: two points joined
    // to each other add 2 and count as one pair.
    state.counters["pairs"] = static_cast<double>(pairs / 2);
}

void BM_Extraction(benchmark::State& state) {
    const Fixture& f = fixture();
    Singularities singularities;
    singularities.cross_field = f.field;
    // The map is solved once, untimed, and a failure ends the benchmark before its loop starts.
    auto map = parametrize_integer_grid(IntegerGridSettings{}, f.surface, singularities, f.edge_length, 40);
    if (!map) {
        state.SkipWithError(map.error().text().c_str());
        return;
    }
    for (auto _ : state) {
        FieldGraph graph = extract_integer_grid(f.surface.mesh, f.surface.vertex_normals, map->uv);
        benchmark::DoNotOptimize(graph);
    }
}

// Without a fixed iteration count the library may call a benchmark function several times while it
// looks for a suitable one. The setup in pose() is then repeated per call, while the fixture is
// not.
BENCHMARK(BM_ParamProblem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamAnalysis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamFactorisation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamNumericFactor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamBackSolve)->Unit(benchmark::kMillisecond);
// Arguments: 1 for one pool thread, 0 for all of them; 0 through a series, 1
// through cholesky_solve_vec.
BENCHMARK(BM_ParamSeriesSolves)->Args({1,0})->Args({0,0})->Args({1,1})->Args({0,1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamSolve)->Unit(benchmark::kMillisecond);
// Argument: 1 with the line conditions, 0 without.
BENCHMARK(BM_SeamlessMap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
// A single iteration keeps these long solves to one pass, so the time is one sample and not an
// average.
BENCHMARK(BM_ParametrizeSeamless)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IntegerGridMap)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Extraction)->Unit(benchmark::kMillisecond);

}  // namespace

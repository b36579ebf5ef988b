// The conditioned solve, fold statistics, stiffening rounds and the seamless solves.
#include <gtest/gtest.h>

#include <atomic>

#include "core/stop_flag.hpp"

#include <cmath>
#include <algorithm>
#include <bit>
#include <limits>
#include <numbers>

#include "parallel/pool.hpp"
#include "parametrization/fixtures.hpp"
#include "parametrization/problem.hpp"
#include "parametrization/seamless.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::constant_field;
using testing::plain_surface;

const ParamSolverSettings kSettings;

// The map of a flat piece under a constant field along +x is the identity
// up to a translation, but for the solve's own regularisation: 1e-12 of the
// penalty (itself 1e4 times the mean diagonal) on the diagonal pulls the map
// towards 0 by about 1e-8 of the diagonal over the lowest energy mode of the
// piece, some 1e-6 of the map's extent on these grids; far above the 1e-9
// that bounds the condition residuals.
constexpr double kRelativeMapTolerance = 2e-6;

Parametrization solved(const MapOutcome& outcome) {
    if (const auto* failed = std::get_if<MapFailed>(&outcome)) ADD_FAILURE() << failed->error.text();
    if (std::holds_alternative<MapFolds>(outcome)) ADD_FAILURE() << "the map folds";
    const auto* map = std::get_if<Parametrization>(&outcome);
    return map != nullptr ? *map : Parametrization{};
}

TEST(SeamlessMap, FlatGridAlongXIsThePositionsOverTheEdgeLength) {
    const WorkSurface surface = plain_surface(testing::square_grid(6, 4, 0.5));
    const CrossField field = constant_field(surface.mesh, {1, 0, 0});
    for (double length : {1.0, 2.0}) {
        const Parametrization map = solved(solve_seamless_map(kSettings, surface, field, length, 40));
        ASSERT_EQ(map.uv.size(), 3 * surface.mesh.triangles.size());
        // Corner 0 of triangle 0 is the vertex at the origin, pinned at (0, 0).
        double worst = 0.0;
        double extent = 0.0;
        for (uint32_t j = 0; j < map.uv.size(); ++j) {
            const Vec3& p = surface.mesh.positions[surface.mesh.triangles[j / 3][j % 3]];
            const Vec2 expected{p.x / length, p.y / length};
            worst = std::fmax(worst, norm(map.uv[j] - expected));
            extent = std::fmax(extent, norm(expected));
        }
        EXPECT_LE(worst, kRelativeMapTolerance * extent) << "edge length " << length;
        EXPECT_EQ(map.stats.cut_edges, 0u);
        EXPECT_EQ(map.stats.corner_classes, surface.mesh.positions.size());
        EXPECT_EQ(map.stats.first_solve_folds, 0u);
        EXPECT_EQ(map.stats.end_folds, 0u);
        EXPECT_EQ(map.stats.stiffening_rounds, 0u);
        EXPECT_LE(map.stats.mismatch, 1e-9);
        EXPECT_NEAR(map.stats.mean_distortion, 0.0, 1e-6);
        EXPECT_NEAR(map.stats.max_anisotropy, 1.0, 1e-4);
        EXPECT_EQ(map.set_aside, std::vector<uint8_t>(surface.mesh.triangles.size(), 0));
        EXPECT_TRUE(map.stats.let_go_edges.empty());
        EXPECT_EQ(map.stats.solved_without_lines, 0);
    }
}

TEST(SeamlessMap, DisjointGridsArePinnedAtTheirFirstCorners) {
    TriMesh mesh = testing::square_grid(3, 2, 1.0);
    const TriMesh other = testing::square_grid(2, 3, 1.0);
    const auto offset = static_cast<uint32_t>(mesh.positions.size());
    const auto first_other = static_cast<uint32_t>(mesh.triangles.size());
    for (const Vec3& p : other.positions) mesh.positions.push_back(p + Vec3{10.0, -4.0, 0.0});
    for (const Triangle& t : other.triangles) mesh.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    const WorkSurface surface = plain_surface(mesh);
    const CrossField field = constant_field(surface.mesh, {1, 0, 0});
    const Parametrization map = solved(solve_seamless_map(kSettings, surface, field, 1.0, 40));
    ASSERT_EQ(map.uv.size(), 3 * mesh.triangles.size());
    for (uint32_t j = 0; j < map.uv.size(); ++j) {
        const Vec3& origin = mesh.positions[j / 3 < first_other ? 0 : offset];
        const Vec3 p = mesh.positions[mesh.triangles[j / 3][j % 3]] - origin;
        EXPECT_LE(norm(map.uv[j] - Vec2{p.x, p.y}), kRelativeMapTolerance * 4.0) << "corner " << j;
    }
}

TEST(SeamlessMap, TorusMapMeetsItsSeamsWithoutFolds) {
    const WorkSurface surface = plain_surface(testing::torus(24, 12, 3.0, 1.0));
    const CrossField field = testing::field_following(surface.mesh, [&](uint32_t t) {
        const Vec3 c = testing::centroid(surface.mesh, t);
        return Vec3{-c.y, c.x, 0.0};
    });
    auto problem = build_param_problem(surface, field, 0.4);
    ASSERT_TRUE(problem.has_value());
    const std::vector<LinearCondition> seams = seam_conditions(*problem);
    const std::vector<double> weights(surface.mesh.triangles.size(), 1.0);
    auto x = solve_param_conditions(*problem, weights, seams, kSettings);
    ASSERT_TRUE(x.has_value()) << x.error().text();
    EXPECT_LE(x->mismatch, 1e-9);
    for (const LinearCondition& c : seams) {
        double r = 0.0;
        for (const LinearTerm& t : c.terms) r += t.coefficient * x->x[t.variable];
        EXPECT_LE(std::abs(r), 1e-9);
    }
    const std::vector<Vec2> uv = corner_uv(*problem, x->x);
    EXPECT_TRUE(map_fold_statistics(*problem, uv).folded.empty());

    // Across a cut edge the two sides differ by the seam turn and one translation.
    const std::vector<uint32_t>& opposite = problem->topology.opposite;
    auto turn = [](Vec2 p, int c) {
        for (int i = 0; i < c; ++i) p = {p.y, -p.x};
        return p;
    };
    auto next = [](uint32_t h) { return h % 3 == 2 ? h - 2 : h + 1; };
    int cut_edges = 0;
    for (uint32_t h = 0; h < opposite.size(); ++h) {
        if (!problem->cut.cut[h]) continue;
        ++cut_edges;
        const uint32_t o = opposite[h];
        const int c = problem->cut.seam_turn[h];
        const Vec2 start = uv[next(o)] - turn(uv[h], c);
        const Vec2 end = uv[o] - turn(uv[next(h)], c);
        EXPECT_NEAR(start.x, end.x, 1e-8);
        EXPECT_NEAR(start.y, end.y, 1e-8);
    }
    EXPECT_GT(cut_edges, 0);
    const Parametrization map = solved(solve_seamless_map(kSettings, surface, field, 0.4, 40));
    EXPECT_EQ(map.stats.end_folds, 0u);
}

// Conditions with a right-hand side, on a small grid problem.
struct GridProblem {
    WorkSurface surface = plain_surface(testing::square_grid(3, 3, 1.0));
    CrossField field = constant_field(surface.mesh, {1, 0, 0});
    ParamProblem problem = build_param_problem(surface, field, 1.0).value();
    std::vector<double> weights = std::vector<double>(surface.mesh.triangles.size(), 1.0);

    uint64_t u_of_vertex(uint32_t v) const {
        for (uint32_t j = 0; j < problem.cut.corner_class.size(); ++j)
            if (surface.mesh.triangles[j / 3][j % 3] == v) return 2 * uint64_t{problem.cut.corner_class[j]};
        return 0;
    }
};

TEST(SolveParamConditions, ContradictoryConditionsStallWithTheirMismatch) {
    const GridProblem grid;
    const std::vector<LinearCondition> conditions{{{{0, 1.0}}, 0.0}, {{{0, 1.0}}, 1.0}};
    auto x = solve_param_conditions(grid.problem, grid.weights, conditions, kSettings);
    ASSERT_FALSE(x.has_value());
    EXPECT_EQ(x.error().text(),
              "numerical failure: conditions cannot all be met (mismatch stuck at 0.500 after 13 iterations)");
}

// Two pins that pull the grid apart are met against its energy, each
// iteration shrinking the mismatch by the same factor; a weak penalty makes
// that factor close to 1, as the stiffening rounds do where a triangle comes
// to weigh far more than the mean sets the penalty for. A mismatch that falls
// steadily, if more slowly than halving within the stall limit, is solved as
// long as its rate meets the tolerance within the iteration limit; one too
// slow for that is stuck after the stall limit as before.
TEST(SolveParamConditions, ASteadyButSlowMismatchIsSolvedUnlessTooSlowForTheLimit) {
    const GridProblem grid;
    const uint64_t u5 = grid.u_of_vertex(5);
    const uint64_t u10 = grid.u_of_vertex(10);
    const std::vector<LinearCondition> conditions{{{{u5, 1.0}}, 3.0}, {{{u10, 1.0}}, 3.0}};
    struct Case {
        double penalty_factor;
        uint64_t stall_limit;
        const char* error;  // nullptr: solved
    };
    const Case cases[] = {
        {0.1, 4, nullptr},   // about 0.92 an iteration: 4 iterations do not halve it
        {0.1, 12, nullptr},
        {0.001, 12, "numerical failure: conditions cannot all be met (mismatch stuck at 0.494 after 13 iterations)"},
    };
    for (const Case& c : cases) {
        ParamSolverSettings settings;
        settings.penalty_factor = c.penalty_factor;
        settings.stall_limit = c.stall_limit;
        auto x = solve_param_conditions(grid.problem, grid.weights, conditions, settings);
        SCOPED_TRACE(::testing::Message() << "penalty factor " << c.penalty_factor << ", stall limit " << c.stall_limit);
        if (c.error != nullptr) {
            ASSERT_FALSE(x.has_value());
            EXPECT_EQ(x.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(x.has_value()) << x.error().text();
        EXPECT_LE(x->mismatch, kSettings.mismatch_tolerance);
        // With the stall limit of 4 the solve went on past it.
        if (c.stall_limit == 4) {
            EXPECT_GT(x->iterations, c.stall_limit);
        }
        EXPECT_NEAR(x->x[u5], 3.0, 1e-9);
        EXPECT_NEAR(x->x[u10], 3.0, 1e-9);
    }
}

// A weak penalty slows the multiplier updates down to about 0.92 an
// iteration: the plain updates alone meet these pins after 237 iterations.
// Once the updates show themselves that slow, the solve goes on along
// conjugate directions and is met within a few more; conditions that
// contradict each other, whose mismatch halves for a long while before it
// settles on its floor, still end stuck with the mismatch and count of the
// plain updates.
TEST(SolveParamConditions, ASlowSolveIsMetSoonAndAContradictionStillEndsStuck) {
    const GridProblem grid;
    const uint64_t u5 = grid.u_of_vertex(5);
    const uint64_t u10 = grid.u_of_vertex(10);
    ParamSolverSettings settings;
    settings.penalty_factor = 0.1;

    const std::vector<LinearCondition> pins{{{{u5, 1.0}}, 3.0}, {{{u10, 1.0}}, 3.0}};
    auto met = solve_param_conditions(grid.problem, grid.weights, pins, settings);
    ASSERT_TRUE(met.has_value()) << met.error().text();
    EXPECT_LE(met->mismatch, kSettings.mismatch_tolerance);
    EXPECT_LE(met->iterations, 40u);
    EXPECT_NEAR(met->x[u5], 3.0, 1e-9);
    EXPECT_NEAR(met->x[u10], 3.0, 1e-9);

    const std::vector<LinearCondition> contradiction{
        {{{u5, 1.0}}, 300.0}, {{{u5, 1.0}}, 300.001}, {{{u10, 1.0}}, -300.0}};
    auto stuck = solve_param_conditions(grid.problem, grid.weights, contradiction, settings);
    ASSERT_FALSE(stuck.has_value());
    EXPECT_EQ(stuck.error().text(),
              "numerical failure: conditions cannot all be met (mismatch stuck at 0.001 after 137 iterations)");
}

TEST(SolveParamConditions, StopsAtTheIterationLimit) {
    const GridProblem grid;
    ParamSolverSettings settings;
    settings.mismatch_tolerance = 0.0;
    settings.max_iterations = 1;
    const std::vector<LinearCondition> conditions{{{{grid.u_of_vertex(5), 1.0}}, 3.0}};
    auto x = solve_param_conditions(grid.problem, grid.weights, conditions, settings);
    ASSERT_FALSE(x.has_value());
    EXPECT_EQ(x.error().text(), "numerical failure: conditions not met after 1 iterations (mismatch 0.000)");
}

TEST(SolveParamConditions, MeetsConditionsWithARightHandSide) {
    const GridProblem grid;
    const uint64_t u5 = grid.u_of_vertex(5);
    const uint64_t u10 = grid.u_of_vertex(10);
    const std::vector<LinearCondition> conditions{{{{u5, 1.0}}, 3.0}, {{{u10, 1.0}, {u5, -2.0}}, 0.5}};
    auto x = solve_param_conditions(grid.problem, grid.weights, conditions, kSettings);
    ASSERT_TRUE(x.has_value()) << x.error().text();
    EXPECT_NEAR(x->x[u5], 3.0, 1e-9);
    EXPECT_NEAR(x->x[u10], 6.5, 1e-9);
    EXPECT_LE(x->mismatch, 1e-9);
    EXPECT_GT(x->iterations, 1u);
}

// The integer-grid rounding runs hundreds of these solves in one stage: a
// raised stop flag ends one before its factorisation.
TEST(SolveParamConditions, ARaisedStopFlagEndsTheSolveAtOnce) {
    const GridProblem grid;
    const std::vector<LinearCondition> conditions{{{{grid.u_of_vertex(5), 1.0}}, 3.0}};
    const std::atomic<bool> stop{true};
    const StopFlagScope named(&stop);
    auto x = solve_param_conditions(grid.problem, grid.weights, conditions, kSettings);
    ASSERT_FALSE(x.has_value());
    EXPECT_EQ(x.error().kind, ErrorKind::Stopped);
    EXPECT_EQ(sparse_factor_cache_stats(grid.problem.factor_cache).numeric_factorizations, 0u);
}

TEST(SolveParamConditions, WithoutConditionsTheFirstIterationEndsTheSolve) {
    const GridProblem grid;
    auto x = solve_param_conditions(grid.problem, grid.weights, {}, kSettings);
    ASSERT_TRUE(x.has_value()) << x.error().text();
    EXPECT_EQ(x->mismatch, 0.0);
    EXPECT_EQ(x->iterations, 1u);
    for (double value : x->x) EXPECT_TRUE(std::isfinite(value));
}

TEST(SolveParamConditions, NonFinitePositionsAreANumericalFailure) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        TriMesh mesh = testing::square_grid(3, 3, 1.0);
        mesh.positions[6].y = bad;
        const WorkSurface surface = plain_surface(mesh);
        const CrossField field = constant_field(surface.mesh, {1, 0, 0});
        const MapOutcome outcome = solve_seamless_map_lines(kSettings, surface, field, 1.0, 40, false);
        const auto* failed = std::get_if<MapFailed>(&outcome);
        ASSERT_NE(failed, nullptr) << "a map came out of non-finite positions";
        EXPECT_EQ(failed->error.kind, ErrorKind::Numerical);
        EXPECT_EQ(failed->error.text().rfind("numerical failure: the map energy of triangle ", 0), 0u)
            << failed->error.text();
    }
}

// The system is assembled on the pool: on one thread and on eight it has the
// same triplets in the same order, the same right-hand side and penalty, and
// a weight that is not finite fails naming the first such triangle.
TEST(AssembleParamSystem, SameSystemOnAnyThreadCountAndTheFirstBadTriangleNamed) {
    const WorkSurface surface = plain_surface(testing::square_grid(40, 30, 0.5));
    const CrossField field = constant_field(surface.mesh, {1, 0, 0});
    auto problem = build_param_problem(surface, field, 1.0);
    ASSERT_TRUE(problem.has_value());
    const std::vector<LinearCondition> conditions = seam_conditions(*problem);
    std::vector<double> weights(surface.mesh.triangles.size());
    for (std::size_t t = 0; t < weights.size(); ++t) weights[t] = 1.0 + 0.37 * static_cast<double>(t % 11);
    ASSERT_GT(weights.size(), 2000u);

    ConditionedSystem one, eight;
    parallel::with_thread_count(1, [&] { ASSERT_TRUE(assemble_param_system_into(*problem, weights, conditions, kSettings, one)); });
    parallel::with_thread_count(8, [&] { ASSERT_TRUE(assemble_param_system_into(*problem, weights, conditions, kSettings, eight)); });
    ASSERT_EQ(one.system.triplets.size(), eight.system.triplets.size());
    for (std::size_t i = 0; i < one.system.triplets.size(); ++i) {
        const SparseTriplet& a = one.system.triplets[i];
        const SparseTriplet& b = eight.system.triplets[i];
        ASSERT_TRUE(a.row == b.row && a.column == b.column && std::bit_cast<uint64_t>(a.value) == std::bit_cast<uint64_t>(b.value))
            << "triplet " << i;
    }
    ASSERT_EQ(one.rhs.size(), eight.rhs.size());
    for (std::size_t i = 0; i < one.rhs.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint64_t>(one.rhs[i]), std::bit_cast<uint64_t>(eight.rhs[i])) << "entry " << i;
    EXPECT_EQ(std::bit_cast<uint64_t>(one.penalty), std::bit_cast<uint64_t>(eight.penalty));

    // Reassembled over the same lists after a bad weight: the error names the
    // lowest bad triangle, whichever task met it.
    weights[1900] = std::numeric_limits<double>::infinity();
    weights[1500] = std::numeric_limits<double>::quiet_NaN();
    parallel::with_thread_count(8, [&] {
        const auto bad = assemble_param_system_into(*problem, weights, conditions, kSettings, eight);
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().text(), "numerical failure: the map energy of triangle 1500 is not a finite number");
    });
}

// One triangle (targets (0, 0), (1, 0), (0, 1)) or a reference triangle beside
// it, against per-corner UVs.
TEST(MapFoldStatistics, FoldTable) {
    const struct {
        const char* name;
        std::vector<double> area;            // energy weight per triangle
        std::vector<std::array<Vec2, 3>> uv;  // per triangle
        std::vector<uint64_t> folded;
    } cases[] = {
        {"identity", {0.5}, {{{{0, 0}, {1, 0}, {0, 1}}}}, {}},
        {"turned over", {0.5}, {{{{0, 0}, {0, 1}, {1, 0}}}}, {0}},
        {"squashed to det 0.0005", {0.5}, {{{{0, 0}, {1, 0}, {0, 0.0005}}}}, {0}},
        {"squashed to det 0.002", {0.5}, {{{{0, 0}, {1, 0}, {0, 0.002}}}}, {}},
        {"flat", {0.5}, {{{{0, 0}, {1, 0}, {2, 0}}}}, {0}},
        {"set aside and flat", {0.5, 0.0}, {{{{0, 0}, {1, 0}, {0, 1}}}, {{{0, 0}, {1, 0}, {2, 0}}}}, {}},
        {"set aside and turned over", {0.5, 0.0}, {{{{0, 0}, {1, 0}, {0, 1}}}, {{{0, 0}, {0, 1}, {1, 0}}}}, {1}},
        {"set aside, turned over within the threshold",
         {0.5, 0.0}, {{{{0, 0}, {1, 0}, {0, 1}}}, {{{0, 0}, {0, 1e-10}, {1e-10, 0}}}}, {}},
        {"set aside, turned over beyond the threshold",
         {0.5, 0.0}, {{{{0, 0}, {1, 0}, {0, 1}}}, {{{0, 0}, {0, 1e-4}, {1e-4, 0}}}}, {1}},
    };
    for (const auto& c : cases) {
        ParamProblem problem;
        problem.frames.area = c.area;
        problem.targets.assign(c.area.size(), {Vec2{0, 0}, Vec2{1, 0}, Vec2{0, 1}});
        std::vector<Vec2> uv;
        for (const auto& tri : c.uv) uv.insert(uv.end(), tri.begin(), tri.end());
        EXPECT_EQ(map_fold_statistics(problem, uv).folded, c.folded) << c.name;
    }
}

TEST(MapFoldStatistics, DistortionAndAnisotropyOfAStretch) {
    ParamProblem problem;
    problem.frames.area = {0.5};
    problem.targets = {{Vec2{0, 0}, Vec2{1, 0}, Vec2{0, 1}}};
    const std::vector<Vec2> uv{{0, 0}, {2, 0}, {0, 1}};
    const MapFoldStats stats = map_fold_statistics(problem, uv);
    EXPECT_TRUE(stats.folded.empty());
    EXPECT_DOUBLE_EQ(stats.mean_distortion, 1.0);
    EXPECT_DOUBLE_EQ(stats.max_anisotropy, 2.0);
}

// A grid whose right half asks for cells a thousand times larger than its
// left half: the map squashes one side far below a thousandth of its target
// area, which counts as folded.
struct FoldingProblem {
    WorkSurface surface = shrunk_right_half();
    CrossField field = constant_field(surface.mesh, {1, 0, 0});

    static WorkSurface shrunk_right_half() {
        WorkSurface s = plain_surface(testing::square_grid(6, 6, 1.0));
        for (std::size_t v = 0; v < s.mesh.positions.size(); ++v)
            if (s.mesh.positions[v].x > 3.5) s.size_factors[v] = 1e-9;
        return s;
    }
};

TEST(SolveParamRounds, OneAnalysisAndOneFactorisationPerRoundRun) {
    const FoldingProblem folding;
    for (uint64_t rounds : {uint64_t{0}, uint64_t{2}, uint64_t{40}}) {
        ParamProblem problem = build_param_problem(folding.surface, folding.field, 1.0).value();
        const std::vector<LinearCondition> conditions = seam_conditions(problem);
        std::vector<double> weights(folding.surface.mesh.triangles.size(), 1.0);
        MapStats stats;
        auto uv = solve_param_rounds(problem, conditions, weights, kSettings, rounds, stats);
        ASSERT_TRUE(uv.has_value()) << uv.error().text();
        const SparseFactorCacheStats cache = sparse_factor_cache_stats(problem.factor_cache);
        ASSERT_GT(stats.first_round_folds, 0u) << "the fixture no longer folds";
        EXPECT_EQ(cache.symbolic_analyses, 1u) << rounds;
        EXPECT_EQ(cache.pattern_assemblies, 1u) << rounds;
        EXPECT_GE(cache.numeric_factorizations, 1u);
        EXPECT_LE(cache.numeric_factorizations, rounds + 1);
        EXPECT_LE(stats.stiffening_rounds + 1, cache.numeric_factorizations);
        if (rounds == 0) {
            EXPECT_EQ(cache.numeric_factorizations, 1u);
            EXPECT_EQ(weights, std::vector<double>(weights.size(), 1.0));
            EXPECT_EQ(stats.end_folds, stats.first_round_folds);
        }
        // The squashed half folds in every round: two rounds run in full.
        if (rounds == 2) {
            EXPECT_EQ(cache.numeric_factorizations, 3u);
        }
        if (rounds == 40) {
            // The weights of folded triangles reach the cap long before round 40.
            EXPECT_LE(cache.numeric_factorizations, 11u);
            EXPECT_GE(*std::max_element(weights.begin(), weights.end()), 1e6);
        }
        EXPECT_LE(stats.end_folds, stats.first_round_folds);
        EXPECT_EQ(stats.end_folds, map_fold_statistics(problem, *uv).folded.size());
    }
}

TEST(SolveParamRounds, ARaisedStopFlagEndsTheRoundsBeforeAnotherSolve) {
    const FoldingProblem folding;
    ParamProblem problem = build_param_problem(folding.surface, folding.field, 1.0).value();
    std::vector<double> weights(folding.surface.mesh.triangles.size(), 1.0);
    MapStats stats;
    const std::atomic<bool> stop{true};
    const StopFlagScope named(&stop);
    auto uv = solve_param_rounds(problem, seam_conditions(problem), weights, kSettings, 40, stats);
    ASSERT_FALSE(uv.has_value());
    EXPECT_EQ(uv.error().kind, ErrorKind::Stopped);
    EXPECT_EQ(sparse_factor_cache_stats(problem.factor_cache).numeric_factorizations, 0u);
}

TEST(SolveParamRounds, AnUnfoldedMapTakesOneRound) {
    const WorkSurface surface = plain_surface(testing::square_grid(4, 4, 1.0));
    const CrossField field = constant_field(surface.mesh, {1, 0, 0});
    ParamProblem problem = build_param_problem(surface, field, 1.0).value();
    std::vector<double> weights(surface.mesh.triangles.size(), 1.0);
    MapStats stats;
    ASSERT_TRUE(solve_param_rounds(problem, seam_conditions(problem), weights, kSettings, 40, stats).has_value());
    EXPECT_EQ(sparse_factor_cache_stats(problem.factor_cache).numeric_factorizations, 1u);
    EXPECT_EQ(stats.stiffening_rounds, 0u);
}

TEST(SeamlessMap, AFoldedMapIsFoldsWithLinesAndAMapWithout) {
    const FoldingProblem folding;
    const MapOutcome held = solve_seamless_map(kSettings, folding.surface, folding.field, 1.0, 3);
    const auto* folds = std::get_if<MapFolds>(&held);
    ASSERT_NE(folds, nullptr);
    EXPECT_FALSE(folds->folded.empty());
    EXPECT_TRUE(std::is_sorted(folds->folded.begin(), folds->folded.end()));

    const MapOutcome lines = solve_seamless_map_lines(kSettings, folding.surface, folding.field, 1.0, 3, true);
    ASSERT_TRUE(std::holds_alternative<MapFolds>(lines));
    EXPECT_TRUE(std::get<MapFolds>(lines).folded.empty());

    const MapOutcome free = solve_seamless_map_lines(kSettings, folding.surface, folding.field, 1.0, 3, false);
    const auto* map = std::get_if<Parametrization>(&free);
    ASSERT_NE(map, nullptr);
    EXPECT_GT(map->stats.end_folds, 0u);
    EXPECT_EQ(map->stats.first_solve_folds, map->stats.first_round_folds);
    EXPECT_EQ(map->uv.size(), 3 * folding.surface.mesh.triangles.size());
}

TEST(SeamlessMap, FailuresOfTheProblemComeOutAsFailed) {
    const WorkSurface surface = plain_surface(testing::square_grid(2, 2, 1.0));
    const CrossField field = constant_field(surface.mesh, {1, 0, 0});
    const MapOutcome outcome = solve_seamless_map(kSettings, surface, field, -1.0, 40);
    ASSERT_TRUE(std::holds_alternative<MapFailed>(outcome));
    EXPECT_EQ(std::get<MapFailed>(outcome).error.text(), "invalid parameters: edge length -1 is not positive");
}

}  // namespace
}  // namespace quorvane

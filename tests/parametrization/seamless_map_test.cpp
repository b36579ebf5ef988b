// The seamless map: its order of tries when the map folds, what each try lets
// go, the last resort and the off-grid check.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include "parametrization/fixtures.hpp"
#include "parametrization/seamless.hpp"
#include "singularity/pairs.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::constant_field;
using testing::plain_surface;
using Kind = SeamlessTryKind;

const ParamSolverSettings kSettings;

uint32_t grid_id(int i, int j, int nx) { return static_cast<uint32_t>(j * (nx + 1) + i); }

// The horizontal grid edges of row j from column i0 to i1 of a square grid.
std::vector<VertexPair> row_edges(int j, int i0, int i1, int nx) {
    std::vector<VertexPair> edges;
    for (int i = i0; i < i1; ++i) edges.push_back({grid_id(i, j, nx), grid_id(i + 1, j, nx)});
    return edges;
}

void append(std::vector<VertexPair>& to, const std::vector<VertexPair>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

Singularities singularities_of(const WorkSurface& surface, Vec3 direction) {
    Singularities s;
    s.cross_field = constant_field(surface.mesh, direction);
    return s;
}

constexpr int kColumns = 10;

// A 10 x 6 grid whose columns beyond 7.5 ask for cells a billion times smaller
// than the rest: the map folds there (from column 7 on) with or without lines,
// so every try is made. Guide edges run along the given rows from column 0 to
// 5, one chain per row.
WorkSurface folding_surface(std::vector<int> rows = {1, 3, 5}) {
    WorkSurface s = plain_surface(testing::square_grid(kColumns, 6, 1.0));
    for (std::size_t v = 0; v < s.mesh.positions.size(); ++v)
        if (s.mesh.positions[v].x > 7.5) s.size_factors[v] = 1e-9;
    for (int j : rows) append(s.uncreased_edges, row_edges(j, 0, 5, kColumns));
    s.hard_edges = s.uncreased_edges;
    return s;
}

std::vector<Kind> kinds(const std::vector<SeamlessTry>& tries) {
    std::vector<Kind> out;
    for (const SeamlessTry& t : tries) out.push_back(t.kind);
    return out;
}

TEST(SeamlessParametrizer, OrderOfTriesOnAMapThatAlwaysFolds) {
    struct Case {
        const char* name;
        std::vector<int> rows;
        std::vector<int> preferred_rows;
        std::vector<int> held_rows;
        std::vector<Kind> tries;
    };
    // The 2-ring of the folded triangles reaches column 5 (the edges ending
    // there go), the 4-ring column 3, the 8-ring column 0; the 16-ring finds
    // nothing more and ends the pass.
    const Kind ring = Kind::plain_ring;
    const Kind sparing = Kind::sparing_ring;
    const Case cases[] = {
        {"plain pass, then three chains probed",
         {1, 3, 5},
         {},
         {},
         {Kind::first_solve, ring, ring, ring, Kind::probe, Kind::probe, Kind::probe, Kind::selection,
          Kind::last_resort}},
        {"sparing pass first, and the selection keeping preferred chains",
         {1, 3, 5},
         {5},
         {},
         {Kind::first_solve, sparing, sparing, sparing, ring, ring, ring, Kind::probe, Kind::probe, Kind::probe,
          Kind::selection, Kind::selection, Kind::last_resort}},
        {"every guide edge preferred: one pass, no preferred selection",
         {1, 3, 5},
         {1, 3, 5},
         {},
         {Kind::first_solve, ring, ring, ring, Kind::probe, Kind::probe, Kind::probe, Kind::selection,
          Kind::last_resort}},
        {"one chain: no probing",
         {3},
         {},
         {},
         {Kind::first_solve, ring, ring, ring, Kind::selection, Kind::last_resort}},
        {"held guide edges: held lines in place of chains",
         {1, 3, 5},
         {},
         {3},
         {Kind::first_solve, ring, ring, ring, Kind::held_lines, Kind::last_resort}},
    };
    const uint64_t rounds = 2;
    for (const Case& c : cases) {
        WorkSurface surface = folding_surface(c.rows);
        for (int j : c.preferred_rows) append(surface.angle_edges, row_edges(j, 0, 5, kColumns));
        for (int j : c.held_rows) append(surface.locked_curve_edges, row_edges(j, 0, 5, kColumns));
        const Singularities singularities = singularities_of(surface, {1, 0, 0});
        const MapOutcome first = solve_seamless_map(kSettings, surface, singularities.cross_field, 1.0, rounds);
        ASSERT_TRUE(std::holds_alternative<MapFolds>(first)) << "the fixture no longer folds";

        std::vector<SeamlessTry> tries;
        auto map = parametrize_seamless(kSettings, surface, singularities, 1.0, rounds, &tries);
        ASSERT_TRUE(map.has_value()) << map.error().text();
        EXPECT_EQ(kinds(tries), c.tries) << c.name;
        EXPECT_LE(tries.size(), 23u);
        // Each try is one round of stiffening rounds: the squashed half folds in
        // every round, so all rounds + 1 factorisations run.
        for (const SeamlessTry& t : tries) EXPECT_EQ(t.factorizations, rounds + 1) << c.name;

        EXPECT_EQ(map->stats.solved_without_lines, 1) << c.name;
        EXPECT_EQ(map->stats.guide_edges_let_go, 1) << c.name;
        EXPECT_EQ(map->stats.let_go_edges, surface.uncreased_edges) << c.name;
        EXPECT_EQ(map->stats.folded_with_every_line, std::get<MapFolds>(first).folded) << c.name;
        EXPECT_GT(map->stats.end_folds, 0u);
        EXPECT_EQ(map->uv.size(), 3 * surface.mesh.triangles.size());
    }
}

// Two guide lines crossing at the origin at +15 and -15 degrees from the
// field's x direction: holding both on v lines squashes the thin wedges
// between them, which fold; letting go of the lines near the crossing undoes it.
WorkSurface crossing_lines_surface() {
    constexpr int n = 4;
    const double angle = 15.0 * std::numbers::pi / 180.0;
    const Vec3 e1{std::cos(angle), std::sin(angle), 0};
    const Vec3 e2{std::cos(angle), -std::sin(angle), 0};
    auto id = [](int a, int b) { return static_cast<uint32_t>((b + n) * (2 * n + 1) + (a + n)); };
    TriMesh mesh;
    for (int b = -n; b <= n; ++b)
        for (int a = -n; a <= n; ++a) mesh.positions.push_back(e1 * a + e2 * b);
    for (int b = -n; b < n; ++b)
        for (int a = -n; a < n; ++a)
            for (Triangle t : {Triangle{id(a, b), id(a + 1, b), id(a + 1, b + 1)},
                               Triangle{id(a, b), id(a + 1, b + 1), id(a, b + 1)}}) {
                const Vec3& p = mesh.positions[t[0]];
                if (cross(mesh.positions[t[1]] - p, mesh.positions[t[2]] - p).z < 0) std::swap(t[1], t[2]);
                mesh.triangles.push_back(t);
            }
    WorkSurface surface = plain_surface(std::move(mesh));
    for (int k = -n; k < n; ++k) surface.uncreased_edges.push_back({id(k, 0), id(k + 1, 0)});
    for (int k = -n; k < n; ++k) surface.uncreased_edges.push_back({id(0, k), id(0, k + 1)});
    surface.hard_edges = surface.uncreased_edges;
    return surface;
}

TEST(SeamlessParametrizer, LettingGoOfTheGuidesNearTheFoldsGivesAMapWithLines) {
    const WorkSurface surface = crossing_lines_surface();
    const Singularities singularities = singularities_of(surface, {1, 0, 0});
    const MapOutcome first = solve_seamless_map(kSettings, surface, singularities.cross_field, 1.0, 40);
    ASSERT_TRUE(std::holds_alternative<MapFolds>(first)) << "the fixture no longer folds";

    std::vector<SeamlessTry> tries;
    auto map = parametrize_seamless(kSettings, surface, singularities, 1.0, 40, &tries);
    ASSERT_TRUE(map.has_value()) << map.error().text();
    EXPECT_EQ(kinds(tries), (std::vector<Kind>{Kind::first_solve, Kind::plain_ring}));
    for (const SeamlessTry& t : tries) {
        EXPECT_GE(t.factorizations, 1u);
        EXPECT_LE(t.factorizations, 41u);
    }
    EXPECT_GT(tries[0].factorizations, 1u) << "the first solve stiffens before it gives up";
    EXPECT_EQ(map->stats.solved_without_lines, 0);
    EXPECT_EQ(map->stats.guide_edges_let_go, 1);
    EXPECT_FALSE(map->stats.let_go_edges.empty());
    EXPECT_TRUE(std::is_sorted(map->stats.let_go_edges.begin(), map->stats.let_go_edges.end()));
    EXPECT_EQ(map->stats.folded_with_every_line, std::get<MapFolds>(first).folded);
    EXPECT_EQ(map->stats.end_folds, 0u);
    EXPECT_TRUE(folded_map_triangles(*map).empty());
    // Every guide edge kept lies on a grid line of the map.
    std::vector<VertexPair> kept;
    for (const VertexPair& e : surface.uncreased_edges)
        if (!std::binary_search(map->stats.let_go_edges.begin(), map->stats.let_go_edges.end(), e)) kept.push_back(e);
    EXPECT_TRUE(edges_off_grid_lines(*map, surface, kept).empty());
}

TEST(SeamlessParametrizer, AFoldWithoutGuideEdgesGoesStraightToTheLastResort) {
    WorkSurface surface = folding_surface();
    surface.uncreased_edges.clear();  // the rows stay line edges, which only the last resort lets go
    std::vector<SeamlessTry> tries;
    auto map = parametrize_seamless(kSettings, surface, singularities_of(surface, {1, 0, 0}), 1.0, 1, &tries);
    ASSERT_TRUE(map.has_value()) << map.error().text();
    EXPECT_EQ(kinds(tries), (std::vector<Kind>{Kind::first_solve, Kind::last_resort}));
    EXPECT_TRUE(map->stats.let_go_edges.empty());
    EXPECT_EQ(map->stats.solved_without_lines, 1);
    EXPECT_EQ(map->stats.guide_edges_let_go, 0);
    EXPECT_FALSE(map->stats.folded_with_every_line.empty());
}

TEST(SeamlessParametrizer, AnUnfoldedFirstSolveIsTheMapAndOnlyOffGridGuidesAreLetGo) {
    // A flat 4 x 4 grid under a field along x, its border held; guide edges on
    // row 2 and one diagonal, which gets no line condition and runs off the
    // grid lines.
    WorkSurface surface = plain_surface(testing::square_grid(4, 4, 1.0));
    for (int j : {0, 4}) append(surface.hard_edges, row_edges(j, 0, 4, 4));
    for (int i : {0, 4})
        for (int j = 0; j < 4; ++j) surface.hard_edges.push_back({grid_id(i, j, 4), grid_id(i, j + 1, 4)});
    append(surface.uncreased_edges, row_edges(2, 0, 4, 4));
    const VertexPair diagonal{grid_id(2, 0, 4), grid_id(3, 1, 4)};
    surface.uncreased_edges.push_back(diagonal);
    append(surface.hard_edges, surface.uncreased_edges);
    const Singularities singularities = singularities_of(surface, {1, 0, 0});

    std::vector<SeamlessTry> tries;
    auto map = parametrize_seamless(kSettings, surface, singularities, 1.0, 40, &tries);
    ASSERT_TRUE(map.has_value()) << map.error().text();
    EXPECT_EQ(kinds(tries), std::vector<Kind>{Kind::first_solve});
    EXPECT_EQ(tries[0].factorizations, 1u);
    EXPECT_EQ(map->stats.let_go_edges, std::vector<VertexPair>{diagonal});
    EXPECT_EQ(map->stats.guide_edges_let_go, 1);
    EXPECT_EQ(map->stats.solved_without_lines, 0);
    EXPECT_TRUE(map->stats.folded_with_every_line.empty());

    // Without the diagonal nothing is let go.
    surface.uncreased_edges.pop_back();
    auto plain = SeamlessParametrizer(kSettings).parametrize(surface, singularities, 1.0, 40);
    ASSERT_TRUE(plain.has_value()) << plain.error().text();
    EXPECT_TRUE(plain->stats.let_go_edges.empty());
    EXPECT_EQ(plain->stats.guide_edges_let_go, 0);
    EXPECT_EQ(SeamlessParametrizer(kSettings).parametrizer_kind(), 0);
}

// Calls for one mesh with other line edges, as the layout makes them, pass
// one factor cache along: they give the maps of calls made without it, and
// order their common pattern once.
TEST(SeamlessParametrizer, ACacheLentToSeveralCallsKeepsTheirMapsAndOrdersOnce) {
    const std::vector<WorkSurface> surfaces = {folding_surface({1, 3, 5}), folding_surface({3})};
    const Singularities singularities = singularities_of(surfaces[0], {1, 0, 0});
    SparseFactorCache cache;
    for (const WorkSurface& surface : surfaces) {
        auto alone = parametrize_seamless(kSettings, surface, singularities, 1.0, 1);
        auto lent = parametrize_seamless(kSettings, surface, singularities, 1.0, 1, nullptr, &cache);
        ASSERT_TRUE(alone.has_value() && lent.has_value());
        ASSERT_EQ(lent->uv.size(), alone->uv.size());
        for (std::size_t c = 0; c < alone->uv.size(); ++c) {
            ASSERT_EQ(std::bit_cast<uint64_t>(lent->uv[c].x), std::bit_cast<uint64_t>(alone->uv[c].x)) << c;
            ASSERT_EQ(std::bit_cast<uint64_t>(lent->uv[c].y), std::bit_cast<uint64_t>(alone->uv[c].y)) << c;
        }
        EXPECT_EQ(lent->stats.let_go_edges, alone->stats.let_go_edges);
    }
    const SparseFactorCacheStats stats = sparse_factor_cache_stats(cache);
    EXPECT_GT(stats.numeric_factorizations, 2u);
    EXPECT_EQ(stats.symbolic_analyses, 1u);
}

TEST(SeamlessParametrizer, ASolveErrorEndsTheCallUnchanged) {
    const WorkSurface surface = folding_surface();
    std::vector<SeamlessTry> tries;
    auto map = parametrize_seamless(kSettings, surface, singularities_of(surface, {1, 0, 0}), 0.0, 40, &tries);
    ASSERT_FALSE(map.has_value());
    EXPECT_EQ(map.error().text(), "invalid parameters: edge length 0 is not positive");
    EXPECT_EQ(tries.size(), 1u);
}

TEST(GuideChains, ConnectedGroupsInOrderOfTheirFirstEdge) {
    struct Case {
        const char* name;
        std::vector<VertexPair> edges;
        std::vector<GuideChain> chains;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"apart", {{0, 1}, {5, 6}}, {{{0, 1}}, {{5, 6}}}},
        {"a later edge joins two chains: the second moves to the end of the first",
         {{0, 1}, {5, 6}, {1, 2}, {2, 5}, {8, 9}},
         {{{0, 1}, {1, 2}, {5, 6}, {2, 5}}, {{8, 9}}}},
        {"joined through its first end: the chain found second takes in the first",
         {{3, 4}, {0, 1}, {1, 3}},
         {{{0, 1}, {3, 4}, {1, 3}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(guide_chains(c.edges), c.chains) << c.name;
}

TEST(WorkMeshWithoutLines, RemovesTheChainsFromLineAndGuideEdgesOnly) {
    WorkSurface surface = plain_surface(testing::square_grid(2, 2, 1.0));
    surface.hard_edges = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {6, 7}};
    surface.uncreased_edges = {{1, 2}, {3, 4}, {4, 5}};
    surface.angle_edges = {{4, 5}};
    surface.locked_curve_edges = {{1, 2}};
    const std::vector<GuideChain> chains{{{3, 4}, {5, 4}}, {{4, 3}}};
    const SurfaceWithoutLines without = work_mesh_without_lines(surface, chains);
    EXPECT_EQ(without.surface.hard_edges, (std::vector<VertexPair>{{0, 1}, {1, 2}, {6, 7}}));
    EXPECT_EQ(without.surface.uncreased_edges, (std::vector<VertexPair>{{1, 2}}));
    EXPECT_EQ(without.surface.angle_edges, surface.angle_edges);
    EXPECT_EQ(without.surface.locked_curve_edges, surface.locked_curve_edges);
    EXPECT_EQ(without.surface.mesh.triangles, surface.mesh.triangles);
    EXPECT_EQ(without.removed, (std::vector<VertexPair>{{3, 4}, {5, 4}}));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// An ear on the border of a strip: vertex 8 above the top edge 5-6, held only
// by the triangle (5, 6, 8), whose two line edges meet at 136 degrees, so it
// is set aside. Its corner must follow the ear's shape: left without energy
// it would fall to the origin of the map and fold the triangle over. Both of
// its border edges are held on the border's grid line (they lie 22 degrees off
// the field), so the ear lies flat on that line, its apex halfway along.
TEST(SeamlessParametrizer, AnEarSetAsideKeepsItsShape) {
    TriMesh mesh = testing::square_grid(3, 1, 1.0);
    mesh.positions.push_back({1.5, 1.2, 0.0});
    mesh.triangles.push_back({5, 6, 8});
    const uint32_t ear = 6;
    const WorkSurface surface = plain_surface(mesh, {{6, 8}, {8, 5}});
    const Singularities singularities = singularities_of(surface, {1, 0, 0});
    auto problem = build_param_problem(surface, singularities.cross_field, 1.0);
    ASSERT_TRUE(problem.has_value()) << problem.error().text();
    EXPECT_EQ(problem->frames.area[ear], 0.0);
    EXPECT_GT(problem->anchor_weights[ear], 0.0);
    for (uint32_t t = 0; t < ear; ++t) EXPECT_EQ(problem->anchor_weights[t], 0.0) << t;

    auto map = parametrize_seamless(kSettings, surface, singularities, 1.0, 40);
    ASSERT_TRUE(map.has_value()) << map.error().text();
    EXPECT_EQ(map->set_aside[ear], 1);
    EXPECT_TRUE(folded_map_triangles(*map).empty());
    EXPECT_TRUE(map->stats.let_go_edges.empty());
    const Vec2 p5 = map->uv[3 * ear], p6 = map->uv[3 * ear + 1], p8 = map->uv[3 * ear + 2];
    const double unit = p6.x - p5.x;
    ASSERT_GT(unit, 0.0);
    EXPECT_NEAR((p8.x - p5.x) / unit, 0.5, 1e-3);
    EXPECT_NEAR((p8.y - p5.y) / unit, 0.0, 1e-3);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A flat spike pointing along the field: its tip 0 is a fan of two triangles
// whose border edges both lie 8.5 degrees off the field's x arm, the back is a
// straight border across the field. Held by that arm on one grid line, the two
// tip edges would run there and back, closing the tip to nothing and folding
// the fan; the tip must open to a quarter turn instead, giving a map without
// folds that keeps every border edge on a grid line.
TEST(SeamlessParametrizer, ASharpBorderTipOpensToAQuarterTurn) {
    const TriMesh spike{{{0, 0, 0},
                         {-1, -0.15, 0},
                         {-1, 0, 0},
                         {-1, 0.15, 0},
                         {-2, 0.3, 0},
                         {-2, -0.3, 0},
                         {-2, 0, 0}},
                        {{0, 3, 2}, {0, 2, 1}, {3, 4, 6}, {3, 6, 2}, {2, 6, 5}, {2, 5, 1}}};
    const std::vector<VertexPair> border{{1, 0}, {0, 3}, {3, 4}, {4, 6}, {6, 5}, {5, 1}};
    const WorkSurface surface = plain_surface(spike, border);
    const Singularities singularities = singularities_of(surface, {1, 0, 0});
    auto problem = build_param_problem(surface, singularities.cross_field, 1.0);
    ASSERT_TRUE(problem.has_value()) << problem.error().text();
    const std::vector<LineEdge> entries = line_edges_by_axis(*problem);
    ASSERT_EQ(entries.size(), border.size());
    // The two edges at the tip hold different coordinates.
    auto axis_of = [&](uint64_t triangle, uint64_t corner) {
        for (const LineEdge& e : entries)
            if (e.triangle == triangle && e.corner == corner) return static_cast<int>(e.axis);
        return -1;
    };
    const int into_tip = axis_of(1, 2);   // 1 -> 0 in triangle (0, 2, 1)
    const int out_of_tip = axis_of(0, 0);  // 0 -> 3 in triangle (0, 3, 2)
    ASSERT_GE(into_tip, 0);
    ASSERT_GE(out_of_tip, 0);
    EXPECT_NE(into_tip, out_of_tip);

    auto map = parametrize_seamless(kSettings, surface, singularities, 1.0, 40);
    ASSERT_TRUE(map.has_value()) << map.error().text();
    EXPECT_EQ(map->stats.folded_with_every_line.size(), 0u);
    EXPECT_TRUE(folded_map_triangles(*map).empty());
    EXPECT_EQ(map->stats.solved_without_lines, 0);
    EXPECT_TRUE(edges_off_grid_lines(*map, surface, border).empty());
    // The tip opens: the edge out of it runs across the edge into it.
    const Vec2 in = map->uv[3 * 1 + 0] - map->uv[3 * 1 + 2];
    const Vec2 out = map->uv[3 * 0 + 1] - map->uv[3 * 0 + 0];
    EXPECT_GT(std::abs(in.x * out.y - in.y * out.x), 0.5 * std::hypot(in.x, in.y) * std::hypot(out.x, out.y));
}

}  // namespace
}  // namespace quorvane

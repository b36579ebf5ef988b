// The integer-grid run over scripted map and face stages: its stages and
// timings, that the caller's inputs do not change its mesh, that faces that
// are none or close up an open piece fail the run, and the untangling of
// folded quads, and the passes that clean traced faces; and over the
// library's own stages on a real mesh: a map whose whole-number quantities
// are whole, its graph of integer points, its traced faces relaxed into a
// closed quad mesh, the same with one pool thread; an open patch whose
// border gets no capping face; and a sliver whose border the map cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parallel/pool.hpp"
#include "relax/relax_fixtures.hpp"
#include "remesher/runs/integer_grid.hpp"
#include "support/meshes.hpp"
#include "support/poly_fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;

class ScriptedGrid final : public IntegerGridStages {
public:
    mutable uint64_t rounds = 0;
    Result<Parametrization> parametrize(const AnalysisChainResult&, double, uint64_t r) const override {
        rounds = r;
        return Parametrization{};
    }
    FieldGraph extract(const WorkSurface&, const Parametrization&) const override { return {}; }
    Result<PolyMesh> trace_faces(const WorkSurface&, FieldGraph) const override {
        PolyMesh m = testing::quad_cube();
        for (Vec3& p : m.positions) p = normalize_or_zero(p * 2.0 - Vec3{1, 1, 1});
        return m;
    }
};

// A small work mesh keeps the test fast.
IntegerGridParams small() {
    IntegerGridParams p;
    p.work_triangle_budget = 1500;
    p.max_work_triangles = 1500;
    return p;
}

TEST(IntegerGridRun, StagesAndTimingsWithoutFittingAndInputsIgnored) {
    const TriMesh sphere = testing::icosphere(2, 1.0);
    Settings settings = organic_settings(QuadCount{100});
    settings.volume_fit = 0.0;
    const ScriptedGrid stages;
    RecordingSink sink;
    auto plain = integer_grid_run(small(), sphere, RemeshInputs{}, settings, sink, stages);
    ASSERT_TRUE(plain.has_value()) << plain.error().text();
    EXPECT_EQ(stages.rounds, 40u);
    EXPECT_EQ(sink.stages, (std::vector<std::string>{"preprocessing", "cross field", "singularities",
                                                     "parametrization", "extraction", "relaxation"}));
    std::vector<std::string> timings;
    for (const StageTiming& t : plain->timings) timings.emplace_back(t.stage);
    EXPECT_EQ(timings, (std::vector<std::string>{"preprocess", "cross field", "singularities", "parametrization",
                                                 "extraction", "relaxation"}));
    EXPECT_EQ(plain->stats.quads, 6u);
    const std::vector<std::string> keys = sink.keys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), "extraction/quads"), keys.end());

    const std::vector<double> weights(sphere.positions.size(), 0.5);
    CurveRecord curve;
    curve.points = {{1, 0, 0}, {0, 1, 0}};
    const std::vector<CurveRecord> curves = {curve};
    RemeshInputs inputs;
    inputs.curves = curves;
    inputs.weights = weights;
    RecordingSink quiet(false);
    auto with_inputs = integer_grid_run(small(), sphere, inputs, settings, quiet, stages);
    ASSERT_TRUE(with_inputs.has_value());
    EXPECT_EQ(with_inputs->mesh.positions, plain->mesh.positions);

    RecordingSink stopping;
    stopping.stop_from = 3;  // at "parametrization"
    EXPECT_EQ(integer_grid_run(small(), sphere, RemeshInputs{}, settings, stopping, stages).error(),
              LibraryError::stopped());
}

// Faces traced as a 3 x 3 grid laid on a roof with a sharp ridge along the
// diagonals of its three quads on the grid's anti-diagonal: they are folded
// along both diagonals, though they face the roof and their corners stay on
// it.
class RidgeGrid final : public IntegerGridStages {
public:
    const testing::RidgeRoof roof{1.2};
    Result<Parametrization> parametrize(const AnalysisChainResult&, double, uint64_t) const override {
        return Parametrization{};
    }
    FieldGraph extract(const WorkSurface&, const Parametrization&) const override { return {}; }
    Result<PolyMesh> trace_faces(const WorkSurface&, FieldGraph) const override { return roof.grid_on_roof(); }
};

// The run untangles its faces as the quad-layout attempts do. The ridge is a
// feature line its corners must keep to, which leaves one of the three in
// place; without the untangling all three stay folded.
TEST(IntegerGridRun, UntanglesQuadsFoldedOverARidge) {
    const auto folded = [](const PolyMesh& m) {
        std::size_t count = 0;
        for (const auto& face : m.faces) count += quad_folded_on_both_diagonals(m.positions, face) ? 1 : 0;
        return count;
    };
    const RidgeGrid stages;
    ASSERT_EQ(folded(stages.roof.grid_on_roof()), 3u);
    IntegerGridParams params = small();
    params.relaxation_passes = 0;  // the faces only go back onto the roof, where they are
    Settings settings = organic_settings(QuadCount{9});
    settings.volume_fit = 0.0;
    RecordingSink sink(false);
    auto run = integer_grid_run(params, stages.roof.mesh, RemeshInputs{}, settings, sink, stages);
    ASSERT_TRUE(run.has_value()) << run.error().text();
    EXPECT_EQ(run->stats.quads, 9u);
    EXPECT_LT(folded(run->mesh), 3u);
}

// A map stage that hands out the plane's own coordinates of the work surface,
// in units of `shrink` times the length asked, and records the lengths it is
// asked for; with `fail_again`, every call after the first fails.
class ScaledPlaneGrid final : public IntegerGridStages {
public:
    double shrink = 1.0;
    bool fail_again = false;
    bool stop_again = false;
    mutable std::vector<double> lengths;
    Result<Parametrization> parametrize(const AnalysisChainResult& a, double length, uint64_t) const override {
        lengths.push_back(length);
        if (fail_again && lengths.size() > 1) return fail(LibraryError::numerical("no second map"));
        if (stop_again && lengths.size() > 1) return fail(LibraryError::stopped());
        Parametrization map;
        const double unit = shrink / length;
        for (const Triangle& t : a.surface.mesh.triangles)
            for (const uint32_t v : t) {
                const Vec3& p = a.surface.mesh.positions[v];
                map.uv.push_back({p.x * unit, p.y * unit});
            }
        return map;
    }
    FieldGraph extract(const WorkSurface&, const Parametrization&) const override { return {}; }
    Result<PolyMesh> trace_faces(const WorkSurface&, FieldGraph) const override { return testing::quad_grid(8, 8); }
};

// A map that its conditions shrink as a whole makes too few quads (one per
// unit of its area): it is solved again at the length its shrinking asks
// for, within a bound. One near the surface's area, and a second solve that
// fails, keep the first map.
TEST(IntegerGridRun, AShrunkenMapIsSolvedAgainAtTheLengthItAsksFor) {
    const TriMesh plate = testing::square_grid(8, 8, 1.0);
    Settings settings = organic_settings(QuadCount{64});
    settings.volume_fit = 0.0;
    struct Case {
        const char* name;
        double shrink;  // the map's units per length asked, whatever the length
        bool fail_again;
        std::size_t solves;
        double second;  // the second length asked, per first length
    };
    // A map shrunk to 30 % (9 % of the area) is corrected by a factor of four in area at the most.
    for (const Case& c : {Case{"shrunk to 60 %", 0.6, false, 2, 0.6}, Case{"within the slack", 0.99, false, 1, 0.0},
                          Case{"second solve fails", 0.6, true, 2, 0.6},
                          Case{"shrunk past the bound", 0.3, false, 2, 0.5}}) {
        SCOPED_TRACE(c.name);
        ScaledPlaneGrid stages;
        stages.shrink = c.shrink;
        stages.fail_again = c.fail_again;
        RecordingSink sink(false);
        auto run = integer_grid_run(small(), plate, RemeshInputs{}, settings, sink, stages);
        ASSERT_TRUE(run.has_value()) << run.error().text();
        ASSERT_EQ(stages.lengths.size(), c.solves);
        // The map's area shrinks by the square of its scale.
        if (c.solves == 2) {
            EXPECT_NEAR(stages.lengths[1], stages.lengths[0] * c.second, 1e-9 * stages.lengths[0]);
        }
    }
}

// A stop during the second solve of a shrunken map ends the run as stopped,
// instead of going on with the first map.
TEST(IntegerGridRun, AStopDuringTheSecondMapEndsTheRun) {
    const TriMesh plate = testing::square_grid(8, 8, 1.0);
    Settings settings = organic_settings(QuadCount{64});
    settings.volume_fit = 0.0;
    ScaledPlaneGrid stages;
    stages.shrink = 0.6;
    stages.stop_again = true;
    RecordingSink sink(false);
    auto run = integer_grid_run(small(), plate, RemeshInputs{}, settings, sink, stages);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, ErrorKind::Stopped);
    EXPECT_EQ(stages.lengths.size(), 2u);
}

// A face stage that hands out a fixed mesh.
class FixedFaces final : public IntegerGridStages {
public:
    PolyMesh faces;
    Result<Parametrization> parametrize(const AnalysisChainResult&, double, uint64_t) const override {
        return Parametrization{};
    }
    FieldGraph extract(const WorkSurface&, const Parametrization&) const override { return {}; }
    Result<PolyMesh> trace_faces(const WorkSurface&, FieldGraph) const override { return faces; }
};

// Two triangles on one side of a quad are paired into a quad, which leaves
// the vertex between them of valence 2: only a second pass dissolves it and
// pairs the two triangles that leaves. Where a second pass finds nothing to
// dissolve or remove, the faces are those of one pass.
TEST(CleanExtractedFaces, PassesRunOnWhileOneDissolvesOrRemovesAnything) {
    PolyMesh fan;
    fan.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0, 0}};
    fan.faces = {{0, 1, 2, 3}, {0, 3, 4}, {0, 4, 1}};
    clean_extracted_faces(fan);
    ASSERT_EQ(fan.faces.size(), 1u);
    EXPECT_EQ(fan.faces[0].size(), 4u);
    EXPECT_EQ(fan.positions.size(), 4u);
    for (const Vec3& p : fan.positions) EXPECT_GT(norm(p), 0.5) << "the vertex at the origin stays";

    PolyMesh grid = testing::quad_grid(3, 3);
    grid.positions.insert(grid.positions.end(), {{4, 0, 0}, {5, 0, 0}, {4, 1, 0}});
    grid.faces.push_back({16, 17, 18});
    PolyMesh once = grid;
    dissolve_valence_two_vertices(once);
    remove_duplicate_faces(once);
    quadrangulate_polygons(once);
    clean_extracted_faces(grid);
    EXPECT_EQ(grid.faces, once.faces);
    EXPECT_EQ(grid.positions, once.positions);
}

// Faces that are none, that close up a piece with a border round at least
// one quad, or that leave a hole in a piece without a border, have not meshed
// it: the run fails numerically, so that the ladder's callers try other work
// meshes instead of taking an empty, capped or holed piece. A closed piece may
// come out closed, an open one open, and a hole shorter than a quad's sides
// may close.
TEST(IntegerGridRun, NoFacesOrAPieceClosedUpOrHoledFailNumerically) {
    Settings settings = organic_settings(QuadCount{64});
    settings.volume_fit = 0.0;
    const TriMesh plate = testing::square_grid(8, 8, 1.0);  // a border of 32 lengths
    const TriMesh sphere = testing::icosphere(2, 1.0);
    TriMesh pierced = sphere;  // a hole of one triangle, about 2 lengths round
    pierced.triangles.pop_back();
    struct Case {
        const char* name;
        const TriMesh& piece;
        PolyMesh faces;
        std::optional<std::string_view> failure;
    };
    const Case cases[] = {
        {"no face on a plate", plate, PolyMesh{}, kNoIntegerGridFace},
        {"no face on a sphere", sphere, PolyMesh{}, kNoIntegerGridFace},
        {"a plate closed up", plate, testing::quad_cube(), kIntegerGridClosedUp},
        {"an open plate", plate, testing::quad_grid(8, 8), std::nullopt},
        {"a closed sphere", sphere, testing::quad_cube(), std::nullopt},
        {"a sphere with a hole", sphere, testing::quad_grid(8, 8), kIntegerGridHoled},
        {"a small hole closed", pierced, testing::quad_cube(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedFaces stages;
        stages.faces = c.faces;
        RecordingSink sink(false);
        auto run = integer_grid_run(small(), c.piece, RemeshInputs{}, settings, sink, stages);
        if (c.failure) {
            ASSERT_FALSE(run.has_value());
            EXPECT_EQ(run.error(), LibraryError::numerical(std::string(*c.failure)));
        } else {
            ASSERT_TRUE(run.has_value()) << run.error().text();
            EXPECT_EQ(run->mesh.faces.size(), c.faces.faces.size());
        }
    }
}

// The library's stages, keeping what the run hands from one to the next.
class CapturedGrid final : public IntegerGridStages {
public:
    mutable std::optional<WorkSurface> work;
    mutable std::optional<CrossField> field;
    mutable std::optional<Parametrization> map;
    mutable std::optional<FieldGraph> extracted;
    mutable std::optional<FieldGraph> traced;
    Result<Parametrization> parametrize(const AnalysisChainResult& a, double length, uint64_t rounds) const override {
        work = a.surface;
        field = a.cross_field;
        auto m = integer_grid_stages().parametrize(a, length, rounds);
        if (m) map = *m;
        return m;
    }
    FieldGraph extract(const WorkSurface& w, const Parametrization& m) const override {
        extracted = integer_grid_stages().extract(w, m);
        return *extracted;
    }
    Result<PolyMesh> trace_faces(const WorkSurface& w, FieldGraph graph) const override {
        traced = graph;
        return integer_grid_stages().trace_faces(w, std::move(graph));
    }
};

double off_whole(double x) { return std::fabs(x - std::round(x)); }

// The largest distance to a whole number of (u, v) at the corners of singular
// vertices, and of the translation across every interior edge once the
// quarter turn that best maps one side's edge image onto the other's is
// applied. `seams` counts edges with a turn or a translation.
struct Wholeness {
    double singular = 0.0;
    uint64_t singular_corners = 0;
    double translation = 0.0;
    uint64_t seams = 0;
};

Wholeness measure_wholeness(const TriMesh& mesh, const CrossField& field, const std::vector<Vec2>& uv) {
    Wholeness w;
    for (std::size_t c = 0; c < uv.size(); ++c) {
        if (field.indices[mesh.triangles[c / 3][c % 3]] == 0) continue;
        w.singular = std::max({w.singular, off_whole(uv[c].x), off_whole(uv[c].y)});
        ++w.singular_corners;
    }
    auto turn = [](Vec2 p, int k) {
        for (int i = 0; i < k; ++i) p = Vec2{-p.y, p.x};
        return p;
    };
    // Corner of vertex v in triangle t.
    auto corner = [&](uint32_t t, uint32_t v) {
        for (uint32_t k = 0; k < 3; ++k)
            if (mesh.triangles[t][k] == v) return uv[3 * t + k];
        return Vec2{};
    };
    std::vector<std::array<uint32_t, 3>> edges;  // (smaller, larger, triangle)
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
            edges.push_back({std::min(a, b), std::max(a, b), t});
        }
    std::sort(edges.begin(), edges.end());
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        if (edges[i][0] != edges[i + 1][0] || edges[i][1] != edges[i + 1][1]) continue;
        const uint32_t a = edges[i][0], b = edges[i][1], f = edges[i][2], g = edges[i + 1][2];
        const Vec2 df = corner(f, b) - corner(f, a);
        const Vec2 dg = corner(g, b) - corner(g, a);
        int best = 0;
        double best_gap = INFINITY;
        for (int k = 0; k < 4; ++k) {
            const Vec2 d = turn(df, k) - dg;
            const double gap = d.x * d.x + d.y * d.y;
            if (gap < best_gap) best_gap = gap, best = k;
        }
        const Vec2 t = corner(g, a) - turn(corner(f, a), best);
        w.translation = std::max({w.translation, off_whole(t.x), off_whole(t.y)});
        if (best != 0 || std::fabs(t.x) > 0.5 || std::fabs(t.y) > 0.5) ++w.seams;
    }
    return w;
}

TEST(IntegerGridRunLibraryStages, BunnyMapIsWholeItsPointsFormAGraphAndItsFacesAClosedQuadMesh) {
    const bool sanitized = testing::sanitized_build();
    const TriMesh bunny = testing::load_mesh("bunny");
    const uint64_t work = sanitized ? 1500 : 4000;
    IntegerGridParams params;
    params.work_triangle_budget = work;
    params.max_work_triangles = work;
    const uint64_t quads = sanitized ? 150 : 400;
    const Settings settings = organic_settings(QuadCount{quads});

    const CapturedGrid stages;
    RecordingSink sink;
    auto run = integer_grid_run(params, bunny, RemeshInputs{}, settings, sink, stages);
    ASSERT_TRUE(run.has_value()) << run.error().text();
    EXPECT_EQ(sink.stages, (std::vector<std::string>{"preprocessing", "cross field", "singularities",
                                                     "parametrization", "extraction", "relaxation",
                                                     "fitting"}));
    // All quads, closed and manifold like the bunny, near the count asked for.
    const PolyMeshStats& stats = run->stats;
    EXPECT_EQ(stats.quads, stats.faces);
    EXPECT_EQ(stats.boundary_edges, 0u);
    EXPECT_EQ(stats.non_manifold_edges, 0u);
    EXPECT_GT(stats.faces, 0.9 * static_cast<double>(quads));
    EXPECT_LT(stats.faces, 1.1 * static_cast<double>(quads));
    ASSERT_TRUE(stages.map && stages.extracted && stages.traced);

    const TriMesh& mesh = stages.work->mesh;
    ASSERT_EQ(stages.map->uv.size(), 3 * mesh.triangles.size());
    const Wholeness w = measure_wholeness(mesh, *stages.field, stages.map->uv);
    EXPECT_GT(w.singular_corners, 0u);
    EXPECT_GT(w.seams, 0u);
    EXPECT_LT(w.singular, 1e-4);
    EXPECT_LT(w.translation, 1e-4);
    EXPECT_GT(stages.map->stats.quantities_made_whole, 0u);

    // About one integer point per quad asked for: one unit of the map spans
    // the target edge length.
    const FieldGraph& graph = *stages.extracted;
    const std::size_t points = graph.positions.size();
    EXPECT_GT(points, quads / 2);
    EXPECT_LT(points, 2 * quads);
    ASSERT_EQ(graph.weights.size(), points);
    ASSERT_EQ(graph.neighbours.size(), points);
    uint64_t joined = 0;
    for (uint32_t p = 0; p < points; ++p) {
        EXPECT_GE(graph.weights[p], 1u);
        for (uint32_t q : graph.neighbours[p]) {
            ASSERT_LT(q, points);
            const auto& back = graph.neighbours[q];
            EXPECT_TRUE(std::binary_search(back.begin(), back.end(), p)) << p << " " << q;
        }
        joined += graph.neighbours[p].size();
    }
    // A quad-like grid: most points have four neighbours.
    EXPECT_GT(joined, 3 * points);

    // The face tracing gets the graph without its light points, indices kept.
    const FieldGraph& traced = *stages.traced;
    ASSERT_EQ(traced.positions.size(), points);
    for (uint32_t p = 0; p < points; ++p) {
        if (traced.weights[p] == 0) {
            EXPECT_TRUE(traced.neighbours[p].empty());
        } else {
            EXPECT_EQ(traced.weights[p], graph.weights[p]);
            for (uint32_t q : traced.neighbours[p]) EXPECT_NE(traced.weights[q], 0u);
        }
    }

    // The caller's curves and painted weights do not reach the map.
    const std::vector<double> weights(bunny.positions.size(), 0.25);
    CurveRecord curve;
    curve.points = {bunny.positions[0], bunny.positions[100], bunny.positions[200]};
    const std::vector<CurveRecord> curves = {curve};
    RemeshInputs inputs;
    inputs.curves = curves;
    inputs.weights = weights;
    const CapturedGrid again;
    RecordingSink quiet(false);
    auto second = integer_grid_run(params, bunny, inputs, settings, quiet, again);
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(again.map);
    EXPECT_EQ(again.map->uv, stages.map->uv);
    EXPECT_EQ(second->mesh.positions, run->mesh.positions);

    // Nor does the number of pool threads.
    const CapturedGrid serial;
    std::optional<Result<PieceMesh>> one;
    parallel::with_thread_count(1, [&] {
        RecordingSink silent(false);
        one = integer_grid_run(params, bunny, RemeshInputs{}, settings, silent, serial);
    });
    ASSERT_TRUE(serial.map);
    EXPECT_EQ(serial.map->uv, stages.map->uv);
    EXPECT_EQ(serial.traced->positions, traced.positions);
    EXPECT_EQ(serial.traced->neighbours, traced.neighbours);
    ASSERT_TRUE(one && one->has_value());
    EXPECT_EQ((*one)->mesh.positions, run->mesh.positions);
    EXPECT_EQ((*one)->mesh.faces, run->mesh.faces);
}

// An open patch (a mushroom's cap, one boundary loop) comes out with its
// border open: no face caps it, and the border is about as long as the
// input's.
TEST(IntegerGridRunLibraryStages, OpenPatchKeepsItsBorderOpen) {
    const TriMesh mushroom = testing::load_mesh("mushroom");
    RecordingSink quiet(false);
    auto run = integer_grid_run(small(), mushroom, RemeshInputs{}, organic_settings(QuadCount{200}), quiet);
    ASSERT_TRUE(run.has_value()) << run.error().text();
    const PolyMeshStats& stats = run->stats;
    EXPECT_EQ(stats.non_manifold_edges, 0u);
    EXPECT_GT(stats.boundary_edges, 8u);
    EXPECT_EQ(stats.quads, stats.faces);
    EXPECT_GT(stats.faces, 100u);
}

// A lone sliver triangle: its two tips, under a degree wide, cannot both sit
// on grid lines, so the map with its border held fails and is solved again
// without line conditions, which meshes it. Multiplier iterations that meet
// the border conditions all the same give a map pulled so flat that its
// integer points close no face.
TEST(IntegerGridRunLibraryStages, ASliverWhoseTipsCannotBothSitOnGridLinesIsMeshed) {
    const TriMesh sliver{{{0, 0, 0}, {8, 0, 0}, {4, 0.0625, 0}}, {{0, 1, 2}}};
    RecordingSink quiet(false);
    auto run = integer_grid_run(IntegerGridParams{}, sliver, RemeshInputs{}, organic_settings(QuadCount{200}), quiet);
    ASSERT_TRUE(run.has_value()) << run.error().text();
    EXPECT_EQ(run->stats.quads, run->stats.faces);
    EXPECT_GT(run->stats.faces, 150u);
    EXPECT_LT(run->stats.faces, 250u);
    EXPECT_GT(run->stats.boundary_edges, 0u);
    EXPECT_EQ(run->stats.non_manifold_edges, 0u);
}

}  // namespace
}  // namespace quorvane

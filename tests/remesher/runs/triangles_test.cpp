// The triangles method, its triangle plan, the face-group border records and
// the remesh entry in front of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "interface/remesh_entry.hpp"
#include "config/settings.hpp"
#include "interface/remesh_report.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "spatial/intersections.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"
#include "parallel/pool.hpp"
#include "remesher/runs/group_borders.hpp"
#include "remesher/runs/triangle_plan.hpp"
#include "remesher/runs/triangles.hpp"
#include "support/meshes.hpp"
#include "support/recording_sink.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;

// A flat n x n grid of unit squares in the plane z = 0, two triangles each.
TriMesh grid(uint32_t n) {
    TriMesh mesh;
    for (uint32_t j = 0; j <= n; ++j)
        for (uint32_t i = 0; i <= n; ++i) mesh.positions.push_back({double(i), double(j), 0.0});
    auto at = [n](uint32_t i, uint32_t j) { return j * (n + 1) + i; };
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i) {
            mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return mesh;
}

TriMesh cube() {
    TriMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    mesh.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                      {2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5}, {0, 4, 7}, {0, 7, 3}};
    return mesh;
}

Settings triangles_settings(SizeTarget target, bool sizing) {
    Settings settings = default_settings();
    settings.method = MethodKind::Triangles;
    settings.size_target = target;
    if (!sizing) {
        settings.adaptivity = 0.0;
        settings.quads_around = 0.0;
    }
    return settings;
}

std::vector<std::string> timing_names(const PieceMesh& outcome) {
    std::vector<std::string> names;
    for (const StageTiming& t : outcome.timings) names.emplace_back(t.stage);
    return names;
}

TEST(TrianglePlan, CountsAreClampedToTheLeastAndMostTriangles) {
    const TriMesh mesh = cube();
    struct Case {
        uint64_t quads;
        uint64_t triangles;
    };
    for (const Case c : {Case{50, 100}, Case{5000, 5000}, Case{5000000, 2000000}}) {
        PieceMesh record;
        auto plan = triangle_plan(100, 2000000, mesh, triangles_settings(QuadCount{c.quads}, false), nullptr,
                                  record, {});
        ASSERT_TRUE(plan) << c.quads;
        EXPECT_EQ(plan->triangles, c.triangles) << c.quads;
        // The edge length is that of the count the run makes: the clamped one.
        EXPECT_DOUBLE_EQ(plan->edge_length, std::sqrt(6.0 / (double(c.triangles) * kEquilateralArea))) << c.quads;
        EXPECT_FALSE(plan->range);
    }
    PieceMesh record;
    // A count beyond what any run can make is refused, with the text every
    // method gives, before anything is done; whatever the most.
    for (const uint64_t most : {uint64_t{2000000}, UINT64_MAX}) {
        auto huge = triangle_plan(100, most, mesh, triangles_settings(QuadCount{1000000000000ull}, false), nullptr,
                                  record, {});
        ASSERT_FALSE(huge) << most;
        EXPECT_EQ(huge.error().text(),
                  "invalid parameters: target quad count 1000000000000 asks for 1000000000000 quads, more than the "
                  "1000000000 a run can make")
            << most;
    }
    auto zero = triangle_plan(100, 2000000, mesh, triangles_settings(QuadCount{0}, false), nullptr, record, {});
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().text(), "invalid parameters: target count is zero");
}

TEST(TrianglePlan, LengthsAndRangesGoThroughTheSizePlan) {
    const TriMesh mesh = cube();
    PieceMesh record;
    auto length = triangle_plan(100, 2000000, mesh, triangles_settings(EdgeLength{0.1}, false), nullptr, record, {});
    ASSERT_TRUE(length);
    EXPECT_DOUBLE_EQ(length->edge_length, 0.1);
    EXPECT_EQ(length->triangles, saturate_u64(6.0 / 0.01 / kEquilateralArea));
    EXPECT_EQ(record.largest_edge, 0.0);

    std::vector<std::string> stages;
    auto range = triangle_plan(100, 2000000, mesh, triangles_settings(QuadRange{0.4, 0.1}, false), nullptr, record,
                               [&](std::string_view stage) -> Status {
                                   stages.emplace_back(stage);
                                   return {};
                               });
    ASSERT_TRUE(range) << range.error().text();
    ASSERT_TRUE(range->range);
    EXPECT_EQ(stages, std::vector<std::string>{"analysis"});
    EXPECT_EQ(record.largest_edge, range->range->largest);
    EXPECT_EQ(record.smallest_edge, range->range->smallest);
    EXPECT_GT(record.quads_wanted, 0.0);

    auto bad = triangle_plan(100, 2000000, mesh, triangles_settings(EdgeLength{0.0}, false), nullptr, record, {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "invalid parameters: edge length 0 is not positive");
}

TEST(GroupBorderRecords, GroupsMeetingAlongALoopGiveExactlyThatLoop) {
    // A 4 x 4 grid whose inner 2 x 2 squares are group 1: the border is the
    // square loop of 8 unit edges around them.
    const TriMesh mesh = grid(4);
    std::vector<uint32_t> groups(mesh.triangles.size(), 0);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const uint32_t square = t / 2;
        const uint32_t i = square % 4, j = square / 4;
        if (i >= 1 && i <= 2 && j >= 1 && j <= 2) groups[t] = 1;
    }
    const std::vector<EdgeRecord> records = group_border_records(mesh, groups);
    ASSERT_EQ(records.size(), 8u);
    for (const EdgeRecord& r : records) {
        const Vec3 mid = (r.ends[0] + r.ends[1]) / 2.0;
        const bool on_loop = ((mid.x == 1.0 || mid.x == 3.0) && mid.y > 1.0 && mid.y < 3.0) ||
                             ((mid.y == 1.0 || mid.y == 3.0) && mid.x > 1.0 && mid.x < 3.0);
        EXPECT_TRUE(on_loop) << mid.x << " " << mid.y;
        EXPECT_DOUBLE_EQ(norm(r.ends[1] - r.ends[0]), 1.0);
    }
    // Ascending by edge key: the first record starts at the smallest vertex.
    EXPECT_EQ(records.front().ends[0], mesh.positions[6]);

    // Groups shorter than the triangle list only cover the first triangles.
    EXPECT_TRUE(group_border_records(mesh, std::span<const uint32_t>(groups).first(1)).empty());
}

TEST(GroupBorderRecords, AnEdgeOfThreeTrianglesIsNeverABorder) {
    TriMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    mesh.triangles = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    EXPECT_TRUE(group_border_records(mesh, std::vector<uint32_t>{0, 1, 2}).empty());
    mesh.triangles.pop_back();
    EXPECT_EQ(group_border_records(mesh, std::vector<uint32_t>{0, 1}).size(), 1u);
    EXPECT_TRUE(group_border_records(mesh, std::vector<uint32_t>{5, 5}).empty());
}

TEST(TrianglesRun, WithoutSizingOnePassAtTheWantedSize) {
    const TriMesh mesh = cube();
    RecordingSink sink(false);
    auto outcome = triangles_run({}, mesh, {}, triangles_settings(QuadCount{500}, false), sink);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(sink.stages, std::vector<std::string>{"preprocessing"});
    EXPECT_EQ(timing_names(*outcome), (std::vector<std::string>{"preprocess", "intersections"}));
    const PolyMeshStats& stats = outcome->stats;
    EXPECT_EQ(stats, poly_mesh_stats(outcome->mesh));
    EXPECT_EQ(stats.triangles, stats.faces);
    EXPECT_NEAR(double(stats.faces), 500.0, 100.0);
    EXPECT_EQ(stats.boundary_edges, 0u);
    EXPECT_EQ(stats.non_manifold_edges, 0u);
    EXPECT_EQ(outcome->work_vertices, outcome->mesh.positions.size());
    EXPECT_EQ(outcome->crossing_faces, 0u);
    // The twelve cube edges are hard: every hard edge is a full crease.
    EXPECT_FALSE(outcome->hard_edges.empty());
    for (const VertexPair& e : outcome->hard_edges) {
        EXPECT_LT(e.first, e.second);
        const auto found = std::find_if(outcome->creases.begin(), outcome->creases.end(),
                                        [&](const Crease& c) { return c.edge == e; });
        ASSERT_NE(found, outcome->creases.end());
        EXPECT_EQ(found->weight, 1.0);
    }
    EXPECT_TRUE(outcome->face_groups.empty());
}

TEST(TrianglesRun, WithSizingAnnouncesSizingAndTimesIt) {
    const TriMesh mesh = cube();
    RecordingSink sink(false);
    auto outcome = triangles_run({}, mesh, {}, triangles_settings(QuadCount{500}, true), sink);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(sink.stages, (std::vector<std::string>{"preprocessing", "sizing"}));
    EXPECT_EQ(timing_names(*outcome), (std::vector<std::string>{"sizing", "preprocess", "intersections"}));
}

// On a long thin blade a smaller work size gives more triangles, not fewer, so
// the one count correction must not swap a near result for a far worse one.
TEST(TrianglesRun, CountCorrectionNeverMovesAwayFromTheWantedCount) {
    if (testing::sanitized_build()) GTEST_SKIP() << "a real thin part is too slow under sanitizers";
    const TriMesh mesh = testing::load_mesh("blade");
    RecordingSink sink(false);
    Settings settings = triangles_settings(QuadCount{5000}, true);
    settings.adaptivity = 0.0;
    auto outcome = triangles_run({}, mesh, {}, settings, sink);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_LT(outcome->stats.faces, 4u * 5000u);
}

// Inputs with one repair fault each: the result has no edge of more than two
// triangles, no directed edge used twice and, from a closed input (once
// repaired), no boundary. Boeing's unwelded patches weld into one closed
// surface with inconsistently oriented patches, which must come out oriented.
TEST(TrianglesRun, DefectiveInputsComeOutSound) {
    struct Case {
        const char* name;
        bool closed;
    };
    for (const Case& c : {Case{"boeing", true}, Case{"defects/fin_two_edges", true},
                          Case{"defects/flap_one_edge", true}, Case{"defects/flipped_patch", true},
                          Case{"defects/step8", false}}) {
        SCOPED_TRACE(c.name);
        const TriMesh mesh = testing::load_mesh(c.name);
        RecordingSink sink(false);
        auto outcome = triangles_run({}, mesh, {}, triangles_settings(QuadCount{1000}, false), sink);
        ASSERT_TRUE(outcome) << outcome.error().text();
        TriMesh result;
        result.positions = outcome->mesh.positions;
        for (const auto& face : outcome->mesh.faces) {
            ASSERT_EQ(face.size(), 3u);
            result.triangles.push_back({face[0], face[1], face[2]});
        }
        EXPECT_EQ(outcome->stats.non_manifold_edges, 0u);
        EXPECT_EQ(build_half_edge_opposites(result).bad_edges, 0u);
        if (c.closed) {
            EXPECT_EQ(outcome->stats.boundary_edges, 0u);
        }
    }
}

// A CAD part with sharp creases: collapses, flips and smoothing moves near
// the crease lines used to push corners of flat faces through the triangles
// standing on them (132 crossing triangles at this size).
TEST(TrianglesRun, AddsNoSelfCrossingsOnACadPart) {
    const TriMesh mesh = testing::load_mesh("couplingdown");
    ASSERT_EQ(count_self_intersections(mesh), 0u);
    RecordingSink sink(false);
    auto outcome = triangles_run({}, mesh, {}, triangles_settings(QuadCount{500}, false), sink);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->crossing_faces, 0u);
    EXPECT_EQ(outcome->stats.non_manifold_edges, 0u);
    EXPECT_EQ(outcome->stats.boundary_edges, 0u);
}

// A 4 x 4 grid of quarter steps whose centre vertex is thrown 3.3e26 off the
// plane: the spike's area asks for edges near 4e11, which its quarter-wide
// sides cannot hold. Every pass filled its triangle cap with needles across
// the spike (about half a minute with sizing, as the count correction raised
// the work size) and the result had 521 faces through others; the spike now
// comes out thinned, with a bounded count and no crossing.
TEST(TrianglesRun, AFarThrownVertexGivesASoundBoundedSpike) {
    TriMesh mesh = grid(4);
    for (Vec3& p : mesh.positions) p = p * 0.25;
    mesh.positions[12].z = 3.3e26;
    for (const bool sizing : {false, true}) {
        SCOPED_TRACE(sizing ? "with sizing" : "without sizing");
        RecordingSink sink(false);
        auto outcome = triangles_run({}, mesh, {}, triangles_settings(QuadCount{5000}, sizing), sink);
        ASSERT_TRUE(outcome) << outcome.error().text();
        EXPECT_EQ(outcome->crossing_faces, 0u);
        EXPECT_LE(outcome->stats.faces, mesh.triangles.size());
        EXPECT_EQ(outcome->stats.non_manifold_edges, 0u);
    }
}

// Triangles per cent off the wanted count.
double count_off(const PieceMesh& outcome, double wanted) {
    return 100.0 * std::fabs(double(outcome.stats.faces) / wanted - 1.0);
}

// A 100 x 5 x 0.5 box of six unwelded faces whose large faces are strips of
// full-length slivers: their splits fill the triangle cap before the collapses
// can thin them out, so the rounds must go on until the count settles.
TEST(TrianglesRun, FullLengthSliversSettleAtTheWantedCount) {
    const TriMesh mesh = testing::load_mesh("defects/sliver_slab");
    RecordingSink sink(false);
    auto outcome = triangles_run({}, mesh, {}, triangles_settings(QuadCount{2000}, false), sink);
    ASSERT_TRUE(outcome) << outcome.error().text();
    // Its four sides are 0.5 wide against edges of 1.2 and take a row of
    // narrower triangles each: about a tenth more than the area asks.
    EXPECT_LT(count_off(*outcome, 2000.0), 15.0) << outcome->stats.faces;
}

// With sizing, every pass of the count correction remeshes the slivers again
// at its own work size; one whose splits filled the triangle cap steered the
// correction far off (3,500 for 5,000).
TEST(TrianglesRun, FullLengthSliversKeepTheCountWithSizing) {
    if (testing::sanitized_build()) GTEST_SKIP() << "several sized passes of 5,000 triangles are slow under sanitizers";
    const TriMesh mesh = testing::load_mesh("defects/sliver_slab");
    RecordingSink sink(false);
    auto outcome = triangles_run({}, mesh, {}, triangles_settings(QuadCount{5000}, true), sink);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_LT(count_off(*outcome, 5000.0), 10.0) << outcome->stats.faces;
}

// A convex polygon of 1,500 points on y = x^2, closed by the chord y = x and
// fanned from one corner: nearly every triangle is a sliver as long as the
// polygon. Its splits once filled the triangle cap (12,142 triangles for 200).
TEST(TrianglesRun, AFanOfLongSliversLandsOnTheWantedCount) {
    TriMesh mesh;
    constexpr uint32_t kPoints = 1500;
    for (uint32_t i = 0; i < kPoints; ++i) {
        const double x = double(i) / double(kPoints - 1);
        mesh.positions.push_back({x, x * x, 0.0});
    }
    for (uint32_t i = 1; i + 1 < kPoints; ++i) mesh.triangles.push_back({0, i + 1, i});
    RecordingSink sink(false);
    auto outcome = triangles_run({}, mesh, {}, triangles_settings(QuadCount{200}, true), sink);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_LT(count_off(*outcome, 200.0), 10.0) << outcome->stats.faces;
    EXPECT_EQ(outcome->crossing_faces, 0u);
}

// The sizer's field has a mean density of 1 up to rounding; such a field keeps
// the wanted count as the work size (a rounding just above 1 once took one
// triangle off it and cost a pass of its own), a denser one divides it, and a
// coarser one never raises it.
TEST(SizedWorkSize, DensityOfOneUpToRoundingKeepsTheWantedCount) {
    WorkSurface surface;
    surface.vertex_areas = {0.3, 0.1, 0.7, 0.2, 0.5};
    const std::vector<double> raw = {0.7, 1.3, 0.9, 2.1, 1.1};
    // Normalised to mean 1/s^2 = 1 in floating point, then nudged by an ulp
    // up and down: the sums give 1 back only up to rounding.
    double d = 0.0, e = 0.0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        d += surface.vertex_areas[i];
        e += surface.vertex_areas[i] / (raw[i] * raw[i]);
    }
    const double scale = std::sqrt(e / d);
    struct Case {
        double factor;  // on every normalised size
        uint64_t least;
        uint64_t expected;
        double slack;  // the rounding of a density that is not 1
    };
    const Case cases[] = {
        {1.0, 1, 5000, 0.0},
        {1.0 - 1e-15, 1, 5000, 0.0},
        {1.0 + 1e-15, 1, 5000, 0.0},
        {std::sqrt(0.5), 1, 2500, 1.0},  // twice as dense
        {2.0, 1, 5000, 0.0},             // four times as coarse
        {std::sqrt(0.5), 3000, 3000, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        std::vector<double> sizes;
        for (double s : raw) sizes.push_back(s * scale * c.factor);
        const uint64_t work = sized_work_size(surface, sizes, 5000, c.least);
        EXPECT_NEAR(double(work), double(c.expected), c.slack);
    }
}

// With sizing, every pass remeshes the input to the one refined field made on
// the first surface, at a work size the field itself says holds the wanted
// count; its corrections only change that work size. The count lands within
// the correction's tolerance on a CAD part, an open scan and a smooth model.
TEST(TrianglesRun, SizedCountsLandWithinTheTolerance) {
    if (testing::sanitized_build()) GTEST_SKIP() << "sized passes of 5,000 triangles are slow under sanitizers";
    for (const char* name : {"fandisk", "elephant-with-holes", "bunny"}) {
        SCOPED_TRACE(name);
        const TriMesh mesh = testing::load_mesh(name);
        RecordingSink sink(false);
        auto outcome = triangles_run({}, mesh, {}, triangles_settings(QuadCount{5000}, true), sink);
        ASSERT_TRUE(outcome) << outcome.error().text();
        EXPECT_LE(count_off(*outcome, 5000.0), 5.0) << outcome->stats.faces;
        EXPECT_EQ(outcome->stats.non_manifold_edges, 0u);
        EXPECT_EQ(outcome->crossing_faces, 0u);
    }
}

// The unit square as an 80 x 80 grid lifted to z = 0.6 |d|, d the signed
// distance to a line through the centre at 20 degrees to the grid: a crease
// that no chain of mesh edges follows.
TriMesh crease_grid() {
    TriMesh mesh = grid(80);
    const double a = 20.0 * std::numbers::pi / 180.0;
    for (Vec3& p : mesh.positions) {
        p.x /= 80.0;
        p.y /= 80.0;
        p.z = 0.6 * std::fabs(-(p.x - 0.5) * std::sin(a) + (p.y - 0.5) * std::cos(a));
    }
    return mesh;
}

// The crease is found as many short folds; the work mesh must follow it as
// one line, not pin the ends of every piece.
TEST(TrianglesRun, AZigZagCreaseComesOutAsOneLine) {
    if (testing::sanitized_build()) GTEST_SKIP() << "a 12,800-triangle grid is slow under sanitizers";
    const TriMesh mesh = crease_grid();
    RecordingSink sink(false);
    auto outcome = triangles_run({}, mesh, {}, triangles_settings(QuadCount{3000}, true), sink);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_LT(count_off(*outcome, 3000.0), 10.0) << outcome->stats.faces;
    // The hard edges off the border: one path, whose only vertices without
    // two hard neighbours are its two ends.
    std::map<uint32_t, uint32_t> degree;
    uint64_t inner = 0;
    for (const VertexPair& e : outcome->hard_edges) {
        const Vec3& p = outcome->mesh.positions[e.first];
        const Vec3& q = outcome->mesh.positions[e.second];
        auto on_border = [](const Vec3& v) { return v.x == 0.0 || v.x == 1.0 || v.y == 0.0 || v.y == 1.0; };
        if (on_border(p) && on_border(q)) continue;
        ++degree[e.first];
        ++degree[e.second];
        ++inner;
    }
    EXPECT_GT(inner, 10u);
    uint64_t ends = 0;
    for (const auto& [v, d] : degree) ends += d != 2 ? 1 : 0;
    EXPECT_LE(ends, 2u);
}

TEST(TrianglesRun, StopsAndRefusesAsTheSinkAndSettingsSay) {
    const TriMesh mesh = cube();
    RecordingSink sink(false);
    sink.stop_from = 0;
    auto stopped = triangles_run({}, mesh, {}, triangles_settings(QuadCount{500}, true), sink);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ErrorKind::Stopped);

    RecordingSink quiet(false);
    Settings bad = triangles_settings(QuadCount{500}, false);
    bad.density_contrast = 0.5;
    EXPECT_FALSE(triangles_run({}, mesh, {}, bad, quiet));
    EXPECT_FALSE(triangles_run({}, TriMesh{}, {}, triangles_settings(QuadCount{500}, false), quiet));
    EXPECT_TRUE(quiet.stages.empty());
}

TEST(TrianglesRun, FaceGroupsFollowTheNearestInputTriangle) {
    const TriMesh mesh = cube();
    // The bottom (z = 0) group 7, everything else group 3.
    std::vector<uint32_t> groups(mesh.triangles.size(), 3);
    groups[0] = groups[1] = 7;
    RemeshInputs inputs;
    inputs.face_groups = std::span<const uint32_t>(groups);
    RecordingSink sink(false);
    auto outcome = triangles_run({}, mesh, inputs, triangles_settings(QuadCount{400}, false), sink);
    ASSERT_TRUE(outcome) << outcome.error().text();
    ASSERT_EQ(outcome->face_groups.size(), outcome->mesh.faces.size());
    for (std::size_t f = 0; f < outcome->mesh.faces.size(); ++f) {
        const auto& face = outcome->mesh.faces[f];
        const double z = (outcome->mesh.positions[face[0]].z + outcome->mesh.positions[face[1]].z +
                          outcome->mesh.positions[face[2]].z) /
                         3.0;
        if (z < 1e-9) {
            EXPECT_EQ(outcome->face_groups[f], 7u) << f;
        } else if (z > 1e-3) {
            EXPECT_EQ(outcome->face_groups[f], 3u) << f;
        }
    }
}

TEST(TrianglesRun, SameResultForAnyPoolSize) {
    // Sanitized builds take the cube: the bunny's preprocessing is slow there.
    const TriMesh mesh = testing::sanitized_build() ? cube() : testing::load_mesh("bunny");
    const Settings settings = triangles_settings(QuadCount{testing::sanitized_build() ? 500u : 3000u}, true);
    PieceMesh one, eight;
    parallel::with_thread_count(1, [&] {
        SilentSink sink;
        auto run = triangles_run({}, mesh, {}, settings, sink);
        ASSERT_TRUE(run) << run.error().text();
        one = std::move(*run);
    });
    parallel::with_thread_count(8, [&] {
        SilentSink sink;
        auto run = triangles_run({}, mesh, {}, settings, sink);
        ASSERT_TRUE(run) << run.error().text();
        eight = std::move(*run);
    });
    EXPECT_EQ(one.mesh.positions, eight.mesh.positions);
    EXPECT_EQ(one.mesh.faces, eight.mesh.faces);
    EXPECT_EQ(one.hard_edges, eight.hard_edges);
    EXPECT_EQ(one.creases, eight.creases);
    EXPECT_EQ(one.crossing_faces, eight.crossing_faces);
}

TEST(RemeshEntry, RecordsTheInputAndTheResultAroundTheMethod) {
    const TriMesh mesh = cube();
    const std::vector<double> weights(mesh.positions.size(), 0.5);
    RemeshInputs inputs;
    inputs.weights = std::span<const double>(weights);
    RecordingSink sink(true);
    auto outcome = run_remesh(triangles_settings(QuadCount{200}, false), mesh, inputs, sink);
    ASSERT_TRUE(outcome) << outcome.error().text();
    const std::vector<std::string> keys = sink.keys();
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys.front(), "input/surface");
    ASSERT_TRUE(sink.records.front().values);
    EXPECT_EQ(*sink.records.front().values, weights);
    EXPECT_EQ(keys.back(), "result/quads");
    EXPECT_EQ(sink.records.back().faces, outcome->mesh.faces);
    EXPECT_NE(std::find(keys.begin(), keys.end(), "result/triangles"), keys.end());
}

TEST(RemeshEntry, NgonRunsMergeAndMirrorRunsOfAOneSidedModelAreRefused) {
    const TriMesh mesh = cube();
    RecordingSink ngon_sink(true);
    Settings ngons = triangles_settings(QuadCount{200}, false);
    ngons.faces = Faces::Ngons;
    auto a = run_remesh(ngons, mesh, {}, ngon_sink);
    ASSERT_TRUE(a);
    ASSERT_FALSE(ngon_sink.records.empty());
    EXPECT_EQ(ngon_sink.records.back().key, "result/ngons");
    EXPECT_EQ(ngon_sink.records.back().faces, a->mesh.faces);
    RecordingSink sink(true);
    Settings mirror = triangles_settings(QuadCount{200}, false);
    mirror.symmetry = SymmetryAxis::Y;
    auto b = run_remesh(mirror, mesh, {}, sink);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text(),
              "invalid parameters: symmetry across y: the model is not on both sides of the plane through its origin");
    EXPECT_TRUE(sink.records.empty());
    EXPECT_TRUE(sink.stages.empty());
}

int32_t count_and_stop_second(const char* stage, void* user) {
    auto* seen = static_cast<std::vector<std::string>*>(user);
    seen->emplace_back(stage);
    return seen->size() >= 2 ? 7 : 0;
}

TEST(CallbackSink, PassesTextsCutAtNulAndStopsOnNonZero) {
    std::vector<std::string> seen;
    CallbackSink sink(count_and_stop_second, &seen);
    EXPECT_FALSE(sink.wants_records());
    EXPECT_TRUE(sink.progress(std::string_view("pre\0cut", 7)));
    auto stopped = sink.progress("sizing");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(), "stopped on request");
    EXPECT_EQ(seen, (std::vector<std::string>{"pre", "sizing"}));
    CallbackSink none(nullptr, nullptr);
    EXPECT_TRUE(none.progress("anything"));
}

// A host that asks once to stop and then answers 0 again.
int32_t stop_once(const char*, void* user) {
    int& calls = *static_cast<int*>(user);
    return ++calls == 1 ? 1 : 0;
}

TEST(CallbackSink, AStopRequestPersistsOnceAsked) {
    int calls = 0;
    CallbackSink sink(stop_once, &calls);
    EXPECT_EQ(sink.progress("layout").error(), LibraryError::stopped());
    EXPECT_EQ(sink.progress("layout").error(), LibraryError::stopped());
    EXPECT_EQ(sink.progress("quantization").error(), LibraryError::stopped());
    EXPECT_EQ(calls, 1);
}

TEST(RemeshReport, LinesInOrderWithMeasuresAndNgonLine) {
    PieceMesh outcome;
    outcome.stats.vertices = 8;
    outcome.stats.faces = 6;
    outcome.stats.quads = 6;
    outcome.largest_edge = 0.25;
    outcome.quads_wanted = 1e21;
    outcome.below_smallest = std::nan("");
    Settings settings = default_settings();
    settings.size_target = QuadRange{2.5, 0.5};
    const std::string report = write_remesh_report(settings, outcome, 0.0004);
    EXPECT_EQ(report,
              "largest_asked = 2.5\nsmallest_asked = 0.5\nvertices = 8\nfaces = 6\nquads = 6\n"
              "irregular_vertices = 0\npieces = 0\npieces_through_fallback = 0\npieces_failed = 0\n"
              "pieces_skipped = 0\npieces_boxed = 0\nthin_pieces = 0\nquads_for_thin_pieces = 0\n"
              "guide_edges = 0\nsharp_curve_edges = 0\nfaces_across_groups = 0\nwelded_vertices = 0\n"
              "edges_taken_apart = 0\nguide_gaps = 0\nguides_let_go = 0\ntip_edges_let_go = 0\n"
              "turned_over = 0\nquads_wanted = 1000000000000000000000\nbelow_smallest = NaN\n"
              "largest_edge = 0.25\nsmallest_edge = 0\noff_the_plane = 0\ncrossing_faces = 0\npoles = 0\n"
              "poles_imposed = 0\nseconds = 0.000\n");
    settings.size_target = QuadCount{1000};
    settings.faces = Faces::Ngons;
    const std::string ngon = write_remesh_report(settings, outcome, 1.23456);
    EXPECT_EQ(ngon.substr(0, 18), "quads_asked = 1000");
    EXPECT_NE(ngon.find("\nseconds = 1.235\nmerged_faces = 0\n"), std::string::npos);
    EXPECT_EQ(ngon.substr(ngon.size() - 18), "\nmerged_faces = 0\n");
    settings.size_target = EdgeLength{0.125};
    EXPECT_EQ(write_remesh_report(settings, outcome, 0).substr(0, 26), "edge_length_asked = 0.125\n");
}

}  // namespace
}  // namespace quorvane

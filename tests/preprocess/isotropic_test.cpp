#include "preprocess/isotropic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/stop_flag.hpp"
#include "parallel/pool.hpp"
#include "preprocess/pipeline.hpp"
#include "preprocess/crossing_guard.hpp"
#include "preprocess/validity.hpp"
#include "preprocess/fixtures.hpp"
#include "spatial/intersections.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

using testing::manifold_fault;
using testing::mesh_fault;

std::vector<double> edge_lengths(const TriMesh& mesh) {
    std::vector<double> lengths;
    for (const Triangle& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) lengths.push_back(distance(mesh.positions[t[k]], mesh.positions[t[(k + 1) % 3]]));
    return lengths;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct RemeshCase {
    const char* name;
    uint64_t work_triangles;
    std::optional<double> sharp_degrees;
};

// Remeshing real meshes: manifold, edges near the target, vertices on the
// input surface, feature corners in place, line vertices on the lines.
TEST(IsotropicRemesh, RealMeshesKeepTheirInvariants) {
    std::vector<RemeshCase> cases{{"bunny", 6000, std::nullopt}, {"mushroom", 5000, std::nullopt}};
    if (!testing::sanitized_build()) {
        cases.push_back({"fandisk", 8000, 40.0});
        cases.push_back({"couplingdown", 8000, 40.0});
        cases.push_back({"elephant-with-holes", 6000, std::nullopt});
        cases.push_back({"blade", 6000, 40.0});
        cases.push_back({"armadillo", 12000, std::nullopt});
    }
    for (const RemeshCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RemeshSetup setup = testing::prepare_remesh(testing::load_mesh(c.name), c.work_triangles,
                                                             c.sharp_degrees);
        std::vector<Vec3> corners;
        for (uint32_t v = 0; v < setup.mesh.positions.size(); ++v)
            if (setup.mesh.corner_flags[v] && !setup.mesh.incident[v].empty())
                corners.push_back(setup.mesh.positions[v]);
        isotropic_remesh(setup.mesh, setup.reference, setup.length, 6, setup.cap, nullptr);
        ASSERT_EQ(mesh_fault(setup.mesh), "");
        const MeshWithFeatures out = editable_mesh_to_tri_mesh(std::move(setup.mesh));
        EXPECT_EQ(manifold_fault(out.mesh), "");
        EXPECT_EQ(build_topology(out.mesh).bad_edges, 0u);

        const double m = median(edge_lengths(out.mesh));
        EXPECT_GE(m, 0.8 * setup.length);
        EXPECT_LE(m, 4.0 / 3.0 * setup.length);

        const double diagonal = testing::box_diagonal(setup.input.positions);
        double farthest = 0.0;
        for (const Vec3& p : out.mesh.positions)
            farthest = std::max(farthest, std::sqrt(bvh_closest_point(setup.reference.surface_bvh, p).squared_distance));
        EXPECT_LE(farthest, 1e-6 * diagonal);

        for (const Vec3& corner : corners)
            EXPECT_NE(std::find(out.mesh.positions.begin(), out.mesh.positions.end(), corner), out.mesh.positions.end());
        if (setup.reference.feature_bvh) {
            double off_line = 0.0;
            for (const auto& [a, b] : out.features)
                for (const uint32_t v : {a, b})
                    off_line = std::max(off_line, std::sqrt(bvh_closest_point(*setup.reference.feature_bvh,
                                                                              out.mesh.positions[v])
                                                                .squared_distance));
            EXPECT_LE(off_line, 1e-6 * diagonal);
        }
    }
}

TEST(IsotropicRemesh, SameResultWithOneAndEightThreads) {
    MeshWithFeatures results[2];
    const std::size_t threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        testing::RemeshSetup setup = testing::prepare_remesh(testing::load_mesh("bunny"), 4000, std::nullopt);
        parallel::with_thread_count(threads[i], [&] {
            isotropic_remesh(setup.mesh, setup.reference, setup.length, 3, setup.cap, nullptr);
        });
        results[i] = editable_mesh_to_tri_mesh(std::move(setup.mesh));
    }
    EXPECT_EQ(results[0].mesh.positions, results[1].mesh.positions);
    EXPECT_EQ(results[0].mesh.triangles, results[1].mesh.triangles);
}

TEST(IsotropicRemesh, SizeFieldShortensEdgesWhereItAsks) {
    testing::RemeshSetup setup = testing::prepare_remesh(testing::load_mesh("bunny"), 3000, std::nullopt);
    RefinedSizeField sizes;
    sizes.mesh = setup.input;
    sizes.bvh = build_tri_mesh_bvh(sizes.mesh);
    for (const Vec3& p : sizes.mesh.positions) sizes.factors.push_back(p.x < 0.0 ? 0.5 : 1.0);
    std::vector<double> same_threads[2];
    const std::size_t threads[2] = {1, 8};
    MeshWithFeatures out;
    for (int i = 0; i < 2; ++i) {
        testing::RemeshSetup run = setup;
        parallel::with_thread_count(threads[i], [&] {
            isotropic_remesh(run.mesh, run.reference, run.length, 4, run.cap, &sizes);
        });
        EXPECT_EQ(mesh_fault(run.mesh), "");
        out = editable_mesh_to_tri_mesh(std::move(run.mesh));
        for (const Vec3& p : out.mesh.positions) same_threads[i].push_back(p.x + 3 * p.y + 7 * p.z);
    }
    EXPECT_EQ(same_threads[0], same_threads[1]);
    std::vector<double> fine, coarse;
    for (const Triangle& t : out.mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            const Vec3& a = out.mesh.positions[t[k]];
            const Vec3& b = out.mesh.positions[t[(k + 1) % 3]];
            const double mid_x = (a.x + b.x) / 2.0;
            if (mid_x < -1.0) fine.push_back(distance(a, b));
            if (mid_x > 1.0) coarse.push_back(distance(a, b));
        }
    ASSERT_FALSE(fine.empty());
    ASSERT_FALSE(coarse.empty());
    EXPECT_LT(median(fine), 0.7 * median(coarse));
    EXPECT_GT(median(fine), 0.35 * median(coarse));
}

// Rounds beyond the asked ones run only while the mesh still moves: a mesh
// already near its length stops at the asked rounds, and so does one under
// speckled sizes, where the flips and the smoothing of every round leave a
// steady share of long edges for the next splits and the count swings around
// a level it no longer leaves (it ran to the bound of four times the asked
// rounds when long edges were judged at the end of the round).
TEST(IsotropicRemesh, ExtraRoundsStopOnceTheMeshHasSettled) {
    struct Case {
        const char* name;
        bool speckled;  // sizes 0.5 at about three vertices in seven of the input, 1 elsewhere; else none
        uint64_t most_rounds;
    };
    const Case cases[] = {{"uniform", false, 6}, {"speckled sizes", true, 8}};
    const testing::RemeshSetup setup = testing::prepare_remesh(testing::load_mesh("bunny"), 2000, std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RemeshSetup run = setup;
        RefinedSizeField sizes;
        sizes.mesh = run.input;
        sizes.bvh = build_tri_mesh_bvh(sizes.mesh);
        for (uint32_t v = 1; v <= sizes.mesh.positions.size(); ++v)
            sizes.factors.push_back((v * 2654435761u) % 7 < 3 ? 0.5 : 1.0);
        const uint64_t ran =
            isotropic_remesh(run.mesh, run.reference, run.length, 6, run.cap, c.speckled ? &sizes : nullptr);
        EXPECT_GE(ran, 6u);
        EXPECT_LE(ran, c.most_rounds);
        EXPECT_EQ(mesh_fault(run.mesh), "");
    }
}

// A 100 x 5 x 0.5 box whose faces are strips of slivers across its whole
// length. Cut straight to the target length they become fans of needles, up
// to the triangle cap (32 times the wanted count), which the collapses then
// take back one by one (most of a minute at 20,000). Taken through coarser
// lengths, the round makes a few times the wanted count of triangles in all
// (removed ones keep their slots) and ends near that count with its edges
// near the target.
TEST(IsotropicRemesh, SpanLongSliversReachTheTargetWithoutFillingTheCap) {
    const uint64_t wanted = 20000;
    testing::RemeshSetup setup = testing::prepare_remesh(testing::load_mesh("defects/sliver_slab"), wanted, 40.0);
    isotropic_remesh(setup.mesh, setup.reference, setup.length, 1, setup.cap, nullptr);
    ASSERT_EQ(mesh_fault(setup.mesh), "");
    EXPECT_LT(setup.mesh.triangles.size(), 8 * wanted);
    const MeshWithFeatures out = editable_mesh_to_tri_mesh(std::move(setup.mesh));
    EXPECT_EQ(manifold_fault(out.mesh), "");
    // The four narrow sides take a row of narrower triangles each.
    EXPECT_GT(out.mesh.triangles.size(), 0.85 * static_cast<double>(wanted));
    EXPECT_LT(out.mesh.triangles.size(), 1.3 * static_cast<double>(wanted));
    const std::vector<double> lengths = edge_lengths(out.mesh);
    const auto long_edges = std::count_if(lengths.begin(), lengths.end(),
                                          [&](double l) { return l > 4.0 / 3.0 * setup.length; });
    EXPECT_LT(static_cast<double>(long_edges), 0.02 * static_cast<double>(lengths.size()));
}

// One flat sliver triangle, 8 long and 1/16 high. Its sides' cuts add far
// fewer triangles than the mesh is to hold, but each cut is the foot of a
// needle to the far corner that the next splits cut again: cut straight to
// the target length it became 373,000 triangles at 20,000 wanted, which the
// collapses took back for seconds. Taken through coarser lengths it never
// holds many times the wanted count, and ends near it.
TEST(IsotropicRemesh, ALoneSliverIsTakenThroughCoarserLengths) {
    const TriMesh sliver{{{0, 0, 0}, {8, 0, 0}, {4, 0.0625, 0}}, {{0, 1, 2}}};
    const uint64_t wanted = 20000;
    testing::RemeshSetup setup = testing::prepare_remesh(sliver, wanted, std::nullopt);
    isotropic_remesh(setup.mesh, setup.reference, setup.length, 6, setup.cap, nullptr);
    ASSERT_EQ(mesh_fault(setup.mesh), "");
    EXPECT_LT(setup.mesh.triangles.size(), 4 * wanted);
    const MeshWithFeatures out = editable_mesh_to_tri_mesh(std::move(setup.mesh));
    EXPECT_EQ(manifold_fault(out.mesh), "");
    EXPECT_GT(out.mesh.triangles.size(), 0.8 * static_cast<double>(wanted));
    EXPECT_LT(out.mesh.triangles.size(), 1.3 * static_cast<double>(wanted));
    EXPECT_NEAR(testing::surface_area(out.mesh), 0.25, 1e-6);
}

// A 4 x 4 grid of quarter steps whose centre vertex is thrown 3.3e26 off the
// plane: a spike of six triangles a quarter wide at their base, whose area
// asks for a target near 1e12. Its sides were split toward that target in
// every round, coarse or not, up to the triangle cap (3.84M triangles a round
// at a work size of 120,000), into needles across the spike that no collapse
// could take back. No split can bring the spike to equilateral triangles: the
// mesh is left thinned, with no new triangle, the tip in place and no face
// through another.
TEST(IsotropicRemesh, ASpikeFarNarrowerThanTheTargetIsNotSplit) {
    TriMesh spike = testing::flat_grid(4, 4, false, 0.25);
    const Vec3 tip{0.5, 0.5, 3.3e26};
    spike.positions[12] = tip;
    for (const uint64_t wanted : {1000u, 5000u}) {
        SCOPED_TRACE(wanted);
        testing::RemeshSetup setup = testing::prepare_remesh(spike, wanted, std::nullopt);
        const std::size_t slots = setup.mesh.triangles.size();
        isotropic_remesh(setup.mesh, setup.reference, setup.length, 6, setup.cap, nullptr);
        ASSERT_EQ(mesh_fault(setup.mesh), "");
        EXPECT_LE(setup.mesh.triangles.size(), slots);
        const MeshWithFeatures out = editable_mesh_to_tri_mesh(std::move(setup.mesh));
        EXPECT_EQ(manifold_fault(out.mesh), "");
        EXPECT_EQ(count_self_intersections(out.mesh), 0u);
        EXPECT_NE(std::find(out.mesh.positions.begin(), out.mesh.positions.end(), tip), out.mesh.positions.end());
    }
}

TEST(IsotropicRemesh, SizeValueAt) {
    RefinedSizeField empty;
    empty.bvh = build_tri_mesh_bvh(empty.mesh);
    EXPECT_EQ(size_value_at(empty, {1, 2, 3}), 1.0);

    RefinedSizeField sizes;
    sizes.mesh = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    sizes.bvh = build_tri_mesh_bvh(sizes.mesh);
    sizes.factors = {0.2, 0.6, 1.0};
    EXPECT_EQ(size_value_at(sizes, {1, 0, 0}), 0.6);      // at a corner
    EXPECT_EQ(size_value_at(sizes, {-3, -3, 1}), 0.2);    // nearest point is corner 0
    EXPECT_NEAR(size_value_at(sizes, {0.5, 0.5, 2}), 0.8, 1e-12);  // middle of edge 1-2
    EXPECT_NEAR(size_value_at(sizes, {0.25, 0.25, -1}), 0.5 * 0.2 + 0.25 * 0.6 + 0.25 * 1.0, 1e-12);
}

TEST(IsotropicRemesh, LengthBoundsAreStrict) {
    // An edge exactly 4/3 of the target is not split.
    EditableMesh split = build_editable_mesh(
        {{{0, 0, 0}, {1.3333333333333333, 0, 0}, {0.6666666666666666, 0.8, 0}}, {{0, 1, 2}}}, {});
    std::vector<double> targets(3, 1.0);
    split_long_edges(split, targets, 1000);
    EXPECT_EQ(split.live_triangles, 1u);
    targets.assign(3, 0.99);
    split_long_edges(split, targets, 1000);
    EXPECT_GT(split.live_triangles, 1u);
    EXPECT_EQ(targets.size(), split.positions.size());
    EXPECT_EQ(mesh_fault(split), "");

    // A fan whose spoke to vertex 1 is exactly 0.8 of the target.
    TriMesh fan;
    fan.positions.push_back({0, 0, 0});
    fan.positions.push_back({0.8, 0, 0});
    for (int i = 1; i < 6; ++i) fan.positions.push_back({std::cos(i * std::numbers::pi / 3), std::sin(i * std::numbers::pi / 3), 0});
    for (uint32_t i = 0; i < 6; ++i) fan.triangles.push_back({0, 1 + i, 1 + (i + 1) % 6});
    for (const auto& [target, live] : {std::pair{1.0, 6u}, std::pair{1.0000001, 4u}}) {
        EditableMesh mesh = build_editable_mesh(fan, {});
        const std::vector<double> t(mesh.positions.size(), target);
        collapse_short_edges(mesh, t);
        EXPECT_EQ(mesh.live_triangles, live) << target;
        EXPECT_EQ(mesh_fault(mesh), "");
        // The kept vertex stays where it was.
        if (live == 4u) {
            EXPECT_EQ(mesh.positions[0], (Vec3{0, 0, 0}));
        }
    }
}

// Three triangles on one long edge (a fin): splitting it would only spread
// the over-used edge into two; the split leaves it alone and still splits the
// other long edges.
TEST(IsotropicRemesh, EdgesOfMoreThanTwoTrianglesAreNeverSplit) {
    const TriMesh fin{{{0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {2, -1, 0}, {2, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}};
    EditableMesh mesh = build_editable_mesh(fin, {});
    std::vector<double> targets(mesh.positions.size(), 1.0);
    split_long_edges(mesh, targets, 1000);
    uint32_t on_edge = 0;
    for (const uint32_t t : mesh.incident[0])
        if (triangle_has(mesh.triangles[t], 1)) ++on_edge;
    EXPECT_EQ(on_edge, 3u);
    EXPECT_GT(mesh.live_triangles, 3u);
}

// Two triangles on the same three corners, back to back (a closed piece that
// holds no volume, as a decal exported as a body): a split of any edge would
// join the new vertex to the third corner in both triangles, an edge of four.
// No edge is split, and preprocessing ends with a sound work mesh at once
// instead of filling its cap with such edges round after round.
TEST(IsotropicRemesh, TrianglesBackToBackAreNeverSplit) {
    const TriMesh pillow{{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{0, 1, 2}, {2, 1, 0}}};
    EditableMesh mesh = build_editable_mesh(pillow, {});
    std::vector<double> targets(mesh.positions.size(), 0.5);
    split_long_edges(mesh, targets, 1000);
    EXPECT_EQ(mesh.live_triangles, 2u);
    EXPECT_EQ(mesh_fault(mesh), "");

    PreprocessOptions options;
    options.work_triangles = 2000;
    const auto work = run_full_preprocessing(FullPreprocessor{}, pillow, options);
    ASSERT_TRUE(work.has_value()) << work.error().message;
    EXPECT_EQ(manifold_fault(work->mesh), "");
    EXPECT_LE(work->mesh.triangles.size(), 2u);
}

// A plate whose border edge (0, 1) is short for the large targets at its ends
// but faces a corner with a small target. The splits of the two sides at that
// corner must not halve their way onto the border edge: it is split along
// with them, and no triangle on it comes out flat.
TEST(IsotropicRemesh, BorderEdgeFacingASmallTargetIsSplitToo) {
    const TriMesh plate{{{0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {0, 2, 0}, {4, 2, 0}},
                        {{0, 1, 2}, {0, 2, 3}, {2, 1, 4}, {3, 2, 4}}};
    EditableMesh mesh = build_editable_mesh(plate, {});
    std::vector<double> targets{4.0, 4.0, 0.5, 4.0, 4.0};
    split_long_edges(mesh, targets, 100000);
    EXPECT_EQ(mesh_fault(mesh), "");
    double smallest = INFINITY;
    double longest_on_border_line = 0.0;
    for (const Triangle& t : mesh.triangles) {
        if (t[0] == kNone) continue;
        smallest = std::fmin(smallest, smallest_angle(mesh, t));
        for (int k = 0; k < 3; ++k) {
            const Vec3& p = mesh.positions[t[k]];
            const Vec3& q = mesh.positions[t[(k + 1) % 3]];
            if (p[1] == 0.0 && q[1] == 0.0) longest_on_border_line = std::fmax(longest_on_border_line, distance(p, q));
        }
    }
    EXPECT_GT(smallest * 180.0 / std::numbers::pi, 5.0);  // no sliver
    EXPECT_LT(longest_on_border_line, 4.0);  // the border edge was split
}

TEST(IsotropicRemesh, CapStopsSplitting) {
    EditableMesh mesh = build_editable_mesh(testing::flat_grid(2, 2, false), {});
    std::vector<double> targets(mesh.positions.size(), 0.1);
    split_long_edges(mesh, targets, 8);
    EXPECT_EQ(mesh.live_triangles, 8u);
    EXPECT_EQ(mesh.positions.size(), 9u);
}

TEST(IsotropicRemesh, RefineTowardLengthSplitsAtMidpoints) {
    const TriMesh grid = testing::flat_grid(2, 2, false);
    EditableMesh mesh = build_editable_mesh(grid, std::vector<VertexPair>{{0, 1}, {1, 2}});
    refine_toward_length(mesh, 0.3, 100000);
    EXPECT_EQ(mesh_fault(mesh), "");
    for (const auto& [a, b] : unique_edges(mesh))
        EXPECT_LE(distance(mesh.positions[a], mesh.positions[b]), 4.0 / 3.0 * 0.3);
    for (uint32_t v = static_cast<uint32_t>(grid.positions.size()); v < mesh.positions.size(); ++v) {
        EXPECT_EQ(mesh.corner_flags[v], 0);
        EXPECT_EQ(mesh.positions[v].z, 0.0);
    }
    // The feature edges along the bottom became a chain of short feature edges.
    uint32_t on_bottom = 0;
    mesh.features.for_each([&](uint32_t a, uint32_t b) {
        on_bottom += mesh.positions[a].y == 0.0 && mesh.positions[b].y == 0.0 ? 1 : 0;
    });
    EXPECT_EQ(on_bottom, mesh.features.size());
    EXPECT_GE(mesh.features.size(), 8u);
}

TEST(IsotropicRemesh, RegularPatchIsNotFlipped) {
    const TriMesh grid = testing::flat_grid(12, 12, true);
    EditableMesh mesh = build_editable_mesh(grid, {});
    std::vector<double> targets(mesh.positions.size(), 1.0);
    split_long_edges(mesh, targets, 100000);
    collapse_short_edges(mesh, targets);
    EXPECT_EQ(mesh.triangles, grid.triangles);  // edges all at the target: nothing to do
    flip_toward_regular_valence(mesh);
    EXPECT_EQ(mesh_fault(mesh), "");
    // Away from the border every vertex keeps valence 6.
    for (int j = 3; j <= 9; ++j)
        for (int i = 3; i <= 9; ++i) EXPECT_EQ(neighbour_count(mesh, static_cast<uint32_t>(j * 13 + i)), 6u);
}

// The valence-flip pass works out each edge's quick test on the pool before
// the pass and reuses it where no flip has reached the edge. Judging every
// candidate afresh at its turn, one after the other, must give the same mesh:
// a fault in what counts as reached shows as a missing or an extra flip. The
// collapses before it (targets well above the mesh's edge length) leave many
// uneven valences side by side, so that one flip changes its neighbours'
// answers.
TEST(IsotropicRemesh, CollapsesAndFlipsMatchJudgingEveryEdgeAfresh) {
    constexpr double kShort = 0.8, kLong = 4.0 / 3.0;
    for (const char* name : {"fandisk", "bunny"}) {
        SCOPED_TRACE(name);
        testing::RemeshSetup setup = testing::prepare_remesh(testing::load_mesh(name), 3000, 30.0);
        const std::vector<double> targets(setup.mesh.positions.size(), 1.6 * setup.length);

        EditableMesh pass = setup.mesh;
        collapse_short_edges(pass, targets);
        EditableMesh fresh = setup.mesh;
        {
            CrossingGuard guard(fresh);
            std::vector<uint32_t> ring;
            uint64_t collapses = 0;
            for (const auto& [v, w] : unique_edges(fresh)) {
                if (!(distance(fresh.positions[v], fresh.positions[w]) < kShort * 1.6 * setup.length)) continue;
                if (!has_edge(fresh, v, w)) continue;
                for (const auto& [removed, kept] : {VertexPair{v, w}, VertexPair{w, v}}) {
                    const Vec3 p = fresh.positions[kept];
                    vertex_neighbours(fresh, removed, ring);
                    const bool stays_short = std::all_of(ring.begin(), ring.end(), [&](uint32_t f) {
                        return distance(fresh.positions[f], p) <= kLong * 1.6 * setup.length;
                    });
                    if (stays_short && can_collapse(fresh, removed, kept, p, false) &&
                        guard.collapse_if_clear(fresh, removed, kept, p)) {
                        ++collapses;
                        break;
                    }
                }
            }
            EXPECT_GT(collapses, 100u);
        }
        EXPECT_EQ(pass.triangles, fresh.triangles);
        EXPECT_EQ(pass.live_triangles, fresh.live_triangles);

        EditableMesh flipped = pass;
        flip_toward_regular_valence(flipped);
        {
            CrossingGuard guard(fresh);
            std::vector<uint32_t> counts(fresh.positions.size());
            for (uint32_t x = 0; x < counts.size(); ++x) counts[x] = neighbour_count(fresh, x);
            const int change[4] = {-1, -1, 1, 1};
            uint64_t flips = 0;
            for (const auto& [a, b] : unique_edges(fresh)) {
                const auto facing = can_flip_planar(fresh, a, b);
                if (!facing) continue;
                const uint32_t corners[4] = {a, b, facing->first, facing->second};
                int before = 0, after = 0;
                for (int i = 0; i < 4; ++i) {
                    const auto count = static_cast<int>(counts[corners[i]]);
                    const int ideal = count != static_cast<int>(fresh.incident[corners[i]].size()) ? 4 : 6;
                    before += std::abs(count - ideal);
                    after += std::abs(count + change[i] - ideal);
                }
                if (after < before && guard.flip_if_clear(fresh, a, b)) {
                    ++flips;
                    for (int i = 0; i < 4; ++i) counts[corners[i]] += static_cast<uint32_t>(change[i]);
                }
            }
            EXPECT_GT(flips, 100u);
        }
        EXPECT_EQ(flipped.triangles, fresh.triangles);
    }
}

// A stop raised while a run's pieces are preprocessed (a worker learns of it
// only through the run's stop flag) ends the rounds before the next one, and
// the preprocessing fails as stopped; with the flag down the rounds run.
TEST(IsotropicRemesh, ARaisedStopFlagEndsTheRounds) {
    const testing::RemeshSetup setup = testing::prepare_remesh(testing::load_mesh("bunny"), 2000, std::nullopt);
    std::atomic<bool> stop{true};
    const StopFlagScope named(&stop);
    testing::RemeshSetup run = setup;
    EXPECT_EQ(isotropic_remesh(run.mesh, run.reference, run.length, 6, run.cap, nullptr), 0u);
    PreprocessOptions options;
    options.work_triangles = 2000;
    const auto stopped = run_full_preprocessing(FullPreprocessor{}, testing::load_mesh("bunny"), options);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, ErrorKind::Stopped);
    stop.store(false);
    run = setup;
    EXPECT_GE(isotropic_remesh(run.mesh, run.reference, run.length, 6, run.cap, nullptr), 6u);
}

}  // namespace
}  // namespace quorvane

// The instant-meshes method: the run's options taken from the settings and
// the method's parameters, the settings checked first; the run's errors, its
// stages and counters, sound quad meshes of closed and open inputs near the
// count asked for, and the same mesh whatever the number of pool threads.
#include "remesher/runs/instant_meshes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parallel/pool.hpp"
#include "remesher/methods.hpp"
#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using Kind = InstantMeshesSize::Kind;

TEST(InstantMeshesEntry, OptionsFollowTheSettingsAndTheMethodParameters) {
    struct Case {
        const char* name;
        SizeTarget target;
        std::optional<double> crease;
        uint64_t seed;
        InstantMeshesSize size;
    };
    const Case cases[] = {
        {"count", QuadCount{1234}, std::nullopt, 1, {Kind::Count, 1234.0, 0.0}},
        {"length", EdgeLength{0.125}, 40.0, 7, {Kind::Length, 0.125, 0.0}},
        {"range", QuadRange{2.5, 0.5}, 170.0, 99, {Kind::Range, 2.5, 0.5}},
    };
    // Parameters other than the library's own reach the options unchanged.
    const InstantMeshesParams params{3, 5, 9, 0};
    for (const Case& c : cases) {
        Settings settings = organic_settings(c.target);
        settings.crease_angle = c.crease;
        settings.seed = c.seed;
        auto options = instant_meshes_options(params, settings);
        ASSERT_TRUE(options.has_value()) << c.name << ": " << options.error().text();
        // Whole structs are compared, so a value landing in a neighbouring field fails the test
        // too. The seed sits between the third and fourth parameters, and the closing 1 comes from
        // neither the case nor the parameters.
        EXPECT_EQ(*options, (InstantMeshesOptions{c.crease, c.size, 3, 5, 9, c.seed, 0, 1})) << c.name;
    }
}

// The same checks must hold by three ways in: the entry function, the options builder, and the
// method object made by kind. The mesh is one plain right triangle, so that the settings are the
// only cause for an error.
TEST(InstantMeshesEntry, SettingsAreCheckedBeforeTheRun) {
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    Settings bad = default_settings();
    bad.volume_fit = 2.0;
    EXPECT_EQ(instant_meshes_entry(InstantMeshesParams{}, mesh, bad).error().text(),
              "invalid parameters: volume_fit must be between 0 and 1, not 2");
    // Starting again from the defaults drops the volume_fit of 2, which could otherwise be the
    // error reported.
    bad = default_settings();
    // The upper end of the range is itself refused: 180 fails here, while 170 passes in the
    // options test above.
    bad.crease_angle = 180.0;
    EXPECT_EQ(instant_meshes_options(InstantMeshesParams{}, bad).error().text(),
              "invalid parameters: crease_angle must be between 0 and 180 degrees, not 180");

    const auto method = make_method(MethodKind::InstantMeshes);
    // The settings still hold the crease angle of 180, so the method must return the text that the
    // options builder gave.
    auto run = method->run_with_defaults(mesh, bad);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, ErrorKind::InvalidParameters);
    EXPECT_EQ(run.error().text(), "invalid parameters: crease_angle must be between 0 and 180 degrees, not 180");
}

// Everything but the size stays at the struct's defaults, the seed included, so runs built from
// the same size differ only in what a test changes afterwards.
InstantMeshesOptions options_for(InstantMeshesSize size) {
    InstantMeshesOptions o;
    o.size = size;
    return o;
}

TEST(InstantMeshesRun, BadMeshesAndTargetsFailWithTheirTexts) {
    const TriMesh sphere = testing::icosphere(2, 1.0);
    // Both ways of having no area: the first triangle's corners lie on one line, and the second
    // names vertex 0 twice.
    const TriMesh flat{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}, {0, 0, 1}}};
    const TriMesh none{{{0, 0, 0}}, {}};
    struct Case {
        const char* name;
        const TriMesh* mesh;
        // For a range the larger edge length comes first, though the error text names the smaller
        // one first.
        InstantMeshesSize size;
        std::string error;
    };
    // The quad counts in the texts are the sphere's area over the area of one quad. The area is
    // about 12.329, a little under 4 pi because the facets cut inside the sphere, so a length of
    // 1e-9 gives 12.329 / 1e-18. A range takes the product of its two lengths as the quad's area:
    // 2e-6 x 0.5e-6 = 1e-12, hence 12.329e12 quads. Changing the sphere's subdivision or radius
    // changes these numbers.
    const Case cases[] = {
        {"no triangles", &none, {Kind::Count, 10, 0}, "invalid mesh: mesh has no triangles"},
        {"only degenerate triangles", &flat, {Kind::Count, 10, 0},
         "invalid mesh: mesh has no non-degenerate triangle"},
        {"zero count", &sphere, {Kind::Count, 0, 0}, "invalid parameters: target quad count is zero"},
        {"zero length", &sphere, {Kind::Length, 0, 0}, "invalid parameters: edge length 0 is not positive"},
        {"negative length", &sphere, {Kind::Length, -2, 0}, "invalid parameters: edge length -2 is not positive"},
        {"NaN length", &sphere, {Kind::Length, NAN, 0}, "invalid parameters: edge length NaN is not positive"},
        {"range of no area", &sphere, {Kind::Range, 1, 0}, "invalid parameters: edge length 0 is not positive"},
        {"tiny length", &sphere, {Kind::Length, 1e-9, 0},
         "invalid parameters: edge length 0.000000001 asks for 12329062788395061000 quads, more than the "
         "1000000000 a run can make"},
        {"tiny range", &sphere, {Kind::Range, 2e-6, 0.5e-6},
         "invalid parameters: quads from 0.0000005 to 0.000002 asks for 12329062788395.062 quads, more than the "
         "1000000000 a run can make"},
        {"huge count", &sphere, {Kind::Count, 1e12, 0},
         "invalid parameters: target quad count 1000000000000 asks for 1000000000000 quads, more than the "
         "1000000000 a run can make"},
    };
    for (const Case& c : cases) {
        auto run = instant_meshes_run(*c.mesh, options_for(c.size));
        ASSERT_FALSE(run.has_value()) << c.name;
        EXPECT_EQ(run.error().text(), c.error) << c.name;
    }
}

// Closed inputs give closed, manifold meshes of quads near the count asked
// for, with the six stage timings and the run's counters.
TEST(InstantMeshesRun, SphereAndTorusComeOutClosedQuadMeshesNearTheAsk) {
    struct Case {
        const char* name;
        TriMesh mesh;
        uint64_t quads;
        // A sphere has characteristic 2, so 8, as with the eight three-way corners of a cube; a
        // torus has 0, so its singularities must cancel.
        int64_t index_sum;  // +1 triangles minus -1 triangles: 4 x Euler characteristic
    };
    const Case cases[] = {
        {"sphere", testing::icosphere(3, 1.0), 400, 8},
        {"torus", testing::torus(48, 24, 1.0, 0.4), 600, 0},
    };
    for (const Case& c : cases) {
        auto run = instant_meshes_run(c.mesh, options_for({Kind::Count, double(c.quads), 0}));
        ASSERT_TRUE(run.has_value()) << c.name << ": " << run.error().text();
        const PolyMeshStats& stats = run->stats;
        EXPECT_EQ(stats.quads, stats.faces) << c.name;
        EXPECT_EQ(stats.boundary_edges, 0u) << c.name;
        EXPECT_EQ(stats.non_manifold_edges, 0u) << c.name;
        // Multiplying comes before dividing because 6 / 10 alone is 0 in whole numbers. For 400
        // quads the faces must lie strictly between 240 and 640.
        EXPECT_GT(stats.faces, c.quads * 6 / 10) << c.name;
        EXPECT_LT(stats.faces, c.quads * 16 / 10) << c.name;
        // The stats handed back must describe the final mesh, not one from before a later stage
        // changed it.
        EXPECT_EQ(stats, poly_mesh_stats(run->mesh)) << c.name;
        std::vector<std::string> stages;
        for (const StageTiming& t : run->timings) stages.emplace_back(t.stage);
        EXPECT_EQ(stages, (std::vector<std::string>{"preprocess", "hierarchy", "orientation field", "position field",
                                                    "extraction", "relaxation"}))
            << c.name;
        EXPECT_GE(run->work_vertices, c.mesh.positions.size()) << c.name;
        EXPECT_GT(run->hierarchy_levels, 5u) << c.name;
        EXPECT_EQ(run->feature_edges, 0u) << c.name;
        // Both counts become signed before the subtraction, so a surplus of minus triangles would
        // show as a negative number instead of wrapping round.
        EXPECT_EQ(int64_t(run->plus_singularities) - int64_t(run->minus_singularities), c.index_sum) << c.name;
        EXPECT_TRUE(run->hard_edges.empty() && run->creases.empty() && run->poles.empty()) << c.name;
    }
}

// An open patch keeps its border open (no face caps it, none doubles it from
// behind), and its border edges are features.
TEST(InstantMeshesRun, OpenInputsKeepTheirBordersOpen) {
    struct Case {
        const char* name;
        TriMesh mesh;
        uint64_t quads;
    };
    const Case cases[] = {
        {"square patch", testing::square_grid(20, 20, 0.1), 100},
        {"mushroom", testing::load_mesh("mushroom"), 300},
        {"elephant with holes", testing::load_mesh("elephant-with-holes"), 1500},
    };
    for (const Case& c : cases) {
        auto run = instant_meshes_run(c.mesh, options_for({Kind::Count, double(c.quads), 0}));
        ASSERT_TRUE(run.has_value()) << c.name << ": " << run.error().text();
        const PolyMeshStats& stats = run->stats;
        EXPECT_GT(run->feature_edges, 0u) << c.name;
        // A second layer of faces behind the patch would give its inner edges more than two faces,
        // which this count catches.
        EXPECT_EQ(stats.non_manifold_edges, 0u) << c.name;
        // A capped border would leave no boundary edges at all; the floor of 8 also rules out a
        // border shrunk to a tiny loop.
        EXPECT_GT(stats.boundary_edges, 8u) << c.name;
        // The bounds are wider than for the closed shapes: half to twice the count, so 750 to 3000
        // faces for the elephant.
        EXPECT_GT(stats.faces, c.quads / 2) << c.name;
        EXPECT_LT(stats.faces, c.quads * 2) << c.name;
    }
}

TEST(InstantMeshesRun, SameMeshWithOneAndEightThreadsAndTheSeedMatters) {
    const TriMesh bunny = testing::load_mesh("bunny");
    InstantMeshesOptions options = options_for({Kind::Count, 800, 0});
    // The results are assigned inside the callbacks, so they start out empty.
    std::optional<Result<PieceMesh>> one, eight;
    parallel::with_thread_count(1, [&] { one = instant_meshes_run(bunny, options); });
    parallel::with_thread_count(8, [&] { eight = instant_meshes_run(bunny, options); });
    // Each result has two layers to check, that the callback ran and that the run succeeded,
    // before the double dereferences below.
    ASSERT_TRUE(one && one->has_value() && eight && eight->has_value());
    // Positions are compared exactly, with no tolerance, so even a floating-point sum taken in an
    // order that depends on the threads would fail here.
    EXPECT_EQ((*one)->mesh.positions, (*eight)->mesh.positions);
    EXPECT_EQ((*one)->mesh.faces, (*eight)->mesh.faces);
    EXPECT_EQ((*one)->stats.boundary_edges, 0u);
    // Only the seed changes from the two runs before, so a difference in the positions can come
    // from nothing else.
    options.seed = 2;
    auto other = instant_meshes_run(bunny, options);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->mesh.positions, (*one)->mesh.positions);
}

}  // namespace
}  // namespace quorvane

/*
 * Checks that make_method gives for each kind a method that reports this kind and carries its
 * fixed parameters, then runs two of the methods for real on a sphere. The parameters are reached
 * by casting the returned base pointer to the concrete class, so a kind wired to another class
 * fails before its numbers are compared. The second test sends one method object through its three
 * entries and compares the meshes, which holds as long as a run leaves nothing behind that changes
 * the next.
 */
#include "remesher/methods.hpp"

#include <gtest/gtest.h>

#include "support/meshes.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

TEST(Methods, MakeMethodGivesEachMethodWithItsParameters) {
    struct Case {
        MethodKind kind;
        const char* name;
    };
    const Case cases[] = {{MethodKind::InstantMeshes, "instant-meshes"},
                          {MethodKind::IntegerGrid, "integer-grid"},
                          {MethodKind::QuadLayout, "quad-layout"},
                          {MethodKind::Triangles, "triangles"}};
    for (const Case& c : cases) {
        const std::unique_ptr<RemeshMethod> method = make_method(c.kind);
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(method->method_kind(), c.kind) << c.name;
        EXPECT_EQ(method_name(c.kind), c.name);
    }

    const auto instant = make_method(MethodKind::InstantMeshes);
    // Borrowed from the unique_ptr, which has to stay alive while the parameters are read.
    const auto* im = dynamic_cast<const InstantMeshesMethod*>(instant.get());
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->params(), (InstantMeshesParams{6, 6, 2, 1}));

    const auto grid = make_method(MethodKind::IntegerGrid);
    const auto* ig = dynamic_cast<const IntegerGridMethod*>(grid.get());
    ASSERT_NE(ig, nullptr);
    // The first three numbers are also used by the hard edge finder's test to build an analysis
    // key, and the 40 is the number of rounds the integer-grid test expects, so a change here has
    // to be made there too.
    EXPECT_EQ(ig->params(), (IntegerGridParams{10.0, 20000, 120000, 40, 2}));

    const auto layout = make_method(MethodKind::QuadLayout);
    const auto* ql = dynamic_cast<const QuadLayoutMethod*>(layout.get());
    ASSERT_NE(ql, nullptr);
    // The attempt's test expects the same 0.02 as the tolerance handed to the quantizer.
    EXPECT_EQ(ql->params(), (QuadLayoutParams{10.0, 20000, 120000, 0.02, {60, 0.5, 0.25, 0.6, 0.3}, 0.0}));

    const auto triangles = make_method(MethodKind::Triangles);
    const auto* tr = dynamic_cast<const TrianglesMethod*>(triangles.get());
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(tr->params(), (TrianglesParams{100, 2000000, 3.0}));

    // A cast can give the enum a value that no enumerator has; such a kind throws and does not
    // return null.
    EXPECT_THROW(make_method(static_cast<MethodKind>(7)), std::logic_error);
}

// The field methods run through every way of running a method: the same
// sound quad mesh whether a sink listens or not. The instant-meshes method
// tells the sink nothing.
TEST(Methods, FieldMethodsRunThroughEveryEntry) {
    const TriMesh sphere = testing::icosphere(3, 1.0);
    const Settings settings = organic_settings(QuadCount{150});
    for (MethodKind kind : {MethodKind::InstantMeshes, MethodKind::IntegerGrid}) {
        // The integer-grid method's own work mesh of 20,000 triangles is slow
        // under the sanitizers; its run is covered there with small ones.
        if (kind == MethodKind::IntegerGrid && testing::sanitized_build()) continue;
        const auto method = make_method(kind);
        testing::RecordingSink sink;
        const auto with_sink = method->run_method(sphere, RemeshInputs{}, settings, sink);
        ASSERT_TRUE(with_sink) << method_name(kind) << ": " << with_sink.error().text();
        EXPECT_EQ(with_sink->stats.boundary_edges, 0u) << method_name(kind);
        EXPECT_EQ(with_sink->stats.non_manifold_edges, 0u) << method_name(kind);
        // Half and twice the 150 quads asked for, since the methods meet a count roughly and not
        // exactly.
        EXPECT_GT(with_sink->stats.quads, 75u) << method_name(kind);
        EXPECT_LT(with_sink->stats.faces, 300u) << method_name(kind);
        // Compares two booleans: no stage text from instant-meshes, at least one from the integer
        // grid.
        EXPECT_EQ(sink.stages.empty(), kind == MethodKind::InstantMeshes) << method_name(kind);

        const auto defaults = method->run_with_defaults(sphere, settings);
        ASSERT_TRUE(defaults);
        // Exact equality, so a run has to be repeatable down to the last digit.
        EXPECT_EQ(defaults->mesh.positions, with_sink->mesh.positions);
        const auto silent = method->run_without_sink(sphere, RemeshInputs{}, settings);
        ASSERT_TRUE(silent);
        EXPECT_EQ(silent->mesh.faces, with_sink->mesh.faces);
    }
}

}  // namespace
}  // namespace quorvane

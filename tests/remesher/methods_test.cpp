#include "remesher/methods.hpp"

#include <gtest/gtest.h>

#include "support/recording_sink.hpp"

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
    const auto* im = dynamic_cast<const InstantMeshesMethod*>(instant.get());
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->params(), (InstantMeshesParams{6, 6, 2, 1}));

    const auto grid = make_method(MethodKind::IntegerGrid);
    const auto* ig = dynamic_cast<const IntegerGridMethod*>(grid.get());
    ASSERT_NE(ig, nullptr);
    EXPECT_EQ(ig->params(), (IntegerGridParams{10.0, 20000, 120000, 40, 2}));

    const auto layout = make_method(MethodKind::QuadLayout);
    const auto* ql = dynamic_cast<const QuadLayoutMethod*>(layout.get());
    ASSERT_NE(ql, nullptr);
    EXPECT_EQ(ql->params(), (QuadLayoutParams{10.0, 20000, 120000, 0.02, {60, 0.5, 0.25, 0.6, 0.3}, 0.0}));

    const auto triangles = make_method(MethodKind::Triangles);
    const auto* tr = dynamic_cast<const TrianglesMethod*>(triangles.get());
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(tr->params(), (TrianglesParams{100, 2000000, 3.0}));

    EXPECT_THROW(make_method(static_cast<MethodKind>(7)), std::logic_error);
}

// Until a method's run is part of the library, every way of running it
// refuses with the method's name, and tells the sink nothing.
TEST(Methods, RunsNotBuiltYetRefuse) {
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    const Settings settings = default_settings();
    for (MethodKind kind : {MethodKind::InstantMeshes, MethodKind::IntegerGrid}) {
        const auto method = make_method(kind);
        const LibraryError expected =
            LibraryError::invalid_parameters("the " + std::string(method_name(kind)) + " method is not built yet");
        testing::RecordingSink sink;
        const auto with_sink = method->run_method(mesh, RemeshInputs{}, settings, sink);
        ASSERT_FALSE(with_sink);
        EXPECT_EQ(with_sink.error(), expected);
        EXPECT_TRUE(sink.stages.empty());
        EXPECT_TRUE(sink.records.empty());

        const auto defaults = method->run_with_defaults(mesh, settings);
        ASSERT_FALSE(defaults);
        EXPECT_EQ(defaults.error(), expected);
        const auto silent = method->run_without_sink(mesh, RemeshInputs{}, settings);
        ASSERT_FALSE(silent);
        EXPECT_EQ(silent.error(), expected);
    }
}

}  // namespace
}  // namespace quorvane

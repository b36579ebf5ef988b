// The instant-meshes entry: the run's options taken from the settings and the
// method's parameters, the settings checked first, and the refusal of the run
// that is not built yet.
#include "remesher/runs/instant_meshes.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "remesher/methods.hpp"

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
        EXPECT_EQ(*options, (InstantMeshesOptions{c.crease, c.size, 3, 5, 9, c.seed, 0, 1})) << c.name;
    }
}

TEST(InstantMeshesEntry, SettingsAreCheckedBeforeTheRunThatIsNotBuilt) {
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    Settings bad = default_settings();
    bad.volume_fit = 2.0;
    EXPECT_EQ(instant_meshes_entry(InstantMeshesParams{}, mesh, bad).error().text(),
              "invalid parameters: volume_fit must be between 0 and 1, not 2");
    bad = default_settings();
    bad.crease_angle = 180.0;
    EXPECT_EQ(instant_meshes_options(InstantMeshesParams{}, bad).error().text(),
              "invalid parameters: crease_angle must be between 0 and 180 degrees, not 180");

    const auto method = make_method(MethodKind::InstantMeshes);
    auto run = method->run_with_defaults(mesh, bad);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, ErrorKind::InvalidParameters);
    EXPECT_EQ(run.error().text(), "invalid parameters: crease_angle must be between 0 and 180 degrees, not 180");
    EXPECT_EQ(method->run_with_defaults(mesh, default_settings()).error().text(),
              "invalid parameters: the instant-meshes method is not built yet");
}

}  // namespace
}  // namespace quorvane

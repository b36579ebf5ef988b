#include "preprocess/cleanup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "mesh/topology.hpp"
#include "preprocess/hard_edges.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

TEST(CleanupTests, FailuresCarryTheirMessages) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        TriMesh mesh;
        std::string text;
    };
    const Case cases[] = {
        {"no triangles", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}}, "invalid mesh: mesh has no triangles"},
        {"vertex not finite", {{{0, 0, 0}, {1, nan, 0}, {0, 1, 0}}, {{0, 1, 2}}},
         "invalid mesh: vertex 1 is not finite"},
        {"missing vertex", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}},
         "invalid mesh: triangle 1 references a missing vertex"},
        {"collinear corners only", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {1, 2, 3}}},
         "invalid mesh: mesh has no non-degenerate triangle"},
        {"repeated corners only", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {2, 2, 2}}},
         "invalid mesh: mesh has no non-degenerate triangle"},
    };
    for (const Case& c : cases) {
        const Result<CleanedMesh> cleaned = clean_input_mesh(c.mesh);
        ASSERT_FALSE(cleaned.has_value()) << c.name;
        EXPECT_EQ(cleaned.error().kind, ErrorKind::InvalidMesh) << c.name;
        EXPECT_EQ(cleaned.error().text(), c.text) << c.name;
    }
}

// Vertices 0 and 3 unused: the cleaned mesh starts with the first corner of
// the first triangle, keeps triangle and corner order, and maps back.
TEST(CleanupTests, RenumbersByFirstUseAndKeepsTriangleOrder) {
    TriMesh mesh;
    mesh.positions = {{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {7, 7, 7}, {0, 1, 0}, {1, 1, 0}};
    mesh.triangles = {{2, 5, 4}, {2, 4, 1}};
    const Result<CleanedMesh> cleaned = clean_input_mesh(mesh);
    ASSERT_TRUE(cleaned.has_value()) << cleaned.error().text();
    const std::vector<Triangle> triangles = {{0, 1, 2}, {0, 2, 3}};
    EXPECT_EQ(cleaned->mesh.triangles, triangles);
    const std::vector<uint32_t> origins = {2, 5, 4, 1};
    EXPECT_EQ(cleaned->vertex_origins, origins);
    ASSERT_EQ(cleaned->mesh.positions.size(), 4u);
    for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(cleaned->mesh.positions[v], mesh.positions[origins[v]]);
}

TEST(CleanupTests, KeepsADegenerateTriangleBesideGoodOnes) {
    TriMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}};
    mesh.triangles = {{0, 1, 3}, {0, 1, 2}};  // the first one is flat
    const Result<CleanedMesh> cleaned = clean_input_mesh(mesh);
    ASSERT_TRUE(cleaned.has_value()) << cleaned.error().text();
    EXPECT_EQ(cleaned->mesh.triangles.size(), 2u);
    const std::vector<uint32_t> origins = {0, 1, 3, 2};
    EXPECT_EQ(cleaned->vertex_origins, origins);
}

// A square stored as two triangles with their own copies of the shared
// corners: the repair welds the copies, and the origins name input vertices.
TEST(CleanupTests, OriginsNameInputVerticesAfterARepair) {
    TriMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 5, 5}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.triangles = {{0, 1, 2}, {4, 5, 6}};
    const Result<CleanedMesh> cleaned = clean_input_mesh(mesh);
    ASSERT_TRUE(cleaned.has_value()) << cleaned.error().text();
    EXPECT_EQ(cleaned->mesh.positions.size(), 4u);
    ASSERT_EQ(cleaned->vertex_origins.size(), cleaned->mesh.positions.size());
    for (std::size_t v = 0; v < cleaned->vertex_origins.size(); ++v) {
        const uint32_t origin = cleaned->vertex_origins[v];
        ASSERT_LT(origin, mesh.positions.size());
        EXPECT_NE(origin, 3u);
        EXPECT_EQ(cleaned->mesh.positions[v], mesh.positions[origin]);
    }
    // The two triangles now share an edge.
    int shared = 0;
    for (uint32_t a : cleaned->mesh.triangles[0])
        for (uint32_t b : cleaned->mesh.triangles[1]) shared += a == b;
    EXPECT_EQ(shared, 2);
}

// Two reversed triangles on the sphere are turned to match their neighbours
// (outward) instead of standing as a fold of hard edges with pinned corners.
TEST(CleanupTests, AReversedPatchIsOrientedAndHasNoHardEdge) {
    const TriMesh sphere = testing::load_mesh("defects/sphere");
    const TriMesh patched = testing::load_mesh("defects/flipped_patch");
    auto cleaned = clean_input_mesh(patched);
    ASSERT_TRUE(cleaned.has_value());
    EXPECT_EQ(build_half_edge_opposites(cleaned->mesh).bad_edges, 0u);
    ASSERT_EQ(cleaned->mesh.triangles.size(), sphere.triangles.size());
    // Same vertex order as the sphere file, so the triangles can be compared.
    for (uint32_t t = 0; t < sphere.triangles.size(); ++t) {
        const Vec3 want = triangle_area_vector(sphere, t);
        const Vec3 got = triangle_area_vector(cleaned->mesh, t);
        EXPECT_GT(dot(want, got), 0.0) << "triangle " << t;
    }
    PreprocessOptions options;
    options.crease_angle = 30.0;
    options.edge_angle = 30.0;
    options.length_scale = 0.1;
    EXPECT_TRUE(find_input_feature_edges(cleaned->mesh, options).empty());
}

}  // namespace
}  // namespace quorvane

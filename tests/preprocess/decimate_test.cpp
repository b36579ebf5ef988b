#include "preprocess/decimate.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "parallel/pool.hpp"
#include "preprocess/fixtures.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

using testing::manifold_fault;
using testing::mesh_fault;

bool on_cube_edge(const Vec3& p) {
    int extreme = 0;
    for (int k = 0; k < 3; ++k) extreme += std::fabs(p[k]) == 1.0 ? 1 : 0;
    return extreme >= 2;
}

TEST(Decimation, CubeKeepsCornersAndFeatureLines) {
    std::vector<VertexPair> edges;
    const TriMesh cube = testing::grid_cube(12, &edges);
    EditableMesh mesh = build_editable_mesh(cube, edges);
    uint32_t corners = 0;
    for (const uint8_t f : mesh.corner_flags) corners += f;
    ASSERT_EQ(corners, 8u);
    decimate_editable_mesh(mesh, 100);
    EXPECT_EQ(mesh_fault(mesh), "");
    EXPECT_LE(mesh.live_triangles, 100u);
    const MeshWithFeatures out = editable_mesh_to_tri_mesh(std::move(mesh));
    EXPECT_EQ(manifold_fault(out.mesh), "");
    for (const double x : {-1.0, 1.0})
        for (const double y : {-1.0, 1.0})
            for (const double z : {-1.0, 1.0}) {
                const Vec3 corner{x, y, z};
                EXPECT_NE(std::find(out.mesh.positions.begin(), out.mesh.positions.end(), corner),
                          out.mesh.positions.end())
                    << x << " " << y << " " << z;
            }
    // Every vertex stays on the cube, every feature edge on a cube edge.
    for (const Vec3& p : out.mesh.positions)
        EXPECT_NEAR(std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))), 1.0, 1e-12);
    EXPECT_GE(out.features.size(), 12u);
    for (const auto& [a, b] : out.features) {
        EXPECT_TRUE(on_cube_edge(out.mesh.positions[a]));
        EXPECT_TRUE(on_cube_edge(out.mesh.positions[b]));
    }
}

TEST(Decimation, FlatPatchStaysInItsPlane) {
    EditableMesh mesh = build_editable_mesh(testing::flat_grid(8, 8, false), {});
    decimate_editable_mesh(mesh, 20);
    EXPECT_EQ(mesh_fault(mesh), "");
    EXPECT_LE(mesh.live_triangles, 20u);
    for (uint32_t v = 0; v < mesh.positions.size(); ++v)
        if (!mesh.incident[v].empty()) {
            EXPECT_EQ(mesh.positions[v].z, 0.0);
        }
}

TEST(Decimation, CandidatePositions) {
    // One edge from (0,0,0) to (1,0,0) with hand-made quadrics.
    const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    const EditableMesh mesh = build_editable_mesh(m, {});
    const std::vector<uint32_t> stamps{3, 5, 0};
    struct Case {
        const char* name;
        std::vector<std::pair<Vec3, double>> planes;  // (unit normal, offset) all added to vertex 0
        Vec3 expected;
    };
    const Case cases[] = {
        // One plane: singular, every candidate costs 0, the first (p_a) wins.
        {"flat", {{{0, 0, 1}, 0.0}}, {0, 0, 0}},
        // Three planes meeting at (0.5, 0.2, 0.1): the optimum, near the edge.
        {"optimum near", {{{1, 0, 0}, -0.5}, {{0, 1, 0}, -0.2}, {{0, 0, 1}, -0.1}}, {0.5, 0.2, 0.1}},
        // Planes meeting at (10, 10, 10): too far; the cheapest of the two ends
        // and the midpoint is p_b.
        {"optimum far", {{{1, 0, 0}, -10.0}, {{0, 1, 0}, -10.0}, {{0, 0, 1}, -10.0}}, {1, 0, 0}},
        // x = 0.5 only: midpoint.
        {"midpoint", {{{1, 0, 0}, -0.5}}, {0.5, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<Quadric> quadrics(3);
        for (const auto& [n, d] : c.planes) add_plane(quadrics[0], n, d, 1.0);
        const auto candidate = evaluate_collapse_candidate(mesh, quadrics, stamps, 0, 1);
        ASSERT_TRUE(candidate) << c.name;
        EXPECT_EQ(candidate->removed, 0u);
        EXPECT_EQ(candidate->kept, 1u);
        EXPECT_EQ(candidate->removed_stamp, 3u);
        EXPECT_EQ(candidate->kept_stamp, 5u);
        EXPECT_NEAR(distance(candidate->position, c.expected), 0.0, 1e-12) << c.name;
        EXPECT_GE(candidate->cost, 0.0);
    }
}

TEST(Decimation, CandidatesAcrossFeatureLines) {
    // Grid row j = 2 is a feature line; vertex (i, j) is 5j + i.
    const TriMesh grid = testing::flat_grid(4, 4, false);
    const std::vector<VertexPair> line{{10, 11}, {11, 12}, {12, 13}, {13, 14}, {2, 7}, {7, 12}};
    const EditableMesh mesh = build_editable_mesh(grid, line);
    const std::vector<Quadric> quadrics(mesh.positions.size());
    const std::vector<uint32_t> stamps(mesh.positions.size(), 0);
    // Free vertex 6 next to line vertex 11: 6 goes, 11 stays in place.
    const auto onto = evaluate_collapse_candidate(mesh, quadrics, stamps, 11, 6);
    ASSERT_TRUE(onto);
    EXPECT_EQ(onto->removed, 6u);
    EXPECT_EQ(onto->kept, 11u);
    EXPECT_EQ(onto->position, mesh.positions[11]);
    // Along the line: the non-corner end goes; 12 is a corner (three lines meet).
    const auto along = evaluate_collapse_candidate(mesh, quadrics, stamps, 12, 11);
    ASSERT_TRUE(along);
    EXPECT_EQ(along->removed, 11u);
    EXPECT_EQ(along->kept, 12u);
    // Two line vertices not joined by a feature edge: never.
    EXPECT_FALSE(evaluate_collapse_candidate(mesh, quadrics, stamps, 7, 11));
}

// Quadric collapses on a flat patch are free anywhere; with a longest edge
// they stop before any edge grows past it.
TEST(Decimation, RefusesCollapsesThatMakeLongEdges) {
    for (const double longest : {1.5, 3.0}) {
        EditableMesh mesh = build_editable_mesh(testing::flat_grid(12, 12, false), {});
        decimate_editable_mesh(mesh, 0, longest);
        EXPECT_EQ(mesh_fault(mesh), "");
        EXPECT_GT(mesh.live_triangles, 0u);
        for (const auto& [a, b] : unique_edges(mesh))
            EXPECT_LE(distance(mesh.positions[a], mesh.positions[b]), longest) << a << " " << b;
    }
    EditableMesh free = build_editable_mesh(testing::flat_grid(12, 12, false), {});
    decimate_editable_mesh(free, 0);
    double longest_free = 0.0;
    for (const auto& [a, b] : unique_edges(free))
        longest_free = std::fmax(longest_free, distance(free.positions[a], free.positions[b]));
    EXPECT_GT(longest_free, 3.0);
}

TEST(Decimation, ChoosePositionKeepsTheEarlierOnTies) {
    Quadric q;
    add_plane(q, {0, 0, 1}, 0.0, 1.0);
    const std::vector<Vec3> tie{{1, 2, 0}, {3, 4, 0}, {5, 6, 1}};
    EXPECT_EQ(choose_collapse_position(tie, q), (Vec3{1, 2, 0}));
    const std::vector<Vec3> cheaper_later{{1, 2, 1}, {3, 4, 0.5}, {5, 6, 0.5}};
    EXPECT_EQ(choose_collapse_position(cheaper_later, q), (Vec3{3, 4, 0.5}));
}

TEST(Decimation, TargetZeroCollapsesUntilNothingIsAllowed) {
    EditableMesh mesh = build_editable_mesh(testing::octahedron(), {});
    decimate_editable_mesh(mesh, 0);
    EXPECT_EQ(mesh_fault(mesh), "");
    EXPECT_EQ(mesh.live_triangles, 4u);  // a tetrahedron allows no collapse
    EXPECT_EQ(manifold_fault(editable_mesh_to_tri_mesh(std::move(mesh)).mesh), "");
}

// The result is the same on one pool thread as on several, where the
// collapses are asked ahead on the pool: with no length limit and with one
// that refuses many collapses.
TEST(Decimation, RealMeshIsManifoldKeepsCornersAndRepeats) {
    // A CAD part with sharp edges; under sanitizers an open disk, whose border
    // is its feature line.
    const bool small = testing::sanitized_build();
    const std::string name = small ? "mushroom" : "fandisk";
    testing::RemeshSetup setup =
        testing::prepare_remesh(testing::load_mesh(name), 1000000, small ? std::nullopt : std::optional<double>(40.0));
    const uint64_t target = setup.mesh.live_triangles / 8;
    std::vector<Vec3> corners;
    for (uint32_t v = 0; v < setup.mesh.positions.size(); ++v)
        if (setup.mesh.corner_flags[v]) corners.push_back(setup.mesh.positions[v]);
    const double spacing = 3.0 * testing::box_diagonal(setup.mesh.positions) / std::sqrt(static_cast<double>(target));
    for (const double longest : {double{INFINITY}, spacing}) {
        SCOPED_TRACE(longest);
        EditableMesh first = setup.mesh;
        EditableMesh second = first;
        parallel::with_thread_count(4, [&] { decimate_editable_mesh(first, target, longest); });
        parallel::with_thread_count(1, [&] { decimate_editable_mesh(second, target, longest); });
        EXPECT_EQ(mesh_fault(first), "");
        // Feature lines (and the length limit) may stop it short of the
        // target, but well below the input.
        EXPECT_LT(first.live_triangles, setup.mesh.live_triangles / 2);
        const MeshWithFeatures a = editable_mesh_to_tri_mesh(std::move(first));
        const MeshWithFeatures b = editable_mesh_to_tri_mesh(std::move(second));
        EXPECT_EQ(a.mesh.positions, b.mesh.positions);
        EXPECT_EQ(a.mesh.triangles, b.mesh.triangles);
        EXPECT_EQ(manifold_fault(a.mesh), "") << name;
        for (const Vec3& c : corners)
            EXPECT_NE(std::find(a.mesh.positions.begin(), a.mesh.positions.end(), c), a.mesh.positions.end());
    }
}

}  // namespace
}  // namespace quorvane

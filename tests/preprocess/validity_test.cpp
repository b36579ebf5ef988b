#include "preprocess/validity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "preprocess/fixtures.hpp"

namespace quorvane {
namespace {

using testing::mesh_fault;

// Edge (0, 1) is the long diagonal of a thin pair (0, 1, 2), (1, 0, 3); four
// more triangles give both ends enough triangles to flip.
TriMesh thin_pair() {
    TriMesh m;
    m.positions = {{-1, 0, 0}, {1, 0, 0}, {0, 0.3, 0}, {0, -0.3, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {1, -1, 0}};
    m.triangles = {{0, 1, 2}, {1, 0, 3}, {0, 2, 4}, {0, 5, 3}, {1, 6, 2}, {1, 3, 7}};
    return m;
}

TEST(ValidityTests, CheckMovedTriangles) {
    struct Case {
        const char* name;
        std::vector<Vec3> corners;
        Vec3 moved;  // new position of corner 2
        bool passes;
    };
    const double r70 = 70.0 * std::numbers::pi / 180.0, r80 = 80.0 * std::numbers::pi / 180.0;
    const Case cases[] = {
        {"turned 70 degrees", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, std::cos(r70), std::sin(r70)}, true},
        {"turned 80 degrees", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, std::cos(r80), std::sin(r80)}, false},
        {"made degenerate", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0.5, 0, 0}, false},
        {"turned over", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, -1, 0}, false},
        {"already degenerate", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, -5, 3}, true},
    };
    for (const Case& c : cases) {
        const EditableMesh mesh = build_editable_mesh({c.corners, {{0, 1, 2}}}, {});
        EXPECT_EQ(check_moved_triangles(mesh, 2, c.moved, kNone), c.passes) << c.name;
        // Leaving the triangle out passes whatever the move.
        EXPECT_TRUE(check_moved_triangles(mesh, 2, c.moved, 0)) << c.name;
    }
}

TEST(ValidityTests, FlipTests) {
    struct Case {
        const char* name;
        std::vector<VertexPair> features;
        bool extra_triangle_cd;  // join c and d beforehand
        bool fold;               // lift d so that the pair folds by 90 degrees
        uint32_t a, b;
        bool topology, flip, planar;
    };
    const Case cases[] = {
        {"thin pair", {}, false, false, 0, 1, true, true, true},
        {"feature edge", {{0, 1}}, false, false, 0, 1, false, false, false},
        {"two features in a new triangle", {{0, 2}, {0, 3}}, false, false, 0, 1, true, false, true},
        {"far corners already joined", {}, true, false, 0, 1, false, false, false},
        {"folded by 90 degrees", {}, false, true, 0, 1, true, true, false},
        {"border edge", {}, false, false, 0, 4, false, false, false},
    };
    for (const Case& c : cases) {
        TriMesh m = thin_pair();
        if (c.extra_triangle_cd) {
            m.positions.push_back({3, 0, 0});
            m.triangles.push_back({2, 3, 8});
        }
        if (c.fold) m.positions[3] = {0, 0, -0.3};
        const EditableMesh mesh = build_editable_mesh(m, c.features);
        EXPECT_EQ(flip_topology(mesh, c.a, c.b).has_value(), c.topology) << c.name;
        EXPECT_EQ(can_flip(mesh, c.a, c.b), c.flip) << c.name;
        EXPECT_EQ(can_flip_planar(mesh, c.a, c.b).has_value(), c.planar) << c.name;
    }
    const EditableMesh mesh = build_editable_mesh(thin_pair(), {});
    EXPECT_EQ(can_flip_planar(mesh, 0, 1), (VertexPair{2, 3}));
}

TEST(ValidityTests, FlipMustRaiseTheSmallestAngle) {
    // The fat pair: flipping (0, 1) would make thin triangles.
    TriMesh m = thin_pair();
    m.positions[2] = {0, 3, 0};
    m.positions[3] = {0, -3, 0};
    m.positions[4] = {-1, 3, 0};
    m.positions[6] = {1, 3, 0};
    m.positions[5] = {-1, -3, 0};
    m.positions[7] = {1, -3, 0};
    const EditableMesh mesh = build_editable_mesh(m, {});
    EXPECT_TRUE(flip_topology(mesh, 0, 1).has_value());
    EXPECT_FALSE(can_flip(mesh, 0, 1));
}

TEST(ValidityTests, ClosedSolidsCollapse) {
    const EditableMesh tetra = build_editable_mesh(testing::tetrahedron(), {});
    const EditableMesh octa = build_editable_mesh(testing::octahedron(), {});
    for (const auto& [a, b] : unique_edges(tetra)) {
        EXPECT_FALSE(can_collapse(tetra, a, b, tetra.positions[b], true));
        EXPECT_FALSE(can_collapse(tetra, b, a, tetra.positions[a], true));
    }
    for (const auto& [a, b] : unique_edges(octa)) {
        EXPECT_TRUE(can_collapse(octa, a, b, octa.positions[b], false)) << a << " into " << b;
        EXPECT_TRUE(can_collapse(octa, b, a, octa.positions[a], false)) << b << " into " << a;
    }
}

TEST(ValidityTests, CollapseKeepsFeatureLines) {
    // 4 x 4 grid of unit squares (vertex (i, j) is 5j + i). The middle row is a
    // feature line from 10 to 14; 12 to 17 goes up from it, so 12 is a corner.
    const TriMesh grid = testing::flat_grid(4, 4, false);
    struct Case {
        const char* name;
        std::vector<VertexPair> features;
        uint32_t a, b;
        Vec3 point;
        bool allowed;
    };
    const std::vector<VertexPair> line{{10, 11}, {11, 12}, {12, 13}, {13, 14}};
    std::vector<VertexPair> corner = line;
    corner.emplace_back(12, 17);
    const Case cases[] = {
        {"along the line at the next vertex", line, 12, 13, {3, 2, 0}, true},
        {"along the line, 1 percent off", line, 12, 13, {3, 2.05, 0}, true},
        {"along the line, 7 percent off", line, 12, 13, {3, 2.3, 0}, false},
        {"across the line", line, 12, 7, {2, 1, 0}, false},
        {"free vertex onto the line", line, 7, 12, {2, 2, 0}, true},
        {"corner removed", corner, 12, 11, {1, 2, 0}, false},
        {"corner kept", corner, 11, 12, {2, 2, 0}, true},
        {"line end removed", line, 10, 11, {1, 2, 0}, false},
    };
    for (const Case& c : cases) {
        const EditableMesh mesh = build_editable_mesh(grid, c.features);
        EXPECT_EQ(can_collapse(mesh, c.a, c.b, c.point, false), c.allowed) << c.name;
    }
}

TEST(ValidityTests, CollapseOfBorderEdge) {
    const EditableMesh mesh = build_editable_mesh(testing::flat_grid(4, 4, false), {});
    // Bottom border edge (1, 2): one triangle, one common neighbour.
    EXPECT_TRUE(can_collapse(mesh, 1, 2, mesh.positions[2], false));
    // Edge (1, 5) has the grid corner 0 as a far corner, which has a single
    // triangle to lose.
    EXPECT_FALSE(can_collapse(mesh, 1, 5, mesh.positions[5], false));
}

TEST(ValidityTests, TwinFeaturePathsMergeOnlyWhenAllowed) {
    // Two parallel feature paths 1-6-11 and 1-7-11: merging 6 into 7 merges
    // the paths.
    const TriMesh grid = testing::flat_grid(4, 4, false);
    const std::vector<VertexPair> twins{{1, 6}, {6, 11}, {1, 7}, {7, 11}};
    const EditableMesh mesh = build_editable_mesh(grid, twins);
    EXPECT_FALSE(can_collapse(mesh, 6, 7, mesh.positions[7], false));
    EXPECT_TRUE(can_collapse(mesh, 6, 7, mesh.positions[7], true));
}

TEST(ValidityTests, FeatureWedgesAreFlippedWhenFlatAndNoNeedleFollows) {
    // 2 x 2 grid: triangle (1, 4, 3) is a wedge at 4 with features (4, 1),
    // (4, 3); its far triangle across (1, 3) is (0, 1, 3).
    struct Case {
        const char* name;
        Vec3 corner;  // position of vertex 0
        bool planar;  // can_flip_planar(1, 3) agrees
        bool flipped;
    };
    const Case cases[] = {
        {"flat", {0, 0, 0}, true, true},
        {"folded", {0, 0, 2}, false, false},
        // Vertex 0 almost below 1: the flip would make (0, 1, 4) a needle of
        // about 1.4 degrees where the smallest corner now is 19.6 degrees.
        {"far corner below the line", {0.95, -1, 0}, true, false},
    };
    for (const Case& c : cases) {
        TriMesh grid = testing::flat_grid(2, 2, false);
        grid.positions[0] = c.corner;
        EditableMesh mesh = build_editable_mesh(grid, std::vector<VertexPair>{{4, 1}, {4, 3}});
        ASSERT_EQ(can_flip_planar(mesh, 1, 3).has_value(), c.planar) << c.name;
        flip_feature_wedges(mesh, true);
        EXPECT_EQ(mesh_fault(mesh), "") << c.name;
        EXPECT_EQ(has_edge(mesh, 1, 3), !c.flipped) << c.name;
        EXPECT_EQ(has_edge(mesh, 0, 4), c.flipped) << c.name;
    }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The thin pair with vertex 0 put a hair off the middle of 2-3: flipping 0-1
// into 2-3 would make (0, 3, 2), whose normal is rounding noise, on either side.
TEST(ValidityTests, FlipNeverMakesAFlatTriangle) {
    for (const double off : {1e-12, -1e-12}) {
        TriMesh m = thin_pair();
        m.positions[0] = {off, 0, 0};
        const EditableMesh mesh = build_editable_mesh(m, {});
        ASSERT_TRUE(flip_topology(mesh, 0, 1).has_value()) << off;
        EXPECT_FALSE(can_flip_planar(mesh, 0, 1).has_value()) << off;
    }
}

}  // namespace
}  // namespace quorvane

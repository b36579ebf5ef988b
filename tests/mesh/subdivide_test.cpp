/*
 * Checks the splitting of a triangle mesh until no edge is longer than a given length. Small
 * hand-worked triangles pin the new points, the order of the output triangles and the choice of
 * cut, and a pair of triangles shows that a shared edge is split once for both sides. Larger
 * loaded meshes are then checked for the general properties, with the helpers measuring area,
 * longest edge and directed edges on the output. New points are expected after the input's, so
 * input indices stay valid.
 */
#include "mesh/subdivide.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

TriMesh one_triangle(Vec3 a, Vec3 b, Vec3 c) { return TriMesh{{a, b, c}, {{0, 1, 2}}}; }

double total_area(const TriMesh& m) { return testing::surface_area(m); }

// Interior edges are measured once from each side, which does not change the maximum. A mesh
// without triangles gives 0, and std::fmax passes over a NaN length when the other operand is a
// number.
double longest_edge(const TriMesh& m) {
    double longest = 0;
    for (uint32_t t = 0; t < m.triangles.size(); ++t) {
        const auto c = triangle_corners(m, t);
        longest = std::fmax(longest, std::fmax(distance(c[0], c[1]), std::fmax(distance(c[1], c[2]), distance(c[2], c[0]))));
    }
    return longest;
}

// Uses of each directed edge: a closed, consistently oriented mesh has every
// directed edge once and its reverse once.
std::map<std::pair<uint32_t, uint32_t>, int> directed_edges(const TriMesh& m) {
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (const Triangle& t : m.triangles)
        for (int k = 0; k < 3; ++k) ++uses[{t[k], t[(k + 1) % 3]}];
    return uses;
}

TEST(SubdivideLongEdges, SmallCases) {
    struct Case {
        const char* name;
        TriMesh mesh;
        double length;
        std::vector<Vec3> new_positions;  // appended after the input's
        std::vector<Triangle> triangles;
    };
    const double s3 = std::sqrt(3.0) / 2;
    // In the equilateral case all edges are 1 > 0.6, so the midpoints 3, 4 and 5 of ab, bc and ca
    // give four triangles with edges of 0.5 that need no second pass. In the two-edge cases 1.1
    // lies between the chosen cut, sqrt(1.0625) = 1.031, and the rejected one, sqrt(1.25) = 1.118,
    // which would be long enough to be split again.
    const std::vector<Case> cases = {
        {"nothing long: unchanged", one_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 1.5, {}, {{0, 1, 2}}},
        {"NaN length: unchanged", one_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), std::nan(""), {}, {{0, 1, 2}}},
        {"right triangle: only the hypotenuse", one_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 1.2, {{0.5, 0.5, 0}},
         {{1, 3, 0}, {3, 2, 0}}},
        {"equilateral: four in one pass, then stable", one_triangle({0, 0, 0}, {1, 0, 0}, {0.5, s3, 0}), 0.6,
         {{0.5, 0, 0}, {0.75, s3 / 2, 0}, {0.25, s3 / 2, 0}},
         {{0, 3, 5}, {3, 1, 4}, {5, 4, 2}, {3, 4, 5}}},
        // Two long edges ab, bc: corner triangle at b, then the cut x-myz
        // (|a - mbc|^2 = 1.0625 is not above |c - mab|^2 = 1.25).
        {"two long edges, cut from the first corner", one_triangle({0, 0, 0}, {2, 0, 0}, {0, 0.5, 0}), 1.1,
         {{1, 0, 0}, {1, 0.25, 0}},
         {{4, 3, 1}, {2, 0, 4}, {0, 3, 4}}},
        // Two long edges ca, ab: corner triangle at a, then the cut z-mxy
        // (|c - mab|^2 = 1.25 is above |b - mca|^2 = 1.0625).
        {"two long edges, cut from the third corner", one_triangle({0, 0, 0}, {2, 0, 0}, {2, 0.5, 0}), 1.1,
         {{1, 0, 0}, {1, 0.25, 0}},
         {{3, 4, 0}, {1, 2, 4}, {1, 4, 3}}},
    };
    for (const Case& c : cases) {
        const TriMesh out = subdivide_long_edges(c.mesh, c.length);
        // Must stop the test on a mismatch, since the loops below index up to this size.
        ASSERT_EQ(out.positions.size(), 3 + c.new_positions.size()) << c.name;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out.positions[i], c.mesh.positions[i]) << c.name;
        for (std::size_t i = 0; i < c.new_positions.size(); ++i) {
            EXPECT_NEAR(out.positions[3 + i].x, c.new_positions[i].x, 1e-15) << c.name;
            EXPECT_NEAR(out.positions[3 + i].y, c.new_positions[i].y, 1e-15) << c.name;
        }
        EXPECT_EQ(out.triangles, c.triangles) << c.name;
        // Every input lies in the z = 0 plane and runs counterclockwise, so a positive z rules out
        // both flipped and zero-area pieces.
        for (uint32_t t = 0; t < out.triangles.size(); ++t)
            EXPECT_GT(triangle_area_vector(out, t).z, 0.0) << c.name << ": orientation kept";
    }
}

TEST(SubdivideLongEdges, SharedLongEdgeGetsOneMidpoint) {
    // Only the shared edge 0-1, of length 2, exceeds 1.5; the other four measure sqrt(1.09) =
    // 1.044. A midpoint made separately for each triangle would give six positions instead of
    // five.
    TriMesh m{{{0, 0, 0}, {2, 0, 0}, {1, 0.3, 0}, {1, -0.3, 0}}, {{0, 1, 2}, {1, 0, 3}}};
    const TriMesh out = subdivide_long_edges(m, 1.5);
    ASSERT_EQ(out.positions.size(), 5u);
    EXPECT_EQ(out.positions[4], (Vec3{1, 0, 0}));
    EXPECT_EQ(out.triangles.size(), 4u);
    // No crack: the split edge 0-1 is gone and both halves are shared.
    const auto uses = directed_edges(out);
    EXPECT_EQ(uses.count({0, 1}) + uses.count({1, 0}), 0u);
    // For one key count is 0 or 1, so a sum of 2 means this half is used in both directions.
    EXPECT_EQ(uses.count({0, 4}) + uses.count({4, 0}), 2u);
    EXPECT_EQ(uses.count({4, 1}) + uses.count({1, 4}), 2u);
}

// Closed meshes stay closed and consistently oriented, the area is kept, the
// input vertices keep their indices, and no edge stays longer than asked.
TEST(SubdivideLongEdges, ClosedRealMeshesStayClosed) {
    const std::vector<std::string> names = testing::sanitized_build()
                                               ? std::vector<std::string>{"bunny", "couplingdown"}
                                               : std::vector<std::string>{"bunny", "couplingdown", "fandisk",
                                                                          "elephant", "armadillo"};
    for (const std::string& name : names) {
        const TriMesh mesh = testing::load_mesh(name);
        // Halving an edge of mean length leaves 0.5 of the mean, still above 0.45, so such an edge
        // has to be split more than once.
        const double length = edge_length_stats(mesh).mean * 0.45;
        const TriMesh out = subdivide_long_edges(mesh, length);
        ASSERT_TRUE(validate_tri_mesh(out).has_value()) << name;
        EXPECT_GT(out.triangles.size(), 3 * mesh.triangles.size()) << name;
        EXPECT_LE(longest_edge(out), length) << name;
        for (std::size_t v = 0; v < mesh.positions.size(); ++v) ASSERT_EQ(out.positions[v], mesh.positions[v]) << name;
        EXPECT_NEAR(total_area(out), total_area(mesh), 1e-9 * total_area(mesh)) << name;
        const auto uses = directed_edges(out);
        for (const auto& [edge, count] : uses) {
            ASSERT_EQ(count, 1) << name << ": directed edge " << edge.first << "-" << edge.second << " repeated";
            ASSERT_TRUE(uses.count({edge.second, edge.first})) << name << ": boundary edge " << edge.first << "-"
                                                               << edge.second;
        }
    }
}

}  // namespace
}  // namespace quorvane

#include "crossfield/cross_field.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "math/splitmix.hpp"
#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

constexpr double kPi = std::numbers::pi;

// Two triangles in the plane z = 0 sharing edge 0-2 (half-edges 2 and 5);
// both frames have x along +x and -x, so the transport across is pi.
const TriMesh kPair{{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 3, 0}}};

TEST(CrossField, AnglesReduceToAQuarterTurn) {
    const Result<FramedMesh> framed = build_framed_mesh(kPair);
    struct Case {
        double angle, reduced;
    };
    const Case cases[] = {{kPi / 4, -kPi / 4}, {-kPi / 4, kPi / 4}, {0.3, 0.3}, {0.3 + 2 * kPi, 0.3}, {-1.2, -1.2 + kPi / 2}};
    for (const Case& c : cases) {
        const CrossField field = cross_field_matchings(kPair, framed->frames, {c.angle, 0.0});
        EXPECT_NEAR(field.angles[0], c.reduced, 1e-12) << c.angle;
    }
    EXPECT_EQ(reduce_matching(3), -1);
    EXPECT_EQ(reduce_matching(-3), 1);
    EXPECT_EQ(reduce_matching(2), 2);
    EXPECT_EQ(reduce_matching(-2), 2);
    EXPECT_EQ(reduce_matching(5), 1);
    EXPECT_EQ(reduce_matching(INT32_MAX), -1);
}

TEST(CrossField, MatchingsFromAnglesAcrossAnEdge) {
    // Two triangles whose frames coincide (both first edges along +x), sharing
    // edge 0-2: half-edge 2 (2 -> 0) of the first, half-edge 4 (0 -> 2) of the second.
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {{0, 1, 2}, {3, 0, 2}}};
    const Result<FramedMesh> framed = build_framed_mesh(mesh);
    const TriangleFrames& f = framed->frames;
    ASSERT_EQ(f.transport[2], 0.0);
    ASSERT_EQ(f.neighbour[2], 1u);
    struct Case {
        double a_f, a_g;
        int32_t matching, opposite;
    };
    const Case cases[] = {{0.1, 0.11, 0, 0}, {0.7, -0.7 + 0.02, -1, 1}, {-0.7, 0.7, 1, -1}};
    for (const Case& c : cases) {
        const CrossField field = cross_field_matchings(mesh, f, {c.a_f, c.a_g});
        EXPECT_EQ(field.matchings[2], c.matching) << c.a_f;
        EXPECT_EQ(field.matchings[4], c.opposite) << c.a_f;
        for (const uint32_t h : {0u, 1u, 3u, 5u}) EXPECT_EQ(field.matchings[h], 0);
        for (const int8_t i : field.indices) EXPECT_EQ(i, 0);  // all four vertices lie on the border
    }
    // Across an edge whose frames differ by a half turn, equal angles are half a turn apart.
    const Result<FramedMesh> half = build_framed_mesh(kPair);
    const CrossField turned = cross_field_matchings(kPair, half->frames, {0.3, 0.3});
    EXPECT_EQ(turned.matchings[2], 2);
    EXPECT_EQ(turned.matchings[5], 2);
}

TEST(CrossField, PeriodJumpsOverrideTheAngles) {
    const Result<FramedMesh> framed = build_framed_mesh(kPair);
    std::vector<int32_t> jumps(6, 0);
    jumps[2] = 5;
    jumps[5] = -5;
    // Equal quarter-turn counts on both sides: matching = jump mod 4.
    const CrossField field = cross_field_matchings(kPair, framed->frames, {0.2, -0.4}, jumps);
    EXPECT_EQ(field.matchings[2], 1);
    EXPECT_EQ(field.matchings[5], -1);
    // k_f = 1 (angle near pi/2), k_g = 0: h = 1 + 5 - 0 = 6 gives 2.
    const CrossField turned = cross_field_matchings(kPair, framed->frames, {kPi / 2, 0.0}, jumps);
    EXPECT_EQ(turned.matchings[2], 2);
}

TEST(CrossField, NaNAngleGivesZeroMatchings) {
    const Result<FramedMesh> framed = build_framed_mesh(kPair);
    const CrossField field = cross_field_matchings(kPair, framed->frames, {std::nan(""), 0.0});
    EXPECT_TRUE(std::isnan(field.angles[0]));
    for (const int32_t m : field.matchings) EXPECT_EQ(m, 0);
}

// A field that turns smoothly on the cube: on every face along a world axis
// in that face. Across a cube edge axis directions stay axis directions, so
// every matching is a whole quarter turn and the corners carry index +1.
TEST(CrossField, CubeCornersOfASmoothFieldHaveIndexOne) {
    const TriMesh cube = testing::unit_cube();
    const Result<FramedMesh> framed = build_framed_mesh(cube);
    const TriangleFrames& f = framed->frames;
    std::vector<double> angles(cube.triangles.size());
    for (std::size_t t = 0; t < angles.size(); ++t) {
        const Vec3 axis = std::fabs(f.normal[t].x) > 0.5 ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
        angles[t] = std::atan2(dot(axis, f.y_axis[t]), dot(axis, f.x_axis[t]));
    }
    const CrossField field = cross_field_matchings(cube, f, angles);
    for (const int8_t i : field.indices) EXPECT_EQ(i, 1);
}

// Whatever the angles, the indices of a closed surface add up to 4 chi.
TEST(CrossField, IndexSumIsFourTimesTheEulerCharacteristic) {
    struct Case {
        std::string name;
        TriMesh mesh;
        int euler;
    };
    std::vector<Case> cases = {{"icosphere", testing::icosphere(2, 1.0), 2},
                               {"torus", testing::torus(24, 12, 2.0, 0.7), 0},
                               {"bunny", testing::load_mesh("bunny"), 2},
                               {"couplingdown", testing::load_mesh("couplingdown"), -16}};
    for (const Case& c : cases) {
        const Result<FramedMesh> framed = build_framed_mesh(c.mesh);
        ASSERT_TRUE(framed.has_value()) << c.name;
        uint64_t state = 17;
        std::vector<double> angles(c.mesh.triangles.size());
        for (double& a : angles) a = (splitmix64_unit(state) - 0.5) * 4.0;
        const CrossField field = cross_field_matchings(c.mesh, framed->frames, angles);
        int64_t sum = 0;
        for (const int8_t i : field.indices) sum += i;
        EXPECT_EQ(sum, 4 * c.euler) << c.name;
        for (uint32_t h = 0; h < field.matchings.size(); ++h) {
            const uint32_t o = framed->topology.opposite[h];
            ASSERT_EQ((field.matchings[h] + field.matchings[o]) & 3, 0) << c.name << " half-edge " << h;
        }
    }
}

}  // namespace
}  // namespace quorvane

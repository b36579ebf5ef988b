#include "crossfield/extrinsic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quorvane {
namespace {

constexpr double kPi = std::numbers::pi;

// One flat triangle in z = 0 whose frame is the world x, y axes.
const TriMesh kFlat{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
const std::vector<Vec3> kUp(3, Vec3{0, 0, 1});

double angle_of(const std::vector<Vec3>& q, const std::vector<Vec3>& n = kUp, const TriMesh& mesh = kFlat) {
    const Result<FramedMesh> framed = build_framed_mesh(mesh);
    return face_angles_from_orientation_field(mesh.triangles, q, n, framed->frames)[0];
}

TEST(FaceAngles, CornerVectorsMadeCompatibleWithTheFirstCorner) {
    const Vec3 d{std::cos(0.3), std::sin(0.3), 0};
    const Vec3 turned = cross(Vec3{0, 0, 1}, d);  // a quarter turn of d
    struct Case {
        const char* what;
        std::vector<Vec3> q;
    };
    const Case cases[] = {
        {"equal vectors", {d, d, d}},
        {"quarter turns", {d, turned, d}},
        {"half turn and quarter turn", {d, -d, -turned}},
    };
    for (const Case& c : cases) EXPECT_NEAR(angle_of(c.q), 0.3, 1e-12) << c.what;
}

TEST(FaceAngles, ZeroSumOrZeroAreaGivesAngleZero) {
    EXPECT_EQ(angle_of({Vec3{}, Vec3{}, Vec3{}}), 0.0);
    const TriMesh flat_line{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}};
    const Vec3 d{0.6, 0.8, 0};
    EXPECT_EQ(angle_of({d, d, d}, kUp, flat_line), 0.0);
}

// Corner normals so far apart that the corner's w lines up with w_a: the
// member added must still point along q_a, not at right angles to it (which
// would turn the face's direction by 45 degrees).
TEST(FaceAngles, PairsThroughTheFirstCornersSecondArmStillAddAlongItsFirstArm) {
    const Vec3 qa{1, 0, 0};  // w_a = (0, 1, 0) with the normal +z
    // Corner b: normal +x, q_b = (0, 0, 1), w_b = n x q_b = (0, -1, 0): |w_a . w_b| = 1 is the largest product.
    // Corner c: normal -x, q_c = (0, 1, 0), w_c = (0, 0, -1): |w_a . q_c| = 1 is the largest product.
    const std::vector<Vec3> q{qa, {0, 0, 1}, {0, 1, 0}};
    const std::vector<Vec3> n{{0, 0, 1}, {1, 0, 0}, {-1, 0, 0}};
    const double angle = angle_of(q, n);
    const double folded = angle - std::round(angle / (kPi / 2)) * (kPi / 2);
    EXPECT_NEAR(folded, 0.0, 1e-12);
}

}  // namespace
}  // namespace quorvane

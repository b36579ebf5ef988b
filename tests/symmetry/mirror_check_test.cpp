// The check that a model is symmetric enough for a mirror run.
#include <gtest/gtest.h>

#include <string>

#include "symmetry/mirror_check.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

TEST(SymmetryCheck, ModelMustReachBothSides) {
    for (const double low : {0.1, 0.0}) {
        TriMesh mesh = testing::tetrahedron();
        for (Vec3& p : mesh.positions) p.x += low;
        const Status s = check_symmetry(mesh, SymmetryAxis::X, kSymmetryCheckTolerance);
        ASSERT_FALSE(s) << low;
        EXPECT_EQ(s.error().text(),
                  "invalid parameters: symmetry across x: the model is not on both sides of the plane through its "
                  "origin");
    }
    const Status empty = check_symmetry(TriMesh{}, SymmetryAxis::Z, kSymmetryCheckTolerance);
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().text().find("symmetry across z:"), std::string::npos);
}

TEST(SymmetryCheck, SphereAtTheOriginPassesAndAMovedOneFailsAlongItsMove) {
    const TriMesh sphere = testing::icosphere(3, 1.0);
    for (const SymmetryAxis axis : {SymmetryAxis::X, SymmetryAxis::Y, SymmetryAxis::Z})
        EXPECT_TRUE(check_symmetry(sphere, axis, kSymmetryCheckTolerance));

    // Moved by 5 % of its diameter along x.
    TriMesh moved = sphere;
    for (Vec3& p : moved.positions) p.x += 0.1;
    EXPECT_TRUE(check_symmetry(moved, SymmetryAxis::Y, kSymmetryCheckTolerance));
    EXPECT_TRUE(check_symmetry(moved, SymmetryAxis::Z, kSymmetryCheckTolerance));
    const Status s = check_symmetry(moved, SymmetryAxis::X, kSymmetryCheckTolerance);
    ASSERT_FALSE(s);
    const std::string text = s.error().text();
    const std::string head =
        "invalid parameters: symmetry across x: the model is not the same on both sides of the plane through its "
        "origin (a point is ";
    const std::string tail = " % of its size away from the mirror image, 2.00 % allowed)";
    ASSERT_EQ(text.substr(0, head.size()), head);
    ASSERT_GT(text.size(), head.size() + tail.size());
    ASSERT_EQ(text.substr(text.size() - tail.size()), tail);
    const std::string percent = text.substr(head.size(), text.size() - head.size() - tail.size());
    ASSERT_GE(percent.size(), 4u);
    EXPECT_EQ(percent[percent.size() - 3], '.') << percent;  // two decimals
    // The farthest mirrored point is 0.2 off the moved sphere, whose box has
    // a diagonal of about 2 sqrt(3).
    EXPECT_NEAR(std::stod(percent), 0.2 * 100 / mesh_diagonal(moved), 0.3);
    EXPECT_GT(std::stod(percent), 2.0);
}

TEST(SymmetryCheck, OnlyDistancesToTheSurfaceCount) {
    // A flat square spanning x in [-1, 1] fanned around an inner vertex off the
    // centre: the vertices are not symmetric, but their mirror images lie on
    // the surface.
    const TriMesh square{{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0.3, 0.2, 0}},
                         {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}};
    EXPECT_TRUE(check_symmetry(square, SymmetryAxis::X, kSymmetryCheckTolerance));
    // Lifting the inner vertex off the plane of the square makes it asymmetric.
    TriMesh lifted = square;
    lifted.positions[4].z = 0.5;
    EXPECT_FALSE(check_symmetry(lifted, SymmetryAxis::X, kSymmetryCheckTolerance));
}

}  // namespace
}  // namespace quorvane

// The check that a model is symmetric enough for a mirror run.
#include <gtest/gtest.h>

#include <string>

#include "symmetry/mirror_check.hpp"
#include "support/meshes.hpp"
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

// The percentage the refusal text gives, or -1 when the check passed.
double refused_percent(const TriMesh& mesh, SymmetryAxis axis) {
    const Status s = check_symmetry(mesh, axis, kSymmetryCheckTolerance);
    if (s) return -1.0;
    const std::string text = s.error().text();
    const std::string head = "(a point is ";
    const std::size_t at = text.find(head);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" % of its size away from the mirror image, 2.00 % allowed)")) << text;
    return at == std::string::npos ? 0.0 : std::stod(text.substr(at + head.size()));
}

TEST(SymmetryCheck, HalvesAreHeldToTheExtentAcrossThePlane) {
    // A slab 100 long and 100 high but 1 wide across x: off the plane by 0.1,
    // its mirror image is 0.2 away, 0.14 % of its diagonal but 20 % of its
    // width, and a mirrored result would be a fifth narrower.
    const auto slab = [](double low) {
        TriMesh mesh = testing::unit_cube();
        for (Vec3& p : mesh.positions) p = {low + p.x, 100.0 * p.y - 50.0, 100.0 * p.z - 50.0};
        return mesh;
    };
    // A sphere of radius 1 with its farthest vertex along +x pulled out by
    // a share of the diagonal: the spike's tip is that far from the mirror.
    const auto bumped = [](double share) {
        TriMesh mesh = testing::icosphere(3, 1.0);
        const double height = share * mesh_diagonal(mesh);
        uint32_t far = 0;
        for (uint32_t v = 0; v < mesh.positions.size(); ++v)
            if (mesh.positions[v].x > mesh.positions[far].x) far = v;
        mesh.positions[far].x += height;
        return mesh;
    };
    struct Case {
        const char* what;
        TriMesh mesh;
        double percent;  // -1: passes
        double within;
    };
    const Case cases[] = {
        {"centred slab", slab(-0.5), -1.0, 0.0},
        {"slab off the plane by a tenth of its width", slab(-0.6), 20.0, 0.01},
        // A bump of 1 % of the diagonal on the sphere passes, one of 3 %
        // fails, its share given of the diagonal, which alone it is over.
        {"sphere with a 1 % bump", bumped(0.01), -1.0, 0.0},
        {"sphere with a 3 % bump", bumped(0.03), 3.0, 0.3},
    };
    for (const Case& c : cases) {
        const double percent = refused_percent(c.mesh, SymmetryAxis::X);
        if (c.percent < 0.0)
            EXPECT_EQ(percent, -1.0) << c.what;
        else
            EXPECT_NEAR(percent, c.percent, c.within) << c.what;
    }
    // The slab is symmetric across y and z whatever its x.
    EXPECT_TRUE(check_symmetry(slab(-0.6), SymmetryAxis::Y, kSymmetryCheckTolerance));
}

TEST(SymmetryCheck, BladeOffThePlaneIsRefused) {
    // Blade reaches from x = -5.99 to 4.01: across x its halves differ by
    // about 2, a fifth of its 10-unit width (1.5 % of its 129-unit diagonal).
    const TriMesh blade = testing::load_mesh("blade");
    const double percent = refused_percent(blade, SymmetryAxis::X);
    EXPECT_GT(percent, 10.0);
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

/*
 * Checks barycentric_weights against a table of triangles and query points. The weights come in
 * corner order a, b, c, and a triangle that cannot give weights must yield 1, 0, 0.
 */
#include "math/barycentric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// The weights of a point and whether they reproduce it (for a triangle that
// gives weights), over ordinary, outside, thin and non-finite triangles.
TEST(BarycentricWeights, ReproduceThePointOrFallBackOnTheFirstCorner) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        Vec3 q, a, b, c;
        std::array<double, 3> expected;
    };
    // The point above the plane shows the projection: its z of 7 drops out and 0.25 a + 0.25 b +
    // 0.5 c gives (0.25, 0.5, 0). Outside points keep a negative weight instead of being clamped.
    const std::vector<Case> cases = {
        {"a corner", {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.0, 1.0, 0.0}},
        {"the centroid", {1.0 / 3, 1.0 / 3, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        {"above the plane", {0.25, 0.5, 7}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25, 0.25, 0.5}},
        {"outside, past edge bc", {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1.0, 1.0, 1.0}},
        {"collinear corners", {0.5, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1.0, 0.0, 0.0}},
        {"all corners at one point", {0, 0, 0}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {1.0, 0.0, 0.0}},
        {"area far below the limit", {0, 0, 0}, {0, 0, 0}, {1e-80, 0, 0}, {0, 1e-80, 0}, {1.0, 0.0, 0.0}},
        {"a NaN corner", {0, 0, 0}, {0, 0, 0}, {nan, 0, 0}, {0, 1, 0}, {1.0, 0.0, 0.0}},
        {"an infinite corner", {0, 0, 0}, {0, 0, 0}, {inf, 0, 0}, {0, 1, 0}, {1.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        const auto w = barycentric_weights(c.q, c.a, c.b, c.c);
        // A NaN weight fails here too, since no comparison with NaN holds.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], c.expected[k], 1e-12) << c.name << " weight " << k;
    }
}

}  // namespace
}  // namespace quorvane

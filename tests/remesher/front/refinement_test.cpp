#include "remesher/front/refinement.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "sizing/fixtures.hpp"

namespace quorvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class Refinement : public ::testing::Test {
protected:
    WorkSurface surface = testing::surface_of(testing::flat_rectangle(8, 8, 0.125));
    double mean = edge_length_stats(surface.mesh).mean;
    std::size_t n = surface.mesh.positions.size();

    std::vector<double> uniform(double relative) const { return std::vector<double>(n, relative * mean); }
};

// Half the mean edge everywhere asks for four times the elements; a budget of
// twice the count floors every factor at 1/sqrt(2).
TEST_F(Refinement, UniformHalfSizeBisectsToTheBudgetFloor) {
    const auto field = refine_size_field(surface, uniform(0.5), 1000, 2000);
    ASSERT_TRUE(field);
    ASSERT_EQ(field->factors.size(), n);
    for (const double f : field->factors) {
        EXPECT_NEAR(f, 1.0 / std::sqrt(2.0), 1e-11);
        EXPECT_EQ(f, field->factors[0]);
    }
    EXPECT_EQ(field->mesh.positions, surface.mesh.positions);
    EXPECT_EQ(field->mesh.triangles, surface.mesh.triangles);
    EXPECT_EQ(bvh_item_count(field->bvh), surface.mesh.triangles.size());
}

TEST_F(Refinement, NoneWhenRefiningIsPointless) {
    EXPECT_FALSE(refine_size_field(surface, uniform(0.75), 1000, 2000));  // fine enough
    EXPECT_FALSE(refine_size_field(surface, uniform(3.0), 1000, 2000));
    EXPECT_FALSE(refine_size_field(surface, std::vector<double>(n - 1, 0.1 * mean), 1000, 2000));  // wrong length
    EXPECT_FALSE(refine_size_field(surface, uniform(0.5), 1000, 1000));  // the floor reaches 1
    EXPECT_FALSE(refine_size_field(surface, uniform(0.5), 1000, 1700));  // floor 0.767: at or above 0.75
    EXPECT_FALSE(refine_size_field(WorkSurface{}, {}, 1000, 2000));      // no triangles
}

TEST_F(Refinement, BudgetAlreadyMetKeepsTheRelativeSizes) {
    std::vector<double> sizes = uniform(1.0);
    sizes[3] = 0.25 * mean;
    sizes[5] = 2.0 * mean;  // above the mean edge: relative size 1
    const auto field = refine_size_field(surface, sizes, 1000, 1000000);
    ASSERT_TRUE(field);
    EXPECT_NEAR(field->factors[3], 0.25, 1e-15);
    EXPECT_EQ(field->factors[5], 1.0);
    EXPECT_EQ(field->factors[0], 1.0);
}

// The triangles method's field is normalised to keep its count: the flat
// parts it coarsens pay for the curved ones it refines, so sizes above the
// mean edge must stay above it.
TEST_F(Refinement, LargerSizesStayWhenTheCapIsLifted) {
    std::vector<double> sizes = uniform(1.0);
    sizes[3] = 0.25 * mean;
    sizes[5] = 2.0 * mean;
    const auto field = refine_size_field(surface, sizes, 1000, 1000000, INFINITY);
    ASSERT_TRUE(field);
    EXPECT_NEAR(field->factors[3], 0.25, 1e-15);
    EXPECT_NEAR(field->factors[5], 2.0, 1e-15);
    EXPECT_EQ(field->factors[0], 1.0);
    // Coarser everywhere but in one place still refines only that place.
    EXPECT_FALSE(refine_size_field(surface, uniform(3.0), 1000, 2000, INFINITY));
}

TEST_F(Refinement, ZeroAndNegativeSizesTakeTheFloorFromTheBudget) {
    std::vector<double> sizes(n, 0.0);
    sizes[1] = -1.0;
    const auto field = refine_size_field(surface, sizes, 1000, 4000);
    ASSERT_TRUE(field);
    for (const double f : field->factors) EXPECT_NEAR(f, 0.5, 1e-11);  // a / f^2 = 4a
}

// A NaN size asks for nothing at its vertex.
TEST_F(Refinement, NaNSizesAskForNoRefinement) {
    EXPECT_FALSE(refine_size_field(surface, std::vector<double>(n, kNaN), 1000, 2000));
    std::vector<double> sizes = uniform(0.5);
    sizes[7] = kNaN;
    const auto field = refine_size_field(surface, sizes, 1000, 1000000);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->factors[7], 1.0);
    EXPECT_DOUBLE_EQ(field->factors[6], 0.5);
}

// The count a refined field asks for: the uniform count where every factor is
// 1, four times it at half size, and where factors differ along an edge the
// smaller one sets that edge's share.
TEST(RefinedTriangleCount, FollowsTheSmallerFactorOfEachEdge) {
    RefinedSizeField one;
    one.mesh.positions = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}};
    one.mesh.triangles = {{0, 1, 2}};
    struct Case {
        std::vector<double> factors;
        double count;  // for a work size of 100
    };
    for (const Case& c : {Case{{1.0, 1.0, 1.0}, 100.0}, Case{{0.5, 0.5, 0.5}, 400.0},
                          // edges 0-1 and 2-0 at 0.5, edge 1-2 at 1: (4 + 1 + 4) / 3
                          Case{{0.5, 1.0, 1.0}, 300.0}, Case{{2.0, 2.0, 2.0}, 25.0},
                          Case{{1.0, 1.0}, 0.0}}) {
        one.factors = c.factors;
        EXPECT_DOUBLE_EQ(refined_triangle_count(one, 100), c.count) << c.factors.size() << " " << c.factors[0];
    }
    // Area-weighted over a mesh: the eight columns of a unit grid, the
    // vertices left of x = 0.5 at half size. Three columns ask for 4 each,
    // the four right of it for 1, and the column between for 3 and 4 in its
    // two triangle kinds: 19.5 / 8 of the uniform count.
    RefinedSizeField grid;
    grid.mesh = testing::flat_rectangle(8, 8, 0.125);
    for (const Vec3& p : grid.mesh.positions) grid.factors.push_back(p.x < 0.5 ? 0.5 : 1.0);
    EXPECT_NEAR(refined_triangle_count(grid, 1000), 1000.0 * 19.5 / 8.0, 1e-9);
    EXPECT_EQ(refined_triangle_count(RefinedSizeField{}, 1000), 0.0);
}

}  // namespace
}  // namespace quorvane

// The map records are plain values that the layout stages copy and move.
#include <gtest/gtest.h>

#include "parametrization/parametrization.hpp"

namespace quorvane {
namespace {

TEST(ParamSolverSettings, DefaultsAreTheLayoutSolversSettings) {
    const ParamSolverSettings s;
    EXPECT_EQ(s.penalty_factor, 1e4);
    EXPECT_EQ(s.mismatch_tolerance, 1e-9);
    EXPECT_EQ(s.max_iterations, 400u);
    EXPECT_EQ(s.stall_limit, 12u);
}

}  // namespace
}  // namespace quorvane

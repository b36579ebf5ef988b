#include "singularity/pairs.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(NoSingularityPairing, PassesTheFieldThroughAndCountsItsSingularVertices) {
    CrossField field;
    field.angles = {0.1, -0.2};
    field.matchings = {0, 1, -1, 2, 0, 0};
    field.indices = {0, 1, -1, 2, 0, -3};
    const Singularities s = no_singularity_pairing(WorkSurface{}, field, PairingOptions{});
    EXPECT_EQ(s.cross_field, field);
    EXPECT_EQ(s.singular_before, 4u);
    EXPECT_EQ(s.singular_after, 4u);
    EXPECT_EQ(s.pairs_moved, 0u);
    EXPECT_EQ(s.splits, 0u);
    EXPECT_EQ(s.trials, 0u);
    EXPECT_EQ(s.energy_before, 0.0);
    EXPECT_EQ(s.energy_after, 0.0);

    field.indices = {0, 0, 0};
    EXPECT_EQ(no_singularity_pairing(WorkSurface{}, field, PairingOptions{}).singular_before, 0u);
}

}  // namespace
}  // namespace quorvane

#include <gtest/gtest.h>

#include "support/meshes.hpp"
#include "tmesh/layout.hpp"
#include "tmesh/real_layout.hpp"

namespace quorvane {
namespace {

// Invariants of a traced layout that hold whether or not it is sound.
void expect_well_formed(const TMesh& tm) {
    for (uint32_t a = 0; a < tm.arcs.size(); ++a) EXPECT_LE(tm.arcs[a].span[0], tm.arcs[a].span[1]);
    std::vector<int> seen(2 * tm.arcs.size(), 0);
    for (uint32_t p = 0; p < tm.patches.size(); ++p)
        for (const uint32_t h : tm.patches[p].boundary) {
            ASSERT_EQ(tm.arcs[h / 2].patches[h % 2], p);
            ++seen[h];
        }
    for (uint32_t h = 0; h < seen.size(); ++h) EXPECT_LE(seen[h], 1);
    EXPECT_LE(tm.rectangle_count, tm.patch_count);
}

// The closed organic meshes: the layout comes out sound by the whole test, or
// the retry path says which test failed.
TEST(LayoutOnRealMeshes, ClosedOrganicMeshGivesASoundLayout) {
    const uint64_t quads = testing::sanitized_build() ? 300 : 1000;
    const testing::LayoutInputs in = testing::layout_inputs("bunny", quads);
    LayoutTries tries;
    auto layout = build_tmesh({}, in.surface, in.singularities, in.edge_length, &tries);
    ASSERT_TRUE(layout.has_value()) << layout.error().message;
    const TMesh& tm = layout->tmesh;
    expect_well_formed(tm);
    EXPECT_LE(tries.maps, 9u);
    EXPECT_EQ(testing::layout_problem(tm), "") << tries.maps << " maps";
    EXPECT_EQ(tm.mesh_euler, 2);
    EXPECT_GT(tm.singularity_nodes, 0u);
}

}  // namespace
}  // namespace quorvane

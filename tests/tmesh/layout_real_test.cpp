#include <gtest/gtest.h>

#include <string>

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

struct RealCase {
    std::string mesh;
    int64_t euler;
    bool release_only;  // too slow for the sanitizer builds
};

// Real meshes through the analysis chain: the layout comes out sound as the
// attempt judges it (counters zero, Euler characteristics equal, area excess
// and side mismatch within their tolerances), or the test names which test
// failed after how many maps.
TEST(LayoutOnRealMeshes, ClosedMeshesGiveSoundLayouts) {
    const RealCase cases[] = {{"bunny", 2, false}, {"elephant", -4, true}};
    const bool sanitized = testing::sanitized_build();
    for (const RealCase& c : cases) {
        if (sanitized && c.release_only) continue;
        SCOPED_TRACE(c.mesh);
        const testing::LayoutInputs in = testing::layout_inputs(c.mesh, sanitized ? 300 : 1000);
        LayoutTries tries;
        auto layout = build_tmesh({}, in.surface, in.singularities, in.edge_length, &tries);
        ASSERT_TRUE(layout.has_value()) << layout.error().message;
        const TMesh& tm = layout->tmesh;
        expect_well_formed(tm);
        EXPECT_LE(tries.maps, 9u);
        EXPECT_EQ(testing::layout_problem(tm), "") << tries.maps << " maps";
        EXPECT_EQ(tm.mesh_euler, c.euler);
        EXPECT_GT(tm.singularity_nodes, 0u);
    }
}

}  // namespace
}  // namespace quorvane

/*
 * Checks how a patch's boundary entries are numbered into sides, by filling a patch by hand for
 * each table row and comparing the whole optional result.
 */
#include "tmesh/tmesh.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using Sides = std::vector<uint8_t>;

TEST(TMesh, PatchBoundarySidesTable) {
    struct Case {
        std::string name;
        uint64_t tag;
        // A 1 closes a side and still belongs to it; a 2 continues it. In {1, 2, 1, 1, 1} entries
        // 1 and 2 share side 0, and entry 0, reached last, gets side 3.
        std::vector<uint8_t> corners;
        std::optional<Sides> sides;
    };
    const std::vector<Case> cases = {
        // Side 0 starts right after the first corner; the first corner closes side 3.
        {"four arcs", 1, {1, 1, 1, 1}, Sides{3, 0, 1, 2}},
        {"first corner later on", 1, {2, 1, 1, 1, 1}, Sides{3, 3, 0, 1, 2}},
        {"T-junction on a side", 1, {1, 2, 1, 1, 1}, Sides{3, 0, 0, 1, 2}},
        {"first corner at the last position", 1, {2, 2, 2, 1}, Sides{0, 0, 0, 0}},
        {"not a rectangle, even with four corners", 0, {1, 1, 3, 1, 1}, std::nullopt},
        {"no corner entry", 1, {2, 2, 2, 2}, std::nullopt},
        {"empty boundary", 1, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMeshPatch patch;
        patch.tag = c.tag;
        patch.corners = c.corners;
        // Keeps boundary as long as corners, with distinct values.
        for (std::size_t i = 0; i < c.corners.size(); ++i) patch.boundary.push_back(static_cast<uint32_t>(2 * i));
        EXPECT_EQ(patch_boundary_sides(patch), c.sides);
    }
}

}  // namespace
}  // namespace quorvane

#include "quantization/lattice_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hand_tmesh.hpp"

namespace quorvane {
namespace {

using testing::fan_of_rectangles;
using testing::annulus_round_a_small_hole;
using testing::hand_tmesh;
using testing::single_rectangle;

Lattice lattice_of(const TMesh& t, const std::vector<int64_t>& lengths) {
    auto lattice = build_lattice(t, lengths);
    EXPECT_TRUE(lattice.has_value());
    return lattice.value_or(Lattice{});
}

// Four unit rectangles round node 0 whose first spoke is split by node 9:
// arc 12 (real 0.1) runs from node 0 to node 9, arc 0 from node 9 to node 1.
TMesh split_fan() {
    std::vector<testing::HandArc> arcs = {{9, 1, 1.0}, {0, 2, 1.0}, {0, 3, 1.0}, {0, 4, 1.0}};
    for (uint32_t i = 0; i < 4; ++i) {
        arcs.push_back({1 + i, 5 + i, 1.0});
        arcs.push_back({5 + i, 1 + (i + 1) % 4, 1.0});
    }
    arcs.push_back({0, 9, 0.1});
    std::vector<testing::HandPatch> patches = {
        {{3, 24, 0, 8, 10}, {1, 2, 1, 1, 1}},
        {{5, 2, 12, 14}, {}},
        {{7, 4, 16, 18}, {}},
        {{1, 25, 6, 20, 22}, {2, 1, 1, 1, 1}},
    };
    return hand_tmesh(10, arcs, patches);
}

std::vector<int64_t> split_fan_lengths() {
    std::vector<int64_t> lengths(13, 1);
    lengths[12] = 0;
    return lengths;
}

TEST(LatticeCheck, SoundRectangle) {
    const TMesh t = single_rectangle();
    for (const auto& lengths : {std::vector<int64_t>{4, 3, 4, 3}, std::vector<int64_t>{1, 1, 1, 1}}) {
        const Lattice lattice = lattice_of(t, lengths);
        EXPECT_EQ(check_lattice(lattice, t, false), LatticeCheck{});
        EXPECT_EQ(lattice_euler(lattice), t.layout_euler);
    }
}

TEST(LatticeCheck, WithoutJoinsEveryFaultIsUnexplained) {
    // Sides disagree: no quads, so every one of the 15 points is faulty.
    const TMesh t = single_rectangle();
    const LatticeCheck check = check_lattice(lattice_of(t, {4, 3, 5, 3}), t, false);
    EXPECT_TRUE(check.reopen.empty());
    EXPECT_EQ(check.unexplained, 15u);
}

TEST(LatticeCheck, CollapsedPointsBlameTheirLongestJoinOnce) {
    TMesh t = single_rectangle();
    t.arcs[2].length = 4.5;  // the flat joins keep the side length 4 of side 0
    t.arcs[1].feature = t.arcs[3].feature = 1;
    const Lattice lattice = lattice_of(t, {0, 3, 0, 3});
    // Points 0 {nodes 0, 1}: zero arc 0 and a flat join of arc 2, both real 4:
    // the smaller arc. Point 1 {nodes 2, 3}: zero arc 2 of real 4.5. Points 2
    // and 3: flat joins of arc 2 only.
    EXPECT_EQ(merged_arc_at(lattice, 0), 0u);
    EXPECT_EQ(merged_arc_at(lattice, 1), 2u);
    EXPECT_EQ(merged_arc_at(lattice, 2), 2u);
    // Arc 2 is the feature fold and is blamed by three quadless points; it stands once.
    const LatticeCheck check = check_lattice(lattice, t, false);
    EXPECT_EQ(check.reopen, (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(check.unexplained, 0u);
    EXPECT_EQ(merged_arc_at(lattice_of(t, {4, 3, 4, 3}), 0), std::nullopt);
}

TEST(LatticeCheck, FanNumberTestTable) {
    struct Case {
        uint32_t quads;
        uint8_t kind;
        int8_t index;
        uint64_t unexplained;
        uint64_t wrong_singularities;
    };
    const std::vector<Case> cases = {
        {4, kJunctionNode, 0, 0, 0},
        {3, kJunctionNode, 0, 1, 0},
        {5, kJunctionNode, 0, 1, 0},
        {3, kSingularityNode, 1, 0, 0},
        {5, kSingularityNode, -1, 0, 0},
        {6, kSingularityNode, -2, 0, 0},
        // As many quads as arc ends but the wrong index: a wrong singularity, not a fault.
        {3, kSingularityNode, -1, 0, 1},
        {5, kSingularityNode, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.quads) + " quads, index " + std::to_string(c.index));
        TMesh t = fan_of_rectangles(c.quads);
        t.nodes[0].kind = c.kind;
        t.nodes[0].index = c.index;
        const Lattice lattice = lattice_of(t, std::vector<int64_t>(3 * c.quads, 1));
        ASSERT_EQ(lattice.quads.size(), c.quads);
        const LatticeCheck check = check_lattice(lattice, t, false);
        EXPECT_TRUE(check.reopen.empty());
        EXPECT_EQ(check.unexplained, c.unexplained);
        EXPECT_EQ(check.wrong_singularities, c.wrong_singularities);
        EXPECT_EQ(lattice_euler(lattice), 1);
    }
}

TEST(LatticeCheck, BorderPointWithTwoFansIsFaulty) {
    // Two unit squares sharing only node 0.
    const TMesh t = hand_tmesh(7, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 0, 1}, {0, 4, 1}, {4, 5, 1}, {5, 6, 1}, {6, 0, 1}},
                               {{{6, 0, 2, 4}, {}}, {{14, 8, 10, 12}, {}}});
    const LatticeCheck check = check_lattice(lattice_of(t, std::vector<int64_t>(8, 1)), t, false);
    EXPECT_TRUE(check.reopen.empty());
    EXPECT_EQ(check.unexplained, 1u);
}

TEST(LatticeCheck, AHoleWhoseBorderClosesUpIsAFaultThatLengthensItsBorder) {
    const TMesh t = annulus_round_a_small_hole();
    struct Case {
        std::string name;
        std::vector<int64_t> lengths;
        LatticeCheck expected;
    };
    const std::vector<Case> cases = {
        // Every border is two edges on the same two points: both holes close
        // up and every point has a closed fan of two quads. Each border grows
        // at its longer arc, picked alike from both of its ends.
        {"both borders of two edges", {1, 1, 1, 1, 1, 1}, {{}, 4, 0, {0, 4}}},
        // Border arc 1 of length 0 joins the hole's two nodes: it is reopened.
        {"a hole border arc of length 0", {1, 0, 1, 1, 1, 0}, {{1}, 0, 0, {}}},
        // Three edges round each border keep both holes open.
        {"borders of three edges", {2, 1, 1, 1, 2, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lattice lattice = lattice_of(t, c.lengths);
        EXPECT_EQ(check_lattice(lattice, t, false), c.expected);
    }
    EXPECT_EQ(lattice_euler(lattice_of(t, {2, 1, 1, 1, 2, 1})), t.layout_euler);
}

TEST(LatticeCheck, SingularitiesGluedByAZeroArc) {
    struct Case {
        std::string name;
        int8_t first;
        int8_t second;
        bool merge;
        LatticeCheck expected;
    };
    const std::vector<Case> cases = {
        // Unmerged, node 0 wants 3 quads but has 4, as many as its arc ends.
        {"apart without merging", 1, -1, false, {{12}, 0, 1, {}}},
        {"+1 and -1 merge to a regular point", 1, -1, true, {{}, 0, 0, {}}},
        {"two +1 merge to valence 2", 1, 1, true, {{12}, 0, 0, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMesh t = split_fan();
        t.nodes[0].kind = t.nodes[9].kind = kSingularityNode;
        t.nodes[0].index = c.first;
        t.nodes[9].index = c.second;
        const Lattice lattice = lattice_of(t, split_fan_lengths());
        ASSERT_EQ(lattice.quads.size(), 4u);
        EXPECT_EQ(check_lattice(lattice, t, c.merge), c.expected);
    }
}

TEST(LatticeCheck, PathSearchBlamesTheLongestJoinOnTheWay) {
    // Three singular nodes in a row joined by zero arcs 0 -> 1 -> 2; the first
    // and the last are met at one point, the longer zero arc is blamed, and
    // with equal reals the one nearer the later node.
    struct Case {
        double first;
        double second;
        uint64_t blamed;
    };
    for (const Case& c : {Case{0.3, 0.1, 0}, Case{0.1, 0.3, 1}, Case{0.2, 0.2, 1}}) {
        SCOPED_TRACE(std::to_string(c.first) + " / " + std::to_string(c.second));
        TMesh t = hand_tmesh(3, {{0, 1, c.first}, {1, 2, c.second}}, {});
        t.nodes[0].kind = t.nodes[2].kind = kSingularityNode;
        const LatticeCheck check = check_lattice(lattice_of(t, {0, 0}), t, false);
        EXPECT_EQ(check.reopen, (std::vector<uint64_t>{c.blamed}));
    }
}

TEST(LatticeCheck, SingularityGluedOntoACurve) {
    TMesh t = split_fan();
    t.nodes[0].kind = kSingularityNode;
    t.arcs[0].curve = 1;  // node 9 lies on a curve line
    const LatticeCheck check = check_lattice(lattice_of(t, split_fan_lengths()), t, false);
    EXPECT_EQ(check.reopen, (std::vector<uint64_t>{12}));
    EXPECT_EQ(check.unexplained, 0u);
}

}  // namespace
}  // namespace quorvane

// Hand-made T-meshes for the quantization tests: nodes, arcs with their real
// lengths and patches given as boundary walks of half-arcs.
#pragma once

#include <cstdint>
#include <vector>

#include "tmesh/tmesh.hpp"

namespace quorvane::testing {

struct HandArc {
    uint32_t from;
    uint32_t to;
    double length;
};

struct HandPatch {
    std::vector<uint32_t> boundary;  // half-arcs in walking order
    std::vector<uint8_t> corners;    // turn after each position; empty: all corners
};

// Fills halves, patches beside half-arcs, side lengths and the Euler number.
inline TMesh hand_tmesh(uint32_t node_count, const std::vector<HandArc>& arcs, const std::vector<HandPatch>& patches) {
    TMesh t;
    t.nodes.resize(node_count);
    for (auto& node : t.nodes) node.kind = kCornerNode;
    for (uint32_t a = 0; a < arcs.size(); ++a) {
        TMeshArc arc;
        arc.nodes = {arcs[a].from, arcs[a].to};
        arc.length = arcs[a].length;
        arc.span = {0.0, arcs[a].length};
        t.arcs.push_back(arc);
        t.nodes[arcs[a].from].halves.push_back(2 * a);
        t.nodes[arcs[a].to].halves.push_back(2 * a + 1);
    }
    for (uint32_t p = 0; p < patches.size(); ++p) {
        TMeshPatch patch;
        patch.tag = 1;
        patch.boundary = patches[p].boundary;
        patch.corners = patches[p].corners.empty() ? std::vector<uint8_t>(patch.boundary.size(), 1) : patches[p].corners;
        for (const uint32_t h : patch.boundary) t.arcs[h / 2].patches[h & 1u] = p;
        if (const auto sides = patch_boundary_sides(patch))
            for (std::size_t q = 0; q < sides->size(); ++q)
                patch.side_lengths[(*sides)[q]] += t.arcs[patch.boundary[q] / 2].length;
        t.patches.push_back(patch);
    }
    t.node_count = t.nodes.size();
    t.arc_count = t.arcs.size();
    t.patch_count = t.rectangle_count = t.patches.size();
    t.layout_euler = static_cast<int64_t>(t.nodes.size()) - static_cast<int64_t>(t.arcs.size()) +
                     static_cast<int64_t>(t.patches.size());
    return t;
}

// One rectangle n0 -> n1 -> n2 -> n3 with real sides 4, 3, 4, 3: arc a runs
// from node a to node a + 1 and arc 0 is side 0.
inline TMesh single_rectangle() {
    return hand_tmesh(4, {{0, 1, 4.0}, {1, 2, 3.0}, {2, 3, 4.0}, {3, 0, 3.0}}, {{{6, 0, 2, 4}, {}}});
}

// k unit rectangles round node 0: spoke arc i (0 .. k-1) runs from node 0 to
// node 1 + i, rim arcs run from node 1 + i to node 1 + k + i and on to the
// next spoke's node.
inline TMesh fan_of_rectangles(uint32_t k) {
    std::vector<HandArc> arcs;
    for (uint32_t i = 0; i < k; ++i) arcs.push_back({0, 1 + i, 1.0});
    for (uint32_t i = 0; i < k; ++i) {
        arcs.push_back({1 + i, 1 + k + i, 1.0});
        arcs.push_back({1 + k + i, 1 + (i + 1) % k, 1.0});
    }
    std::vector<HandPatch> patches;
    for (uint32_t i = 0; i < k; ++i)
        patches.push_back({{2 * ((i + 1) % k) + 1, 2 * i, 2 * (k + 2 * i), 2 * (k + 2 * i + 1)}, {}});
    return hand_tmesh(1 + 2 * k, arcs, patches);
}

// An annulus of two rectangles round a small hole: hole border arcs 0 (real
// 1.2) and 1 (0.9) both run from node 0 to node 1, outer border arcs 4 (1.1)
// and 5 (0.8) from node 2 to node 3, and the rectangles are glued along arcs
// 2 (node 0 to 2) and 3 (node 1 to 3). Rectangle 0 pairs arc 0 with arc 4,
// rectangle 1 pairs arc 1 with arc 5; with every length 1 both borders are
// two edges on the same two points.
inline TMesh annulus_round_a_small_hole() {
    TMesh t = hand_tmesh(4, {{0, 1, 1.2}, {0, 1, 0.9}, {0, 2, 0.6}, {1, 3, 0.6}, {2, 3, 1.1}, {2, 3, 0.8}},
                         {{{0, 6, 9, 5}, {}}, {{4, 10, 7, 3}, {}}});
    for (const uint32_t a : {0u, 1u, 4u, 5u}) t.arcs[a].border = 1;
    return t;
}

}  // namespace quorvane::testing

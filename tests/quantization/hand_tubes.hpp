// Hand-made tubes for the quantization tests: rings of rectangles glued round
// a cylinder, closed ones and one whose seam is offset so that its grid lines
// wind round it as a helix.
#pragma once

#include <cstdint>
#include <vector>

#include "hand_tmesh.hpp"

namespace quorvane::testing {

// k rectangles of width `width` and height `height` round a tube. Bottom arc
// i (arc i) and top arc i (arc k + i) are border arcs; vertical arc i (arc
// 2k + i) runs up the seam between rectangles i - 1 and i. Rectangle i has the
// left seam going down as side 3, the bottom as side 0, the right seam going
// up as side 1 and the top as side 2.
inline TMesh ring_of_rectangles(uint32_t k, double width, double height) {
    std::vector<HandArc> arcs;
    for (uint32_t i = 0; i < k; ++i) arcs.push_back({i, (i + 1) % k, width});
    for (uint32_t i = 0; i < k; ++i) arcs.push_back({k + i, k + (i + 1) % k, width});
    for (uint32_t i = 0; i < k; ++i) arcs.push_back({i, k + i, height});
    std::vector<HandPatch> patches;
    for (uint32_t i = 0; i < k; ++i)
        patches.push_back({{2 * (2 * k + i) + 1, 2 * i, 2 * (2 * k + (i + 1) % k), 2 * (k + i) + 1}, {}});
    TMesh t = hand_tmesh(2 * k, arcs, patches);
    for (uint32_t i = 0; i < 2 * k; ++i) t.arcs[i].border = 1;
    return t;
}

// Two w x h rectangles round a tube whose second rectangle sits `delta`
// higher than the first, so that a line once round comes back `delta` off.
// The first rectangle's right side is split at a T-junction (node 2) into the
// border stub arc 1 (length delta) and arc 2; the second one's left side is
// arc 2 and the border stub arc 5 above it. Arc 4 is the seam where the tube
// closes. Arcs 0, 3, 6, 7 are the bottoms and tops.
inline TMesh offset_ring(double w, double h, double delta) {
    const std::vector<HandArc> arcs = {
        {0, 1, w},          // 0: bottom of the first rectangle
        {1, 2, delta},      // 1: stub below the junction
        {2, 3, h - delta},  // 2: shared seam
        {4, 3, w},          // 3: top of the first rectangle
        {0, 4, h},          // 4: seam where the tube closes
        {3, 5, delta},      // 5: stub above the shared seam
        {2, 0, w},          // 6: bottom of the second rectangle
        {5, 4, w},          // 7: top of the second rectangle
    };
    const std::vector<HandPatch> patches = {
        {{9, 0, 2, 4, 7}, {1, 1, 2, 1, 1}},
        {{11, 5, 12, 8, 15}, {2, 1, 1, 1, 1}},
    };
    TMesh t = hand_tmesh(6, arcs, patches);
    for (const uint32_t a : {0u, 1u, 3u, 5u, 6u, 7u}) t.arcs[a].border = 1;
    return t;
}

}  // namespace quorvane::testing

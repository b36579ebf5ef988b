// QuadRelaxParams: the fixed parameters of the quad relaxation passes, which
// square and smooth the quads that patch meshing made. The quad-layout method
// carries one in its parameter record and hands it to the passes unchanged.
#pragma once

#include <cstdint>

namespace quorvane {

struct QuadRelaxParams {
    uint64_t passes = 60;           // relaxation passes
    double move_cap = 0.5;          // largest move from the start position, in mean neighbour distances
    double neighbour_weight = 0.25; // weight of the neighbour mean in the blended target (the square-corner target keeps the rest)
    double step = 0.6;              // share of the tangential way to the target taken per pass
    double min_corner_sine = 0.3;   // a move is undone when a face's smallest corner sine falls below min(its old value, this)

    friend bool operator==(const QuadRelaxParams&, const QuadRelaxParams&) = default;
};

}  // namespace quorvane

// The fixed parameter records of the four remeshing methods. They are
// constants of the library: no setting changes them, though the quad-layout
// driver and its retry ladder make adjusted copies for single attempts. The
// method runs, the quad-layout driver and the hard-edge answers read them;
// the method objects of remesher/methods.hpp carry them.
#pragma once

#include <cstdint>

#include "relax/quad_relax_params.hpp"

namespace quorvane {

// Method 0.
struct InstantMeshesParams {
    uint64_t orientation_iterations = 6;  // smoothing iterations of the orientation field
    uint64_t position_iterations = 6;     // smoothing iterations of the position field
    uint64_t relaxation_passes = 2;       // polygon relaxation passes at the end of the run
    uint8_t split_into_quads = 1;         // extract at twice the edge length, then split every face into quads

    friend bool operator==(const InstantMeshesParams&, const InstantMeshesParams&) = default;
};

// Method 1. The work mesh gets clamp(10 x target quads, 20000, 120000) triangles.
struct IntegerGridParams {
    double work_triangles_per_quad = 10.0;  // work-mesh triangles per target quad
    uint64_t work_triangle_budget = 20000;  // lower bound of the work-mesh triangle count
    uint64_t max_work_triangles = 120000;   // upper bound of the work-mesh triangle count
    uint64_t map_iterations = 40;           // iterations of the integer-grid parametrization
    uint64_t relaxation_passes = 2;         // polygon relaxation passes of the relaxation chain

    friend bool operator==(const IntegerGridParams&, const IntegerGridParams&) = default;
};

// Method 2.
struct QuadLayoutParams {
    double work_triangles_per_quad = 10.0;  // work-mesh triangles per target quad of an attempt
    uint64_t work_triangle_budget = 20000;  // shared over the pieces by area (at least 1500 each); ceiling of a piece's growth
    uint64_t max_work_triangles = 120000;   // upper bound of an attempt's work-mesh triangle count
    double quantization_tolerance = 0.02;   // handed to the quantizer
    QuadRelaxParams relax;                  // the relaxation passes of the attempt
    double let_go_distance = 0.0;           // in quads: angle-found hard edges this near a locked curve are let go; 0 none

    friend bool operator==(const QuadLayoutParams&, const QuadLayoutParams&) = default;
};

// Method 3.
struct TrianglesParams {
    uint64_t least_triangles = 100;      // lower bound of the wanted triangle count and of every work size
    uint64_t most_triangles = 2000000;   // upper bound of the wanted triangle count
    double refinement_factor = 3.0;      // the refinement stage's element budget per wanted triangle

    friend bool operator==(const TrianglesParams&, const TrianglesParams&) = default;
};

}  // namespace quorvane

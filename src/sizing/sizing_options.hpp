// The inputs of the sizing stage: `SizingOptions`, which the remesh driver and
// the analysis fill for one piece from the run's size target and settings, and
// `CurvatureSizer`, the fixed constants of the curvature sizer. Both are read by
// the sizing context (sizing/sizing_context.hpp), the size queries
// (sizing/size_query.hpp) and the size field (sizing/size_field.hpp).
#pragma once

#include <cstdint>
#include <span>

#include "mesh/tri_mesh.hpp"

namespace quorvane {

// Built by the caller for one run and read by reference; the referenced mesh
// and weights must outlive the sizing call.
struct SizingOptions {
    uint64_t size_mode = 0;                  // 0: quad count or edge length; 1: size range
    double largest = 0.0;                    // largest quad edge length (range mode)
    double smallest = 0.0;                   // smallest quad edge length (range mode)
    double edge_length = 0.0;                // target edge length of the piece (both modes)
    double adaptivity = 0.0;                 // 0 to 1: how strongly curvature shrinks sizes
    double quads_a_turn = 0.0;               // quads per full turn of curvature (range mode)
    const TriMesh* painted_mesh = nullptr;   // mesh the painted weights belong to; null: no weights
    std::span<const double> painted_weights; // one weight per vertex of painted_mesh
    double density_contrast = 1.0;           // ratio of quad density between weight 1 and weight 0
    double quads_around = 0.0;               // quads around a thin part; 0: no thin-part sizing
};

// The constants of the curvature sizer. The two 3.0 and the two 4.0 play
// different roles.
struct CurvatureSizer {
    double curvature_ratio = 3.0;   // clamp ratio of the curvature factor of a calibrated query
    double smallest_divisor = 4.0;  // smallest size of a calibrated query = edge length / 4
    double curvature_floor = 0.05;  // count or length mode: 0.05 / edge length added to the curvature
    double curvature_radius = 0.5;  // curvature smoothing radius, in edge lengths
    double size_radius = 1.5;       // size smoothing radius, in edge lengths
    double thin_reach = 3.0;        // thickness ray reach = 3 x quads_around x edge length
    double thin_factor = 4.0;       // thin where width <= 4 x thickness
    double gradation = 0.5;         // largest growth of size per unit of distance along edges
};

}  // namespace quorvane

// SizingContext: for one work surface, every per-vertex quantity a size field
// is made from (a size from curvature, a size from thin parts, a factor from
// painted density weights) with the positions, areas and neighbour lists that
// smoothing and grading need. It depends on the sizing options but on no size
// query: the sizer evaluates it under one query, the analysis keeps one context
// per piece and evaluates it under many (sizing/size_query.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "math/vec3.hpp"
#include "mesh/topology.hpp"
#include "preprocess/work_surface.hpp"
#include "sizing/sizing_options.hpp"

namespace quorvane {

// Every per-vertex list has one entry per work-surface vertex.
struct SizingContext {
    std::vector<Vec3> positions;          // copy of the work mesh positions
    std::vector<double> areas;            // copy of the work surface vertex areas
    MeshTopology topology;                // of the work mesh; its neighbour lists drive smoothing and grading
    std::vector<double> curvature_sizes;  // size from curvature; +inf where curvature sizing is off
    std::vector<double> thin_sizes;       // size from thin parts; +inf outside thin parts or when off
    std::vector<double> weight_factors;   // factor from painted weights, in (0, 1]; 1 without weights
    double adaptivity = 0.0;              // exponent of the curvature factor after the mode rule
    uint64_t smoothing_passes = 1;        // passes of size smoothing, 1 to 400
    double gradation = 0.5;               // growth limit of grading
};

// Checks the options (adaptivity, quads a turn, quads around, edge length; then,
// with painted weights only, their count, their range and the density
// contrast) and gathers the context, or InvalidParameters with the first
// failed check's text. The curvature pass runs only when the curvature
// exponent is positive, the thickness probes only when quads_around > 0.
Result<SizingContext> build_sizing_context(const CurvatureSizer& sizer, const WorkSurface& surface,
                                           const SizingOptions& options);

// Smoothing passes for a radius of `radius_in_edges` x `edge_length` over a mesh
// of mean edge length `mean_edge`: round((radius / mean_edge)^2), saturated,
// then clamped to 1..400.
uint64_t sizing_passes(double radius_in_edges, double edge_length, double mean_edge);

}  // namespace quorvane

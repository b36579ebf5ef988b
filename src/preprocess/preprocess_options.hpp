// PreprocessOptions: what a caller hands to one preprocessing run and to the
// hard-edge queries of an input mesh. The record only refers to the caller's
// curves, given hard edges and refined sizes; the caller keeps them alive for
// the length of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/remesh_inputs.hpp"

namespace quorvane {

struct RefinedSizeField;

struct PreprocessOptions {
    std::optional<double> crease_angle;                // degrees: hard edges folded more than this are creases
    std::optional<double> length_scale;                // target edge length: fold-test scale, smoothing radius, tip radius
    std::optional<double> edge_angle;                  // degrees: dihedral angle of hard edges found by their angle
    std::span<const CurveRecord> curves;               // the caller's curves of this piece
    std::span<const EdgeRecord> given_hard_edges;      // the caller's hard edges, by the positions of their two ends
    uint64_t work_triangles = 0;                       // triangles the work mesh aims at
    const RefinedSizeField* sizes = nullptr;           // per-point size factors of a second pass; null in a first
    double locked_curve_reach = 0.0;                   // > 0: angle edges this close to a locked curve end are let go
    bool acute_corners_free = false;                   // curves are let go round acute corners
    bool small_angle_flips = false;                    // the rounds flip caps away, and wedge flips make no needle
};

}  // namespace quorvane

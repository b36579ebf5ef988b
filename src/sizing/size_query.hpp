// Size queries: the five numbers that turn a sizing context into lengths, and
// the evaluations of a context under a query (one vertex's unsmoothed size, the
// smoothed log factors, the clamped and graded sizes, the implied quad count,
// the area share below the smallest size, the thin-part sizes of several
// contexts) with the calibration that finds the query whose graded field holds
// as many quads as a uniform field of a given edge length. The sizer uses
// calibration, smoothing and grading; the analysis uses all of them.
//
// Everything here is sequential, reads the context only, and may run on many
// contexts at once.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "sizing/sizing_context.hpp"
#include "sizing/sizing_options.hpp"

namespace quorvane {

// Producers guarantee: a finite ratio is at least 1, and cap >= smallest.
struct SizeQuery {
    double reference = 1.0;  // curvature size at which the curvature factor is 1
    double base = 1.0;       // size of a vertex whose curvature and weight factors are 1
    double ratio = 1.0;      // curvature factor clamped to [1/ratio, ratio]; +inf or NaN: no clamp
    double cap = 1.0;        // largest size
    double smallest = 1.0;   // smallest size; also the threshold of the area share
};

// The query of `context` whose graded field implies (total area) / x^2 quads:
// reference = the area-weighted geometric mean of the curvature sizes, the
// sizer's clamp ratio, no cap, smallest x / 4, and base found by 40 bisection
// steps in log space over [x / 64, 64 x].
SizeQuery calibrate_size_query(const SizingContext& context, const CurvatureSizer& sizer, double x);

// min(min(base x curvature factor, cap) x weight factor, thin size) of vertex
// i: no smoothing, no grading, no clamp to the smallest size.
double sizing_vertex_size(const SizingContext& context, uint32_t i, const SizeQuery& query);

// Per vertex ln(weight factor) + min(ln curvature factor, ln(cap / base)),
// area-weighted one-ring averaged over the context's smoothing passes unless
// all values are equal.
std::vector<double> smoothed_size_field(const SizingContext& context, const SizeQuery& query);

// Sizes min(base x exp(f), thin size) clamped to [smallest, cap], then graded
// so that along mesh edges a size grows by at most the context's gradation per
// unit of distance.
std::vector<double> grade_size_field(const SizingContext& context, std::span<const double> log_factors,
                                     const SizeQuery& query);

// Sum of area / size^2 over the graded smoothed field: the quads it implies.
double size_field_quad_count(const SizingContext& context, const SizeQuery& query);

// Share of the area whose unsmoothed vertex size is strictly below the
// query's smallest size; 0 when the area is not positive.
double sizing_area_share_below(const SizingContext& context, const SizeQuery& query);

// (thin size, area) of every vertex of every context, in order, whose thin
// size is finite and strictly below `threshold`.
std::vector<std::pair<double, double>> collect_thin_vertex_sizes(std::span<const SizingContext> contexts,
                                                                 double threshold);

}  // namespace quorvane

// Per-vertex sizes of a stored analysis: the graded size field and the plain
// (unsmoothed, ungraded) size of every work-mesh vertex of every piece, and
// their interpolation at the caller's vertices through the vertex locations
// the analysis keeps. Used by the per-vertex analysis queries
// (remesher/front/analysis.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sizing/size_query.hpp"
#include "sizing/sizing_context.hpp"
#include "sizing/sizing_options.hpp"

namespace quorvane {

// Where a caller vertex lies on the prepared surfaces: the nearest point of
// its piece's work mesh, as a triangle and barycentric weights.
struct VertexLocation {
    uint32_t found = 0;                 // 1 when the vertex was located
    uint32_t piece = 0;                 // its piece, in the order of split_components
    std::array<uint32_t, 3> corners{};  // work-mesh vertices of the nearest work triangle
    std::array<double, 3> weights{};    // barycentric weights of the nearest point, in corner order
};

// The sizing contexts of the pieces: one context per piece that could be
// prepared, and per piece its context (kNone for a piece that could not).
struct PieceContexts {
    std::span<const SizingContext> contexts;
    std::span<const uint32_t> piece_contexts;
};

// One list per piece, indexed by the piece's work-mesh vertex; empty for a
// piece without a context.
using PieceLists = std::vector<std::vector<double>>;

// The graded field of every piece under one query: grade_size_field of
// smoothed_size_field.
PieceLists graded_piece_sizes(const PieceContexts& pieces, const SizeQuery& query);

// The graded field of every piece under its own calibrated query for
// `edge_length`.
PieceLists graded_piece_sizes_for(const PieceContexts& pieces, const CurvatureSizer& sizer, double edge_length);

// sizing_vertex_size of every vertex of every piece under the query.
PieceLists plain_piece_sizes(const PieceContexts& pieces, const SizeQuery& query);

struct VertexSizes {
    std::vector<double> sizes;   // one per location; NaN where the vertex was not located
    std::vector<uint8_t> below;  // 1 where the smallest size is above the interpolated plain size
};

// The interpolated graded size and the below-smallest flag at every location.
// A piece or corner beyond the lists is an internal failure.
VertexSizes sizes_at_vertices(std::span<const VertexLocation> locations, const PieceLists& graded,
                              const PieceLists& plain, double smallest);

// The interpolated graded size at every location.
std::vector<double> graded_sizes_at_vertices(std::span<const VertexLocation> locations, const PieceLists& graded);

}  // namespace quorvane

/*
 * Computes one size list per piece and reads the lists at caller vertices. per_piece runs a
 * callable on the context of each piece, and the three functions that make lists differ only in
 * that callable. interpolate then blends three corner values of a location, for sizes_at_vertices
 * and graded_sizes_at_vertices alike. Locations index the lists directly, so both must come from
 * the same set of pieces.
 */
#include "remesher/front/vertex_sizes.hpp"

#include <cmath>
#include <limits>

#include "core/types.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

namespace {

// One list per piece: `per_context` of the piece's context, empty without one.
template <class PerContext>
PieceLists per_piece(const PieceContexts& pieces, PerContext&& per_context) {
    PieceLists lists(pieces.piece_contexts.size());
    for (std::size_t p = 0; p < lists.size(); ++p) {
        const uint32_t c = pieces.piece_contexts[p];
        // The skipped piece keeps its place in the result, so list p still belongs to piece p.
        if (c == kNone) continue;
        detail::check_index(c, pieces.contexts.size(), "per_piece");
        lists[p] = per_context(pieces.contexts[c]);
    }
    return lists;
}

// wa L[a] + wb L[b] + wc L[c] in the location's piece.
double interpolate(const VertexLocation& at, const PieceLists& lists) {
    detail::check_index(at.piece, lists.size(), "interpolate");
    const std::vector<double>& list = lists[at.piece];
    double value = 0.0;
    for (int k = 0; k < 3; ++k) {
        detail::check_index(at.corners[k], list.size(), "interpolate");
        // Weights 0.5, 0.25 and 0.25 on sizes 2, 4 and 4 give 3.
        value += at.weights[k] * list[at.corners[k]];
    }
    return value;
}

}  // namespace

PieceLists graded_piece_sizes(const PieceContexts& pieces, const SizeQuery& query) {
    return per_piece(pieces, [&](const SizingContext& context) {
        return grade_size_field(context, smoothed_size_field(context, query), query);
    });
}

PieceLists graded_piece_sizes_for(const PieceContexts& pieces, const CurvatureSizer& sizer, double edge_length) {
    return per_piece(pieces, [&](const SizingContext& context) {
        // Calibration runs per context, so pieces can end up with different queries for the same
        // edge length; the same query must then serve both smoothing and grading.
        const SizeQuery query = calibrate_size_query(context, sizer, edge_length);
        return grade_size_field(context, smoothed_size_field(context, query), query);
    });
}

PieceLists plain_piece_sizes(const PieceContexts& pieces, const SizeQuery& query) {
    return per_piece(pieces, [&](const SizingContext& context) {
        std::vector<double> sizes(context.positions.size());
        for (std::size_t i = 0; i < sizes.size(); ++i)
            sizes[i] = sizing_vertex_size(context, static_cast<uint32_t>(i), query);
        return sizes;
    });
}

VertexSizes sizes_at_vertices(std::span<const VertexLocation> locations, const PieceLists& graded,
                              const PieceLists& plain, double smallest) {
    VertexSizes out;
    out.sizes.assign(locations.size(), std::numeric_limits<double>::quiet_NaN());
    out.below.assign(locations.size(), 0);
    for (std::size_t v = 0; v < locations.size(); ++v) {
        const VertexLocation& at = locations[v];
        // Skipping leaves NaN and 0 in place, and keeps the unset piece and corners of such a
        // location from being used as indices.
        if (at.found == 0) continue;
        out.sizes[v] = interpolate(at, graded);
        // The comparison is strict: a plain size equal to the smallest is not flagged, nor is a
        // NaN.
        out.below[v] = smallest > interpolate(at, plain) ? 1 : 0;
    }
    return out;
}

std::vector<double> graded_sizes_at_vertices(std::span<const VertexLocation> locations, const PieceLists& graded) {
    std::vector<double> sizes(locations.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t v = 0; v < locations.size(); ++v)
        if (locations[v].found != 0) sizes[v] = interpolate(locations[v], graded);
    return sizes;
}

}  // namespace quorvane

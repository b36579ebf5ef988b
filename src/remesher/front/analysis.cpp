/*
 * Prepares the connected pieces of a mesh once, then answers size and quad-count questions from
 * what was kept. analyse_mesh fills an Analysis: a sizing context per prepared piece, the map from
 * piece to context, and the place of each caller vertex on its piece's work mesh. The count and
 * share queries sum over the contexts. analysis_smallest_size searches with them, and
 * analysis_proposal repeats that search while it adjusts an edge length towards a quad count. The
 * per-vertex queries go through the locations and the piece map instead.
 */
#include "remesher/front/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/settings_text.hpp"
#include "core/types.hpp"
#include "math/barycentric.hpp"
#include "math/numbers.hpp"
#include "mesh/components.hpp"
#include "preprocess/pipeline.hpp"
#include "remesher/records/steps.hpp"
#include "sizing/size_query.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

namespace {

// The smallest positive normal double: the floor of a divisor that may be 0.
constexpr double kTinyArea = 2.2250738585072014e-308;

// Edge length a, smallest size s: reference and base a, no clamp, cap a.
SizeQuery query_of(double a, double s) { return SizeQuery{a, a, INFINITY, a, s}; }

double context_area(const SizingContext& context) {
    double area = 0.0;
    for (const double a : context.areas) area += a;
    return area;
}

double analysis_area(const Analysis& analysis) {
    double area = 0.0;
    for (const SizingContext& context : analysis.contexts) area += context_area(context);
    return area;
}

PieceContexts pieces_of(const Analysis& analysis) { return {analysis.contexts, analysis.piece_contexts}; }

// Area share whose plain size under `query` lies below its smallest size,
// over all contexts.
double share_below(const Analysis& analysis, const SizeQuery& query) {
    // A context reports a share of its own area, so it is turned back into area before the sum.
    // Areas 3 and 1 with shares 0.5 and 0 give 1.5 / 4 = 0.375.
    double below = 0.0;
    for (const SizingContext& context : analysis.contexts)
        below += sizing_area_share_below(context, query) * context_area(context);
    return below / std::fmax(analysis_area(analysis), kTinyArea);
}

// The thin (size, area) pairs below `threshold`, sorted by size.
std::vector<std::pair<double, double>> sorted_thin_sizes(const Analysis& analysis, double threshold) {
    auto pairs = collect_thin_vertex_sizes(analysis.contexts, threshold);
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& x, const auto& y) { return total_less(x.first, y.first); });
    return pairs;
}

}  // namespace

Result<Analysis> analyse_mesh(const TriMesh& mesh, std::optional<std::span<const double>> weights,
                              const Settings& settings) {
    if (auto ok = validate_settings(settings); !ok) return fail(ok.error());
    if (auto ok = validate_tri_mesh(mesh); !ok) return fail(ok.error());

    // Edge length at which 4000 square quads cover the surface: an area of 10 gives 0.0025 and e =
    // 0.05. The negated test below also turns away NaN.
    const double quarter = total_triangle_area(mesh) / 4000.0;
    const double e = std::sqrt(quarter);
    if (!(quarter > 0.0 && std::isfinite(e))) return fail(LibraryError::invalid_mesh("a shape without a surface"));

    Analysis analysis;
    analysis.locations.assign(mesh.positions.size(), VertexLocation{});
    const bool weighted = weights && weights->size() == mesh.positions.size();

    const std::vector<MeshComponent> pieces = split_components(mesh);
    analysis.piece_contexts.assign(pieces.size(), kNone);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const MeshComponent& piece = pieces[p];
        PreprocessOptions options;
        options.crease_angle = settings.crease_angle;
        options.edge_angle = settings.edge_angle;
        options.length_scale = e;
        // Ten work triangles for each e by e square of the piece. As e * e is a 4000th of the
        // whole area, a piece with half of it asks for 20000, and one with 2 percent asks for 800
        // and is raised to 1500.
        options.work_triangles =
            std::clamp<uint64_t>(saturate_u64(std::trunc(total_triangle_area(piece.mesh) * 10.0 / (e * e))), 1500,
                                 120000);
        auto surface = run_full_preprocessing(FullPreprocessor{6, 2.0}, piece.mesh, options);
        if (!surface) continue;  // this piece stays unlocated

        std::vector<double> piece_weights;
        SizingOptions sizing;
        sizing.size_mode = 0;
        sizing.edge_length = e;
        sizing.adaptivity = settings.adaptivity;
        sizing.quads_a_turn = settings.quads_a_turn;
        if (weighted) {
            piece_weights = gather_by_index(std::span<const uint32_t>(piece.vertex_ids), *weights);
            sizing.painted_mesh = &piece.mesh;
            sizing.painted_weights = piece_weights;
        }
        sizing.density_contrast = settings.density_contrast;
        sizing.quads_around = settings.quads_around;
        auto context = build_sizing_context(CurvatureSizer{}, *surface, sizing);
        // Unlike a failed preprocessing, which only skips the piece, a sizing failure ends the
        // whole analysis.
        if (!context) return fail(context.error());

        const Bvh bvh = build_tri_mesh_bvh(surface->mesh);
        for (std::size_t i = 0; i < piece.vertex_ids.size(); ++i) {
            const ClosestPointHit hit = bvh_closest_point(bvh, piece.mesh.positions[i]);
            if (!hit.found) continue;
            detail::check_index(hit.item, surface->mesh.triangles.size(), "analyse_mesh");
            const Triangle& tri = surface->mesh.triangles[hit.item];
            const auto [a, b, c] = triangle_corners(surface->mesh, hit.item);
            // Stored under the caller's vertex number, while the corners index the piece's work
            // mesh. The piece number counts skipped pieces too, so it has to go through
            // piece_contexts to reach a context.
            VertexLocation& at = analysis.locations[piece.vertex_ids[i]];
            at.found = 1;
            at.piece = static_cast<uint32_t>(p);
            at.corners = tri;
            at.weights = barycentric_weights(hit.point, a, b, c);
        }
        // Taken before the push, so it is the index the new context is about to get. If the second
        // of three pieces was skipped, the map reads 0, kNone, 1.
        analysis.piece_contexts[p] = static_cast<uint32_t>(analysis.contexts.size());
        analysis.contexts.push_back(std::move(*context));
    }
    if (analysis.contexts.empty())
        return fail(LibraryError::invalid_mesh("no piece of the shape could be looked at"));
    return analysis;
}

double analysis_quad_count(const Analysis& analysis, double a, double b) {
    double quads = 0.0;
    for (const SizingContext& context : analysis.contexts) quads += size_field_quad_count(context, query_of(a, b));
    return quads;
}

double analysis_share_below(const Analysis& analysis, double a, double b) {
    // The plain vertex size does not depend on the query's smallest size, so
    // Q(a, b) measures the sizes of Q(a, 0) against b.
    return share_below(analysis, query_of(a, b));
}

// Sizes 0.3 and 0.7 with areas 1 and 3 on a surface of 20, asked with a = 1 and b = 0.5, give 4 /
// 20 = 0.2 and 3 / 4 = 0.75. Without thin area the second value is 1.
std::pair<double, double> analysis_thin(const Analysis& analysis, double a, double b) {
    const auto pairs = sorted_thin_sizes(analysis, a);
    double thin = 0.0;
    double kept = 0.0;
    for (const auto& [size, area] : pairs) {
        thin += area;
        if (size >= b) kept += area;
    }
    const double share = std::fmax(thin / std::fmax(analysis_area(analysis), kTinyArea), 0.0);
    return {share, thin > 0.0 ? std::fmax(kept / thin, 0.0) : 1.0};
}

// Tries x / 1.5, x / 2.25 and so on, and keeps the last size before a step that costs too many
// quads or falls below x / 16. For x = 1 the floor is passed at 0.0585, so this search ends at
// 0.0878 at the lowest. Thin parts can then pull the answer further down, as far as the floor.
double analysis_smallest_size(const Analysis& analysis, double x) {
    const double floor = 0.0625 * x;
    double c = analysis_quad_count(analysis, x, x);
    double d = share_below(analysis, query_of(x, x));
    double s = x;
    double o = x;
    for (;;) {
        const double p = s;
        s = s / 1.5;
        // A subnormal x can round its floor to 0: s reaching 0 ends the search too.
        if (s < floor || !(s > 0.0)) {
            o = p;
            break;
        }
        // Going from 1000 to 1100 quads adds 10 percent, a quarter of which is 2.5. If the share
        // below drops from 0.10 to 0.04, the 6 points outweigh that and the search goes on; a drop
        // of 0.02 stops it.
        const double l = analysis_quad_count(analysis, x, s);
        const double m = share_below(analysis, query_of(x, s));
        // Lowering the smallest size stops paying when it uncovers fewer
        // percent of the area than a quarter of the percent of quads it adds.
        if (0.25 * 100.0 * (l / c - 1.0) >= 100.0 * (d - m)) {
            o = p;
            break;
        }
        c = l;
        d = m;
    }

    const auto pairs = sorted_thin_sizes(analysis, x);
    double thin = 0.0;
    for (const auto& pair : pairs) thin += pair.second;
    // Walks up the thin sizes until more than 5 percent of the thin area is behind it, and caps
    // the result there. Areas 2, 4 and 94 at sizes 0.2, 0.3 and 0.6 pass 5 at the second entry, so
    // the cap is 0.3. With no thin pairs the searched size stands.
    double running = 0.0;
    for (const auto& [size, area] : pairs) {
        running += area;
        if (running > 0.05 * thin) {
            o = std::fmin(o, size);
            break;
        }
    }
    // floor <= x for every positive x, so the clamp is well defined.
    return std::clamp(o, floor, x);
}

std::optional<std::pair<double, double>> analysis_proposal(const Analysis& analysis, double x) {
    if (!(x >= 1.0 && std::isfinite(x))) return std::nullopt;
    double f = std::sqrt(analysis_area(analysis) / x);
    if (!(f > 0.0 && std::isfinite(f))) return std::nullopt;
    double gap = INFINITY;
    std::pair<double, double> best{f, f};
    for (int iteration = 0; iteration < 8; ++iteration) {
        // The smallest size is defined for positive finite lengths only.
        if (!(f > 0.0 && std::isfinite(f))) break;
        const double s = analysis_smallest_size(analysis, f);
        const double o = analysis_quad_count(analysis, f, s);
        const double t = std::fabs(o / x - 1.0);
        // Keeps the closest try, as a later correction may land farther away. A NaN or infinite
        // count never passes, so the starting pair stays if no try was usable.
        if (t < gap) {
            best = {f, s};
            gap = t;
        }
        if (!(o > 0.0 && std::isfinite(o)) || t <= 0.01) break;
        // The count goes roughly with 1 / f^2, so the length is scaled by the root of the ratio:
        // 1210 quads for 1000 wanted lengthen f by 1.1. The test above keeps a zero count from
        // making f zero.
        f = f * std::sqrt(o / x);
    }
    return best;
}

VertexSizes analysis_vertex_sizes(const Analysis& analysis, double a, double b) {
    const PieceContexts pieces = pieces_of(analysis);
    const SizeQuery query = query_of(a, b);
    return sizes_at_vertices(analysis.locations, graded_piece_sizes(pieces, query), plain_piece_sizes(pieces, query),
                             b);
}

std::vector<double> analysis_vertex_sizes_for(const Analysis& analysis, double x) {
    const double e = std::sqrt(analysis_area(analysis) / x);
    return graded_sizes_at_vertices(analysis.locations, graded_piece_sizes_for(pieces_of(analysis), CurvatureSizer{}, e));
}

}  // namespace quorvane

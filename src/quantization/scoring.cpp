/*
 * Measures candidate lengths and packs the chosen ones into a result. Fold crossings become terms
 * once per layout, which off_folds then evaluates for any length vector, while mean_deviation and
 * lattice_mesh_score judge a candidate by its targets and its quad connectivity.
 * finish_quantization first refuses lengths that do not fit, then builds the lattice and derives
 * flags and counts from it and from the lengths. An unsound lattice is only flagged in the result;
 * one that cannot be built is an error.
 */
#include "quantization/scoring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "metrics/quad_score.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "mesh/boxes.hpp"

namespace quorvane {

std::vector<FoldTerm> fold_terms(const TMesh& tmesh) {
    std::vector<FoldTerm> terms;
    for (uint64_t a = 0; a < tmesh.arcs.size(); ++a) {
        const TMeshArc& arc = tmesh.arcs[a];
        const double from = arc.span[0];
        const double to = arc.span[1];
        // Written negated so that a NaN span is skipped along with empty and reversed ones; the
        // division below then has a positive divisor.
        if (!(to - from > 0.0) || arc.trace >= tmesh.traces.size()) continue;
        for (const auto& [f, angle] : tmesh.traces[arc.trace].folds) {
            if (!(from < f && f < to)) continue;
            // The weight rises linearly between the two angles, so 50 degrees gives 0.5. For the
            // position, a fold at 3 on a span from 2 to 6 gives 0.25. Terms of weight 0 are kept
            // in the list.
            const double w = std::clamp((angle - 30.0) / 40.0, 0.0, 1.0);
            terms.push_back({a, (f - from) / (to - from), w});
        }
    }
    return terms;
}

std::vector<std::vector<std::pair<double, double>>> fold_terms_per_arc(std::span<const FoldTerm> terms,
                                                                       std::size_t arc_count) {
    std::vector<std::vector<std::pair<double, double>>> per_arc(arc_count);
    for (const FoldTerm& t : terms)
        if (t.arc < arc_count) per_arc[t.arc].emplace_back(t.coefficient, t.weight);
    return per_arc;
}

double off_folds(std::span<const FoldTerm> terms, std::span<const int64_t> lengths) {
    // Adding to -0 changes no value, and the first term, being at least 0, makes the sum an
    // ordinary one.
    double total = -0.0;
    for (const FoldTerm& t : terms) {
        const double length = t.arc < lengths.size() ? static_cast<double>(lengths[t.arc]) : 0.0;
        // The product is the fold's position in grid steps: coefficient 0.25 with length 8 gives
        // 2, on a station, while length 6 gives 1.5, half a step off. An arc beyond the lengths
        // counts as length 0 and adds nothing.
        const double x = t.coefficient * length;
        total += t.weight * std::fabs(x - std::round(x));
    }
    return total;
}

double mean_deviation(const SearchResult* result, double fallback, std::span<const double> targets) {
    if (result == nullptr) return fallback;
    const std::size_t n = std::min(result->lengths.size(), targets.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += std::fabs(static_cast<double>(result->lengths[i]) - result->scale * targets[i]);
    // The divisor counts all lengths, even those without a target: four lengths, three targets and
    // a summed distance of 1.5 give 0.375.
    const std::size_t count = result->lengths.empty() ? 1 : result->lengths.size();
    return sum / static_cast<double>(count);
}

double lattice_mesh_score(const TMesh& tmesh, std::span<const int64_t> lengths) {
    constexpr double kUnscored = std::numeric_limits<double>::infinity();
    auto lattice = build_lattice(tmesh, lengths);
    if (!lattice) return kUnscored;
    PolyMesh mesh;
    // All points sit at the origin; only their number is real, so the score has to come from how
    // the quads join.
    mesh.positions.assign(lattice->points.size(), Vec3{});
    mesh.faces = quad_faces_to_polygons(lattice->quads);
    const PolyHalfEdges half_edges = build_poly_half_edges(mesh);
    // Edges used the same way by two quads or shared by more than two rule out a score. Infinity
    // makes such a candidate lose any comparison where lower is better.
    if (half_edges.misoriented_edges != 0) return kUnscored;
    for (const EdgeUse& e : half_edges.edges)
        if (e.uses > 2) return kUnscored;
    return quad_mesh_composition(half_edges, mesh);
}

Status check_finished_lengths(const TMesh& tmesh, std::span<const int64_t> lengths) {
    // A negative length would come out as a huge 32-bit one; a length above
    // the range would wrap; either way the flags would describe another
    // lattice than the lengths handed out.
    for (std::size_t a = 0; a < lengths.size(); ++a)
        if (lengths[a] < 0)
            return fail(LibraryError::numerical("arc " + std::to_string(a) + " has length " +
                                                std::to_string(lengths[a]) + ", below the 32-bit range"));
    return check_lattice_lengths(tmesh, lengths);
}

Result<QuantizationResult> finish_quantization(const TMesh& tmesh, const ArcStateGraph& graph,
                                               std::span<const double> real_lengths, const QuantizeOptions& options,
                                               std::span<const int64_t> lengths, double scale, uint64_t quads,
                                               std::span<const int64_t> lower_bounds, const QuantizationStats& stats) {
    // Has to come first: the narrowing of the lengths to 32 bits further down relies on this
    // check.
    if (auto fits = check_finished_lengths(tmesh, lengths); !fits) return fail(fits.error());

    QuantizationResult result;
    // Copies only the statistics part of the result; the fields set below must follow it so that
    // the copy cannot overwrite them.
    static_cast<QuantizationStats&>(result) = stats;
    result.scale = scale;
    result.quads = quads;
    if (options.wanted_quads) {
        const uint64_t w = *options.wanted_quads;
        // The smaller count is taken from the larger because an unsigned difference would wrap:
        // 950 quads for 1000 wanted give a gap of 50 and an error of 0.05.
        const uint64_t gap = quads > w ? quads - w : w - quads;
        result.quad_error = static_cast<double>(gap) / static_cast<double>(w);
    } else {
        result.quad_error.reset();
    }
    result.rectangles_hold = rectangle_condition(graph, lengths) ? 1 : 0;

    auto lattice = build_lattice(tmesh, lengths);
    if (!lattice) return fail(lattice.error());
    const LatticeCheck check = check_lattice(*lattice, tmesh, options.merge_singularities);
    // The Euler number is compared as well, so a lattice that passes the check but has another
    // topology than the layout is still flagged. A sound lattice leaves the flag as it stood.
    const bool sound = lattice_is_sound(check) && lattice_euler(*lattice) == tmesh.layout_euler;
    if (!sound) result.sound = 0;

    result.empty_arcs = static_cast<uint64_t>(std::count(lengths.begin(), lengths.end(), int64_t{0}));
    result.arcs_at_lower = 0;
    // Arcs resting on a bound of 0 are left out here, as they already count as empty arcs.
    for (std::size_t i = 0; i < std::min(lengths.size(), lower_bounds.size()); ++i)
        if (lengths[i] == lower_bounds[i] && lower_bounds[i] > 0) ++result.arcs_at_lower;

    const std::size_t compared = std::min(lengths.size(), real_lengths.size());
    double sum = 0.0;
    double largest = 0.0;
    for (std::size_t i = 0; i < compared; ++i) {
        const double d = std::fabs(static_cast<double>(lengths[i]) - scale * real_lengths[i]);
        sum += d;
        largest = std::fmax(largest, d);
    }
    result.deviation = lengths.empty() ? 0.0 : sum / static_cast<double>(lengths.size());
    result.largest_deviation = largest;

    result.lengths.resize(lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) result.lengths[i] = static_cast<uint32_t>(lengths[i]);

    // Side sums in 64 bits: 32-bit sums of 32-bit lengths could wrap to 0 and
    // count a patch with quads as empty.
    result.empty_patches = 0;
    // Sides 0 and 1 give the two dimensions of a patch, so a zero sum on either means it holds no
    // quads: sums 3 and 0 count as empty. A patch whose sides cannot be numbered counts as empty
    // too.
    for (const TMeshPatch& patch : tmesh.patches) {
        const auto sides = patch_boundary_sides(patch);
        if (!sides) {
            ++result.empty_patches;
            continue;
        }
        uint64_t sums[2] = {0, 0};
        for (std::size_t q = 0; q < std::min(sides->size(), patch.boundary.size()); ++q) {
            const uint8_t s = (*sides)[q];
            const uint32_t a = arc_of_half_arc(patch.boundary[q]);
            if (s <= 1 && a < result.lengths.size()) sums[s] += result.lengths[a];
        }
        if (sums[0] == 0 || sums[1] == 0) ++result.empty_patches;
    }
    result.alternatives.clear();
    return result;
}

}  // namespace quorvane

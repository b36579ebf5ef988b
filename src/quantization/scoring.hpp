// Measures of candidate length vectors and the finishing step that turns the
// chosen one into a QuantizationResult. The fold terms mark where fold lines
// of the surface cross arcs, so that grid stations can be put on them; the
// deviation says how far a search result strays from its scaled targets; the
// spirals score reads the composition of the lattice's quad mesh (lower is
// better). The quantization driver prepares the fold terms once per call and
// uses the measures for its guards; closing solves, cut rounds and candidates
// score what they find. Everything here only reads its inputs.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "quantization/flow.hpp"
#include "quantization/plain_search.hpp"
#include "quantization/quantizer.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

// Where a fold line crosses an arc: at the fraction `coefficient` of its span,
// with a weight from 0 (30 degrees or less) to 1 (70 degrees or more).
struct FoldTerm {
    uint64_t arc = 0;
    double coefficient = 0.0;
    double weight = 0.0;

    friend bool operator==(const FoldTerm&, const FoldTerm&) = default;
};

// The fold terms of every arc with a positive span, arc by arc in the order of
// the trace's folds; folds on the span's ends give none.
std::vector<FoldTerm> fold_terms(const TMesh& tmesh);

// The terms grouped per arc as (coefficient, weight) pairs, in list order: the
// form the searches take them in.
std::vector<std::vector<std::pair<double, double>>> fold_terms_per_arc(std::span<const FoldTerm> terms,
                                                                       std::size_t arc_count);

// Sum of w |c L - round(c L)| over the terms; -0 without terms.
double off_folds(std::span<const FoldTerm> terms, std::span<const int64_t> lengths);

// Mean |L_i - scale x target_i| of `result` (over the shorter of its lengths
// and the targets, divided by the number of its lengths, or 1 without any);
// `fallback` when no result is given.
double mean_deviation(const SearchResult* result, double fallback, std::span<const double> targets);

// The spirals share of the lattice's quad mesh; infinite when an edge has more
// than two quads, two quads use an edge the same way, or no lattice can be
// built from the lengths.
double lattice_mesh_score(const TMesh& tmesh, std::span<const int64_t> lengths);

// The checks of finish_quantization that need no lattice: no length below 0,
// every length within 32 bits and the grid within its size.
Status check_finished_lengths(const TMesh& tmesh, std::span<const int64_t> lengths);

// The result of the chosen lengths, from a copy of the running `stats` (in
// which the driver has set spirals, turns held and in corridor and
// from_selector). Lengths outside the 32-bit range, or not one per arc, are
// refused as a numerical failure before any lattice is built.
Result<QuantizationResult> finish_quantization(const TMesh& tmesh, const ArcStateGraph& graph,
                                               std::span<const double> real_lengths, const QuantizeOptions& options,
                                               std::span<const int64_t> lengths, double scale, uint64_t quads,
                                               std::span<const int64_t> lower_bounds, const QuantizationStats& stats);

}  // namespace quorvane

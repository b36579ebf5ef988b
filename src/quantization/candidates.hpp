// The candidates of one quantization call: the plain lengths and whatever the
// closing jobs, the ring rounds, the extra draws or stored lengths offer. Each
// offered length vector must pass the guards of its origin (fewer spirals than
// the plain lengths, the quad count near the target, deviation and fold
// crossings under their caps, lengths not seen before) and the whole finishing
// test (rectangles hold, a sound lattice with the layout's Euler
// characteristic) before it can be ranked; the list is ordered by spirals and
// its first entry becomes the result, the others its alternatives. Used by the
// quantization driver only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quantization/flow.hpp"
#include "quantization/plain_search.hpp"
#include "quantization/scoring.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

struct Candidate {
    std::optional<double> spirals;                          // mesh score; absent only for unclosed plain lengths
    std::optional<std::pair<uint64_t, uint64_t>> origin;    // way and round of the closing job that found it
    SearchResult result;
    uint64_t turns_held = 0;
    uint64_t turns_in_corridor = 0;
    bool from_selector = false;
};

// Who offers a length vector; each has its own guards.
enum class CandidateSource { ClosingJob, RingRound, Draw };

// What the guards compare with, fixed once per call from the plain lengths.
struct CandidateGuards {
    const TMesh& tmesh;
    const ArcStateGraph& graph;
    std::span<const FoldTerm> fold_terms;
    std::span<const double> targets;    // the jittered real lengths
    double plain_spirals = 0.0;         // spirals of the plain lengths
    uint64_t target_quads = 0;          // the quad count aimed at
    uint64_t allowed_miss = 0;          // largest accepted |quads - target|
    double most_deviation = 0.0;
    double most_off_folds = 0.0;
    bool merge_singularities = false;
};

// Whether the lengths would finish into a meshable result: every rectangle
// holds, the lattice builds, its check reopens nothing and finds nothing
// unexplained and no wrong singularity, and its Euler characteristic is the
// layout's.
bool finishes_sound(const TMesh& tmesh, const ArcStateGraph& graph, std::span<const int64_t> lengths, bool merge);

// The guards of `source` for `offered` with spirals `spirals`, in their order,
// then the finishing test. `draw_deviation` is the deviation cap of draws.
bool passes_guards(CandidateSource source, const SearchResult& offered, double spirals,
                   const CandidateGuards& guards, std::span<const Candidate> candidates, double draw_deviation = 0.0);

// Stable order by spirals: an absent score first, then ascending; equal
// scores and NaN keep their order.
void sort_candidates(std::vector<Candidate>& candidates);

// The first candidate's score, or `plain_spirals` without a candidate or
// without a score.
double best_spirals(std::span<const Candidate> candidates, double plain_spirals);

}  // namespace quorvane

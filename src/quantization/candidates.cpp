#include "quantization/candidates.hpp"

#include <algorithm>
#include <cmath>

#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"

namespace quorvane {

namespace {

uint64_t quad_miss(uint64_t quads, uint64_t target) { return quads > target ? quads - target : target - quads; }

bool same_lengths(std::span<const int64_t> a, std::span<const int64_t> b) { return std::ranges::equal(a, b); }

}  // namespace

bool finishes_sound(const TMesh& tmesh, const ArcStateGraph& graph, std::span<const int64_t> lengths, bool merge) {
    if (lengths.size() != tmesh.arcs.size() || !rectangle_condition(graph, lengths)) return false;
    const Result<Lattice> lattice = build_lattice(tmesh, lengths);
    if (!lattice) return false;
    return lattice_is_sound(check_lattice(*lattice, tmesh, merge)) && lattice_euler(*lattice) == tmesh.layout_euler;
}

bool passes_guards(CandidateSource source, const SearchResult& offered, double spirals,
                   const CandidateGuards& guards, std::span<const Candidate> candidates, double draw_deviation) {
    const double deviation = mean_deviation(&offered, 0.0, guards.targets);
    if (source == CandidateSource::Draw && !(deviation <= draw_deviation)) return false;
    if (!(spirals < guards.plain_spirals - 1e-9)) return false;
    // The closing jobs come with their own rectangle and lattice checks in
    // the guard list of the other sources; all of them get the whole
    // finishing test below.
    if (quad_miss(offered.quads, guards.target_quads) > guards.allowed_miss) return false;
    if (!(deviation <= guards.most_deviation)) return false;
    if (!(off_folds(guards.fold_terms, offered.lengths) <= guards.most_off_folds)) return false;
    for (const Candidate& c : candidates)
        if (same_lengths(c.result.lengths, offered.lengths)) return false;
    return finishes_sound(guards.tmesh, guards.graph, offered.lengths, guards.merge_singularities);
}

void sort_candidates(std::vector<Candidate>& candidates) {
    // An insertion sort: a NaN score compares with nothing, which a library
    // sort may not be given, and the lists are short.
    const auto before = [](const Candidate& a, const Candidate& b) {
        if (!b.spirals) return false;
        if (!a.spirals) return true;
        return *a.spirals < *b.spirals;
    };
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        std::size_t j = i;
        while (j > 0 && before(candidates[i], candidates[j - 1])) --j;
        if (j == i) continue;
        std::rotate(candidates.begin() + static_cast<std::ptrdiff_t>(j),
                    candidates.begin() + static_cast<std::ptrdiff_t>(i),
                    candidates.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
}

double best_spirals(std::span<const Candidate> candidates, double plain_spirals) {
    if (candidates.empty() || !candidates.front().spirals) return plain_spirals;
    return *candidates.front().spirals;
}

}  // namespace quorvane

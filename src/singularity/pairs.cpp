/*
 * Removes pairs of singular vertices of opposite sign by shifting period jumps along interior edge
 * paths of an angle field and solving the faces around each path again. The two strategy classes
 * only forward to free functions, and the real work is one run over a single mutable field. That
 * run first spreads high indices over free vertices, then tries candidate pairs cheapest first,
 * undoing a move whose energy is too high. Faces are flagged before the field is solved or
 * measured on them and unflagged afterwards. Vertex indices are read again from the live field,
 * since earlier moves change them.
 */
#include "singularity/pairs.hpp"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "core/internal_failure.hpp"
#include "math/numbers.hpp"

namespace quorvane {
namespace {

// Stateless adapter for the none strategy; the surface and the options it passes on are ignored by
// the function it calls.
class NoPairing final : public SingularityPairing {
public:
    uint8_t strategy_kind() const override { return 0; }
    Result<Singularities> run_singularity_pairing(const WorkSurface& surface, const CrossField& cross_field,
                                                  const PairingOptions& options) const override {
        return no_singularity_pairing(surface, cross_field, options);
    }
};

// Adapter that keeps its own copy of the settings, so each run of one object works under the same
// trial limit.
class PairsPairing final : public SingularityPairing {
public:
    explicit PairsPairing(PairingSettings settings) : settings_(settings) {}
    uint8_t strategy_kind() const override { return 1; }
    Result<Singularities> run_singularity_pairing(const WorkSurface& surface, const CrossField& cross_field,
                                                  const PairingOptions& options) const override {
        return pair_singularities(settings_, surface, cross_field, options);
    }

private:
    PairingSettings settings_;
};

// Takes a mutable field only to raise and clear the face flags around the measurement. The two
// energy parts are added here, while a trial move also looks at the second part alone.
double total_energy(AngleField& field, std::span<const uint32_t> all_faces) {
    angle_field_flag_faces(field, all_faces, true);
    const auto [e0, e1] = angle_field_local_energy(field, all_faces);
    angle_field_flag_faces(field, all_faces, false);
    return e0 + e1;
}

// Sort key of the candidates: cost in the total order of doubles, then the
// path's vertices element by element (a prefix first). Total, so the order
// never depends on how the candidates were gathered.
bool candidate_before(const PairCandidate& a, const PairCandidate& b) {
    if (total_less(a.cost, b.cost)) return true;
    if (total_less(b.cost, a.cost)) return false;
    return std::lexicographical_compare(a.path.begin(), a.path.end(), b.path.begin(), b.path.end());
}

bool is_boundary(const AngleField& field, uint32_t v) { return field.boundary[v] != 0; }

// How far (in rings of neighbours) a split looks for a free vertex once its
// own neighbours are taken.
constexpr int kSplitRings = 6;

}  // namespace

Singularities no_singularity_pairing(const WorkSurface&, const CrossField& cross_field, const PairingOptions&) {
    Singularities out;
    out.cross_field = cross_field;
    uint64_t plus_one = 0, minus_one = 0, other = 0;
    for (const int8_t index : cross_field.indices) {
        if (index == 1) ++plus_one;
        else if (index == -1) ++minus_one;
        else if (index != 0) ++other;
    }
    // A vertex counts once whatever its index: indices {1, -1, 2, 0} give 3.
    out.singular_before = out.singular_after = plus_one + minus_one + other;
    return out;
}

std::unique_ptr<SingularityPairing> make_singularity_pairing(uint8_t kind) {
    if (kind == 0) return std::make_unique<NoPairing>();
    return std::make_unique<PairsPairing>(PairingSettings{2000});
}

Result<Singularities> pair_singularities(const PairingSettings& settings, const WorkSurface& surface,
                                         const CrossField& cross_field, const PairingOptions& options) {
    Result<FramedMesh> framed = surface_frames(surface);
    if (!framed) return std::unexpected(framed.error());
    // A reference into `framed`, which therefore has to stay alive for the whole run.
    const TriangleFrames& frames = framed->frames;
    const PairingContext context = build_pairing_context(surface, *framed);
    AngleField field = build_angle_field(surface, framed->topology, frames, cross_field, options.alignment);
    const bool debug = std::getenv("QUORVANE_DEBUG_INDEX") != nullptr;
    if (debug) debug_singularity_index(context, field, frames, cross_field, "entry");

    std::vector<uint32_t> all_faces(surface.mesh.triangles.size());
    std::iota(all_faces.begin(), all_faces.end(), 0u);
    Singularities out;
    // Count and energy are taken before the split phase, so both describe the field as it came in.
    out.singular_before = singular_vertices(context, field).size();
    out.energy_before = total_energy(field, all_faces);

    // Computed from the current jumps at each call, unlike the singular lists below, which are
    // snapshots.
    const auto index_of = [&](uint32_t v) { return angle_field_vertex_index(field, v, context.outgoing[v]); };
    const auto solve_region = [&](std::span<const uint32_t> region) {
        angle_field_flag_faces(field, region, true);
        solve_angle_field(field, region);
        angle_field_flag_faces(field, region, false);
    };

    // The shortest path of interior edges from v to the nearest interior
    // vertex of index 0 within kSplitRings rings, through interior vertices,
    // neighbours in ascending order; empty when there is none.
    const auto path_to_free_vertex = [&](uint32_t v, bool positive) {
        // Serves as visited mark and back pointer at once. The start is its own predecessor, so
        // the search never enters it again.
        std::vector<uint32_t> previous(surface.mesh.positions.size(), kNone);
        std::vector<uint32_t> ring{v};
        previous[v] = v;
        // Depth 0 looks at the direct neighbours, so a path has at most six edges.
        for (int depth = 0; depth < kSplitRings && !ring.empty(); ++depth) {
            std::vector<uint32_t> next;
            for (const uint32_t x : ring)
                for (const uint32_t y : context.topology->neighbours[x]) {
                    if (previous[y] != kNone || is_boundary(field, y)) continue;
                    const std::optional<uint32_t> h =
                        positive ? interior_half_edge(context, x, y) : interior_half_edge(context, y, x);
                    // Skipped before `y` is marked, so another vertex of the ring may still reach
                    // it over a usable edge.
                    if (!h) continue;
                    previous[y] = x;
                    if (index_of(y) == 0) {
                        std::vector<uint32_t> path{y};
                        // Walks the back pointers to the start: for 5 -> 8 -> 3 this gathers {3,
                        // 8, 5}, which the reversal turns into {5, 8, 3}.
                        for (uint32_t at = y; at != v;) path.push_back(at = previous[at]);
                        std::reverse(path.begin(), path.end());
                        return path;
                    }
                    // A singular vertex is no goal but may be passed through, so it joins the next
                    // ring.
                    next.push_back(y);
                }
            ring = std::move(next);
        }
        return std::vector<uint32_t>{};
    };

    // Split phase: vertices of index two or more give quarter turns to free
    // interior neighbours, one at a time, without an energy test.
    const SingularList at_start = singular_vertices(context, field);
    for (const auto& [v, k] : at_start) {
        // One unit stays at the vertex: index 3 gives n = 2, index -2 gives n = 1, and index 1 or
        // -1 gives no split. Widening before `abs` keeps the lowest 32-bit value from overflowing.
        int64_t n = std::abs(int64_t{k}) - 1;
        for (const uint32_t w : context.topology->neighbours[v]) {
            if (n <= 0) break;
            // The live index also rules out neighbours that took a turn earlier in this phase.
            if (is_boundary(field, w) || index_of(w) != 0) continue;
            const std::optional<uint32_t> vw = interior_half_edge(context, v, w);
            if (!vw) continue;
            uint32_t h = *vw;
            // The jump change is always -1, so the direction of the half-edge decides the sign. A
            // negative vertex needs the half-edge that arrives at it.
            if (k < 0) {
                const std::optional<uint32_t> wv = interior_half_edge(context, w, v);
                if (!wv) continue;
                h = *wv;
            }
            angle_field_change_jump(field, h, -1);
            const uint32_t ends[2] = {v, w};
            solve_region(faces_around_path(ends, 4, context, frames));
            ++out.splits;
            --n;
        }
        // Where every neighbour is singular or on the border (a crumpled
        // patch of a scan gathers singular vertices round one of high index),
        // the rest of the index goes along the shortest path of interior
        // edges to the nearest free interior vertex: the vertices it passes
        // keep their index. Left in place, a vertex of index 2 or more asks
        // for a fan of quads that no layout can give.
        while (n > 0) {
            // Searched afresh for each unit, because the previous one has filled the vertex it
            // found.
            const std::vector<uint32_t> path = path_to_free_vertex(v, k > 0);
            // With no free vertex in range the remaining index stays where it is, and the loop
            // ends.
            if (path.size() < 2) break;
            for (std::size_t i = 0; i + 1 < path.size(); ++i) {
                const std::optional<uint32_t> h =
                    k > 0 ? interior_half_edge(context, path[i], path[i + 1]) : interior_half_edge(context, path[i + 1], path[i]);
                // The search tested the same half-edges in the same direction, so a missing one is
                // a broken invariant.
                if (!h) throw InternalFailure("split paths only use interior edges");
                angle_field_change_jump(field, *h, -1);
            }
            // Solved once, after every jump of the path has changed; with half the path shifted, a
            // vertex on the way would hold an extra turn.
            solve_region(faces_around_path(path, 4, context, frames));
            ++out.splits;
            --n;
        }
    }

    std::vector<PairingRound> rounds{{options.reach, 1.0 + options.tolerance, false}};
    // The second round has no cost limit but must cut the region's energy to a sixth. Without a
    // reach the first round is already unlimited, so none is added.
    if (options.reach && !surface.hard_edges.empty()) rounds.push_back({std::nullopt, 1.0 / 6.0, true});
    // Lives outside the rounds, so refusals are handed to every later search, including those of
    // the strict round.
    RejectedPairs rejected;
    bool out_of_trials = false;
    for (const PairingRound& round : rounds) {
        if (out_of_trials) break;
        const bool keep_off_lines = round.strict || !options.across_lines;
        bool accepted_any = true;
        // An accepted move changes which vertices are singular, so sources and candidates are
        // gathered again until a pass accepts nothing.
        while (accepted_any && !out_of_trials) {
            accepted_any = false;
            SingularMap singular;
            const std::vector<uint32_t> sources = pairing_sources(singular_vertices(context, field), surface, singular);
            std::vector<PairCandidate> candidates =
                collect_pair_candidates(sources, context, singular, round.radius, keep_off_lines, rejected);
            std::sort(candidates.begin(), candidates.end(), candidate_before);
            for (const PairCandidate& candidate : candidates) {
                // The limit is shared by both rounds; splits do not count towards it.
                if (out.trials >= settings.trial_limit) {
                    out_of_trials = true;
                    break;
                }
                const std::vector<uint32_t>& p = candidate.path;
                if (p.size() < 2) continue;
                const uint32_t source = p.front(), partner = p.back();
                // An earlier move of this pass may have cancelled either end. Such a candidate is
                // dropped without costing a trial or being marked as rejected.
                if (is_boundary(field, source) || index_of(source) <= 0) continue;
                if (is_boundary(field, partner) || index_of(partner) >= 0) continue;
                // In the strict round a pair stays if the curvature near either end already
                // accounts for a singularity of that sign.
                if (round.strict && options.reach &&
                    (singularity_turn_within_radius(context, source, +1, *options.reach) ||
                     singularity_turn_within_radius(context, partner, -1, *options.reach)))
                    continue;
                const uint64_t n = p.size();
                // A path of 5 vertices asks for 10 extra rings, or 2 in the strict round, where
                // the division rounds down.
                const uint64_t extra = round.strict ? n / 2 : 2 * n;
                const std::vector<uint32_t> region = faces_around_path(p, extra, context, frames);
                angle_field_flag_faces(field, region, true);
                const auto [e0, e1] = angle_field_local_energy(field, region);
                // Must come before the solve, which overwrites these values. Jumps are not
                // restored from here but through `steps`.
                std::vector<std::pair<double, double>> saved = angle_field_save_faces(field, region);
                std::vector<uint32_t> steps;
                steps.reserve(n - 1);
                for (std::size_t i = 0; i + 1 < n; ++i) {
                    const std::optional<uint32_t> h = interior_half_edge(context, p[i], p[i + 1]);
                    if (!h) throw InternalFailure("paths only use interior edges");
                    steps.push_back(*h);
                    // Inner vertices gain a turn from one edge and lose it to the next: indices
                    // +1, 0, -1 become 0, 1, -1 and then 0, 0, 0.
                    angle_field_change_jump(field, *h, -1);
                }
                solve_angle_field(field, region);
                const auto [f0, f1] = angle_field_local_energy(field, region);
                const double before = e0 + e1;
                // With e0 = 8, e1 = 2 and tolerance 0.05, the first round accepts a sum up to 10.5
                // and an f1 up to 2.5. The second test stops a fall in the first part from hiding
                // a large rise in the other. A NaN energy fails the comparison, so the move is
                // undone.
                if (f0 + f1 <= round.factor * before && f1 <= e1 + options.tolerance * before) {
                    ++out.pairs_moved;
                    accepted_any = true;
                } else {
                    // Jumps and face values are two separate halves of the state, and both have to
                    // go back before the next trial.
                    for (const uint32_t h : steps) angle_field_change_jump(field, h, +1);
                    angle_field_restore_faces(field, region, std::move(saved));
                    rejected.insert({source, partner});
                }
                angle_field_flag_faces(field, region, false);
                ++out.trials;
            }
        }
    }

    if (out.pairs_moved + out.splits > 0) {
        // Energy and count are read first, because the conversion below consumes the field.
        out.energy_after = total_energy(field, all_faces);
        out.singular_after = singular_vertices(context, field).size();
        out.cross_field = angle_field_to_cross_field(std::move(field));
        if (debug) {
            const AngleField exit_field =
                build_angle_field(surface, framed->topology, frames, out.cross_field, options.alignment);
            debug_singularity_index(context, exit_field, frames, out.cross_field, "exit");
        }
    } else {
        // Nothing moved, so the input is copied as it is instead of being converted back from the
        // angle field.
        out.cross_field = cross_field;
        out.singular_after = out.singular_before;
        out.energy_after = out.energy_before;
    }
    return out;
}

}  // namespace quorvane

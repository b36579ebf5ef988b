// Stiffening rounds and the seamless solves.
#include "parametrization/seamless.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <limits>
#include <optional>
#include <utility>

#include "core/release.hpp"
#include "core/stop_flag.hpp"
#include "core/types.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/topology.hpp"
#include "singularity/pairs.hpp"

namespace quorvane {

Result<std::vector<Vec2>> solve_param_rounds(const ParamProblem& problem, std::span<const LinearCondition> conditions,
                                             std::vector<double>& weights, const ParamSolverSettings& settings,
                                             uint64_t rounds, MapStats& stats, ConditionedSystem* scratch) {
    // The kept round's solution, whose corner UVs are gathered once at the
    // end (two values per corner class against two per corner).
    struct Kept {
        std::vector<double> x;
        MapStats stats;
        std::size_t folded = 0;
    };
    std::optional<Kept> kept;
    const std::vector<uint32_t>& neighbour = problem.frames.neighbour;
    ConditionedSystem local;
    ConditionedSystem* storage = scratch != nullptr ? scratch : &local;
    for (uint64_t round = 0;; ++round) {
        if (stop_requested()) return fail(LibraryError::stopped());
        auto solved = solve_param_conditions(problem, weights, conditions, settings, storage);
        if (!solved) return fail(std::move(solved.error()));
        const MapFoldStats folds = map_fold_statistics(problem, corner_uv(problem, solved->x));

        if (round == 0) stats.first_round_folds = folds.folded.size();
        stats.end_folds = folds.folded.size();
        stats.mean_distortion = folds.mean_distortion;
        stats.max_anisotropy = folds.max_anisotropy;
        stats.mismatch = solved->mismatch;
        stats.stiffening_rounds = round;
        if (!kept || folds.folded.size() < kept->folded) kept = Kept{std::move(solved->x), stats, folds.folded.size()};

        if (folds.folded.empty() || round >= rounds) break;
        double heaviest = -std::numeric_limits<double>::infinity();
        for (uint64_t t : folds.folded) heaviest = std::fmax(heaviest, weights[t]);
        if (heaviest >= 1e6) break;
        for (uint64_t t : folds.folded) {
            weights[t] *= 4.0;
            for (uint64_t h = 3 * t; h < 3 * t + 3; ++h)
                if (neighbour[h] != kNone) weights[neighbour[h]] *= 2.0;
        }
    }
    stats = std::move(kept->stats);
    return corner_uv(problem, kept->x);
}

namespace {

// `factorizations`, when given, receives the numeric factorisations the
// rounds ran. `cache`, when given, lends the problem the pattern and symbolic
// analysis of an earlier solve (the tries of one run mostly share a pattern),
// and gets back those of this one.
// `framed_mesh`, when given, is that of surface.mesh; `scratch`, when given,
// the assembly storage of the rounds.
MapOutcome solve_seamless(const ParamSolverSettings& settings, const WorkSurface& surface,
                          const CrossField& cross_field, double edge_length, uint64_t rounds, bool with_lines,
                          bool list_folds, uint64_t* factorizations = nullptr, SparseFactorCache* cache = nullptr,
                          const FramedMesh* framed_mesh = nullptr, ConditionedSystem* scratch = nullptr) {
    if (factorizations != nullptr) *factorizations = 0;
    auto problem = framed_mesh != nullptr ? build_param_problem(surface, cross_field, edge_length, *framed_mesh)
                                          : build_param_problem(surface, cross_field, edge_length);
    if (!problem) return MapFailed{std::move(problem.error())};
    uint64_t factored_before = 0;
    if (cache != nullptr) {
        problem->factor_cache = std::move(*cache);
        factored_before = sparse_factor_cache_stats(problem->factor_cache).numeric_factorizations;
    }
    std::vector<LinearCondition> conditions = seam_conditions(*problem);
    if (with_lines) {
        LineConditions lines = line_conditions(*problem);
        conditions.insert(conditions.end(), std::make_move_iterator(lines.conditions.begin()),
                          std::make_move_iterator(lines.conditions.end()));
    }
    // The combed directions, the topology and the normals are read only in
    // posing the problem and its conditions: they go before the solves.
    release_storage(problem->directions);
    problem->topology = MeshTopology{};
    release_storage(problem->frames.normal);
    std::vector<double> weights(surface.mesh.triangles.size(), 1.0);
    MapStats stats;
    stats.cut_edges = cut_edge_count(*problem);
    stats.corner_classes = problem->cut.class_count;

    auto uv = solve_param_rounds(*problem, conditions, weights, settings, rounds, stats, scratch);
    if (factorizations != nullptr)
        *factorizations = sparse_factor_cache_stats(problem->factor_cache).numeric_factorizations - factored_before;
    if (cache != nullptr) *cache = std::move(problem->factor_cache);
    if (!uv) return MapFailed{std::move(uv.error())};
    stats.first_solve_folds = stats.first_round_folds;
    if (with_lines && stats.end_folds > 0) {
        if (!list_folds) return MapFolds{};
        return MapFolds{map_fold_statistics(*problem, *uv).folded};
    }

    Parametrization map;
    map.set_aside.resize(problem->frames.area.size());
    for (std::size_t t = 0; t < map.set_aside.size(); ++t) map.set_aside[t] = problem->frames.area[t] <= 0.0 ? 1 : 0;
    map.cut = std::move(problem->cut);
    map.uv = std::move(*uv);
    map.stats = std::move(stats);
    return map;
}

}  // namespace

MapOutcome solve_seamless_map(const ParamSolverSettings& settings, const WorkSurface& surface,
                              const CrossField& cross_field, double edge_length, uint64_t rounds) {
    return solve_seamless(settings, surface, cross_field, edge_length, rounds, true, true);
}

MapOutcome solve_seamless_map_lines(const ParamSolverSettings& settings, const WorkSurface& surface,
                                    const CrossField& cross_field, double edge_length, uint64_t rounds,
                                    bool with_lines) {
    return solve_seamless(settings, surface, cross_field, edge_length, rounds, with_lines, false);
}

}  // namespace quorvane

namespace quorvane {

namespace {

// Unordered edge keys for membership tests; never iterated.
class EdgeSet {
public:
    EdgeSet() = default;
    explicit EdgeSet(std::span<const VertexPair> edges) : table_(edges.size()) {
        for (const VertexPair& e : edges) insert(e);
    }
    void insert(const VertexPair& e) { table_[edge_keys::undirected(e.first, e.second)] = 1; }
    bool contains(const VertexPair& e) const {
        return table_.find(edge_keys::undirected(e.first, e.second)) != nullptr;
    }
    bool empty() const { return table_.size() == 0; }

private:
    edge_keys::KeyTable<uint8_t> table_;
};

// The parts of `surface` that the solves read: its mesh, size factors and
// hard and uncreased edges. The rest (normals, areas, curvature, bend, curve
// lists) is left empty, for the copies whose line edges a run changes.
WorkSurface surface_for_solves(const WorkSurface& surface) {
    WorkSurface copy;
    copy.mesh = surface.mesh;
    copy.hard_edges = surface.hard_edges;
    copy.uncreased_edges = surface.uncreased_edges;
    copy.size_factors = surface.size_factors;
    return copy;
}

// Keeps, in order, the edges not in `gone`.
void remove_edges(std::vector<VertexPair>& edges, const EdgeSet& gone) {
    std::erase_if(edges, [&](const VertexPair& e) { return gone.contains(e); });
}

void sort_pairs(std::vector<VertexPair>& edges) { std::sort(edges.begin(), edges.end()); }

// The distinct entries of `edges`, first occurrences in order.
std::vector<VertexPair> distinct(std::span<const VertexPair> edges) {
    std::vector<VertexPair> out;
    EdgeSet seen;
    for (const VertexPair& e : edges)
        if (!seen.contains(e)) {
            seen.insert(e);
            out.push_back(e);
        }
    return out;
}

// One call of parametrize_seamless: the fixed inputs of every solve and the
// record of the tries made.
class SeamlessRun {
public:
    SeamlessRun(const ParamSolverSettings& settings, const WorkSurface& surface, const CrossField& field,
                double edge_length, uint64_t rounds, std::vector<SeamlessTry>* tries, SparseFactorCache& cache)
        : settings_(settings), surface_(surface), field_(field), length_(edge_length), rounds_(rounds),
          tries_(tries), cache_(cache) {}

    // solve_seamless_map on `surface`.
    MapOutcome solve_listed(const WorkSurface& surface, SeamlessTryKind kind) {
        return solve(surface, kind, true, true);
    }
    // solve_seamless_map_lines on `surface`.
    MapOutcome solve_lines(const WorkSurface& surface, SeamlessTryKind kind, bool with_lines) {
        return solve(surface, kind, with_lines, false);
    }

    Result<Parametrization> run();

private:
    MapOutcome solve(const WorkSurface& surface, SeamlessTryKind kind, bool with_lines, bool list_folds) {
        uint64_t factorizations = 0;
        // Every surface of the run has the mesh of the first: its frames are
        // made once. A mesh they cannot be made for is left to the solve,
        // which fails as it would without them.
        if (!framed_) {
            framed_.emplace(build_framed_mesh(surface_.mesh));
            // The problems read the topology and the frames' axes, normals,
            // areas and neighbours; the per-half-edge lists of the field
            // operators are let go of for the rest of the run.
            if (*framed_) {
                TriangleFrames& frames = (*framed_)->frames;
                release_storage(frames.transport);
                release_storage(frames.weight);
                release_storage(frames.size_term);
            }
        }
        const FramedMesh* framed = *framed_ ? &**framed_ : nullptr;
        MapOutcome outcome = solve_seamless(settings_, surface, field_, length_, rounds_, with_lines, list_folds,
                                            &factorizations, &cache_, framed, &scratch_);
        if (tries_ != nullptr) tries_->push_back({kind, factorizations});
        return outcome;
    }

    // The ring passes; a map when one of their tries gives one.
    std::optional<MapOutcome> ring_passes(bool two_passes, const EdgeSet& held, const EdgeSet& preferred);
    // The chain stage; a map or an error when one of its solves gives one.
    std::optional<MapOutcome> chains(bool two_passes, const EdgeSet& preferred);
    // Stats of the first solve's folds and the off-grid check, on any map.
    Parametrization finish(Parametrization map) const;

    const ParamSolverSettings& settings_;
    const WorkSurface& surface_;
    const CrossField& field_;
    double length_;
    uint64_t rounds_;
    std::vector<SeamlessTry>* tries_;
    SparseFactorCache& cache_;           // lent to every solve of the run in turn
    std::optional<Result<FramedMesh>> framed_;  // of surface_.mesh, made at the first solve
    ConditionedSystem scratch_;                  // assembly storage lent to every solve in turn
    std::vector<uint64_t> first_folds_;  // F0: folded at the first solve
    bool first_folded_ = false;
};

std::optional<MapOutcome> SeamlessRun::ring_passes(bool two_passes, const EdgeSet& held, const EdgeSet& preferred) {
    const TriMesh& mesh = surface_.mesh;
    // The neighbours of the framed mesh's topology, made at the first solve
    // from this same mesh.
    std::optional<MeshTopology> own_topology;
    if (!framed_ || !*framed_) own_topology.emplace(build_topology(mesh));
    const MeshTopology& topology = own_topology ? *own_topology : (**framed_).topology;
    const std::size_t vertex_count = mesh.positions.size();
    for (int pass = two_passes ? 0 : 1; pass < 2; ++pass) {
        const bool sparing = pass == 0;
        WorkSurface copy = surface_for_solves(surface_);
        std::vector<uint64_t> folded = first_folds_;
        std::vector<VertexPair> let_go;
        for (int b = 0; b < 5; ++b) {
            // The vertices of the folded triangles, grown by 2 << b rounds of
            // neighbours.
            std::vector<uint8_t> in_ring(vertex_count, 0);
            std::vector<uint32_t> frontier;
            for (uint64_t t : folded) {
                if (t >= mesh.triangles.size()) continue;
                for (uint32_t v : mesh.triangles[t])
                    if (v < vertex_count && !in_ring[v]) {
                        in_ring[v] = 1;
                        frontier.push_back(v);
                    }
            }
            const int growth = 2 << b;
            for (int round = 0; round < growth && !frontier.empty(); ++round) {
                std::vector<uint32_t> next;
                for (uint32_t v : frontier)
                    for (uint32_t w : topology.neighbours[v])
                        if (!in_ring[w]) {
                            in_ring[w] = 1;
                            next.push_back(w);
                        }
                frontier = std::move(next);
            }
            auto in = [&](uint32_t v) { return v < vertex_count && in_ring[v] != 0; };

            std::vector<VertexPair> gone;
            for (const VertexPair& e : copy.uncreased_edges) {
                if (!in(e.first) && !in(e.second)) continue;
                if (held.contains(e) || (sparing && preferred.contains(e))) continue;
                gone.push_back(e);
            }
            gone = distinct(gone);
            if (gone.empty()) break;
            const EdgeSet gone_set(gone);
            remove_edges(copy.hard_edges, gone_set);
            remove_edges(copy.uncreased_edges, gone_set);
            let_go.insert(let_go.end(), gone.begin(), gone.end());

            MapOutcome outcome =
                solve_listed(copy, sparing ? SeamlessTryKind::sparing_ring : SeamlessTryKind::plain_ring);
            if (std::holds_alternative<MapFailed>(outcome)) return outcome;
            if (auto* map = std::get_if<Parametrization>(&outcome)) {
                sort_pairs(let_go);
                map->stats.let_go_edges = std::move(let_go);
                map->stats.guide_edges_let_go = 1;
                return outcome;
            }
            folded = std::move(std::get<MapFolds>(outcome).folded);
        }
    }
    return std::nullopt;
}

std::optional<MapOutcome> SeamlessRun::chains(bool two_passes, const EdgeSet& preferred) {
    const std::vector<GuideChain> chains = guide_chains(surface_.uncreased_edges);
    const std::size_t n = chains.size();

    // Which chains can be held alone, the others let go.
    std::vector<uint8_t> alone(n, 0);
    if (n >= 2 && n <= 8) {
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<GuideChain> others;
            for (std::size_t j = 0; j < n; ++j)
                if (j != i) others.push_back(chains[j]);
            const SurfaceWithoutLines without = work_mesh_without_lines(surface_, others);
            MapOutcome outcome = solve_lines(without.surface, SeamlessTryKind::probe, true);
            if (std::holds_alternative<MapFailed>(outcome)) return outcome;
            alone[i] = std::holds_alternative<Parametrization>(outcome) ? 1 : 0;
        }
    }

    std::vector<std::vector<uint8_t>> selections;
    if (std::find(alone.begin(), alone.end(), 1) != alone.end()) {
        std::vector<uint8_t> select(n);
        for (std::size_t i = 0; i < n; ++i) select[i] = alone[i] ? 0 : 1;
        selections.push_back(std::move(select));
    }
    if (two_passes) {
        std::vector<uint8_t> outside(n, 0);
        bool some_only_preferred = false;
        for (std::size_t i = 0; i < n; ++i) {
            for (const VertexPair& e : chains[i])
                if (!preferred.contains(e)) outside[i] = 1;
            if (!outside[i]) some_only_preferred = true;
        }
        if (some_only_preferred) selections.push_back(std::move(outside));
    }
    selections.emplace_back(n, 1);

    for (const std::vector<uint8_t>& select : selections) {
        std::vector<GuideChain> chosen;
        for (std::size_t i = 0; i < n; ++i)
            if (select[i]) chosen.push_back(chains[i]);
        SurfaceWithoutLines without = work_mesh_without_lines(surface_, chosen);
        MapOutcome outcome = solve_lines(without.surface, SeamlessTryKind::selection, true);
        if (std::holds_alternative<MapFailed>(outcome)) return outcome;
        if (auto* map = std::get_if<Parametrization>(&outcome)) {
            sort_pairs(without.removed);
            map->stats.let_go_edges = std::move(without.removed);
            map->stats.guide_edges_let_go = 1;
            return outcome;
        }
    }
    return std::nullopt;
}

Parametrization SeamlessRun::finish(Parametrization map) const {
    if (first_folded_) map.stats.folded_with_every_line = first_folds_;
    const EdgeSet let_go(map.stats.let_go_edges);
    std::vector<VertexPair> kept;
    for (const VertexPair& e : surface_.uncreased_edges)
        if (!let_go.contains(e)) kept.push_back(e);
    std::vector<VertexPair> off = edges_off_grid_lines(map, surface_, kept);
    if (!off.empty()) {
        map.stats.let_go_edges.insert(map.stats.let_go_edges.end(), off.begin(), off.end());
        sort_pairs(map.stats.let_go_edges);
        map.stats.guide_edges_let_go = 1;
    }
    return map;
}

Result<Parametrization> SeamlessRun::run() {
    auto take = [&](MapOutcome outcome) -> Result<Parametrization> {
        if (auto* failed = std::get_if<MapFailed>(&outcome)) return fail(std::move(failed->error));
        return finish(std::move(std::get<Parametrization>(outcome)));
    };

    MapOutcome first = solve_listed(surface_, SeamlessTryKind::first_solve);
    if (!std::holds_alternative<MapFolds>(first)) return take(std::move(first));
    first_folded_ = true;
    first_folds_ = std::move(std::get<MapFolds>(first).folded);

    const std::vector<VertexPair>& guides = surface_.uncreased_edges;
    const EdgeSet preferred(surface_.angle_edges);
    const EdgeSet held(surface_.locked_curve_edges);
    bool two_passes = false;
    if (!preferred.empty())
        for (const VertexPair& e : guides)
            if (!preferred.contains(e)) two_passes = true;

    if (!guides.empty())
        if (auto outcome = ring_passes(two_passes, held, preferred)) return take(std::move(*outcome));

    if (!held.empty()) {
        // Every guide edge but the held ones let go.
        WorkSurface copy = surface_for_solves(surface_);
        std::vector<VertexPair> let_go;
        for (const VertexPair& e : guides)
            if (!held.contains(e)) let_go.push_back(e);
        remove_edges(copy.hard_edges, EdgeSet(let_go));
        std::erase_if(copy.uncreased_edges, [&](const VertexPair& e) { return !held.contains(e); });
        MapOutcome outcome = solve_lines(copy, SeamlessTryKind::held_lines, true);
        if (std::holds_alternative<MapFailed>(outcome)) return take(std::move(outcome));
        if (auto* map = std::get_if<Parametrization>(&outcome)) {
            sort_pairs(let_go);
            map->stats.guide_edges_let_go = let_go.empty() ? 0 : 1;
            map->stats.let_go_edges = std::move(let_go);
            return take(std::move(outcome));
        }
    } else if (!guides.empty()) {
        if (auto outcome = chains(two_passes, preferred)) return take(std::move(*outcome));
    }

    // Last resort: no line condition at all, which never reports folds.
    MapOutcome last = solve_lines(surface_, SeamlessTryKind::last_resort, false);
    if (auto* map = std::get_if<Parametrization>(&last)) {
        map->stats.let_go_edges = guides;
        map->stats.solved_without_lines = 1;
        map->stats.guide_edges_let_go = guides.empty() ? 0 : 1;
    }
    return take(std::move(last));
}

}  // namespace

SurfaceWithoutLines work_mesh_without_lines(const WorkSurface& surface, std::span<const GuideChain> chains) {
    SurfaceWithoutLines out{surface, {}};
    std::vector<VertexPair> all;
    for (const GuideChain& chain : chains) all.insert(all.end(), chain.begin(), chain.end());
    out.removed = distinct(all);
    const EdgeSet gone(out.removed);
    remove_edges(out.surface.hard_edges, gone);
    remove_edges(out.surface.uncreased_edges, gone);
    return out;
}

std::vector<GuideChain> guide_chains(std::span<const VertexPair> guide_edges) {
    std::vector<GuideChain> chains;
    std::unordered_map<uint32_t, uint32_t> chain_of;  // looked up only, never iterated
    auto lookup = [&](uint32_t v) {
        const auto it = chain_of.find(v);
        return it == chain_of.end() ? kNone : it->second;
    };
    for (const VertexPair& e : guide_edges) {
        const uint32_t ca = lookup(e.first);
        const uint32_t cb = lookup(e.second);
        uint32_t used = ca != kNone ? ca : cb;
        if (used == kNone) {
            used = static_cast<uint32_t>(chains.size());
            chains.emplace_back();
        } else if (ca != kNone && cb != kNone && ca != cb) {
            GuideChain moved = std::move(chains[cb]);
            chains[cb].clear();
            for (const VertexPair& m : moved) {
                chain_of[m.first] = ca;
                chain_of[m.second] = ca;
            }
            chains[ca].insert(chains[ca].end(), moved.begin(), moved.end());
        }
        chains[used].push_back(e);
        chain_of[e.first] = used;
        chain_of[e.second] = used;
    }
    std::erase_if(chains, [](const GuideChain& c) { return c.empty(); });
    return chains;
}

Result<Parametrization> parametrize_seamless(const ParamSolverSettings& settings, const WorkSurface& surface,
                                             const Singularities& singularities, double edge_length,
                                             uint64_t rounds, std::vector<SeamlessTry>* tries,
                                             SparseFactorCache* cache) {
    SparseFactorCache local;
    SeamlessRun run(settings, surface, singularities.cross_field, edge_length, rounds, tries,
                    cache != nullptr ? *cache : local);
    Result<Parametrization> map = run.run();
    if (cache != nullptr) trim_sparse_factor_cache(*cache);
    return map;
}

}  // namespace quorvane

/*
 * Judges traced layouts and retries with fewer guide edges until one is sound or the tries run
 * out. A try solves the map, traces it and tests the counters; when the result is unsound, guide
 * edges near the bad patches are taken out of a copy of the surface for the next try. Edges let go
 * add up from round to round, and an accepted retry reports them merged with those the solver let
 * go itself. If no round succeeds, the guide edges that may go are dropped together. When that
 * fails too, the first layout is returned unaccepted, as a result and not an error.
 */
#include "tmesh/layout.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "parametrization/seamless.hpp"
#include "tmesh/assembly.hpp"

namespace quorvane {

namespace {

// Seamless solver settings of the layout.
constexpr ParamSolverSettings kMapSolver{1e4, 1e-9, 400, 12};

// The key follows the stored order of the two vertices, so (3, 7) and (7, 3) count as different
// edges. Lists compared through it must store their pairs the same way round.
uint64_t stored_key(const VertexPair& e) { return edge_keys::directed(e.first, e.second); }

// A set of edges keyed by their stored pair, with the members in insertion
// order (the order never reaches a result unsorted).
class EdgeSet {
public:
    explicit EdgeSet(std::size_t expected = 0) : table_(expected) {}
    explicit EdgeSet(std::span<const VertexPair> edges) : table_(edges.size()) {
        for (const VertexPair& e : edges) insert(e);
    }
    // A repeated edge returns false and leaves the list alone, so size() counts distinct edges.
    // The round loop relies on this to see whether anything new was let go.
    bool insert(const VertexPair& e) {
        bool inserted = false;
        table_.get_or_insert(stored_key(e), inserted);
        if (inserted) members_.push_back(e);
        return inserted;
    }
    bool contains(const VertexPair& e) const { return table_.find(stored_key(e)) != nullptr; }
    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    const std::vector<VertexPair>& members() const { return members_; }

private:
    edge_keys::KeyTable<uint8_t> table_;
    std::vector<VertexPair> members_;
};

// Points hashed into cubes of side `reach`: a query looks at the 27 cubes
// around a point, so every point within `reach` is found.
class PointGrid {
public:
    PointGrid(std::span<const Vec3> points, double reach) : reach_(reach), table_(points.size()) {
        // A reach that is negative, infinite or not a number is treated as 0, which puts all
        // points into one cell and makes queries look for coinciding points.
        if (!(reach_ > 0.0) || !std::isfinite(reach_)) reach_ = 0.0;
        for (uint32_t i = 0; i < points.size(); ++i) {
            if (!is_finite(points[i])) continue;
            points_.push_back(points[i]);
        }
        // Points sorted by cell, each cell one range of the sorted list.
        std::vector<std::pair<uint64_t, uint32_t>> keyed;
        keyed.reserve(points_.size());
        for (uint32_t i = 0; i < points_.size(); ++i) keyed.emplace_back(cell_key(cell_of(points_[i])), i);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        sorted_.reserve(keyed.size());
        // Equal keys now stand together, so a cell needs just its start and its count: keys 5, 5,
        // 9 give the ranges {0, 2} and {2, 1}.
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            if (i == 0 || keyed[i].first != keyed[i - 1].first)
                table_[keyed[i].first] = {static_cast<uint32_t>(i), 0};
            ++table_[keyed[i].first].second;
            sorted_.push_back(points_[keyed[i].second]);
        }
    }

    bool any_within(const Vec3& p) const {
        if (points_.empty() || !is_finite(p)) return false;
        if (reach_ == 0.0) {
            for (const Vec3& q : points_)
                if (distance(p, q) <= reach_) return true;
            return false;
        }
        const std::array<int64_t, 3> c = cell_of(p);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    const auto* range = table_.find(cell_key({c[0] + dx, c[1] + dy, c[2] + dz}));
                    if (!range) continue;
                    // The distance still has to be tested: a neighbouring cube also holds points
                    // farther away than the reach, and another cell may share the key.
                    for (uint32_t i = range->first; i < range->first + range->second; ++i)
                        if (distance(p, sorted_[i]) <= reach_) return true;
                }
        return false;
    }

private:
    std::array<int64_t, 3> cell_of(const Vec3& p) const {
        if (reach_ == 0.0) return {0, 0, 0};
        // Rounding down keeps the cells equally wide across zero: with reach 1, -0.5 falls into
        // cell -1 and 0.5 into cell 0. Truncation would put both into cell 0.
        return {saturate_i64(std::floor(p.x / reach_)), saturate_i64(std::floor(p.y / reach_)),
                saturate_i64(std::floor(p.z / reach_))};
    }
    static uint64_t cell_key(const std::array<int64_t, 3>& c) {
        // 21 bits per axis: distinct cells may share a key, which only makes
        // a query look at more points.
        constexpr uint64_t kMask = (uint64_t{1} << 21) - 1;
        return (static_cast<uint64_t>(c[0]) & kMask) | ((static_cast<uint64_t>(c[1]) & kMask) << 21) |
               ((static_cast<uint64_t>(c[2]) & kMask) << 42);
    }

    double reach_ = 0.0;
    std::vector<Vec3> points_;
    std::vector<Vec3> sorted_;
    edge_keys::KeyTable<std::pair<uint32_t, uint32_t>> table_;
};

void sort_unique(std::vector<VertexPair>& edges) {
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
}

// Every polyline point of the traces that carry the boundary arcs of the
// patches that are not rectangles.
std::vector<Vec3> trouble_points(const TMesh& tmesh) {
    std::vector<Vec3> points;
    for (const TMeshPatch& patch : tmesh.patches) {
        if (patch.tag != 0) continue;
        // The whole trace is taken and not just the arc on the boundary, so the points can reach
        // well beyond the patch. A trace met several times is repeated, which does not change a
        // distance query.
        for (const uint32_t h : patch.boundary) {
            const uint32_t trace = tmesh.arcs[arc_of_half_arc(h)].trace;
            const auto& polyline = tmesh.traces[trace].polyline;
            points.insert(points.end(), polyline.begin(), polyline.end());
        }
    }
    return points;
}

// A copy of the work surface whose line edges and guide edges hold none of `gone`.
WorkSurface without_edges(const WorkSurface& surface, const EdgeSet& gone) {
    // An edge has to leave both lists, because one that stayed a line edge would still bind the
    // map.
    WorkSurface copy = surface;
    std::erase_if(copy.hard_edges, [&](const VertexPair& e) { return gone.contains(e); });
    std::erase_if(copy.uncreased_edges, [&](const VertexPair& e) { return gone.contains(e); });
    return copy;
}

// One layout call. It keeps references to its arguments, so they must outlive run(). The length
// limit is computed once, which also suits the copies, as they differ from the surface in their
// edge lists and not in their mesh.
class LayoutRun {
public:
    LayoutRun(const LayoutSettings& settings, const WorkSurface& surface, const Singularities& singularities,
              double edge_length, const LayoutMapSolve& solve, LayoutTries& tries)
        : surface_(surface), singularities_(singularities), h_(edge_length), solve_(solve), tries_(tries),
          length_limit_(trace_length_limit(settings, surface.mesh, edge_length)) {}

    Result<TMeshLayout> run() {
        auto first = try_surface(surface_);
        if (!first) return fail(first.error());
        if (layout_is_sound(first->tmesh)) return accept(std::move(*first));
        const std::vector<VertexPair>& guides = surface_.uncreased_edges;
        // The solver has already let go as many edges as there are guide edges, so a retry has
        // nothing left to remove.
        if (first->map.stats.let_go_edges.size() >= guides.size()) return std::move(*first);

        const EdgeSet preferred(surface_.angle_edges);
        const EdgeSet held(surface_.locked_curve_edges);
        bool some_not_preferred = false;
        for (const VertexPair& e : guides)
            if (!preferred.contains(e)) some_not_preferred = true;
        std::vector<bool> values;
        // A sparing pass makes sense only for a mixed list. Without preferred edges both passes
        // would be the same, and with nothing but preferred guide edges the sparing one could
        // remove none.
        if (!preferred.empty() && some_not_preferred) values = {true, false};
        else values = {false};

        for (const bool spare_preferred : values) {
            // Both passes start again from the first layout, so edges let go in the sparing pass
            // do not carry over.
            EdgeSet let_go(guides.size());
            for (const VertexPair& e : first->map.stats.let_go_edges) let_go.insert(e);
            const TMeshLayout* current = &*first;
            std::optional<TMeshLayout> latest;
            for (int round = 0; round < 3; ++round) {
                // The trouble is read from the latest layout of this pass, and a guide edge goes
                // when either of its ends lies within two edge lengths of it.
                const PointGrid grid(trouble_points(current->tmesh), 2.0 * h_);
                const std::size_t before = let_go.size();
                const auto& positions = surface_.mesh.positions;
                for (const VertexPair& e : guides) {
                    if (held.contains(e) || (spare_preferred && preferred.contains(e))) continue;
                    if (grid.any_within(positions[e.first]) || grid.any_within(positions[e.second])) let_go.insert(e);
                }
                // Without a new edge the next try would repeat the last one. When all guide edges
                // would go, the give-up tries below take over.
                if (let_go.size() == before || let_go.size() >= guides.size()) break;
                auto next = try_surface(without_edges(surface_, let_go));
                if (!next) return fail(next.error());
                if (layout_is_sound(next->tmesh)) {
                    MapStats& stats = next->map.stats;
                    stats.guide_edges_let_go = 1;
                    // The solver saw a surface without these edges and cannot report them, so they
                    // are added to its own list here.
                    stats.let_go_edges.insert(stats.let_go_edges.end(), let_go.members().begin(),
                                              let_go.members().end());
                    sort_unique(stats.let_go_edges);
                    return accept(std::move(*next));
                }
                for (const VertexPair& e : next->map.stats.let_go_edges) let_go.insert(e);
                latest = std::move(*next);
                current = &*latest;
            }
        }

        for (const bool spare_preferred : values) {
            // The give-up set is built from the guide edges alone and ignores what the rounds
            // above collected.
            const EdgeSet give_up(
                collect_unspared_edges(guides, spare_preferred, surface_.angle_edges, surface_.locked_curve_edges));
            auto last = try_surface(without_edges(surface_, give_up));
            if (!last) return fail(last.error());
            if (!layout_is_sound(last->tmesh)) continue;
            MapStats& stats = last->map.stats;
            stats.guide_edges_let_go = 1;
            std::vector<VertexPair> edges = give_up.members();
            edges.insert(edges.end(), stats.let_go_edges.begin(), stats.let_go_edges.end());
            sort_unique(edges);
            stats.let_go_edges = std::move(edges);
            return accept(std::move(*last));
        }
        return std::move(*first);
    }

private:
    Result<TMeshLayout> try_surface(const WorkSurface& surface) {
        // Counted before the solve, so a failing solve is included.
        ++tries_.maps;
        auto map = solve_(surface);
        if (!map) return fail(map.error());
        ++tries_.traces;
        auto tmesh = trace_tmesh(surface, singularities_, *map, length_limit_);
        if (!tmesh) return fail(tmesh.error());
        return TMeshLayout{std::move(*tmesh), std::move(*map)};
    }

    TMeshLayout accept(TMeshLayout layout) {
        tries_.accepted = true;
        return layout;
    }

    const WorkSurface& surface_;
    const Singularities& singularities_;
    double h_;
    const LayoutMapSolve& solve_;
    LayoutTries& tries_;
    double length_limit_;
};

}  // namespace

bool layout_is_sound(const TMesh& t) {
    // A NaN in the area excess or the side mismatch fails its comparison, so such a layout is not
    // sound.
    return t.off_grid_wall_edges == 0 && t.unended_traces == 0 && t.overlaps == 0 &&
           t.patch_count == t.rectangle_count && t.layout_euler == t.mesh_euler && std::fabs(t.area_excess) < 1e-6 &&
           t.side_mismatch < 1e-4;
}

double trace_length_limit(const LayoutSettings& settings, const TriMesh& mesh, double h) {
    double area = 0.0;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) area += norm(triangle_area_vector(mesh, t));
    // With summed norms of 400, h = 0.5 and a factor of 20 the limit is 20 x max(1, 20 / 0.5) =
    // 800. The lower bound of 1 keeps a mesh smaller than one edge length from getting a tiny
    // limit.
    return static_cast<double>(settings.trace_length_factor) * std::fmax(1.0, std::sqrt(area) / h);
}

std::vector<VertexPair> collect_unspared_edges(std::span<const VertexPair> guide_edges, bool spare_preferred,
                                               std::span<const VertexPair> preferred,
                                               std::span<const VertexPair> held) {
    const EdgeSet p(preferred);
    const EdgeSet k(held);
    // Collecting into a set drops repeated guide edges while keeping the first place of each.
    EdgeSet out(guide_edges.size());
    for (const VertexPair& e : guide_edges)
        if (!(spare_preferred && p.contains(e)) && !k.contains(e)) out.insert(e);
    return out.members();
}

Result<TMeshLayout> build_tmesh_with(const LayoutSettings& settings, const WorkSurface& surface,
                                     const Singularities& singularities, double edge_length,
                                     const LayoutMapSolve& solve, LayoutTries* tries) {
    LayoutTries local;
    LayoutTries& out = tries ? *tries : local;
    out = {};
    return LayoutRun(settings, surface, singularities, edge_length, solve, out).run();
}

Result<TMeshLayout> build_tmesh(const LayoutSettings& settings, const WorkSurface& surface,
                                const Singularities& singularities, double edge_length, LayoutTries* tries) {
    // The maps of one layout differ in their line edges only: one factor
    // cache spares the later ones the ordering of a pattern seen before.
    SparseFactorCache cache;
    // The solve refers to the cache and the arguments of this call, so it must not be kept beyond
    // it.
    const LayoutMapSolve solve = [&](const WorkSurface& s) {
        return parametrize_seamless(kMapSolver, s, singularities, edge_length, settings.map_rounds, nullptr, &cache);
    };
    return build_tmesh_with(settings, surface, singularities, edge_length, solve, tries);
}

}  // namespace quorvane

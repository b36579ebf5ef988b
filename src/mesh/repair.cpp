#include "mesh/repair.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <tuple>

#include "math/disjoint_sets.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"

namespace quorvane {
namespace {

constexpr uint32_t next_corner(uint32_t c) { return c == 2 ? 0 : c + 1; }

// Items keyed by an undirected edge, grouped by the smaller vertex (a counting
// sort) and sorted within each group by (larger vertex << 32 | payload). The
// whole entry list is then in ascending (edge key, payload) order without a
// global sort and without a hash map.
struct EdgeBuckets {
    std::vector<uint32_t> offsets;  // vertex count + 1
    std::vector<uint64_t> entries;  // larger vertex << 32 | payload
};

// Calls emit(a, b, payload) for every item, twice: once to count, once to fill.
template <class ForEachItem>
EdgeBuckets bucket_edges(std::size_t vertex_count, ForEachItem&& for_each_item) {
    EdgeBuckets buckets;
    buckets.offsets.assign(vertex_count + 1, 0);
    for_each_item([&](uint32_t a, uint32_t b, uint32_t) { ++buckets.offsets[std::min(a, b) + 1]; });
    for (std::size_t v = 0; v < vertex_count; ++v) buckets.offsets[v + 1] += buckets.offsets[v];
    buckets.entries.resize(buckets.offsets[vertex_count]);
    std::vector<uint32_t> fill(buckets.offsets.begin(), buckets.offsets.end() - 1);
    for_each_item([&](uint32_t a, uint32_t b, uint32_t payload) {
        buckets.entries[fill[std::min(a, b)]++] = (uint64_t{std::max(a, b)} << 32) | payload;
    });
    for (std::size_t v = 0; v < vertex_count; ++v) {
        const auto first = buckets.entries.begin() + buckets.offsets[v];
        const auto last = buckets.entries.begin() + buckets.offsets[v + 1];
        if (last - first >= 2) std::sort(first, last);
    }
    return buckets;
}

// Calls run(key, first, last) for every run of entries with the same edge, in
// ascending key order.
template <class Run>
void for_each_edge_run(const EdgeBuckets& buckets, Run&& run) {
    const std::size_t vertex_count = buckets.offsets.size() - 1;
    for (std::size_t v = 0; v < vertex_count; ++v) {
        uint32_t i = buckets.offsets[v];
        const uint32_t end = buckets.offsets[v + 1];
        while (i < end) {
            const uint32_t high = static_cast<uint32_t>(buckets.entries[i] >> 32);
            uint32_t j = i + 1;
            while (j < end && static_cast<uint32_t>(buckets.entries[j] >> 32) == high) ++j;
            run((uint64_t{static_cast<uint32_t>(v)} << 32) | high, i, j);
            i = j;
        }
    }
}

// Edge keys with the number of triangle sides along them, ascending by key.
struct EdgeUses {
    std::vector<uint64_t> keys;
    std::vector<uint32_t> counts;
};

// The sides of every triangle mapped through the weld map, skipping triangles
// whose mapped corners are not all distinct.
EdgeUses remapped_edge_uses(const std::vector<Triangle>& triangles, const std::vector<uint32_t>& weld) {
    const EdgeBuckets buckets = bucket_edges(weld.size(), [&](auto&& emit) {
        for (const Triangle& tri : triangles) {
            const uint32_t a = weld[tri[0]], b = weld[tri[1]], c = weld[tri[2]];
            if (a == b || b == c || c == a) continue;
            emit(a, b, 0);
            emit(b, c, 0);
            emit(c, a, 0);
        }
    });
    EdgeUses uses;
    for_each_edge_run(buckets, [&](uint64_t key, uint32_t first, uint32_t last) {
        uses.keys.push_back(key);
        uses.counts.push_back(last - first);
    });
    return uses;
}

// A closed mesh whose every edge has exactly two sides, none joining a vertex to
// itself, and every vertex used: nothing to repair.
bool needs_no_repair(const TriMesh& mesh) {
    const std::size_t vertex_count = mesh.positions.size();
    std::vector<uint8_t> used(vertex_count, 0);
    for (const Triangle& tri : mesh.triangles)
        for (const uint32_t v : tri) used[v] = 1;
    if (std::find(used.begin(), used.end(), uint8_t{0}) != used.end()) return false;

    bool sound = true;
    const EdgeBuckets buckets = bucket_edges(vertex_count, [&](auto&& emit) {
        for (const Triangle& tri : mesh.triangles) {
            emit(tri[0], tri[1], 0);
            emit(tri[1], tri[2], 0);
            emit(tri[2], tri[0], 0);
        }
    });
    for_each_edge_run(buckets, [&](uint64_t key, uint32_t first, uint32_t last) {
        if (last - first != 2 || edge_keys::first_of(key) == edge_keys::second_of(key)) sound = false;
    });
    return sound;
}

using CornerClasses = DisjointSets;

// The kept triangles of the welded mesh and their half-edges (3k + c).
struct KeptMesh {
    std::vector<Triangle> corners;  // mapped vertices per kept triangle
    std::vector<uint32_t> origin;   // input triangle per kept triangle

    uint32_t start_vertex(uint32_t h) const { return corners[h / 3][h % 3]; }
    uint32_t end_corner(uint32_t h) const { return 3 * (h / 3) + next_corner(h % 3); }
    uint32_t end_vertex(uint32_t h) const { return corners[h / 3][next_corner(h % 3)]; }
    uint32_t third_vertex(uint32_t h) const { return corners[h / 3][next_corner(next_corner(h % 3))]; }
    // The corner of half-edge h that sits at vertex v (one of its two ends).
    uint32_t corner_at(uint32_t h, uint32_t v) const { return start_vertex(h) == v ? h : end_corner(h); }
};

void glue_half_edge_corners(CornerClasses& classes, const KeptMesh& kept, uint32_t a, uint32_t b) {
    if (kept.start_vertex(a) == kept.start_vertex(b)) {
        classes.unite(a, b);
        classes.unite(kept.end_corner(a), kept.end_corner(b));
    } else {
        classes.unite(a, kept.end_corner(b));
        classes.unite(kept.end_corner(a), b);
    }
}

// One edge with more than two half-edges: its key's two vertices and the
// range of its half-edges in the bucketed list.
struct OverUsedEdge {
    uint32_t a;
    uint32_t b;
    uint32_t first;
    uint32_t last;
};

// Whether an over-used edge stays sound when the corner classes `from_a` and
// `from_b` are read as `to_a` and `to_b` (a tentative glue): no pair of corner
// classes at its two ends holds three or more of its half-edges, or two that
// run the same way. Such a pair would become one output edge with too many
// triangles, or with one direction used twice.
class SoundnessProbe {
public:
    bool stays_sound(CornerClasses& classes, const KeptMesh& kept, const OverUsedEdge& edge,
                     std::span<const uint32_t> half_edges, std::array<uint32_t, 4> substitution) {
        auto read = [&](uint32_t c) {
            if (c == substitution[0]) return substitution[1];
            if (c == substitution[2]) return substitution[3];
            return c;
        };
        groups_.clear();
        for (uint32_t i = edge.first; i < edge.last; ++i) {
            const uint32_t h = half_edges[i];
            groups_.push_back({read(classes.find(kept.corner_at(h, edge.a))),
                               read(classes.find(kept.corner_at(h, edge.b))), kept.start_vertex(h)});
        }
        std::sort(groups_.begin(), groups_.end(), [](const Member& x, const Member& y) {
            return std::tie(x.class_a, x.class_b, x.start) < std::tie(y.class_a, y.class_b, y.start);
        });
        const std::size_t n = groups_.size();
        for (std::size_t k = 0; k < n;) {
            std::size_t e = k + 1;
            while (e < n && groups_[e].class_a == groups_[k].class_a && groups_[e].class_b == groups_[k].class_b) ++e;
            if (e - k >= 3) return false;
            for (std::size_t m = k + 1; m < e; ++m)
                if (groups_[m].start == groups_[m - 1].start) return false;
            k = e;
        }
        return true;
    }

private:
    struct Member {
        uint32_t class_a;
        uint32_t class_b;
        uint32_t start;
    };
    std::vector<Member> groups_;
};

// Takes apart one edge (a, b) shared by more than two half-edges: glues, flattest
// first, pairs of opposite half-edges whose triangles nearly continue each other,
// then pairs of the rest whose triangles stand back to back, as long as no
// vertex class ends up with three half-edges or two running the same way along
// any over-used edge at a or at b. Looking only at the edge being
// treated is not enough: a glue here unites corner classes at a and b, which can
// put three triangles of a neighbouring over-used edge (treated before or after
// this one) on one pair of output vertices again.
void pair_over_used_edge(CornerClasses& classes, const KeptMesh& kept, const std::vector<Vec3>& positions,
                         std::span<const uint32_t> half_edges, std::span<const OverUsedEdge> over_used,
                         uint32_t index, std::span<const uint32_t> edges_at_a,
                         std::span<const uint32_t> edges_at_b, SoundnessProbe& probe) {
    const OverUsedEdge& edge = over_used[index];
    const uint32_t a = edge.a, b = edge.b;
    const std::span<const uint32_t> list = half_edges.subspan(edge.first, edge.last - edge.first);
    const std::size_t n = list.size();
    std::vector<Vec3> wings(n);
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t h = list[i];
        const Vec3 p = positions[kept.start_vertex(h)];
        const Vec3 d = normalize_or_zero(positions[kept.end_vertex(h)] - p);
        const Vec3 r = positions[kept.third_vertex(h)] - p;
        wings[i] = normalize_or_zero(r - dot(r, d) * d);
    }

    struct Candidate {
        double score;
        uint32_t i;
        uint32_t j;
    };
    std::vector<Candidate> candidates;
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = i + 1; j < n; ++j) {
            if (kept.start_vertex(list[i]) == kept.start_vertex(list[j])) continue;
            const double w = dot(wings[i], wings[j]);
            if (w <= -0.7) candidates.push_back({-w, i, j});
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        if (total_less(y.score, x.score)) return true;
        if (total_less(x.score, y.score)) return false;
        return std::tie(x.i, x.j) < std::tie(y.i, y.j);
    });

    // Half-edges that no flat pair takes, that run opposite ways and whose
    // triangles leave the edge back to back (wings within about 46 degrees of
    // each other) are folded onto each other next, the most nearly closed
    // first: two such sheets on a surface (the walls of a short tube and the
    // plug inside it, as a scan leaves them) are one thin shell folded over at
    // this edge. Left loose, each would keep a border of its own here and open
    // a hole in a shell that was closed around the edge.
    const std::size_t flat_candidates = candidates.size();
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = i + 1; j < n; ++j) {
            if (kept.start_vertex(list[i]) == kept.start_vertex(list[j])) continue;
            const double w = dot(wings[i], wings[j]);
            if (w >= 0.7) candidates.push_back({w, i, j});
        }
    }
    std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(flat_candidates), candidates.end(),
              [](const Candidate& x, const Candidate& y) {
                  if (total_less(y.score, x.score)) return true;
                  if (total_less(x.score, y.score)) return false;
                  return std::tie(x.i, x.j) < std::tie(y.i, y.j);
              });

    std::vector<uint8_t> paired(n, 0);
    for (const Candidate& candidate : candidates) {
        if (paired[candidate.i] || paired[candidate.j]) continue;
        const uint32_t hi = list[candidate.i];
        const uint32_t hj = list[candidate.j];
        // The glue reads j's classes at a and b as i's.
        const std::array<uint32_t, 4> substitution{
            classes.find(kept.corner_at(hj, a)), classes.find(kept.corner_at(hi, a)),
            classes.find(kept.corner_at(hj, b)), classes.find(kept.corner_at(hi, b))};
        auto sound_along = [&](std::span<const uint32_t> around, bool skip_this_edge) {
            for (const uint32_t other : around) {
                if (skip_this_edge && other == index) continue;
                if (!probe.stays_sound(classes, kept, over_used[other], half_edges, substitution)) return false;
            }
            return true;
        };
        // The edge itself is among those at a; it is not tested twice.
        const bool sound = sound_along(edges_at_a, false) && sound_along(edges_at_b, true);
        if (!sound) continue;
        paired[candidate.i] = 1;
        paired[candidate.j] = 1;
        glue_half_edge_corners(classes, kept, hi, hj);
    }
}

// Drops repeated triangles of the kept mesh, grouped by their sorted vertex
// triple: a back-to-back pair (the same three vertices, opposite orientation)
// encloses nothing and both go; of several copies with the same orientation
// one stays. Without this a pair folded onto the surface is taken apart as
// over-used edges and leaves a loose flap or a hole. Nothing is dropped when
// nothing would remain.
void drop_repeated_triangles(KeptMesh& kept) {
    const uint32_t count = static_cast<uint32_t>(kept.corners.size());
    struct Entry {
        std::array<uint32_t, 3> sorted;
        bool even;  // the corner order is an even permutation of the sorted triple
        uint32_t k;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        const Triangle& t = kept.corners[k];
        // Rotate the smallest corner to the front; the order of the other two
        // then tells the orientation.
        const uint32_t m = t[0] < t[1] ? (t[0] < t[2] ? 0 : 2) : (t[1] < t[2] ? 1 : 2);
        const uint32_t x = t[next_corner(m)], y = t[next_corner(next_corner(m))];
        entries.push_back({{t[m], std::min(x, y), std::max(x, y)}, x < y, k});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& p, const Entry& q) {
        return std::tie(p.sorted, p.k) < std::tie(q.sorted, q.k);
    });
    std::vector<uint8_t> drop(count, 0);
    bool any = false;
    std::vector<uint32_t> even, odd;
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t j = i + 1;
        while (j < entries.size() && entries[j].sorted == entries[i].sorted) ++j;
        if (j - i >= 2) {
            even.clear();
            odd.clear();
            for (std::size_t e = i; e < j; ++e) (entries[e].even ? even : odd).push_back(entries[e].k);
            const std::size_t pairs = std::min(even.size(), odd.size());
            for (std::size_t p = 0; p < pairs; ++p) drop[even[p]] = drop[odd[p]] = 1;
            const std::vector<uint32_t>& rest = even.size() > pairs ? even : odd;
            for (std::size_t r = pairs + 1; r < rest.size(); ++r) drop[rest[r]] = 1;
            any = true;
        }
        i = j;
    }
    if (!any || std::count(drop.begin(), drop.end(), uint8_t{1}) == count) return;
    KeptMesh left;
    for (uint32_t k = 0; k < count; ++k) {
        if (drop[k]) continue;
        left.corners.push_back(kept.corners[k]);
        left.origin.push_back(kept.origin[k]);
    }
    kept = std::move(left);
}

// The last guard of the repair: an output edge that still has more than two
// triangles keeps its first two half-edges that run opposite ways, and every
// other triangle on it gets its own copies of the edge's two vertices, so that
// no edge of the result has more than two triangles and none of its directed
// edges on such an edge is used twice.
void loosen_over_used_edges(RepairedTriMesh& repaired) {
    TriMesh& mesh = repaired.mesh;
    // Each edge's half-edges in half-edge order, edges in key order (the
    // corner count fits 32 bits, checked on entry to the repair).
    const EdgeBuckets buckets = bucket_edges(mesh.positions.size(), [&](auto&& emit) {
        for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
            const Triangle& tri = mesh.triangles[t];
            for (uint32_t c = 0; c < 3; ++c) emit(tri[c], tri[next_corner(c)], 3 * t + c);
        }
    });
    auto half_edge = [&](uint32_t i) { return buckets.entries[i] & 0xFFFFFFFFu; };
    auto first_end = [&](uint64_t h) { return mesh.triangles[h / 3][h % 3]; };
    std::vector<uint64_t> loosen;
    for_each_edge_run(buckets, [&](uint64_t, uint32_t i, uint32_t j) {
        if (j - i <= 2) return;
        uint32_t keep_x = j, keep_y = j;
        for (uint32_t x = i; x < j && keep_x == j; ++x)
            for (uint32_t y = x + 1; y < j; ++y)
                if (first_end(half_edge(x)) != first_end(half_edge(y))) {
                    keep_x = x;
                    keep_y = y;
                    break;
                }
        for (uint32_t x = i; x < j; ++x)
            if (x != keep_x && x != keep_y) loosen.push_back(half_edge(x));
    });
    for (const uint64_t h : loosen) {
        Triangle& tri = mesh.triangles[h / 3];
        for (const uint32_t c : {static_cast<uint32_t>(h % 3), next_corner(static_cast<uint32_t>(h % 3))}) {
            const uint32_t v = tri[c];
            tri[c] = static_cast<uint32_t>(mesh.positions.size());
            mesh.positions.push_back(mesh.positions[v]);
            repaired.vertex_origin.push_back(repaired.vertex_origin[v]);
        }
    }
}

// Cell keys of open vertices, claimed in vertex order: an open-addressing table
// that is only probed, never iterated, so no result depends on its layout.
class CellTable {
public:
    using Key = std::array<int64_t, 3>;

    void reset() {
        slots_.assign(1024, Slot{});
        mask_ = slots_.size() - 1;
        used_ = 0;
    }

    // The vertex that holds `key`; `vertex` itself when it takes the key now.
    uint32_t claim(const Key& key, uint32_t vertex) {
        std::size_t i = hash(key) & mask_;
        for (;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.vertex == kNone) break;
            if (slot.key == key) return slot.vertex;
        }
        slots_[i] = {key, vertex};
        if (++used_ * 2 > slots_.size()) grow();
        return vertex;
    }

private:
    struct Slot {
        Key key{};
        uint32_t vertex = kNone;
    };
    static std::size_t hash(const Key& key) {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (const int64_t k : key) {
            h ^= static_cast<uint64_t>(k) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        return static_cast<std::size_t>(h);
    }
    // Doubles the table; distinct cells are usually far fewer than open vertices.
    void grow() {
        std::vector<Slot> old(2 * slots_.size());
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.vertex == kNone) continue;
            std::size_t i = hash(slot.key) & mask_;
            while (slots_[i].vertex != kNone) i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

}  // namespace

std::optional<RepairedTriMesh> repair_tri_mesh(const TriMesh& mesh) {
    detail::check_index(mesh.positions.size(), uint64_t{kNone}, "repair_tri_mesh: vertex count");
    detail::check_index(3 * uint64_t{mesh.triangles.size()}, uint64_t{kNone}, "repair_tri_mesh: corner count");
    detail::check_triangle_indices(mesh, "repair_tri_mesh");
    if (needs_no_repair(mesh)) return std::nullopt;

    const uint32_t vertex_count = static_cast<uint32_t>(mesh.positions.size());
    std::vector<uint32_t> weld(vertex_count);
    for (uint32_t v = 0; v < vertex_count; ++v) weld[v] = v;

    // Open vertices: both ends of every edge with one side before welding.
    const EdgeUses uses_before = remapped_edge_uses(mesh.triangles, weld);
    std::vector<uint8_t> open(vertex_count, 0);
    for (std::size_t e = 0; e < uses_before.keys.size(); ++e) {
        if (uses_before.counts[e] != 1) continue;
        open[edge_keys::first_of(uses_before.keys[e])] = 1;
        open[edge_keys::second_of(uses_before.keys[e])] = 1;
    }

    // Weld cell from the box of the vertices that triangles use: a stray unused
    // vertex far away must not blow the cell up and weld a whole boundary.
    std::vector<uint8_t> used(vertex_count, 0);
    for (const Triangle& tri : mesh.triangles)
        for (const uint32_t v : tri) used[v] = 1;
    bool any_unused = false;
    Vec3 box_min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                 std::numeric_limits<double>::infinity()};
    Vec3 box_max = -box_min;
    for (uint32_t v = 0; v < vertex_count; ++v) {
        if (!used[v]) {
            any_unused = true;
            continue;
        }
        box_min = vmin(box_min, mesh.positions[v]);
        box_max = vmax(box_max, mesh.positions[v]);
    }
    double cell = 1e-9 * norm(box_max - box_min);
    constexpr double kSmallestNormal = 2.2250738585072014e-308;
    if (!(cell >= kSmallestNormal)) cell = kSmallestNormal;

    // Weld passes: every open vertex goes onto the first open vertex, in index
    // order, with the same cell key. A pass whose weld makes a new edge with three
    // or more sides stops the vertices welded there from being open and runs again.
    std::vector<uint8_t> over_used(vertex_count, 0);
    CellTable cells;
    for (int pass = 0; pass < 4; ++pass) {
        for (uint32_t v = 0; v < vertex_count; ++v) weld[v] = v;
        cells.reset();
        bool any_weld = false;
        for (uint32_t v = 0; v < vertex_count; ++v) {
            if (!open[v]) continue;
            const Vec3 q = mesh.positions[v] - box_min;
            const uint32_t owner = cells.claim({saturate_i64(std::round(q.x / cell)),
                                                saturate_i64(std::round(q.y / cell)),
                                                saturate_i64(std::round(q.z / cell))},
                                               v);
            if (owner != v) {
                weld[v] = owner;
                any_weld = true;
            }
        }
        if (!any_weld || pass == 3) break;

        const EdgeUses uses = remapped_edge_uses(mesh.triangles, weld);
        bool any_over_used = false;
        for (std::size_t e = 0; e < uses.keys.size(); ++e) {
            if (uses.counts[e] < 3) continue;
            if (std::binary_search(uses_before.keys.begin(), uses_before.keys.end(), uses.keys[e])) continue;
            over_used[edge_keys::first_of(uses.keys[e])] = 1;
            over_used[edge_keys::second_of(uses.keys[e])] = 1;
            any_over_used = true;
        }
        if (!any_over_used) break;
        for (uint32_t v = 0; v < vertex_count; ++v)
            if (open[v] && over_used[weld[v]]) open[v] = 0;
        std::fill(over_used.begin(), over_used.end(), uint8_t{0});
    }

    // Kept triangles: those whose welded corners are all distinct.
    KeptMesh kept;
    kept.corners.reserve(mesh.triangles.size());
    kept.origin.reserve(mesh.triangles.size());
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        const Triangle mapped{weld[tri[0]], weld[tri[1]], weld[tri[2]]};
        if (mapped[0] == mapped[1] || mapped[1] == mapped[2] || mapped[2] == mapped[0]) continue;
        kept.corners.push_back(mapped);
        kept.origin.push_back(t);
    }
    drop_repeated_triangles(kept);
    const uint32_t kept_count = static_cast<uint32_t>(kept.corners.size());

    // Half-edge lists per edge key, in ascending key order and, within a key, in
    // half-edge order.
    const EdgeBuckets half_edges = bucket_edges(vertex_count, [&](auto&& emit) {
        for (uint32_t k = 0; k < kept_count; ++k)
            for (uint32_t c = 0; c < 3; ++c)
                emit(kept.corners[k][c], kept.corners[k][next_corner(c)], 3 * k + c);
    });
    auto half_edge_at = [&](uint32_t i) { return static_cast<uint32_t>(half_edges.entries[i] & 0xFFFFFFFFull); };

    // Corner classes: glue the two half-edges of every ordinary edge, then take
    // apart the edges with more than two, in key order.
    CornerClasses classes(3 * std::size_t{kept_count});
    uint64_t edges_taken_apart = 0;
    for_each_edge_run(half_edges, [&](uint64_t, uint32_t first, uint32_t last) {
        if (last - first == 2) glue_half_edge_corners(classes, kept, half_edge_at(first), half_edge_at(first + 1));
    });
    std::vector<uint32_t> list(half_edges.entries.size());
    for (uint32_t i = 0; i < list.size(); ++i) list[i] = half_edge_at(i);
    std::vector<OverUsedEdge> over_used_edges;
    for_each_edge_run(half_edges, [&](uint64_t key, uint32_t first, uint32_t last) {
        if (last - first > 2) over_used_edges.push_back({edge_keys::first_of(key), edge_keys::second_of(key), first, last});
    });
    edges_taken_apart = over_used_edges.size();
    // The over-used edges at each vertex, in key order.
    std::vector<uint32_t> at_offsets(vertex_count + 1, 0);
    for (const OverUsedEdge& e : over_used_edges) {
        ++at_offsets[e.a + 1];
        ++at_offsets[e.b + 1];
    }
    for (uint32_t v = 0; v < vertex_count; ++v) at_offsets[v + 1] += at_offsets[v];
    std::vector<uint32_t> at(at_offsets[vertex_count]);
    {
        std::vector<uint32_t> fill(at_offsets.begin(), at_offsets.end() - 1);
        for (uint32_t e = 0; e < over_used_edges.size(); ++e) {
            at[fill[over_used_edges[e].a]++] = e;
            at[fill[over_used_edges[e].b]++] = e;
        }
    }
    auto edges_at = [&](uint32_t v) {
        return std::span<const uint32_t>(at.data() + at_offsets[v], at_offsets[v + 1] - at_offsets[v]);
    };
    SoundnessProbe probe;
    for (uint32_t e = 0; e < over_used_edges.size(); ++e)
        pair_over_used_edge(classes, kept, mesh.positions, list, over_used_edges, e, edges_at(over_used_edges[e].a),
                            edges_at(over_used_edges[e].b), probe);

    // Output: one vertex per corner class, numbered by first use.
    RepairedTriMesh repaired;
    repaired.mesh.triangles.reserve(kept_count);
    repaired.triangle_origin = kept.origin;
    FirstUseRenumbering numbering(3 * std::size_t{kept_count});
    for (uint32_t k = 0; k < kept_count; ++k) {
        Triangle out{};
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t vertex = kept.corners[k][c];
            out[c] = numbering.map(classes.find(3 * k + c), mesh.positions[vertex], repaired.mesh.positions, vertex,
                                   repaired.vertex_origin);
        }
        repaired.mesh.triangles.push_back(out);
    }

    uint64_t welded = 0;
    for (uint32_t v = 0; v < vertex_count; ++v)
        if (weld[v] != v) ++welded;

    // Changed when anything was welded, dropped, removed or split. Comparing only
    // vertex counts would let a dropped unused vertex cancel a split vertex and
    // hand back a mesh whose non-manifold vertex was never taken apart.
    // Without a weld, a removed triangle or an unused vertex, every input vertex
    // is kept, so a different output count means some vertex was split.
    const bool changed = welded > 0 || kept_count < mesh.triangles.size() || any_unused ||
                         repaired.mesh.positions.size() != vertex_count;
    if (!changed) return std::nullopt;
    if (edges_taken_apart > 0) loosen_over_used_edges(repaired);
    repaired.welded_vertices = welded;
    repaired.edges_taken_apart = edges_taken_apart;
    return repaired;
}

}  // namespace quorvane

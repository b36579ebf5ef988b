#include "preprocess/decimate.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <queue>

#include "parallel/pool.hpp"
#include "preprocess/crossing_guard.hpp"
#include "preprocess/validity.hpp"

namespace quorvane {

void add_plane(Quadric& quadric, const Vec3& n, double d, double w) {
    auto& q = quadric.q;
    q[0] += w * (n.x * n.x);
    q[1] += w * (n.x * n.y);
    q[2] += w * (n.x * n.z);
    q[3] += w * (n.y * n.y);
    q[4] += w * (n.y * n.z);
    q[5] += w * (n.z * n.z);
    q[6] += w * (n.x * d);
    q[7] += w * (n.y * d);
    q[8] += w * (n.z * d);
    q[9] += w * (d * d);
}

double quadric_cost(const Quadric& quadric, const Vec3& x) {
    const auto& q = quadric.q;
    const double ax = q[0] * x.x + q[1] * x.y + q[2] * x.z;
    const double ay = q[1] * x.x + q[3] * x.y + q[4] * x.z;
    const double az = q[2] * x.x + q[4] * x.y + q[5] * x.z;
    const double cost = x.x * ax + x.y * ay + x.z * az + 2.0 * (q[6] * x.x + q[7] * x.y + q[8] * x.z) + q[9];
    return cost > 0.0 ? cost : 0.0;  // negative and NaN give 0
}

Vec3 choose_collapse_position(std::span<const Vec3> candidates, const Quadric& quadric) {
    Vec3 best = candidates.front();
    double best_cost = quadric_cost(quadric, best);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const double cost = quadric_cost(quadric, candidates[i]);
        if (cost < best_cost) {
            best = candidates[i];
            best_cost = cost;
        }
    }
    return best;
}

namespace {

// The minimiser -A^-1 g of the quadric, when A is far enough from singular.
std::optional<Vec3> quadric_optimum(const Quadric& quadric) {
    const auto& q = quadric.q;
    const double xx = q[0], xy = q[1], xz = q[2], yy = q[3], yz = q[4], zz = q[5];
    const double c00 = yy * zz - yz * yz;
    const double c01 = xz * yz - xy * zz;
    const double c02 = xy * yz - xz * yy;
    const double det = xx * c00 + xy * c01 + xz * c02;
    const double trace = xx + yy + zz;
    if (!(std::fabs(det) > 1e-9 * trace * trace * trace)) return std::nullopt;
    const double c11 = xx * zz - xz * xz;
    const double c12 = xy * xz - xx * yz;
    const double c22 = xx * yy - xy * xy;
    const Vec3 g{q[6], q[7], q[8]};
    // The adjugate of a symmetric matrix is symmetric.
    const Vec3 x{c00 * g.x + c01 * g.y + c02 * g.z, c01 * g.x + c11 * g.y + c12 * g.z,
                 c02 * g.x + c12 * g.y + c22 * g.z};
    return x * (-1.0 / det);
}


}  // namespace

namespace {

// Whether v has a feature edge (a feature pair with a neighbour). `ends`,
// when given, marks every vertex that is an end of some feature pair: the
// others have none, and need no walk of their fan.
bool has_feature_edge(const EditableMesh& mesh, std::span<const uint8_t> ends, uint32_t v) {
    if (mesh.features.empty() || (!ends.empty() && ends[v] == 0)) return false;
    for (const uint32_t t : mesh.incident[v])
        for (const uint32_t c : mesh.triangles[t])
            if (c != v && mesh.features.contains(v, c)) return true;
    return false;
}

// Which end of edge (a, b) goes and which stays, where `fa` and `fb` say
// whether a and b have a feature edge (only that decides); none when the edge
// must never be collapsed. `fixed` is set when the kept vertex stays where it
// is.
struct Orientation {
    uint32_t removed;
    uint32_t kept;
    bool fixed;
};

std::optional<Orientation> orient_collapse(const EditableMesh& mesh, uint32_t a, uint32_t b, bool fa, bool fb) {
    if (mesh.features.empty() || (!fa && !fb)) return Orientation{a, b, false};
    if (fa && !fb) return Orientation{b, a, true};
    if (!fa) return Orientation{a, b, true};
    if (!mesh.features.contains(a, b)) return std::nullopt;
    if (mesh.corner_flags[a] != 1) return Orientation{a, b, true};
    return Orientation{b, a, true};
}

// Where the kept vertex goes: where it is when `fixed`, else the cheapest of
// the quadric's optimum (when it lies near the edge), the removed end, the
// kept end and the middle, in that order.
Vec3 collapse_position(const EditableMesh& mesh, const Quadric& q, const Orientation& o) {
    if (o.fixed) return mesh.positions[o.kept];
    const Vec3& pa = mesh.positions[o.removed];
    const Vec3& pb = mesh.positions[o.kept];
    const Vec3 mid = (pa + pb) * 0.5;
    Vec3 options[4];
    std::size_t count = 0;
    if (const auto optimum = quadric_optimum(q)) {
        if (squared_distance(*optimum, mid) <= squared_distance(pa, pb)) options[count++] = *optimum;
    }
    options[count++] = pa;
    options[count++] = pb;
    options[count++] = mid;
    return choose_collapse_position(std::span<const Vec3>(options, count), q);
}

// The candidate of edge (a, b), where `fa` and `fb` say whether a and b have
// a feature edge.
std::optional<CollapseCandidate> evaluate_candidate(const EditableMesh& mesh, std::span<const Quadric> quadrics,
                                                    std::span<const uint32_t> stamps, uint32_t a, uint32_t b,
                                                    bool fa, bool fb) {
    const std::optional<Orientation> o = orient_collapse(mesh, a, b, fa, fb);
    if (!o) return std::nullopt;
    const Quadric q = quadrics[a] + quadrics[b];
    const Vec3 position = collapse_position(mesh, q, *o);
    CollapseCandidate candidate;
    candidate.cost = quadric_cost(q, position);
    candidate.position = position;
    candidate.removed_stamp = stamps[o->removed];
    candidate.kept_stamp = stamps[o->kept];
    candidate.removed = o->removed;
    candidate.kept = o->kept;
    return candidate;
}

// A candidate in the decimation's heap, without its position: half the size
// of a whole candidate, so that the heap of a large input stays in cache
// longer. While both stamps are current nothing the position was made from
// has changed (the two quadrics and positions, and whether either end has a
// feature edge: a vertex gains or loses feature edges only as the kept end of
// a collapse, and an end that has one keeps one), so the position is made
// again, bit for bit, when the entry comes to the top.
struct QueuedCollapse {
    double cost;
    uint32_t removed;
    uint32_t kept;
    uint32_t removed_stamp;
    uint32_t kept_stamp;
};

QueuedCollapse queued(const CollapseCandidate& c) {
    return QueuedCollapse{c.cost, c.removed, c.kept, c.removed_stamp, c.kept_stamp};
}

// Costs are never NaN and never -0 (quadric_cost clamps to +0), so the plain
// comparison is the IEEE total order here. No two entries with current stamps
// share an edge, so the order of the entries that are acted on never depends
// on how the heap breaks other ties.
struct HeapAfter {
    // True when x comes after y (the heap's top is the smallest entry).
    bool operator()(const QueuedCollapse& x, const QueuedCollapse& y) const {
        if (x.cost != y.cost) return x.cost > y.cost;
        if (x.removed != y.removed) return x.removed > y.removed;
        return x.kept > y.kept;
    }
};

}  // namespace

std::optional<CollapseCandidate> evaluate_collapse_candidate(const EditableMesh& mesh,
                                                             std::span<const Quadric> quadrics,
                                                             std::span<const uint32_t> stamps, uint32_t a,
                                                             uint32_t b) {
    return evaluate_candidate(mesh, quadrics, stamps, a, b, has_feature_edge(mesh, {}, a),
                              has_feature_edge(mesh, {}, b));
}

namespace {

constexpr std::size_t kAheadEntries = 256;  // entries asked ahead at once
constexpr std::size_t kAheadRun = 16;       // entries per task of those

// No edge at the kept vertex, once it sits at `position` with the neighbours
// of both ends, is longer than `longest` (a NaN length counts as too long).
// The corners of the two fans are the neighbours of both ends, some of them
// more than once, which does not change the answer.
bool keeps_edges_short(const EditableMesh& mesh, uint32_t removed, uint32_t kept, const Vec3& position,
                       double longest) {
    const double limit = longest * longest;
    for (const uint32_t end : {removed, kept}) {
        for (const uint32_t t : mesh.incident[end]) {
            for (const uint32_t f : mesh.triangles[t]) {
                if (f == removed || f == kept) continue;
                if (!(squared_distance(mesh.positions[f], position) <= limit)) return false;
            }
        }
    }
    return true;
}

}  // namespace

void decimate_editable_mesh(EditableMesh& mesh, uint64_t target, double longest_edge) {
    const std::size_t n = mesh.positions.size();
    std::vector<Quadric> quadrics(n);
    std::vector<uint32_t> stamps(n, 0);

    // Planes of the triangles, and of the feature edges perpendicular to them.
    for (const Triangle& t : mesh.triangles) {
        if (t[0] == kNone) continue;
        const Vec3 area = area_vector(mesh, t);
        const auto unit = try_normalize(area);
        if (!unit) continue;
        const double weight = norm(area);
        const Vec3 normal = area / weight;
        Quadric plane;
        add_plane(plane, normal, -dot(normal, mesh.positions[t[0]]), weight);
        for (const uint32_t c : t) quadrics[c] += plane;
        if (mesh.features.empty()) continue;
        for (int k = 0; k < 3; ++k) {
            const uint32_t u = t[k];
            const uint32_t v = t[(k + 1) % 3];
            if (!mesh.features.contains(u, v)) continue;
            const Vec3& pu = mesh.positions[u];
            const auto side = try_normalize(cross(mesh.positions[v] - pu, normal));
            if (!side) continue;
            Quadric edge_plane;
            add_plane(edge_plane, *side, -dot(*side, pu), 1000.0 * weight);
            quadrics[u] += edge_plane;
            quadrics[v] += edge_plane;
        }
    }

    // The ends of feature pairs. A collapse moves the removed vertex's pairs
    // to the kept vertex, which is then marked too, so an unmarked vertex
    // never has a feature edge.
    std::vector<uint8_t> feature_ends;
    if (!mesh.features.empty()) {
        feature_ends.assign(n, 0);
        mesh.features.for_each([&](uint32_t a, uint32_t b) {
            if (a < n) feature_ends[a] = 1;
            if (b < n) feature_ends[b] = 1;
        });
    }

    // Every edge's first candidate, evaluated on the pool; the heap is made
    // over all of them at once (each edge has one entry, so no tie is left to
    // the order of making). Whether a vertex has a feature edge is asked once
    // per vertex.
    std::vector<QueuedCollapse> storage;
    {
        const std::vector<VertexPair> edges = unique_edges(mesh);
        std::vector<uint8_t> on_feature;
        if (!mesh.features.empty())
            on_feature = parallel::map_indices<uint8_t>(
                n, [&](std::size_t v) { return has_feature_edge(mesh, feature_ends, static_cast<uint32_t>(v)); },
                4096);
        const std::vector<CollapseCandidate> first = parallel::concat_ordered<CollapseCandidate>(
            0, edges.size(), 8192, [&](std::size_t lo, std::size_t hi, std::vector<CollapseCandidate>& part) {
                for (std::size_t i = lo; i < hi; ++i) {
                    const auto [a, b] = edges[i];
                    const bool fa = !on_feature.empty() && on_feature[a] != 0;
                    const bool fb = !on_feature.empty() && on_feature[b] != 0;
                    if (auto candidate = evaluate_candidate(mesh, quadrics, stamps, a, b, fa, fb))
                        part.push_back(*candidate);
                }
            });
        storage.reserve(std::max<std::size_t>(first.size(), 3 * mesh.live_triangles / 2 + 16));
        for (const CollapseCandidate& candidate : first) storage.push_back(queued(candidate));
    }
    std::priority_queue<QueuedCollapse, std::vector<QueuedCollapse>, HeapAfter> heap(HeapAfter{}, std::move(storage));

    std::vector<uint32_t> around;
    // The guard is made on the first collapse that passes the other tests:
    // until then the mesh is as it was, and a mesh none of whose collapses
    // keeps its edges short (a CAD tessellation of long slivers at a fine
    // target) needs none. Its answers do not depend on when it was made.
    std::optional<CrossingGuard> guard;
    auto current = [&](const QueuedCollapse& entry) {
        return entry.removed_stamp == stamps[entry.removed] && entry.kept_stamp == stamps[entry.kept];
    };
    // Where the kept vertex of a current entry goes, when every test but the
    // guard's lets the collapse through.
    auto tested = [&](const QueuedCollapse& entry) -> std::optional<Vec3> {
        if (mesh.incident[entry.removed].empty() || !has_edge(mesh, entry.removed, entry.kept)) return std::nullopt;
        const bool fixed = !mesh.features.empty() && (has_feature_edge(mesh, feature_ends, entry.removed) ||
                                                      has_feature_edge(mesh, feature_ends, entry.kept));
        const Orientation o{entry.removed, entry.kept, fixed};
        const Vec3 position = collapse_position(mesh, quadrics[entry.removed] + quadrics[entry.kept], o);
        // The edge-length test first: it is the cheaper one and the one
        // that refuses most where collapses are refused at all.
        if (longest_edge < INFINITY && !keeps_edges_short(mesh, entry.removed, entry.kept, position, longest_edge))
            return std::nullopt;
        if (!can_collapse(mesh, entry.removed, entry.kept, position, false)) return std::nullopt;
        return position;
    };
    // The bookkeeping after a collapse: quadric, stamp and feature mark of
    // the kept vertex, and new entries for its edges.
    auto collapsed = [&](uint32_t removed, uint32_t kept) {
        guard->rebuild_when_thinned(mesh);
        quadrics[kept] += quadrics[removed];
        ++stamps[kept];
        if (!feature_ends.empty() && feature_ends[removed] != 0) feature_ends[kept] = 1;
        vertex_neighbours(mesh, kept, around);
        const bool kept_on_feature = has_feature_edge(mesh, feature_ends, kept);
        for (const uint32_t v : around)
            if (auto candidate = evaluate_candidate(mesh, quadrics, stamps, kept, v, kept_on_feature,
                                                    has_feature_edge(mesh, feature_ends, v)))
                heap.push(queued(*candidate));
    };
    // One entry at its turn, asked as it comes: true when it collapsed.
    auto take = [&](const QueuedCollapse& entry) {
        if (!current(entry)) return false;
        const std::optional<Vec3> position = tested(entry);
        if (!position) return false;
        if (!guard) guard.emplace(mesh);
        if (!guard->collapse_if_clear(mesh, entry.removed, entry.kept, *position)) return false;
        collapsed(entry.removed, entry.kept);
        return true;
    };
    if (parallel::thread_count() < 2) {
        while (mesh.live_triangles > target) {
            if (heap.empty()) break;
            const QueuedCollapse entry = heap.top();
            heap.pop();
            take(entry);
        }
#ifndef NDEBUG
        detail::expect_consistent(mesh, "decimation");
#endif
        return;
    }
    // With more than one thread, the next kAheadEntries current entries are
    // taken from the heap and asked on the pool at once, against the mesh as
    // it is then, each with the box of the triangles at its two ends and the
    // point the kept one goes to. A collapse changes nothing beyond that box
    // (the fans, quadrics, stamps and feature pairs it changes are those of
    // the corners of its triangles, and the triangles it makes and moves lie
    // in it), and an entry's tests read nothing beyond the triangles at its
    // ends and the guard's triangles whose boxes meet theirs. So an answer
    // ahead holds at the entry's turn when its box meets none of the boxes of
    // the collapses made since it was worked out. Entries pushed meanwhile
    // (the edges of a kept vertex) come from the heap in their order among
    // the ones ahead and are asked as they come.
    struct Ahead {
        QueuedCollapse entry;
        Vec3 lo;
        Vec3 hi;
        Vec3 position;
        bool known;
        bool collapses;
    };
    auto box_of_ends = [&](uint32_t removed, uint32_t kept, const Vec3& position, Vec3& lo, Vec3& hi) {
        lo = position;
        hi = position;
        bool finite = std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z);
        for (const uint32_t end : {removed, kept})
            for (const uint32_t t : mesh.incident[end])
                for (const uint32_t c : mesh.triangles[t]) {
                    const Vec3& p = mesh.positions[c];
                    finite = finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
                    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
                    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
                }
        return finite;
    };
    std::vector<Ahead> ahead;
    std::vector<std::pair<Vec3, Vec3>> changed;  // boxes of the collapses made since the answers ahead
    auto meets_changed = [&](const Vec3& lo, const Vec3& hi) {
        for (const auto& [clo, chi] : changed)
            if (lo.x <= chi.x && clo.x <= hi.x && lo.y <= chi.y && clo.y <= hi.y && lo.z <= chi.z && clo.z <= hi.z)
                return true;
        return false;
    };
    // take, noting the box of a collapse made.
    auto noted_take = [&](const QueuedCollapse& entry) {
        if (!current(entry)) return;
        const std::optional<Vec3> position = tested(entry);
        if (!position) return;
        if (!guard) guard.emplace(mesh);
        Vec3 lo, hi;
        const bool finite = box_of_ends(entry.removed, entry.kept, *position, lo, hi);
        if (!guard->collapse_if_clear(mesh, entry.removed, entry.kept, *position)) return;
        if (!finite) {
            lo = {-INFINITY, -INFINITY, -INFINITY};
            hi = {INFINITY, INFINITY, INFINITY};
        }
        changed.push_back(std::pair<Vec3, Vec3>{lo, hi});
        collapsed(entry.removed, entry.kept);
    };
    std::size_t next = 0;
    while (mesh.live_triangles > target) {
        if (next == ahead.size()) {
            ahead.clear();
            next = 0;
            changed.clear();
            while (ahead.size() < kAheadEntries && !heap.empty()) {
                const QueuedCollapse entry = heap.top();
                heap.pop();
                // A stale entry stays stale: stamps only grow.
                if (current(entry)) ahead.push_back(Ahead{entry, {}, {}, {}, false, false});
            }
            if (ahead.empty()) break;
            if (!guard) guard.emplace(mesh);
            guard->forget_moves();
            parallel::for_ranges(0, ahead.size(), kAheadRun, [&](std::size_t lo, std::size_t hi) {
                CrossingGuard::Scratch scratch;
                for (std::size_t i = lo; i < hi; ++i) {
                    Ahead& a = ahead[i];
                    // A test that throws is asked again at the entry's turn, where it throws if reached.
                    try {
                        const std::optional<Vec3> position = tested(a.entry);
                        if (position) {
                            a.position = *position;
                            a.collapses = guard->collapse_answer(mesh, a.entry.removed, a.entry.kept, *position,
                                                                 scratch);
                        }
                        a.known = box_of_ends(a.entry.removed, a.entry.kept,
                                              position ? *position : mesh.positions[a.entry.kept], a.lo, a.hi);
                    } catch (const std::exception&) {
                        a.known = false;
                    }
                }
            });
        }
        // The entry next in the heap's order: the one ahead, or one pushed since.
        if (!heap.empty() && HeapAfter{}(ahead[next].entry, heap.top())) {
            const QueuedCollapse entry = heap.top();
            heap.pop();
            noted_take(entry);
            continue;
        }
        const Ahead& a = ahead[next++];
        if (!a.known || meets_changed(a.lo, a.hi)) {
            noted_take(a.entry);
            continue;
        }
        if (!a.collapses) continue;
        guard->collapse_known_clear(mesh, a.entry.removed, a.entry.kept, a.position);
        changed.push_back(std::pair<Vec3, Vec3>{a.lo, a.hi});
        collapsed(a.entry.removed, a.entry.kept);
    }
#ifndef NDEBUG
    detail::expect_consistent(mesh, "decimation");
#endif
}

}  // namespace quorvane

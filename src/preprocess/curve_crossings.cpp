/*
 * Vertices near the curve are projected onto its segments, and each mesh edge whose ends fall on
 * opposite sides becomes a crossing with a position along the curve. The crossings are then turned
 * into vertices in curve order, by moving an edge end or splitting the edge, and neighbours along
 * the curve are tied together with feature edges. All crossings are found before the first edit,
 * so each is checked again when its turn comes. The projections and the placed vertices'
 * parameters last for one curve, while the mesh, its features and the grid carry over to the next.
 */
#include "preprocess/curve_crossings.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "math/numbers.hpp"
#include "preprocess/validity.hpp"

namespace quorvane {

// Floor, not truncation, keeps the cells on both sides of zero equally wide: with cell size 2, x =
// -0.5 goes to cell -1 and x = 0.5 to cell 0.
VertexGrid::Cell VertexGrid::cell_of(const Vec3& point) const {
    return {saturate_i64(std::floor(point.x / cell_size_)), saturate_i64(std::floor(point.y / cell_size_)),
            saturate_i64(std::floor(point.z / cell_size_))};
}

// Each coordinate is mixed into the running hash before the next one enters, so their order
// counts. The arithmetic is unsigned, so negative cells and overflow simply wrap.
std::size_t VertexGrid::CellHash::operator()(const Cell& c) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const int64_t k : c) {
        uint64_t z = h ^ static_cast<uint64_t>(k);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        h = z ^ (z >> 31);
    }
    return static_cast<std::size_t>(h);
}

// Walks the occupied cells instead of the box, so a huge box costs no more than the map's size.
// The sort gives the same x, y, z order as the nested loops of for_each_in_box.
std::vector<VertexGrid::Cell> VertexGrid::occupied_in_box(const Cell& lo, const Cell& hi) const {
    std::vector<Cell> out;
    for (const auto& [cell, list] : cells_) {
        bool inside = true;
        for (int k = 0; k < 3; ++k) inside = inside && cell[k] >= lo[k] && cell[k] <= hi[k];
        if (inside) out.push_back(cell);
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// A vertex projected on its nearest segment: distance to it, signed offset across it, and segment
// index plus fraction along it. Halfway along segment 3 is parameter 3.5.
struct CurveCandidate {
    double distance = 0.0;
    double side = 0.0;
    double parameter = 0.0;
};

struct CurveCrossing {
    double parameter = 0.0;
    uint32_t a = kNone;
    uint32_t b = kNone;
};

// One curve's imprint; the maps live for the curve.
class CurveImprinter {
public:
    CurveImprinter(EditableMesh& mesh, VertexGrid& grid, double m, const std::vector<SegmentFrame>& frames,
                   bool closed, std::vector<uint32_t>& imprinted, uint64_t& failed_joins)
        : mesh_(mesh), grid_(grid), m_(m), frames_(frames), closed_(closed), imprinted_(imprinted),
          failed_joins_(failed_joins), n_(static_cast<double>(frames.size())) {}

    void run() {
        collect_candidates();
        std::vector<CurveCrossing> crossings = find_crossings();
        for (const CurveCrossing& c : crossings) place_vertex(c);
        join_chain();
    }

private:
    void collect_candidates() {
        const double h = grid_.cell_size();
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            const SegmentFrame& f = frames_[i];
            const Vec3 e = f.start + f.length * f.direction;
            const Vec3 lo = vmin(f.start, e), hi = vmax(f.start, e);
            const VertexGrid::Cell clo = grid_.cell_of(lo - Vec3{h, h, h});
            const VertexGrid::Cell chi = grid_.cell_of(hi + Vec3{h, h, h});
            // The box is grown by one cell each way; with cells of twice the mean edge length,
            // that covers the 2 m reach tested below.
            grid_.for_each_in_box(clo, chi, [&](uint32_t v) {
                // The grid keeps listing vertices that have since lost their triangles, so they
                // are skipped here.
                if (mesh_.incident[v].empty()) return;
                // Keeps out vertices whose surface faces away from the curve's, such as those on
                // the far side of a thin wall.
                if (dot(vertex_normal(mesh_, v), f.normal) < 0.2) return;
                const Vec3 r = mesh_.positions[v] - f.start;
                const double t = std::clamp(dot(r, f.direction), 0.0, f.length);
                const double d = norm(r - t * f.direction);
                if (!(d < 2.0 * m_)) return;
                const CurveCandidate cand{d, dot(r, f.side), static_cast<double>(i) + t / f.length};
                auto [it, fresh] = candidates_.try_emplace(v, cand);
                // The strict comparison leaves a tie with the earlier segment.
                if (!fresh && d < it->second.distance) it->second = cand;
            });
        }
    }

    std::vector<CurveCrossing> find_crossings() {
        // Candidates in vertex order; the crossings are sorted afterwards anyway.
        std::vector<uint32_t> order;
        order.reserve(candidates_.size());
        for (const auto& [v, c] : candidates_) order.push_back(v);
        std::sort(order.begin(), order.end());

        std::vector<CurveCrossing> out;
        std::vector<uint32_t> neighbours;
        for (const uint32_t a : order) {
            const CurveCandidate& ca = candidates_.at(a);
            vertex_neighbours(mesh_, a, neighbours);
            for (const uint32_t b : neighbours) {
                // Both ends see the edge, so it is taken only from its lower vertex.
                if (b <= a) continue;
                const auto jt = candidates_.find(b);
                if (jt == candidates_.end()) continue;
                const CurveCandidate& cb = jt->second;
                const double sa = ca.side, sb = cb.side;
                // A side of exactly zero counts as negative. Since the two signs differ, sa - sb
                // cannot be zero and t lies in 0..1: sides 1 and -3 give t = 0.25.
                if ((sa > 0.0) == (sb > 0.0)) continue;
                const double t = sa / (sa - sb);
                const double pa = ca.parameter, pb = cb.parameter;
                const double d = std::fabs(pa - pb);
                double p;
                if (!closed_ || d <= n_ / 2.0) {
                    p = pa + (pb - pa) * t;
                } else {
                    // The short way round passes the seam, so the smaller parameter is lifted by
                    // one turn first. With n_ = 10, parameters 9.5 and 0.5 and t = 0.5, this gives
                    // 9.5 + 0.5 = 10, which wraps to 0 instead of landing at 5.
                    const double lo = pa < pb ? pa + n_ : pa;
                    const double hi = pb <= pa ? pb + n_ : pb;
                    p = std::fmod(lo + (hi - lo) * t, n_);
                    if (p < 0.0) p += n_;
                }
                // Ends that project three or more segments apart have sides measured against
                // unrelated parts of the curve, so their sign change is not trusted. On an open
                // curve, crossings at or beyond its ends are dropped too.
                const bool keep = closed_ ? std::fmin(d, n_ - d) < 3.0 : (p > 0.0 && p < n_ && d < 3.0);
                if (keep) out.push_back({p, a, b});
            }
        }
        // Placement edits the mesh, so its order affects the result; a and b settle equal
        // parameters.
        std::sort(out.begin(), out.end(), [](const CurveCrossing& x, const CurveCrossing& y) {
            if (total_less(x.parameter, y.parameter)) return true;
            if (total_less(y.parameter, x.parameter)) return false;
            return std::tie(x.a, x.b) < std::tie(y.a, y.b);
        });
        return out;
    }

    void place_vertex(const CurveCrossing& c) {
        const uint32_t a = c.a, b = c.b;
        // An earlier placement may have split this edge already.
        if (mesh_.incident[a].empty() || !has_edge(mesh_, a, b)) return;
        const std::size_t last = frames_.size() - 1;
        const std::size_t i = std::min<uint64_t>(saturate_u64(std::floor(c.parameter)), last);
        const SegmentFrame& f = frames_[i];
        const Vec3 pa = mesh_.positions[a], pb = mesh_.positions[b];
        // Both sides are measured again on one segment, because the stored ones may come from
        // different segments or from before an end was moved.
        const double sa = dot(pa - f.start, f.side), sb = dot(pb - f.start, f.side);
        if (sa * sb > 0.0) return;
        // With both ends on the line, sa equals sb; t = 0 avoids the division and puts x at a.
        const double t = sa != sb ? sa / (sa - sb) : 0.0;
        const Vec3 x = pa * (1.0 - t) + pb * t;

        uint32_t w = kNone;
        // A crossing in the outer fifth of the edge tries to reuse that end, since a split there
        // would leave a very short edge: t = 0.1 tries a, t = 0.5 splits.
        const uint32_t candidate = t < 0.2 ? a : (t > 0.8 ? b : kNone);
        if (candidate != kNone) {
            // That end already stands for the curve here, so the crossing needs no second vertex.
            if (parameters_.contains(candidate)) return;
            // A negligible shift is accepted even for a feature vertex. A larger one must not
            // disturb an existing feature line and must pass the triangle check; otherwise the
            // edge is split.
            if (distance(mesh_.positions[candidate], x) <= 1e-6 * m_) {
                mesh_.positions[candidate] = x;
                w = candidate;
            } else if (!(!mesh_.features.empty() && feature_degree(mesh_, candidate) >= 1) &&
                       check_moved_triangles(mesh_, candidate, x, kNone)) {
                mesh_.positions[candidate] = x;
                w = candidate;
            }
        }
        if (w == kNone) {
            w = split_edge(mesh_, a, b, x);
            // Makes the new vertex visible to later lookups in the grid.
            grid_.add(w, x);
        }
        parameters_.try_emplace(w, static_cast<double>(i) + dot(x - f.start, f.direction) / f.length);
    }

    void join_chain() {
        std::vector<std::pair<double, uint32_t>> entries;
        entries.reserve(parameters_.size());
        for (const auto& [v, p] : parameters_) entries.emplace_back(p, v);
        std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
            if (total_less(x.first, y.first)) return true;
            if (total_less(y.first, x.first)) return false;
            return x.second < y.second;
        });
        std::vector<uint32_t> chain;
        chain.reserve(entries.size());
        for (const auto& e : entries) chain.push_back(e.second);

        const std::size_t n = chain.size();
        for (std::size_t k = 0; k + 1 < n; ++k) join(chain[k], chain[k + 1]);
        // With two vertices the closing join would repeat the one just made.
        if (closed_ && n >= 3) join(chain[n - 1], chain[0]);
        imprinted_.insert(imprinted_.end(), chain.begin(), chain.end());
    }

    void join(uint32_t x, uint32_t y) {
        if (has_edge(mesh_, x, y)) {
            mesh_.features.insert(x, y);
            return;
        }
        // The search keeps to vertices within this reach of both ends, so a pair farther apart
        // could not be joined by it.
        if (distance(mesh_.positions[x], mesh_.positions[y]) > 3.0 * m_) {
            ++failed_joins_;
            return;
        }
        std::vector<uint32_t> path = search_path(x, y);
        if (path.empty()) {
            ++failed_joins_;
            return;
        }
        for (std::size_t k = 0; k + 1 < path.size(); ++k) mesh_.features.insert(path[k], path[k + 1]);
        // The path includes x and y, which join_chain appends as well, so imprinted_ can hold
        // duplicates.
        imprinted_.insert(imprinted_.end(), path.begin(), path.end());
    }

    // Best-first search with re-opening inside the corridor of vertices within
    // 3 m of both ends, never through another vertex of this curve.
    std::vector<uint32_t> search_path(uint32_t x, uint32_t y) {
        struct Record {
            double distance;
            uint32_t previous;
        };
        std::unordered_map<uint32_t, Record> records;
        std::unordered_set<uint32_t> open_members;
        std::vector<uint32_t> open{x};
        records.emplace(x, Record{0.0, x});
        open_members.insert(x);
        const Vec3 px = mesh_.positions[x], py = mesh_.positions[y];
        const double reach = 3.0 * m_;
        std::vector<uint32_t> neighbours;
        bool found = false;
        while (!open.empty()) {
            std::size_t best = 0;
            for (std::size_t k = 1; k < open.size(); ++k)
                if (total_less(records.at(open[k]).distance, records.at(open[best]).distance)) best = k;
            const uint32_t c = open[best];
            open[best] = open.back();
            open.pop_back();
            open_members.erase(c);
            // Edge lengths are not negative, so once y is the nearest open vertex no shorter path
            // to it remains.
            if (c == y) {
                found = true;
                break;
            }
            const double dc = records.at(c).distance;
            const Vec3 pc = mesh_.positions[c];
            vertex_neighbours(mesh_, c, neighbours);
            for (const uint32_t u : neighbours) {
                const Vec3 pu = mesh_.positions[u];
                if (!(distance(pu, px) <= reach && distance(pu, py) <= reach)) continue;
                // y is itself a curve vertex and must be exempt, or it could not be reached.
                if (u != y && parameters_.contains(u)) continue;
                const double nd = dc + distance(pc, pu);
                const auto it = records.find(u);
                if (it != records.end() && !(nd < it->second.distance)) continue;
                records.insert_or_assign(u, Record{nd, c});
                if (open_members.insert(u).second) open.push_back(u);
            }
        }
        if (!found) return {};
        std::vector<uint32_t> path{y};
        // Follows the previous links back to x, then reverses them; the result runs from x to y
        // with both included.
        for (uint32_t v = y; v != x;) {
            const auto it = records.find(v);
            if (it == records.end()) throw std::logic_error("curve path: a path vertex has no record");
            v = it->second.previous;
            path.push_back(v);
        }
        std::reverse(path.begin(), path.end());
        return path;
    }

    EditableMesh& mesh_;
    VertexGrid& grid_;
    double m_;
    const std::vector<SegmentFrame>& frames_;
    bool closed_;
    std::vector<uint32_t>& imprinted_;
    uint64_t& failed_joins_;
    // Number of segments, which is also the parameter's period on a closed curve.
    double n_;
    std::unordered_map<uint32_t, CurveCandidate> candidates_;
    std::unordered_map<uint32_t, double> parameters_;
};

}  // namespace

void imprint_one_curve(EditableMesh& mesh, VertexGrid& grid, double m, const std::vector<SegmentFrame>& frames,
                       bool closed, std::vector<uint32_t>& imprinted, uint64_t& failed_joins) {
    if (frames.empty()) return;
    CurveImprinter(mesh, grid, m, frames, closed, imprinted, failed_joins).run();
}

}  // namespace quorvane

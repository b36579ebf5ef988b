#include "spatial/intersections.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "parallel/pool.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Box {
    Vec3 lo;
    Vec3 hi;
};

// Box of the corners; NaN coordinates are ignored (an axis with no number
// gives the empty range +inf..-inf, which meets nothing).
inline Box corner_box(const BvhTriangle& t) {
    Box b{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
    for (const Vec3& c : t) {
        for (int a = 0; a < 3; ++a) {
            b.lo[a] = c[a] < b.lo[a] ? c[a] : b.lo[a];
            b.hi[a] = c[a] > b.hi[a] ? c[a] : b.hi[a];
        }
    }
    return b;
}

// Closed boxes meet (touching counts).
inline bool boxes_meet(const Vec3& alo, const Vec3& ahi, const Vec3& blo, const Vec3& bhi) {
    return alo.x <= bhi.x && blo.x <= ahi.x && alo.y <= bhi.y && blo.y <= ahi.y && alo.z <= bhi.z && blo.z <= ahi.z;
}

inline bool share_vertex(const Triangle& s, const Triangle& l) {
    for (uint32_t a : s)
        for (uint32_t b : l)
            if (a == b) return true;
    return false;
}

// Whether segment pq, lying in the plane of triangle abc with normal n,
// passes through the triangle's interior: the part of the segment where all
// three barycentric coordinates exceed the margin must be longer than the
// margin. Worked in the coordinate plane that n is most nearly normal to.
bool in_plane_segment_crosses(const Vec3& p, const Vec3& q, const Vec3& a, const Vec3& b, const Vec3& c,
                              const Vec3& n) {
    int axis = 0;
    if (std::fabs(n.y) > std::fabs(n[axis])) axis = 1;
    if (std::fabs(n.z) > std::fabs(n[axis])) axis = 2;
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    auto area2 = [&](const Vec3& x, const Vec3& y, const Vec3& z) {
        return (y[i] - x[i]) * (z[j] - x[j]) - (y[j] - x[j]) * (z[i] - x[i]);
    };
    const double whole = area2(a, b, c);
    if (!(std::fabs(whole) > 0.0)) return false;
    // Barycentric coordinates of p and q; each is linear along the segment.
    const double at_p[3] = {area2(p, b, c) / whole, area2(a, p, c) / whole, area2(a, b, p) / whole};
    const double at_q[3] = {area2(q, b, c) / whole, area2(a, q, c) / whole, area2(a, b, q) / whole};
    double lo = 0.0, hi = 1.0;
    for (int k = 0; k < 3; ++k) {
        const double f0 = at_p[k] - 1e-9, f1 = at_q[k] - 1e-9;
        if (f0 <= 0.0 && f1 <= 0.0) return false;
        if (f0 < 0.0) lo = std::fmax(lo, f0 / (f0 - f1));
        if (f1 < 0.0) hi = std::fmin(hi, f0 / (f0 - f1));
    }
    return hi - lo > 1e-9;
}

// What the pair test needs of one triangle, worked out once per pair rather
// than once per edge: the two edges from the first corner (the ray test's
// frame), the lengths of all three edges and the unnormalised normal with its
// length. Each value is computed exactly as the per-edge tests computed it,
// so the verdicts do not change.
struct PairFrame {
    const std::array<Vec3, 3>& p;
    Vec3 e1, e2;          // p[1] - p[0], p[2] - p[0]
    double len[3];        // |p[1] - p[0]|, |p[2] - p[1]|, |p[0] - p[2]|
    Vec3 n;               // cross(e1, e2)
    double n_len;

    PairFrame(const std::array<Vec3, 3>& pts, const Vec3& normal)
        : p(pts), e1(pts[1] - pts[0]), e2(pts[2] - pts[0]), n(normal) {
        len[0] = norm(e1);
        len[1] = norm(pts[2] - pts[1]);
        len[2] = norm(e2);  // p[0] - p[2] is -e2: the same length
        n_len = norm(n);
    }
};

// segment_crosses_triangle with the triangle's frame and the segment's length
// given: the coordinates are tested as soon as each is known.
inline bool segment_crosses_frame(const Vec3& p, const Vec3& q, double d_len, const PairFrame& t) {
    const Vec3 d = q - p;
    const Vec3 pv = cross(d, t.e2);
    const double det = dot(t.e1, pv);
    if (d_len * t.len[2] * (1e-9 * t.len[0]) > std::fabs(det)) return false;
    const Vec3 tv = p - t.p[0];
    const double u = dot(tv, pv) / det;
    if (!(u > 1e-9)) return false;
    const Vec3 qv = cross(tv, t.e1);
    const double v = dot(d, qv) / det;
    if (!(v > 1e-9 && u + v < 0.999999999)) return false;
    const double s = dot(t.e2, qv) / det;
    return s > 1e-9 && s < 0.999999999;
}

// The edges of t that lie in the plane of u (both ends within a relative
// margin of it), tested for a pass through u's interior. Only for triangles
// that are not coplanar: a vertex poking through a perpendicular triangle
// whose edge lies in its plane crosses it along that edge, which the ray test
// sees only as parallel or as touching u's boundary.
bool in_plane_edge_crosses(const PairFrame& t, const PairFrame& u) {
    const double lt = t.n_len, lu = u.n_len;
    if (!(lt > 0.0) || !(lu > 0.0)) return false;
    const Vec3 unit = u.n / lu;
    const double margin = 1e-9 * std::fmax(std::fmax(std::fmax(0.0, u.len[0]), u.len[1]), u.len[2]);
    bool in_plane[3];
    for (int k = 0; k < 3; ++k) in_plane[k] = std::fabs(dot(t.p[k] - u.p[0], unit)) <= margin;
    // Most pairs have no edge in the plane; only those need the coplanarity test.
    if (!(in_plane[0] && in_plane[1]) && !(in_plane[1] && in_plane[2]) && !(in_plane[2] && in_plane[0])) return false;
    if (!(norm(cross(t.n, u.n)) > 1e-6 * lt * lu)) return false;  // coplanar or nearly so
    for (int k = 0; k < 3; ++k) {
        if (!in_plane[k] || !in_plane[(k + 1) % 3]) continue;
        if (in_plane_segment_crosses(t.p[k], t.p[(k + 1) % 3], u.p[0], u.p[1], u.p[2], unit)) return true;
    }
    return false;
}

// The edges of s against l, then the edges of l against s, then the edges of
// either that lie in the other's plane.
bool frames_cross(const PairFrame& s, const PairFrame& l) {
    for (int k = 0; k < 3; ++k)
        if (segment_crosses_frame(s.p[k], s.p[(k + 1) % 3], s.len[k], l)) return true;
    for (int k = 0; k < 3; ++k)
        if (segment_crosses_frame(l.p[k], l.p[(k + 1) % 3], l.len[k], s)) return true;
    return in_plane_edge_crosses(s, l) || in_plane_edge_crosses(l, s);
}

inline Vec3 normal_of(const std::array<Vec3, 3>& t) { return cross(t[1] - t[0], t[2] - t[0]); }

}  // namespace

bool triangles_cross(const std::array<Vec3, 3>& s, const std::array<Vec3, 3>& l) {
    return frames_cross(PairFrame(s, normal_of(s)), PairFrame(l, normal_of(l)));
}

bool triangles_cross(const std::array<Vec3, 3>& s, const Vec3& s_normal, const std::array<Vec3, 3>& l,
                     const Vec3& l_normal) {
    return frames_cross(PairFrame(s, s_normal), PairFrame(l, l_normal));
}

bool segment_crosses_triangle(const Vec3& p, const Vec3& q, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 d = q - p;
    const Vec3 e1 = b - a;
    const Vec3 e2 = c - a;
    const Vec3 pv = cross(d, e2);
    const double det = dot(e1, pv);
    if (norm(d) * norm(e2) * (1e-9 * norm(e1)) > std::fabs(det)) return false;
    const Vec3 tv = p - a;
    const double u = dot(tv, pv) / det;
    const Vec3 qv = cross(tv, e1);
    const double v = dot(d, qv) / det;
    const double s = dot(e2, qv) / det;
    return u > 1e-9 && v > 1e-9 && u + v < 0.999999999 && s > 1e-9 && s < 0.999999999;
}

// A crossing pair of triangles meets in space, so their corner boxes meet.
// Every pair whose boxes meet is found by walking the hierarchy once per
// triangle (each pair from its smaller index), which tests exactly the pairs
// that can cross, once each, with memory linear in the mesh and work bounded
// by the box overlaps: unlike a grid of edge-sized cells, a single long
// triangle neither fills millions of cells nor meets more than every other
// triangle once.
uint64_t count_self_intersections(const TriMesh& mesh, uint64_t* pairs_tested) {
    const std::size_t n = mesh.triangles.size();
    if (pairs_tested != nullptr) *pairs_tested = 0;
    if (n < 2) return 0;
    const Bvh bvh = build_tri_mesh_bvh(mesh);  // checks the vertex indices

    // Runs of the leaf order go to the pool. A triangle's flag only ever goes
    // from 0 to 1, so the flags at the end (a triangle is flagged when it
    // crosses any other) do not depend on which pair set them first; a pair
    // whose two triangles are both flagged already is passed over.
    const std::unique_ptr<std::atomic<uint8_t>[]> flagged(new std::atomic<uint8_t>[n]());
    auto is_flagged = [&](uint32_t t) { return flagged[t].load(std::memory_order_relaxed) != 0; };
    const BvhNode* nodes = bvh.nodes.data();
    std::atomic<uint64_t> tested{0};
    parallel::for_ranges(0, n, 1024, [&](std::size_t lo, std::size_t hi) {
        uint64_t tested_here = 0;
        std::vector<uint32_t> stack;
        stack.reserve(64);
        // Triangles in the hierarchy's leaf order, so that consecutive walks
        // touch the same nodes.
        for (std::size_t i = lo; i < hi; ++i) {
            const uint32_t s = bvh.item_order[i];
            const BvhTriangle& ts = bvh.leaf_items[i];
            const Box box = corner_box(ts);
            if (!(box.lo.x <= box.hi.x && box.lo.y <= box.hi.y && box.lo.z <= box.hi.z)) continue;  // no number
            stack.clear();
            stack.push_back(0);
            while (!stack.empty()) {
                const BvhNode& node = nodes[stack.back()];
                stack.pop_back();
                if (!boxes_meet(node.box_min, node.box_max, box.lo, box.hi)) continue;
                if (node.count == 0) {
                    stack.push_back(node.first + 1);
                    stack.push_back(node.first);
                    continue;
                }
                for (uint32_t k = node.first; k < node.first + node.count; ++k) {
                    const uint32_t l = bvh.item_order[k];
                    if (l <= s || (is_flagged(s) && is_flagged(l))) continue;
                    const BvhTriangle& tl = bvh.leaf_items[k];
                    const Box lbox = corner_box(tl);
                    if (!boxes_meet(lbox.lo, lbox.hi, box.lo, box.hi)) continue;
                    if (share_vertex(mesh.triangles[s], mesh.triangles[l])) continue;
                    ++tested_here;
                    if (triangles_cross(ts, tl)) {
                        flagged[s].store(1, std::memory_order_relaxed);
                        flagged[l].store(1, std::memory_order_relaxed);
                    }
                }
            }
        }
        tested.fetch_add(tested_here, std::memory_order_relaxed);
    });
    if (pairs_tested != nullptr) *pairs_tested = tested.load();
    uint64_t count = 0;
    for (std::size_t t = 0; t < n; ++t) count += is_flagged(static_cast<uint32_t>(t)) ? 1 : 0;
    return count;
}

}  // namespace quorvane

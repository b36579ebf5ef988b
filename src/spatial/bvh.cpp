#include "spatial/bvh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "parallel/pool.hpp"

namespace quorvane {

namespace {

constexpr uint32_t kLeafItems = 4;
// Ranges at least this large build their two halves as two pool tasks.
constexpr uint32_t kParallelBuildItems = 1u << 10;
// Median splits halve the item count per level, so 2^32 items give at most 31
// levels below the root; a traversal keeps at most one entry per level.
constexpr int kStackSize = 64;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Running minimum and maximum. The accumulator is never NaN, so a NaN
// coordinate leaves it unchanged (as std::fmin/fmax would, without the call).
inline void grow(Vec3& lo, Vec3& hi, const Vec3& c) {
    lo.x = c.x < lo.x ? c.x : lo.x;
    lo.y = c.y < lo.y ? c.y : lo.y;
    lo.z = c.z < lo.z ? c.z : lo.z;
    hi.x = c.x > hi.x ? c.x : hi.x;
    hi.y = c.y > hi.y ? c.y : hi.y;
    hi.z = c.z > hi.z ? c.z : hi.z;
}

// Signed integer whose order is the IEEE totalOrder of the double (negative
// zero before positive zero, NaNs at the ends by sign).
inline int64_t total_order_key(double v) {
    const auto bits = std::bit_cast<int64_t>(v);
    return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

// Leaves of the hierarchy over k items, as the pair (leaves(k), leaves(k+1)):
// a range of k > 4 items splits into floor(k/2) and ceil(k/2).
std::pair<uint64_t, uint64_t> leaf_counts(uint64_t k) {
    if (k <= 3) return {1, 1};
    if (k == 4) return {1, 2};
    const auto [lm, lm1] = leaf_counts(k / 2);
    if (k % 2 == 0) return {2 * lm, lm + lm1};
    return {lm + lm1, 2 * lm1};
}

uint64_t leaf_count(uint64_t k) { return leaf_counts(k).first; }

// Builds the nodes into a list sized in advance. The layout is fixed by the
// item counts alone: a node's children sit side by side at `first`, and the
// nodes below the first child come before those below the second, as a
// depth-first build appending child pairs would place them. That lets both
// halves of a large range build at the same time with the same result.
class Builder {
public:
    Builder(std::vector<BvhNode>& nodes, std::vector<uint32_t>& order, const std::vector<BvhTriangle>& items,
            const std::vector<Vec3>& centroids)
        : nodes_(nodes), order_(order), items_(items), centroids_(centroids) {}

    // Makes node `node` over order[start, end); the nodes below it go to
    // consecutive slots from `next_free`.
    void split(uint32_t node, uint32_t start, uint32_t end, uint32_t next_free) {
        Vec3 lo{kInf, kInf, kInf};
        Vec3 hi{-kInf, -kInf, -kInf};
        const uint32_t count = end - start;
        if (count <= kLeafItems) {
            for (uint32_t k = start; k < end; ++k) {
                for (const Vec3& c : items_[order_[k]]) grow(lo, hi, c);
            }
            nodes_[node] = BvhNode{lo, hi, start, count};
            return;
        }

        // The box of the centroids picks the axis; the node's own box is the
        // union of its children's, made once they are built (the same box as
        // that of every corner below).
        Vec3 clo{kInf, kInf, kInf};
        Vec3 chi{-kInf, -kInf, -kInf};
        for (uint32_t k = start; k < end; ++k) grow(clo, chi, centroids_[order_[k]]);
        const Vec3 ext = chi - clo;
        const int axis = ext.z > std::max(ext.x, ext.y) ? 2 : (ext.y > ext.x ? 1 : 0);

        const uint32_t mid = start + count / 2;
        select_median(start, mid, end, axis);

        const uint32_t first = next_free;
        const uint32_t second_free = first + static_cast<uint32_t>(2 * leaf_count(mid - start));
        if (count >= kParallelBuildItems) {
            parallel::fork_join([&] { split(first, start, mid, first + 2); },
                                [&] { split(first + 1, mid, end, second_free); });
        } else {
            split(first, start, mid, first + 2);
            split(first + 1, mid, end, second_free);
        }
        for (const uint32_t c : {first, first + 1}) {
            const BvhNode& child = nodes_[c];
            for (int a = 0; a < 3; ++a) {
                lo[a] = child.box_min[a] < lo[a] ? child.box_min[a] : lo[a];
                hi[a] = child.box_max[a] > hi[a] ? child.box_max[a] : hi[a];
            }
        }
        nodes_[node] = BvhNode{lo, hi, first, 0};
    }

private:
    // Linear-time selection by the centroid coordinate on `axis` in totalOrder.
    void select_median(uint32_t start, uint32_t mid, uint32_t end, int axis) {
        auto* b = order_.data();
        const Vec3* cen = centroids_.data();
        auto run = [&](auto coordinate) {
            std::nth_element(b + start, b + mid, b + end, [&](uint32_t x, uint32_t y) {
                return total_order_key(coordinate(cen[x])) < total_order_key(coordinate(cen[y]));
            });
        };
        switch (axis) {
            case 0: run([](const Vec3& v) { return v.x; }); break;
            case 1: run([](const Vec3& v) { return v.y; }); break;
            default: run([](const Vec3& v) { return v.z; }); break;
        }
    }

    std::vector<BvhNode>& nodes_;
    std::vector<uint32_t>& order_;
    const std::vector<BvhTriangle>& items_;
    const std::vector<Vec3>& centroids_;
};

// Squared distance from p to the box (0 inside); NaN for a NaN point.
inline double box_squared_distance(const BvhNode& n, const Vec3& p) {
    auto axis = [](double v, double lo, double hi) {
        const double c = v < lo ? lo : (v > hi ? hi : v);
        const double d = v - c;
        return d * d;
    };
    return axis(p.x, n.box_min.x, n.box_max.x) + axis(p.y, n.box_min.y, n.box_max.y) +
           axis(p.z, n.box_min.z, n.box_max.z);
}

// Squared distance from p to the box of an item's corners.
inline double item_box_squared_distance(const BvhTriangle& t, const Vec3& p) {
    auto axis = [](double v, double a, double b, double c) {
        const double lo = std::min(std::min(a, b), c);
        const double hi = std::max(std::max(a, b), c);
        const double d = v - std::min(std::max(v, lo), hi);
        return d * d;
    };
    return axis(p.x, t[0].x, t[1].x, t[2].x) + axis(p.y, t[0].y, t[1].y, t[2].y) + axis(p.z, t[0].z, t[1].z, t[2].z);
}

// Hints the cache to fetch the child pair of an inner node, or the items of
// a leaf (side by side, 72 bytes each).
inline void prefetch_children(const Bvh& bvh, const BvhNode& n) {
#if defined(__GNUC__)
    if (n.count == 0) {
        const BvhNode* child = bvh.nodes.data() + n.first;
        __builtin_prefetch(child);
        __builtin_prefetch(reinterpret_cast<const char*>(child) + 64);
    } else {
        const char* items = reinterpret_cast<const char*>(bvh.leaf_items.data() + n.first);
        for (uint32_t line = 0; line < n.count * sizeof(BvhTriangle); line += 64) __builtin_prefetch(items + line);
    }
#else
    (void)bvh;
    (void)n;
#endif
}

// Closest point among the items strictly nearer than sqrt(best) for which
// accept(item) holds (the distance is compared first). Nodes are visited
// nearer child first, and only while their box can still beat the best.
template <class Accept>
ClosestPointHit closest_point_query(const Bvh& bvh, const Vec3& p, double best, Accept&& accept) {
    ClosestPointHit hit;
    if (bvh.item_order.empty()) return hit;

    struct Entry {
        uint32_t node;
        double distance;
    };
    Entry stack[kStackSize];
    int top = 0;
    const BvhNode* nodes = bvh.nodes.data();
    const uint32_t* order = bvh.item_order.data();
    const BvhTriangle* items = bvh.leaf_items.data();

    stack[top++] = {0, box_squared_distance(nodes[0], p)};
    while (top > 0) {
        const Entry e = stack[--top];
        if (!(e.distance < best)) continue;
        const BvhNode& n = nodes[e.node];
        if (n.count == 0) {
            const uint32_t l = n.first;
            const double dl = box_squared_distance(nodes[l], p);
            const double dr = box_squared_distance(nodes[l + 1], p);
            assert(top + 2 <= kStackSize);
            // Random queries wait on memory: fetch the children's own child
            // pairs while deciding.
            prefetch_children(bvh, nodes[l]);
            prefetch_children(bvh, nodes[l + 1]);
            // The child popped next is searched first: the nearer one, or the
            // second on a tie. Children that cannot beat the best are not kept.
            if (dr > dl) {
                if (dr < best) stack[top++] = {l + 1, dr};
                if (dl < best) stack[top++] = {l, dl};
            } else {
                if (dl < best) stack[top++] = {l, dl};
                if (dr < best) stack[top++] = {l + 1, dr};
            }
            continue;
        }
        const uint32_t end = n.first + n.count;
        for (uint32_t k = n.first; k < end; ++k) {
            const BvhTriangle& tri = items[k];
            // The distance to the item's box bounds its distance from below
            // and costs no branches; the region test is worth it only when
            // the box can still beat the best.
            if (!(item_box_squared_distance(tri, p) < best)) continue;
            const Vec3 q = closest_point_on_triangle(p, tri[0], tri[1], tri[2]);
            const double d = squared_distance(q, p);
            if (!(d < best)) continue;
            const uint32_t item = order[k];
            if (accept(item)) {
                best = d;
                hit = ClosestPointHit{true, q, d, item};
            }
        }
    }
    return hit;
}

// Half the cross product (b - a) x (c - a) of an item's corners.
inline Vec3 item_area_vector(const BvhTriangle& tri) {
    const Vec3 a = tri[1] - tri[0];
    const Vec3 b = tri[2] - tri[0];
    return {(a.y * b.z - a.z * b.y) / 2.0, (a.z * b.x - a.x * b.z) / 2.0, (a.x * b.y - a.y * b.x) / 2.0};
}

// Ray against the box over the parameter interval [0, tmax]: the entry
// parameter of the box, or NaN when the ray misses it. The box is widened by a
// hair (relative to its size and position) so that the tolerance of the
// triangle test, which takes hits up to 1e-9 outside an edge, is never cut off
// by the box of that triangle.
struct Ray {
    Vec3 origin;
    Vec3 inverse;     // 1 / direction per axis (unused on zero axes)
    bool zero[3];     // direction is zero on that axis
};

// The box of node n widened by that hair.
inline BvhRayBox padded_box(const BvhNode& n) {
    const double extent = (n.box_max.x - n.box_min.x) + (n.box_max.y - n.box_min.y) + (n.box_max.z - n.box_min.z);
    const double magnitude = std::max({std::fabs(n.box_min.x), std::fabs(n.box_max.x), std::fabs(n.box_min.y),
                                       std::fabs(n.box_max.y), std::fabs(n.box_min.z), std::fabs(n.box_max.z)});
    const double pad = 1e-8 * extent + 1e-14 * magnitude;
    BvhRayBox box;
    for (int a = 0; a < 3; ++a) {
        box.lo[a] = n.box_min[a] - pad;
        box.hi[a] = n.box_max[a] + pad;
    }
    return box;
}

inline double slab_entry(const BvhRayBox& box, const Ray& ray, double tmax) {
    double lo = 0.0;
    double hi = tmax;
    for (int a = 0; a < 3; ++a) {
        const double bmin = box.lo[a];
        const double bmax = box.hi[a];
        const double o = ray.origin[a];
        if (ray.zero[a]) {
            if (o < bmin || o > bmax) return std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        double t1 = (bmin - o) * ray.inverse[a];
        double t2 = (bmax - o) * ray.inverse[a];
        if (t1 > t2) std::swap(t1, t2);
        // A NaN bound (infinite box or origin) narrows nothing.
        if (t1 > lo) lo = t1;
        if (t2 < hi) hi = t2;
    }
    return lo <= hi ? lo : std::numeric_limits<double>::quiet_NaN();
}

// The widened box of a node, made on the way or read from a kept list.
struct PadOnTheWay {
    BvhRayBox operator()(const BvhNode* nodes, uint32_t node) const { return padded_box(nodes[node]); }
};
struct KeptPads {
    const BvhRayBox* boxes;
    const BvhRayBox& operator()(const BvhNode*, uint32_t node) const { return boxes[node]; }
};

// Nearest hit with 0 < t < tmax over the items for which accept(item, det)
// holds (checked after t). Children are visited nearer entry first and
// skipped once their entry lies beyond the nearest hit so far.
template <class Accept, class Boxes = PadOnTheWay>
RayHit raycast_query(const Bvh& bvh, const Vec3& origin, const Vec3& direction, double tmax, Accept&& accept,
                     const Boxes& box_of = Boxes{}) {
    RayHit hit;
    if (bvh.item_order.empty()) return hit;
    double best = tmax;

    Ray ray;
    ray.origin = origin;
    for (int a = 0; a < 3; ++a) {
        ray.zero[a] = direction[a] == 0.0;
        ray.inverse[a] = ray.zero[a] ? 0.0 : 1.0 / direction[a];
    }

    struct Entry {
        uint32_t node;
        double entry;
    };
    Entry stack[kStackSize];
    int top = 0;
    const BvhNode* nodes = bvh.nodes.data();
    const uint32_t* order = bvh.item_order.data();
    const BvhTriangle* items = bvh.leaf_items.data();

    const double root_entry = slab_entry(box_of(nodes, 0), ray, best);
    if (!(root_entry <= best)) return hit;
    stack[top++] = {0, root_entry};
    while (top > 0) {
        const Entry e = stack[--top];
        if (e.entry > best) continue;
        const BvhNode& n = nodes[e.node];
        if (n.count == 0) {
            const uint32_t l = n.first;
            const double tl = slab_entry(box_of(nodes, l), ray, best);
            const double tr = slab_entry(box_of(nodes, l + 1), ray, best);
            const bool take_l = tl <= best;  // false for NaN (missed)
            const bool take_r = tr <= best;
            assert(top + 2 <= kStackSize);
            if (take_l) prefetch_children(bvh, nodes[l]);
            if (take_r) prefetch_children(bvh, nodes[l + 1]);
            if (take_l && take_r) {
                if (tl <= tr) {
                    stack[top++] = {l + 1, tr};
                    stack[top++] = {l, tl};
                } else {
                    stack[top++] = {l, tl};
                    stack[top++] = {l + 1, tr};
                }
            } else if (take_l) {
                stack[top++] = {l, tl};
            } else if (take_r) {
                stack[top++] = {l + 1, tr};
            }
            continue;
        }
        const uint32_t end = n.first + n.count;
        for (uint32_t k = n.first; k < end; ++k) {
            const BvhTriangle& tri = items[k];
            // Moeller-Trumbore with a relative parallel threshold and margins
            // of 1e-9 on the barycentric coordinates. An item is hit only when
            // every test holds, so the parallel test, which takes two square
            // roots, comes last: a zero det gives an infinite or NaN u, which
            // the range test refuses on its own.
            const Vec3 e1 = tri[1] - tri[0];
            const Vec3 e2 = tri[2] - tri[0];
            const Vec3 s = origin - tri[0];
            const Vec3 pv = cross(direction, e2);
            const double det = dot(e1, pv);
            const double u = dot(s, pv) / det;
            if (!(u >= -1e-9 && u <= 1.000000001)) continue;
            const Vec3 qv = cross(s, e1);
            const double v = dot(direction, qv) / det;
            if (v < -1e-9 || u + v > 1.000000001) continue;
            const double t = dot(e2, qv) / det;
            if (!(t > 0.0 && t < best)) continue;
            if (std::fabs(det) < 1e-14 * norm(e1) * norm(e2)) continue;
            const uint32_t item = order[k];
            if (accept(item, det)) {
                best = t;
                hit = RayHit{true, t, item};
            }
        }
    }
    return hit;
}

}  // namespace

namespace {

// The hierarchy over `triangles`, whose items it keeps in index order in
// leaf_items for the caller to put in leaf order; item_position is made.
Bvh build_in_index_order(std::vector<BvhTriangle> triangles) {
    assert(triangles.size() < kNone);
    Bvh bvh;
    const auto n = static_cast<uint32_t>(triangles.size());
    bvh.leaf_items = std::move(triangles);
    bvh.item_order.resize(n);
    for (uint32_t i = 0; i < n; ++i) bvh.item_order[i] = i;
    if (n == 0) {
        bvh.nodes.push_back(BvhNode{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}, 0, 0});
        return bvh;
    }

    std::vector<Vec3> centroids(n);
    parallel::for_each_index(
        0, n,
        [&](std::size_t i) {
            const BvhTriangle& t = bvh.leaf_items[i];
            centroids[i] = (t[0] + t[1] + t[2]) / 3.0;
        },
        8192);
    bvh.nodes.resize(2 * leaf_count(n) - 1);
    Builder(bvh.nodes, bvh.item_order, bvh.leaf_items, centroids).split(0, 0, n, 1);
    bvh.item_position.resize(n);
    for (uint32_t k = 0; k < n; ++k) bvh.item_position[bvh.item_order[k]] = k;
    return bvh;
}

// Puts the items in leaf order in place, one cycle of the permutation at a
// time: position k takes item order[k], and walking k -> order[k] closes the
// cycle where it started.
void place_in_leaf_order(Bvh& bvh) {
    const auto n = static_cast<uint32_t>(bvh.item_order.size());
    std::vector<uint8_t> placed(n, 0);
    for (uint32_t start = 0; start < n; ++start) {
        if (placed[start]) continue;
        const BvhTriangle first = bvh.leaf_items[start];
        uint32_t k = start;
        while (bvh.item_order[k] != start) {
            bvh.leaf_items[k] = bvh.leaf_items[bvh.item_order[k]];
            placed[k] = 1;
            k = bvh.item_order[k];
        }
        bvh.leaf_items[k] = first;
        placed[k] = 1;
    }
}

// Puts the items in leaf order from corners(item), which makes an item's
// corners again, on the pool (no position is read, each is written once).
template <class Corners>
void place_in_leaf_order_from(Bvh& bvh, const Corners& corners) {
    parallel::for_each_index(
        0, bvh.item_order.size(), [&](std::size_t k) { bvh.leaf_items[k] = corners(bvh.item_order[k]); }, 4096);
}

}  // namespace

Bvh build_bvh(std::vector<BvhTriangle> triangles) {
    Bvh bvh = build_in_index_order(std::move(triangles));
    place_in_leaf_order(bvh);
    return bvh;
}

Bvh build_bvh(std::vector<BvhTriangle> triangles, std::span<const Vec3> positions,
              std::span<const Triangle> mesh_triangles, std::span<const uint32_t> slots) {
    Bvh bvh = build_in_index_order(std::move(triangles));
    place_in_leaf_order_from(bvh, [&](uint32_t item) -> BvhTriangle {
        const Triangle& tri = mesh_triangles[slots.empty() ? item : slots[item]];
        return {positions[tri[0]], positions[tri[1]], positions[tri[2]]};
    });
    return bvh;
}

Bvh build_tri_mesh_bvh(const TriMesh& mesh) {
    detail::check_triangle_indices(mesh, "build_tri_mesh_bvh");
    std::vector<BvhTriangle> items(mesh.triangles.size());
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        items[t] = {mesh.positions[tri[0]], mesh.positions[tri[1]], mesh.positions[tri[2]]};
    }
    return build_bvh(std::move(items), mesh.positions, mesh.triangles, {});
}

Vec3 closest_point_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 ab = b - a;
    const Vec3 ac = c - a;
    const Vec3 ap = p - a;
    const double d1 = dot(ab, ap);
    const double d2 = dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0) return a;

    const Vec3 bp = p - b;
    const double d3 = dot(ab, bp);
    const double d4 = dot(ac, bp);
    if (d3 >= 0.0 && d3 >= d4) return b;

    // Edge ab. d1 - d3 is |ab|^2; when both are zero (a and b coincide) the
    // triangle is the segment ac, which the regions below answer.
    const double vc = d1 * d4 - d3 * d2;
    if (d3 <= 0.0 && d1 >= 0.0 && vc <= 0.0 && !(d1 == 0.0 && d3 == 0.0)) return a + ab * (d1 / (d1 - d3));

    const Vec3 cp = p - c;
    const double d5 = dot(ab, cp);
    const double d6 = dot(ac, cp);
    if (d6 >= 0.0 && d6 >= d5) return c;

    const double vb = d5 * d2 - d1 * d6;
    if (d6 <= 0.0 && d2 >= 0.0 && vb <= 0.0) return a + ac * (d2 / (d2 - d6));

    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return b + (c - b) * w;
    }

    const double s = va + vb + vc;
    if (s == 0.0) return a;
    return a + ab * (vb / s) + ac * (vc / s);
}

ClosestPointHit bvh_closest_point(const Bvh& bvh, const Vec3& p) {
    return closest_point_query(bvh, p, kInf, [](uint32_t) { return true; });
}

ClosestPointHit bvh_closest_within(const Bvh& bvh, const Vec3& p, double radius) {
    return closest_point_query(bvh, p, radius * radius, [](uint32_t) { return true; });
}

namespace {

// The acceptance tests of the two facing queries, shared with their hinted
// forms.
auto facing_test(const TriMesh& mesh, const Vec3& d) {
    return [&mesh, &d](uint32_t i) {
        detail::check_index(i, mesh.triangles.size(), "bvh_closest_facing");
        const Triangle& tri = mesh.triangles[i];
        detail::check_index(std::max({tri[0], tri[1], tri[2]}), mesh.positions.size(), "bvh_closest_facing");
        return dot(triangle_area_vector(mesh, i), d) > 0.0;
    };
}

auto facing_in_list_test(const Bvh& list, const Vec3& d) {
    return [&list, &d](uint32_t i) {
        detail::check_index(i, list.item_position.size(), "bvh_closest_facing_in_list");
        return dot(item_area_vector(bvh_item(list, i)), d) > 0.0;
    };
}

}  // namespace

ClosestPointHit bvh_closest_facing(const Bvh& bvh, const Vec3& p, double radius, const TriMesh& mesh,
                                   const Vec3& d) {
    return closest_point_query(bvh, p, radius * radius, facing_test(mesh, d));
}

ClosestPointHit bvh_closest_facing_in_list(const Bvh& bvh, const Vec3& p, double radius, const Bvh& list,
                                           const Vec3& d) {
    return closest_point_query(bvh, p, radius * radius, facing_in_list_test(list, d));
}

ClosestPointHit bvh_closest_below_index(const Bvh& bvh, const Vec3& p, double radius, uint32_t limit) {
    return closest_point_query(bvh, p, radius * radius, [&](uint32_t i) { return i < limit; });
}

ClosestPointHit bvh_closest_normal_near(const Bvh& bvh, const Vec3& p, double radius,
                                        std::span<const Vec3> unit_normals, const Vec3& d) {
    return closest_point_query(bvh, p, radius * radius, [&](uint32_t i) {
        detail::check_index(i, unit_normals.size(), "bvh_closest_normal_near");
        return dot(unit_normals[i], d) >= -0.2;
    });
}

ClosestPointHit bvh_closest_normal_facing(const Bvh& bvh, const Vec3& p, double radius,
                                          std::span<const Vec3> normals, const Vec3& d) {
    return closest_point_query(bvh, p, radius * radius, [&](uint32_t i) {
        detail::check_index(i, normals.size(), "bvh_closest_normal_facing");
        return dot(normals[i], d) > 0.0;
    });
}

namespace {

// A bound above the squared distance from p to item `hint` by a margin far
// beyond rounding (1e-7 of the coordinates' size added to the distance), or
// `best` when that is no smaller or the hint names no item. The query keeps
// an item only when it is strictly nearer than its bound, so such a bound
// finds the same nearest item as none: until that item is reached every
// bound met lies above its distance (and above the box distances of it and
// of the nodes holding it), and the items and nodes visited keep their order.
double hinted_bound(const Bvh& bvh, const Vec3& p, uint32_t hint, double best) {
    if (hint >= bvh.item_position.size()) return best;
    const BvhTriangle& tri = bvh_item(bvh, hint);
    const double d = squared_distance(closest_point_on_triangle(p, tri[0], tri[1], tri[2]), p);
    double scale = std::fmax(std::fmax(std::fabs(p.x), std::fabs(p.y)), std::fabs(p.z));
    for (const Vec3& c : tri) scale = std::fmax(scale, std::fmax(std::fmax(std::fabs(c.x), std::fabs(c.y)), std::fabs(c.z)));
    const double reach = std::sqrt(d) + 1e-7 * (1.0 + scale);
    const double bound = reach * reach;
    return bound < best ? bound : best;  // a NaN bound keeps `best`
}

// The nearest item that `accept` takes within `radius`, started from the
// bound of the hint when the hint is an item that `accept` takes; `count` is
// the size of what `accept` reads.
template <typename Accept>
ClosestPointHit closest_accepted_hinted(const Bvh& bvh, const Vec3& p, double radius, std::size_t count,
                                        const Accept& accept, uint32_t hint) {
    const bool usable = hint < bvh.item_position.size() && hint < count && accept(hint);
    const double best = radius * radius;
    return closest_point_query(bvh, p, usable ? hinted_bound(bvh, p, hint, best) : best, accept);
}

}  // namespace

ClosestPointHit bvh_closest_point_hinted(const Bvh& bvh, const Vec3& p, uint32_t hint) {
    return closest_point_query(bvh, p, hinted_bound(bvh, p, hint, kInf), [](uint32_t) { return true; });
}

ClosestPointHit bvh_closest_normal_facing_hinted(const Bvh& bvh, const Vec3& p, double radius,
                                                 std::span<const Vec3> normals, const Vec3& d, uint32_t hint) {
    auto accept = [&](uint32_t i) {
        detail::check_index(i, normals.size(), "bvh_closest_normal_facing");
        return dot(normals[i], d) > 0.0;
    };
    return closest_accepted_hinted(bvh, p, radius, normals.size(), accept, hint);
}

ClosestPointHit bvh_closest_facing_hinted(const Bvh& bvh, const Vec3& p, double radius, const TriMesh& mesh,
                                          const Vec3& d, uint32_t hint) {
    return closest_accepted_hinted(bvh, p, radius, mesh.triangles.size(), facing_test(mesh, d), hint);
}

ClosestPointHit bvh_closest_facing_in_list_hinted(const Bvh& bvh, const Vec3& p, double radius, const Bvh& list,
                                                  const Vec3& d, uint32_t hint) {
    return closest_accepted_hinted(bvh, p, radius, list.item_position.size(), facing_in_list_test(list, d), hint);
}

RayHit bvh_raycast_front(const Bvh& bvh, const Vec3& origin, const Vec3& direction, double tmax) {
    return raycast_query(bvh, origin, direction, tmax, [](uint32_t, double det) { return det > 0.0; });
}

RayHit bvh_raycast_back(const Bvh& bvh, const Vec3& origin, const Vec3& direction, double tmax) {
    return raycast_query(bvh, origin, direction, tmax, [](uint32_t, double det) { return !(det > 0.0); });
}

BvhRayBoxes build_ray_boxes(const Bvh& bvh) {
    BvhRayBoxes out;
    out.boxes.resize(bvh.nodes.size());
    parallel::for_each_index(
        0, bvh.nodes.size(), [&](std::size_t k) { out.boxes[k] = padded_box(bvh.nodes[k]); }, 8192);
    return out;
}

RayHit bvh_raycast_back(const Bvh& bvh, const BvhRayBoxes& boxes, const Vec3& origin, const Vec3& direction,
                        double tmax) {
    if (boxes.boxes.size() != bvh.nodes.size())
        detail::index_out_of_range("bvh_raycast_back", boxes.boxes.size(), bvh.nodes.size());
    return raycast_query(
        bvh, origin, direction, tmax, [](uint32_t, double det) { return !(det > 0.0); },
        KeptPads{boxes.boxes.data()});
}

RayHit bvh_raycast_facing(const Bvh& bvh, const Vec3& origin, const Vec3& direction, double tmax, const Bvh& list,
                          const Vec3& facing) {
    return raycast_query(bvh, origin, direction, tmax, [&](uint32_t i, double) {
        detail::check_index(i, list.item_position.size(), "bvh_raycast_facing");
        return dot(item_area_vector(bvh_item(list, i)), facing) > 0.0;
    });
}

}  // namespace quorvane

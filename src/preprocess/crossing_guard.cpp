#include "preprocess/crossing_guard.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "spatial/intersections.hpp"

namespace quorvane {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Box {
    Vec3 lo{kInf, kInf, kInf};
    Vec3 hi{-kInf, -kInf, -kInf};

    // A NaN coordinate leaves the box as it is.
    void grow(const Vec3& p) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = p[a] < lo[a] ? p[a] : lo[a];
            hi[a] = p[a] > hi[a] ? p[a] : hi[a];
        }
    }
    bool meets(const Box& o) const {
        return lo.x <= o.hi.x && o.lo.x <= hi.x && lo.y <= o.hi.y && o.lo.y <= hi.y && lo.z <= o.hi.z &&
               o.lo.z <= hi.z;
    }
};

Box box_of(const std::array<Vec3, 3>& points) {
    Box box;
    for (const Vec3& p : points) box.grow(p);
    return box;
}

std::array<Vec3, 3> corner_points(const EditableMesh& mesh, const Triangle& t) {
    return {mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]};
}

// The plane of a triangle with the in-plane margin of the crossing test
// (1e-9 of its longest edge, scaled like the unnormalised normal).
struct Plane {
    Vec3 origin;
    Vec3 normal;
    double margin = -1.0;  // negative: no plane (a degenerate triangle)
};

Plane plane_of(const std::array<Vec3, 3>& s) {
    Plane plane{s[0], cross(s[1] - s[0], s[2] - s[0])};
    const double length = norm(plane.normal);
    if (!(length > 0.0)) return plane;
    double scale = 0.0;
    for (int k = 0; k < 3; ++k) scale = std::fmax(scale, norm(s[k] - s[(k + 1) % 3]));
    plane.margin = 1e-9 * scale * length;
    return plane;
}

enum class Side { kStraddles, kBeyond, kWithin };

// Where the corners of t lie: all beyond one side of the plane (farther than
// the margin), all within the margin, or otherwise.
Side side_of(const Plane& plane, const std::array<Vec3, 3>& t) {
    if (plane.margin < 0.0) return Side::kStraddles;
    const double d0 = dot(t[0] - plane.origin, plane.normal), d1 = dot(t[1] - plane.origin, plane.normal),
                 d2 = dot(t[2] - plane.origin, plane.normal);
    const double m = plane.margin;
    if ((d0 > m && d1 > m && d2 > m) || (d0 < -m && d1 < -m && d2 < -m)) return Side::kBeyond;
    if (std::fabs(d0) <= m && std::fabs(d1) <= m && std::fabs(d2) <= m) return Side::kWithin;
    return Side::kStraddles;
}

// Pairs that cannot cross, settled before the full test (most pairs near a
// smooth or flat patch): one lies beyond a side of the other's plane, or both
// lie in each other's plane, which the crossing test reads as no crossing.
bool plainly_apart(const Plane& sp, const std::array<Vec3, 3>& s, const Plane& tp, const std::array<Vec3, 3>& t) {
    const Side t_side = side_of(sp, t);
    if (t_side == Side::kBeyond) return true;
    const Side s_side = side_of(tp, s);
    if (s_side == Side::kBeyond) return true;
    return t_side == Side::kWithin && s_side == Side::kWithin;
}

bool share_corner(const Triangle& s, const Triangle& t) {
    for (const uint32_t a : s)
        if (triangle_has(t, a)) return true;
    return false;
}

}  // namespace

CrossingGuard::CrossingGuard(const EditableMesh& mesh) {
    std::vector<BvhTriangle> items;
    items.reserve(mesh.live_triangles);
    item_of_slot_.assign(mesh.triangles.size(), kNone);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        if (tri[0] == kNone) continue;
        item_of_slot_[t] = static_cast<uint32_t>(items.size());
        slot_of_item_.push_back(t);
        items.push_back(corner_points(mesh, tri));
    }
    bvh_ = build_bvh(std::move(items));
    parent_.assign(bvh_.nodes.size(), kNone);
    leaf_of_item_.assign(slot_of_item_.size(), kNone);
    for (uint32_t n = 0; n < bvh_.nodes.size(); ++n) {
        const BvhNode& node = bvh_.nodes[n];
        if (node.count == 0) {
            if (bvh_.item_order.empty()) continue;  // the empty root
            parent_[node.first] = n;
            parent_[node.first + 1] = n;
        } else {
            for (uint32_t k = node.first; k < node.first + node.count; ++k) leaf_of_item_[bvh_.item_order[k]] = n;
        }
    }
}

void CrossingGuard::update_slot(const EditableMesh& mesh, uint32_t slot) {
    if (slot >= item_of_slot_.size() || item_of_slot_[slot] == kNone) return;
    const Triangle& tri = mesh.triangles[slot];
    const uint32_t item = item_of_slot_[slot];
    if (tri[0] == kNone) {
        // Removed: corners that are no number meet no box.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        bvh_.triangles[item].fill(Vec3{nan, nan, nan});
        return;
    }
    bvh_.triangles[item] = corner_points(mesh, tri);
    // Boxes only grow, so every node keeps bounding what lies below it.
    for (uint32_t n = leaf_of_item_[item]; n != kNone; n = parent_[n]) {
        BvhNode& node = bvh_.nodes[n];
        bool grown = false;
        for (const Vec3& p : bvh_.triangles[item]) {
            for (int a = 0; a < 3; ++a) {
                if (p[a] < node.box_min[a]) {
                    node.box_min[a] = p[a];
                    grown = true;
                }
                if (p[a] > node.box_max[a]) {
                    node.box_max[a] = p[a];
                    grown = true;
                }
            }
        }
        if (!grown) break;
    }
}

void CrossingGuard::update_around(const EditableMesh& mesh, uint32_t v) {
    for (const uint32_t t : mesh.incident[v]) update_slot(mesh, t);
}

bool CrossingGuard::move_if_clear(EditableMesh& mesh, uint32_t v, const Vec3& point) {
    if (!move_keeps_clear(mesh, v, point)) return false;
    mesh.positions[v] = point;
    update_around(mesh, v);
    return true;
}

bool CrossingGuard::collapse_if_clear(EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point) {
    if (!collapse_keeps_clear(mesh, a, b, point)) return false;
    collapse_edge(mesh, a, b, point);
    for (const uint32_t t : replaced_) update_slot(mesh, t);  // the removed ones among them
    update_around(mesh, b);
    return true;
}

bool CrossingGuard::flip_if_clear(EditableMesh& mesh, uint32_t a, uint32_t b) {
    if (!flip_keeps_clear(mesh, a, b)) return false;
    flip_edge(mesh, a, b);
    for (const uint32_t t : replaced_) update_slot(mesh, t);
    return true;
}

bool CrossingGuard::keeps_clear(const EditableMesh& mesh) {
    if (made_.empty()) return true;
    Box all;
    for (Made& m : made_) {
        const Box box = box_of(m.points);
        m.lo = box.lo;
        m.hi = box.hi;
        const Plane plane = plane_of(m.points);
        m.normal = plane.normal;
        m.margin = plane.margin;
        all.grow(box.lo);
        all.grow(box.hi);
    }
    bvh_items_meeting_box(bvh_, all.lo, all.hi, near_);
    for (const uint32_t item : near_) {
        // The hierarchy's copy of the corners is current for every live
        // triangle, and removed ones are never returned.
        const std::array<Vec3, 3>& points = bvh_.triangles[item];
        const Box other_box = box_of(points);
        const uint32_t slot = slot_of_item_[item];
        const Triangle* other = nullptr;
        Plane other_plane;
        for (std::size_t i = 0; i < made_.size(); ++i) {
            if (!Box{made_[i].lo, made_[i].hi}.meets(other_box)) continue;
            if (other == nullptr) {
                if (std::find(replaced_.begin(), replaced_.end(), slot) != replaced_.end()) break;
                other = &mesh.triangles[slot];
                other_plane = plane_of(points);
            }
            if (share_corner(made_[i].corners, *other)) continue;
            const Plane made_plane{made_[i].points[0], made_[i].normal, made_[i].margin};
            if (plainly_apart(made_plane, made_[i].points, other_plane, points)) continue;
            if (!triangles_cross(made_[i].points, points)) continue;
            // A crossing the replaced triangles already had is not the edit's.
            bool had = false;
            for (const uint32_t r : replaced_) {
                const Triangle& old = mesh.triangles[r];
                if (old[0] == kNone || share_corner(old, *other)) continue;
                if (triangles_cross(corner_points(mesh, old), points)) {
                    had = true;
                    break;
                }
            }
            if (!had) return false;
        }
    }
    return true;
}

bool CrossingGuard::move_keeps_clear(const EditableMesh& mesh, uint32_t v, const Vec3& point) {
    made_.clear();
    replaced_.clear();
    for (const uint32_t t : mesh.incident[v]) {
        const Triangle& tri = mesh.triangles[t];
        std::array<Vec3, 3> points = corner_points(mesh, tri);
        for (int k = 0; k < 3; ++k)
            if (tri[k] == v) points[k] = point;
        made_.push_back({tri, points, {}, {}, {}, 0.0});
        replaced_.push_back(t);
    }
    return keeps_clear(mesh);
}

bool CrossingGuard::collapse_keeps_clear(const EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point) {
    made_.clear();
    replaced_.clear();
    for (const uint32_t t : mesh.incident[a]) {
        replaced_.push_back(t);
        Triangle tri = mesh.triangles[t];
        if (triangle_has(tri, b)) continue;  // removed by the collapse
        std::array<Vec3, 3> points = corner_points(mesh, tri);
        for (int k = 0; k < 3; ++k) {
            if (tri[k] != a) continue;
            tri[k] = b;
            points[k] = point;
        }
        made_.push_back({tri, points, {}, {}, {}, 0.0});
    }
    const Vec3& pb = mesh.positions[b];
    if (!(point.x == pb.x && point.y == pb.y && point.z == pb.z)) {
        for (const uint32_t t : mesh.incident[b]) {
            const Triangle& tri = mesh.triangles[t];
            if (triangle_has(tri, a)) continue;
            std::array<Vec3, 3> points = corner_points(mesh, tri);
            for (int k = 0; k < 3; ++k)
                if (tri[k] == b) points[k] = point;
            made_.push_back({tri, points, {}, {}, {}, 0.0});
            replaced_.push_back(t);
        }
    }
    return keeps_clear(mesh);
}

bool CrossingGuard::flip_keeps_clear(const EditableMesh& mesh, uint32_t a, uint32_t b) {
    made_.clear();
    replaced_.clear();
    for (const uint32_t t : mesh.incident[a])
        if (triangle_has(mesh.triangles[t], b)) replaced_.push_back(t);
    if (replaced_.size() != 2) return true;  // not a flip; the topology test refuses it
    const Triangle& t0 = mesh.triangles[replaced_[0]];
    const uint32_t c = third_corner(t0, a, b);
    const uint32_t d = third_corner(mesh.triangles[replaced_[1]], a, b);
    if (c == kNone || d == kNone) return true;
    bool b_follows_a = false;
    for (int k = 0; k < 3; ++k)
        if (t0[k] == a && t0[(k + 1) % 3] == b) b_follows_a = true;
    const uint32_t w = b_follows_a ? a : b;
    const uint32_t o = b_follows_a ? b : a;
    for (const Triangle& tri : {Triangle{w, d, c}, Triangle{d, o, c}}) made_.push_back({tri, corner_points(mesh, tri), {}, {}, {}, 0.0});
    return keeps_clear(mesh);
}

}  // namespace quorvane

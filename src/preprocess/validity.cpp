#include "preprocess/validity.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {

namespace {

struct Scratch {
    std::vector<uint32_t> first;
    std::vector<uint32_t> second;
};

Scratch& scratch() {
    thread_local Scratch lists;
    return lists;
}

[[noreturn]] void repeated_corner(const char* where, uint32_t t) {
    throw std::logic_error(std::string(where) + ": triangle " + std::to_string(t) + " has a repeated corner");
}

// Whether the triangle's area is below 1e-9 of the squared length of its
// longest side: its corners lie on one line, up to rounding.
bool flat_triangle(const EditableMesh& mesh, const Triangle& t) {
    const Vec3& p0 = mesh.positions[t[0]];
    const Vec3& p1 = mesh.positions[t[1]];
    const Vec3& p2 = mesh.positions[t[2]];
    const double longest = std::fmax(squared_norm(p1 - p0), std::fmax(squared_norm(p2 - p1), squared_norm(p0 - p2)));
    return !(norm(cross(p1 - p0, p2 - p0)) * 0.5 > 1e-9 * longest);
}

}  // namespace

bool check_moved_triangles(const EditableMesh& mesh, uint32_t v, const Vec3& point, uint32_t excluded) {
    const std::size_t n = mesh.positions.size();
    const auto position = [&](uint32_t u) -> const Vec3& {
        if (u >= n) throw std::logic_error("editable mesh: area vector of a triangle with a missing corner");
        return mesh.positions[u];
    };
    return check_moved_triangles_at(mesh, v, point, position, excluded);
}

std::optional<FlipTopology> flip_topology(const EditableMesh& mesh, uint32_t a, uint32_t b) {
    if (mesh.features.contains(a, b)) return std::nullopt;
    FlipTopology flip;
    uint32_t count = 0;
    for (const uint32_t t : mesh.incident[a]) {
        if (!triangle_has(mesh.triangles[t], b)) continue;
        if (count == 0) flip.t0 = t;
        if (count == 1) flip.t1 = t;
        ++count;
    }
    if (count != 2) return std::nullopt;
    flip.c = third_corner(mesh.triangles[flip.t0], a, b);
    flip.d = third_corner(mesh.triangles[flip.t1], a, b);
    if (flip.c == kNone) repeated_corner("flip_topology", flip.t0);
    if (flip.d == kNone) repeated_corner("flip_topology", flip.t1);
    if (flip.c == flip.d) return std::nullopt;
    if (has_edge(mesh, flip.c, flip.d)) return std::nullopt;
    // An end gives up a triangle: it needs more than three inside the surface
    // and more than two on a border. Whether it is inside (as many neighbours
    // as triangles) decides only for a fan of three.
    for (const uint32_t x : {a, b}) {
        const uint32_t k = mesh.incident[x].size();
        if (k <= 2 || (k == 3 && neighbour_count(mesh, x) == k)) return std::nullopt;
    }
    return flip;
}

namespace {

// The two triangles a flip of (a, b) writes: (w, d, c) and (d, o, c).
std::pair<Triangle, Triangle> flipped_triangles(const EditableMesh& mesh, uint32_t a, uint32_t b,
                                                const FlipTopology& flip) {
    const Triangle& t0 = mesh.triangles[flip.t0];
    bool b_follows_a = false;
    for (int k = 0; k < 3; ++k)
        if (t0[k] == a && t0[(k + 1) % 3] == b) b_follows_a = true;
    const uint32_t w = b_follows_a ? a : b;
    const uint32_t o = b_follows_a ? b : a;
    return {Triangle{w, flip.d, flip.c}, Triangle{flip.d, o, flip.c}};
}

uint32_t feature_sides(const EditableMesh& mesh, const Triangle& t) {
    return (mesh.features.contains(t[0], t[1]) ? 1u : 0u) + (mesh.features.contains(t[1], t[2]) ? 1u : 0u) +
           (mesh.features.contains(t[2], t[0]) ? 1u : 0u);
}

}  // namespace

bool can_flip(const EditableMesh& mesh, uint32_t a, uint32_t b) {
    const auto flip = flip_topology(mesh, a, b);
    if (!flip) return false;
    const Triangle& t0 = mesh.triangles[flip->t0];
    const Triangle& t1 = mesh.triangles[flip->t1];
    const auto n = try_normalize(area_vector(mesh, t0) + area_vector(mesh, t1));
    if (!n) return false;
    const auto [n0, n1] = flipped_triangles(mesh, a, b, *flip);
    for (const Triangle& t : {n0, n1}) {
        const auto u = try_normalize(area_vector(mesh, t));
        if (!u || !(dot(*u, *n) > 0.5)) return false;
    }
    const double before = std::min(smallest_angle(mesh, t0), smallest_angle(mesh, t1));
    const double after = std::min(smallest_angle(mesh, n0), smallest_angle(mesh, n1));
    if (!(after > before)) return false;
    if (!mesh.features.empty() && (feature_sides(mesh, n0) > 1 || feature_sides(mesh, n1) > 1)) return false;
    return true;
}

std::optional<VertexPair> can_flip_planar(const EditableMesh& mesh, uint32_t a, uint32_t b) {
    const auto flip = flip_topology(mesh, a, b);
    if (!flip) return std::nullopt;
    const auto u0 = try_normalize(area_vector(mesh, mesh.triangles[flip->t0]));
    const auto u1 = try_normalize(area_vector(mesh, mesh.triangles[flip->t1]));
    if (!u0 || !u1) return std::nullopt;
    if (dot(*u0, *u1) < 0.8) return std::nullopt;
    const auto [n0, n1] = flipped_triangles(mesh, a, b, *flip);
    // A flip never makes a triangle whose corners lie on one line (such as
    // the two halves of a split edge with a third corner): its normal would
    // be rounding noise.
    if (flat_triangle(mesh, n0) || flat_triangle(mesh, n1)) return std::nullopt;
    const auto v0 = try_normalize(area_vector(mesh, n0));
    const auto v1 = try_normalize(area_vector(mesh, n1));
    if (!v0 || !v1) return std::nullopt;
    const Vec3 m = normalize_or_zero(*u0 + *u1);
    if (dot(*v0, m) > 0.5 && dot(*v1, m) > 0.5) return VertexPair{flip->c, flip->d};
    return std::nullopt;
}

bool can_collapse(const EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point,
                  bool allow_twin_feature_paths) {
    // 1. One or two triangles on the edge.
    uint32_t s[2] = {kNone, kNone};
    uint32_t count = 0;
    for (const uint32_t t : mesh.incident[a]) {
        if (!triangle_has(mesh.triangles[t], b)) continue;
        if (count < 2) s[count] = t;
        ++count;
    }
    if (count != 1 && count != 2) return false;
    // 2. A feature corner is never removed.
    if (mesh.corner_flags[a] == 1) return false;
    // 3. Link condition.
    Scratch& lists = scratch();
    vertex_neighbours(mesh, a, lists.first);
    vertex_neighbours(mesh, b, lists.second);
    uint32_t common = 0;
    for (const uint32_t x : lists.first)
        if (std::find(lists.second.begin(), lists.second.end(), x) != lists.second.end()) ++common;
    if (common != count) return false;
    // 4. Each far corner keeps enough triangles.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t m = third_corner(mesh.triangles[s[i]], a, b);
        if (m == kNone) repeated_corner("can_collapse", s[i]);
        // More than three triangles inside the surface, more than one on a
        // border; whether it is inside decides only for a fan of two or three.
        const uint32_t k = mesh.incident[m].size();
        if (k <= 1 || (k <= 3 && neighbour_count(mesh, m) == k)) return false;
    }
    // 5. Feature lines keep their place and shape.
    if (!mesh.features.empty()) {
        // The feature neighbours of a, from its neighbours listed above.
        std::vector<uint32_t>& f = lists.first;
        std::erase_if(f, [&](uint32_t w) { return !mesh.features.contains(a, w); });
        if (f.size() == 2) {
            if (f[0] == b || f[1] == b) {
                const Vec3& po = mesh.positions[f[0] == b ? f[1] : f[0]];
                const Vec3 seg = point - po;
                const double l2 = squared_norm(seg);
                if (l2 == 0.0) return false;
                const Vec3& pa = mesh.positions[a];
                const double s_param = std::clamp(dot(pa - po, seg) / l2, 0.0, 1.0);
                const Vec3 foot = po + seg * s_param;
                if (squared_distance(foot, pa) > 0.0025000000000000005 * l2) return false;
            } else if (!(allow_twin_feature_paths && mesh.features.contains(b, f[0]) &&
                         mesh.features.contains(b, f[1]))) {
                return false;
            }
        } else if (!f.empty()) {
            return false;
        }
    }
    // 6. No triangle around either end turns over.
    return check_moved_triangles(mesh, a, point, b) && check_moved_triangles(mesh, b, point, a);
}

namespace {

constexpr double kWedgeAngleFloor = std::numbers::pi / 12.0;  // 15 degrees

// Whether flipping (a, b) leaves no corner of the two new triangles below
// kWedgeAngleFloor that is also below the smallest corner of the two old ones:
// a wedge flip gives its vertex an ordinary edge, but not at the price of a
// needle (a wedge whose far triangle is thin would make one).
bool keeps_angles(const EditableMesh& mesh, uint32_t a, uint32_t b) {
    const auto flip = flip_topology(mesh, a, b);
    if (!flip) return false;
    const auto [n0, n1] = flipped_triangles(mesh, a, b, *flip);
    const double before =
        std::min(smallest_angle(mesh, mesh.triangles[flip->t0]), smallest_angle(mesh, mesh.triangles[flip->t1]));
    const double after = std::min(smallest_angle(mesh, n0), smallest_angle(mesh, n1));
    return !(after < before && after < kWedgeAngleFloor);
}

}  // namespace

void flip_feature_wedges(EditableMesh& mesh, bool keep_angles) {
    std::vector<uint32_t> f;
    for (int round = 0; round < 4; ++round) {
        uint64_t flips = 0;
        const auto n = static_cast<uint32_t>(mesh.positions.size());
        if (n == 0) break;
        for (uint32_t v = 0; v < n; ++v) {
            if (mesh.incident[v].empty()) continue;
            feature_neighbours(mesh, v, f);
            if (f.size() != 2) continue;
            const uint32_t x = f[0];
            const uint32_t y = f[1];
            if (!has_edge(mesh, x, y)) continue;
            if (mesh.features.contains(x, y)) continue;
            if (can_flip_planar(mesh, x, y) && (!keep_angles || keeps_angles(mesh, x, y))) {
                flip_edge(mesh, x, y);
                ++flips;
            }
        }
#ifndef NDEBUG
        detail::expect_consistent(mesh, "feature wedge flips");
#endif
        if (flips == 0) break;
    }
}

}  // namespace quorvane

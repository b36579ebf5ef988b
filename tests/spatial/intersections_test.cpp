#include "spatial/intersections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "math/numbers.hpp"
#include "math/splitmix.hpp"
#include "parallel/pool.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

bool share_vertex(const Triangle& s, const Triangle& l) {
    for (uint32_t a : s)
        for (uint32_t b : l)
            if (a == b) return true;
    return false;
}

bool pair_crosses(const TriMesh& m, uint32_t s, uint32_t l) {
    const auto ts = triangle_corners(m, s), tl = triangle_corners(m, l);
    for (int k = 0; k < 3; ++k)
        if (segment_crosses_triangle(ts[k], ts[(k + 1) % 3], tl[0], tl[1], tl[2])) return true;
    for (int k = 0; k < 3; ++k)
        if (segment_crosses_triangle(tl[k], tl[(k + 1) % 3], ts[0], ts[1], ts[2])) return true;
    return false;
}

// The uniform-grid count with cells one mean edge long, written plainly as
// the reference for ordinary meshes.
uint64_t grid_reference_count(const TriMesh& m) {
    const std::size_t n = m.triangles.size();
    if (n < 2) return 0;
    double sum = 0;
    for (uint32_t t = 0; t < n; ++t) {
        const auto c = triangle_corners(m, t);
        sum += (distance(c[0], c[1]) + distance(c[1], c[2]) + distance(c[2], c[0])) / 3.0;
    }
    double h = sum / double(n);
    if (!(h >= 2.2250738585072014e-308)) h = 2.2250738585072014e-308;
    struct Key {
        int64_t x, y, z;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<int64_t>()(k.x * 73856093 ^ k.y * 19349663 ^ k.z * 83492791);
        }
    };
    std::unordered_map<Key, std::vector<uint32_t>, KeyHash> grid;
    for (uint32_t t = 0; t < n; ++t) {
        const auto c = triangle_corners(m, t);
        const Vec3 lo = vmin(vmin(c[0], c[1]), c[2]), hi = vmax(vmax(c[0], c[1]), c[2]);
        for (int64_t x = saturate_i64(std::floor(lo.x / h)); x <= saturate_i64(std::floor(hi.x / h)); ++x)
            for (int64_t y = saturate_i64(std::floor(lo.y / h)); y <= saturate_i64(std::floor(hi.y / h)); ++y)
                for (int64_t z = saturate_i64(std::floor(lo.z / h)); z <= saturate_i64(std::floor(hi.z / h)); ++z)
                    grid[{x, y, z}].push_back(t);
    }
    std::set<std::pair<uint32_t, uint32_t>> tested;
    std::vector<uint8_t> flag(n, 0);
    for (const auto& [key, list] : grid) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                const uint32_t s = std::min(list[i], list[j]), l = std::max(list[i], list[j]);
                if (share_vertex(m.triangles[s], m.triangles[l])) continue;
                if (!tested.insert({s, l}).second) continue;
                if (pair_crosses(m, s, l)) flag[s] = flag[l] = 1;
            }
        }
    }
    return static_cast<uint64_t>(std::count(flag.begin(), flag.end(), 1));
}

TriMesh triangles_of(std::vector<std::array<Vec3, 3>> corners) {
    TriMesh m;
    for (const auto& c : corners) {
        const uint32_t b = static_cast<uint32_t>(m.positions.size());
        m.positions.insert(m.positions.end(), c.begin(), c.end());
        m.triangles.push_back({b, b + 1, b + 2});
    }
    return m;
}

// Box [lo, hi] as 12 outward triangles, appended to m.
void add_box(TriMesh& m, const Vec3& lo, const Vec3& hi) {
    const uint32_t b = static_cast<uint32_t>(m.positions.size());
    for (int i = 0; i < 8; ++i) m.positions.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        m.triangles.push_back({b + q[0], b + q[1], b + q[2]});
        m.triangles.push_back({b + q[0], b + q[2], b + q[3]});
    }
}

TEST(SegmentCrossesTriangle, InteriorBoundaryAndDegenerate) {
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    const double nan = std::nan("");
    struct Case {
        const char* name;
        Vec3 p, q;
        bool crosses;
    };
    const std::vector<Case> cases = {
        {"through the interior", {0.2, 0.2, -1}, {0.2, 0.2, 1}, true},
        {"ends on the triangle", {0.2, 0.2, 0}, {0.2, 0.2, 1}, false},
        {"stops short", {0.2, 0.2, -1}, {0.2, 0.2, -0.1}, false},
        {"through an edge", {0.5, 0, -1}, {0.5, 0, 1}, false},
        {"through a corner", {0, 0, -1}, {0, 0, 1}, false},
        {"outside", {0.8, 0.8, -1}, {0.8, 0.8, 1}, false},
        {"in the plane", {-1, 0.2, 0}, {2, 0.2, 0}, false},
        {"NaN", {nan, 0.2, -1}, {0.2, 0.2, 1}, false},
    };
    for (const Case& k : cases) EXPECT_EQ(segment_crosses_triangle(k.p, k.q, a, b, c), k.crosses) << k.name;
}

// Each pair is tested in both orders and through both forms (with and without
// the normals a caller keeps): the verdict is one property of the pair.
TEST(TrianglesCross, PairVerdicts) {
    using Tri = std::array<Vec3, 3>;
    const double nan = std::nan("");
    const Tri s{Vec3{0, 0, 0}, Vec3{2, 0, 0}, Vec3{0, 2, 0}};
    struct Case {
        const char* name;
        Tri a, b;
        bool crosses;
    };
    const std::vector<Case> cases = {
        {"an edge through the interior", s, {Vec3{0.5, 0.5, -1}, Vec3{0.6, 0.5, 1}, Vec3{0.5, 0.6, 1}}, true},
        {"apart", s, {Vec3{0.5, 0.5, 4}, Vec3{0.6, 0.5, 6}, Vec3{0.5, 0.6, 6}}, false},
        {"a corner touching an edge", s, {Vec3{1, 0, 0}, Vec3{1, 0, 1}, Vec3{1, 1, 1}}, false},
        {"coplanar and overlapping", s, {Vec3{0.5, 0.5, 0}, Vec3{3, 0.5, 0}, Vec3{0.5, 3, 0}}, false},
        {"an edge lying across the interior", s, {Vec3{0.2, 0.5, 0}, Vec3{1, 0.5, 0}, Vec3{0.6, 0.5, 1}}, true},
        {"an edge lying along the boundary", s, {Vec3{0.2, 0, 0}, Vec3{1, 0, 0}, Vec3{0.6, 0, 1}}, false},
        {"a degenerate triangle through the interior",
         {Vec3{0.5, 0.5, -1}, Vec3{0.5, 0.5, 1}, Vec3{0.5, 0.5, 0}}, s, true},
        {"a NaN corner", s, {Vec3{nan, 0.5, -1}, Vec3{0.6, 0.5, 1}, Vec3{0.5, 0.6, 1}}, false},
    };
    auto normal = [](const Tri& t) { return cross(t[1] - t[0], t[2] - t[0]); };
    for (const Case& k : cases) {
        EXPECT_EQ(triangles_cross(k.a, k.b), k.crosses) << k.name;
        EXPECT_EQ(triangles_cross(k.b, k.a), k.crosses) << k.name << " (swapped)";
        EXPECT_EQ(triangles_cross(k.a, normal(k.a), k.b, normal(k.b)), k.crosses) << k.name << " (normals)";
    }
}

TEST(CountSelfIntersections, SmallConfigurations) {
    const std::array<Vec3, 3> base{Vec3{0, 0, 0}, Vec3{4, 0, 0}, Vec3{0, 4, 0}};
    struct Case {
        const char* name;
        TriMesh mesh;
        uint64_t count;
    };
    TriMesh shared_vertex = triangles_of({base});
    shared_vertex.positions.push_back({2, 1, -1});
    shared_vertex.positions.push_back({1, 2, 1});
    shared_vertex.triangles.push_back({0, 3, 4});  // its far edge passes through the first triangle
    std::vector<Case> cases = {
        {"one triangle", triangles_of({base}), 0},
        {"two disjoint", triangles_of({base, {Vec3{0, 0, 5}, Vec3{1, 0, 5}, Vec3{0, 1, 5}}}), 0},
        {"chain links", triangles_of({base, {Vec3{1, 1, -1}, Vec3{1, 1, 1}, Vec3{-2, 1, 0}}}), 2},
        {"sharing a vertex, crossing elsewhere", shared_vertex, 0},
        {"an edge ending on the other", triangles_of({base, {Vec3{1, 1, 0}, Vec3{1, 1, 1}, Vec3{2, 1, 1}}}), 0},
        {"coplanar overlap", triangles_of({base, {Vec3{1, 1, 0}, Vec3{3, 1, 0}, Vec3{1, 3, 0}}}), 0},
        // A wall standing in the plane x = 1 with its foot in the floor's plane:
        // the floor's corner pokes through the wall, the foot runs through the
        // floor's interior. The floor's edges meet the wall only on its foot.
        {"an edge lying in the other's plane, through its interior",
         triangles_of({base, {Vec3{1, -1, 0}, Vec3{1, 5, 0}, Vec3{1, 2, 2}}}), 2},
        {"an edge lying in the other's plane, along its border",
         triangles_of({base, {Vec3{1, 0, 0}, Vec3{3, 0, 0}, Vec3{2, 0, 2}}}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(count_self_intersections(c.mesh), c.count) << c.name;
}

// Two boxes overlapping in a corner: the three faces of each box that reach
// into the other are crossed on both of their triangles; the rest are clear.
TEST(CountSelfIntersections, InterpenetratingBoxes) {
    TriMesh m;
    add_box(m, {0, 0, 0}, {1, 1, 1});
    add_box(m, {0.3, 0.4, 0.45}, {1.3, 1.4, 1.45});
    EXPECT_EQ(count_self_intersections(m), 12u);
    EXPECT_EQ(grid_reference_count(m), 12u);
    // Apart, nothing crosses.
    TriMesh apart;
    add_box(apart, {0, 0, 0}, {1, 1, 1});
    add_box(apart, {1.5, 0, 0}, {2.5, 1, 1});
    EXPECT_EQ(count_self_intersections(apart), 0u);
}

// Real meshes, as they are and with their vertices jittered by up to an edge
// length so that many triangles pass through one another.
TEST(CountSelfIntersections, MatchesGridCountOnRealMeshes) {
    const std::vector<std::string> names = testing::sanitized_build()
                                               ? std::vector<std::string>{"bunny", "boeing"}
                                               : std::vector<std::string>{"bunny", "boeing", "fandisk", "snowden"};
    for (const std::string& name : names) {
        TriMesh mesh = testing::load_mesh(name);
        EXPECT_EQ(count_self_intersections(mesh), grid_reference_count(mesh)) << name;
        const double h = edge_length_stats(mesh).mean;
        SplitMix64 rng{42};
        for (Vec3& p : mesh.positions) p += Vec3{rng.unit() - 0.5, rng.unit() - 0.5, rng.unit() - 0.5} * h;
        const uint64_t jittered = count_self_intersections(mesh);
        EXPECT_GT(jittered, 50u) << name;
        EXPECT_EQ(jittered, grid_reference_count(mesh)) << name;
        // The walks run on the pool; one thread counts the same.
        uint64_t serial = 0;
        parallel::with_thread_count(1, [&] { serial = count_self_intersections(mesh); });
        EXPECT_EQ(serial, jittered) << name;
    }
}

// One sliver across the whole model would put itself into every grid cell of
// the model's box; it must add no more than one pair test per triangle.
TEST(CountSelfIntersections, HugeSliverAddsOneTestPerTriangle) {
    TriMesh mesh = testing::load_mesh(testing::sanitized_build() ? "bunny" : "armadillo");
    Vec3 lo = mesh.positions[0], hi = lo;
    for (const Vec3& p : mesh.positions) {
        lo = vmin(lo, p);
        hi = vmax(hi, p);
    }
    uint64_t tested_before = 0;
    const uint64_t before = count_self_intersections(mesh, &tested_before);
    const uint32_t b = static_cast<uint32_t>(mesh.positions.size());
    mesh.positions.push_back(lo);
    mesh.positions.push_back(hi);
    mesh.positions.push_back(hi + Vec3{1e-3, -1e-3, 0} * distance(lo, hi));
    mesh.triangles.push_back({b, b + 1, b + 2});

    uint64_t tested_with = 0;
    const uint64_t with_sliver = count_self_intersections(mesh, &tested_with);
    EXPECT_GT(with_sliver, before);  // the sliver runs through the model
    EXPECT_GT(tested_before, 0u);
    EXPECT_LE(tested_with, tested_before + mesh.triangles.size());
    // The model itself is clean, so the count is the sliver and the triangles
    // it crosses, counted directly.
    ASSERT_EQ(before, 0u);
    const uint32_t sliver = static_cast<uint32_t>(mesh.triangles.size() - 1);
    uint64_t crossed = 0;
    for (uint32_t t = 0; t < sliver; ++t)
        if (!share_vertex(mesh.triangles[t], mesh.triangles[sliver]) && pair_crosses(mesh, t, sliver)) ++crossed;
    EXPECT_EQ(with_sliver, crossed + (crossed > 0 ? 1 : 0));
}

}  // namespace
}  // namespace quorvane

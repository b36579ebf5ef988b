/*
 * Checks a bounding volume hierarchy over triangles: its layout, then its closest-point and ray
 * queries on small hand-made inputs, then the same queries against plain loops over the items of
 * real meshes. Inner nodes have count 0 and keep their two children side by side at first and
 * first + 1, while leaves name a run of positions in the item order. For the last test the
 * hierarchies and normal lists are built up front and then only read by eight threads. Each query
 * returns its first disagreement as text, which the main thread checks after joining.
 */
#include "spatial/bvh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "math/splitmix.hpp"
#include "parallel/pool.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

BvhTriangle point_item(Vec3 p) { return {p, p, p}; }

// Item indices below a node, in item order.
std::vector<uint32_t> items_below(const Bvh& bvh, uint32_t node) {
    // Walks depth-first with an explicit stack. The sort at the end removes the order of the
    // leaves, so results can be compared with literal lists.
    std::vector<uint32_t> out;
    std::vector<uint32_t> stack{node};
    while (!stack.empty()) {
        const BvhNode& n = bvh.nodes[stack.back()];
        stack.pop_back();
        // The root of an empty hierarchy also has count 0 but no children, so this walk needs a
        // hierarchy with at least one item.
        if (n.count == 0) {
            stack.push_back(n.first + 1);
            stack.push_back(n.first);
        } else {
            for (uint32_t k = n.first; k < n.first + n.count; ++k) out.push_back(bvh.item_order[k]);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(BvhBuild, EmptyHierarchyAnswersNothing) {
    const Bvh bvh = build_bvh({});
    ASSERT_EQ(bvh.nodes.size(), 1u);
    EXPECT_EQ(bvh.nodes[0].count, 0u);
    // Min above max is the neutral start for growing a box: the first point merged into it
    // replaces both ends.
    EXPECT_EQ(bvh.nodes[0].box_min.x, kInf);
    EXPECT_EQ(bvh.nodes[0].box_max.x, -kInf);
    const Vec3 p{0, 0, 0};
    const Vec3 d{0, 0, 1};
    EXPECT_FALSE(bvh_closest_point(bvh, p).found);
    EXPECT_FALSE(bvh_closest_within(bvh, p, 10.0).found);
    EXPECT_FALSE(bvh_closest_below_index(bvh, p, 10.0, 5).found);
    EXPECT_FALSE(bvh_closest_facing_in_list(bvh, p, 10.0, bvh, d).found);
    // The normal list is empty as well, so the query must stop before it looks up a normal.
    EXPECT_FALSE(bvh_closest_normal_near(bvh, p, 10.0, {}, d).found);
    EXPECT_FALSE(bvh_closest_normal_facing(bvh, p, 10.0, {}, d).found);
    EXPECT_FALSE(bvh_closest_facing(bvh, p, 10.0, TriMesh{}, d).found);
    EXPECT_FALSE(bvh_raycast_front(bvh, p, d, kInf).found);
    EXPECT_FALSE(bvh_raycast_back(bvh, p, d, kInf).found);
    EXPECT_FALSE(bvh_raycast_facing(bvh, p, d, kInf, bvh, d).found);
}

TEST(BvhBuild, LeafSizesAndChildLayout) {
    std::vector<BvhTriangle> four;
    for (int i = 0; i < 4; ++i) four.push_back(point_item({double(i), 0, 0}));
    const Bvh leaf = build_bvh(four);
    // Four items still fit in one leaf; a fifth forces a split into floor(5 / 2) = 2 and 3.
    ASSERT_EQ(leaf.nodes.size(), 1u);
    EXPECT_EQ(leaf.nodes[0].count, 4u);
    EXPECT_EQ(leaf.nodes[0].first, 0u);
    EXPECT_EQ(leaf.nodes[0].box_min, (Vec3{0, 0, 0}));
    EXPECT_EQ(leaf.nodes[0].box_max, (Vec3{3, 0, 0}));

    std::vector<BvhTriangle> five = four;
    five.push_back(point_item({4, 0, 0}));
    const Bvh split = build_bvh(five);
    ASSERT_EQ(split.nodes.size(), 3u);
    EXPECT_EQ(split.nodes[0].count, 0u);
    EXPECT_EQ(split.nodes[0].first, 1u);
    EXPECT_EQ(split.nodes[1].count, 2u);
    EXPECT_EQ(split.nodes[2].count, 3u);
    EXPECT_EQ(items_below(split, 1), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(items_below(split, 2), (std::vector<uint32_t>{2, 3, 4}));
}

// Five point items whose order along x, y and z differs, so the first child
// names the split axis: the two smallest coordinates on that axis.
TEST(BvhBuild, SplitAxisFollowsCentroidExtents) {
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        std::vector<uint32_t> first_child;
    };
    // The largest extent decides the axis, and ties go to x before y before z. In the third case x
    // spans 2 while y and z span 4. The smallest y values are 0 and 1, at items 1 and 3, whereas a
    // split on x or z would give items 0 and 3.
    const std::vector<Case> cases = {
        {"x and y equal, z flat: x", {{0, 4, 0}, {1, 0, 0}, {2, 3, 0}, {3, 1, 0}, {4, 2, 0}}, {0, 1}},
        {"all equal: x", {{0, 4, 1}, {1, 0, 3}, {2, 3, 4}, {3, 1, 0}, {4, 2, 2}}, {0, 1}},
        {"y and z equal, above x: y", {{0, 4, 1}, {1, 0, 3}, {2, 3, 4}, {0.5, 1, 0}, {1.5, 2, 2}}, {1, 3}},
        {"z largest: z", {{0, 4, 1}, {1, 0, 3}, {2, 3, 5}, {3, 1, 0}, {4, 2, 2}}, {0, 3}},
    };
    for (const Case& c : cases) {
        std::vector<BvhTriangle> items;
        for (const Vec3& p : c.points) items.push_back(point_item(p));
        const Bvh bvh = build_bvh(items);
        ASSERT_EQ(bvh.nodes.size(), 3u) << c.name;
        EXPECT_EQ(items_below(bvh, 1), c.first_child) << c.name;
    }
}

TEST(BvhBuild, IdenticalCentroidsStillSplitByCount) {
    // With no extent on any axis, a split by position could put everything on one side; halving by
    // count still comes to an end.
    std::vector<BvhTriangle> items(9, point_item({1, 2, 3}));
    const Bvh bvh = build_bvh(items);
    // 9 -> 4 + 5 -> 4 + (2 + 3): five nodes, three leaves.
    ASSERT_EQ(bvh.nodes.size(), 5u);
    EXPECT_EQ(bvh.nodes[1].count, 4u);
    EXPECT_EQ(bvh.nodes[2].count, 0u);
    EXPECT_EQ(bvh.nodes[3].count, 2u);
    EXPECT_EQ(bvh.nodes[4].count, 3u);
    // The query lies 1 above nine coincident points. Whichever item answers, the squared distance
    // is 1, so the item is not checked.
    const ClosestPointHit hit = bvh_closest_point(bvh, {1, 2, 4});
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(hit.squared_distance, 1.0);
}

// Structure over real meshes: leaves of 1 to 4 items covering the item order
// once, boxes that are exactly the corner boxes of what lies below, child
// pairs of floor/ceil halves, and the same result with 1 and 8 threads.
TEST(BvhBuild, RealMeshStructureIsSoundAndThreadIndependent) {
    for (const char* name : {"bunny", "boeing", "snowden"}) {
        if (testing::sanitized_build() && std::string(name) == "snowden") continue;
        const TriMesh mesh = testing::load_mesh(name);
        Bvh serial;
        parallel::with_thread_count(1, [&] { serial = build_tri_mesh_bvh(mesh); });
        Bvh threaded;
        parallel::with_thread_count(8, [&] { threaded = build_tri_mesh_bvh(mesh); });
        ASSERT_EQ(serial.item_order, threaded.item_order) << name;
        ASSERT_EQ(serial.nodes.size(), threaded.nodes.size()) << name;
        for (std::size_t i = 0; i < serial.nodes.size(); ++i) {
            const BvhNode& a = serial.nodes[i];
            const BvhNode& b = threaded.nodes[i];
            ASSERT_TRUE(a.box_min == b.box_min && a.box_max == b.box_max && a.first == b.first && a.count == b.count)
                << name << " node " << i;
        }

        const Bvh& bvh = serial;
        std::vector<int> covered(mesh.triangles.size(), 0);
        // Filled from the leaves upward: items under each node here, and in lo and hi the box
        // rebuilt from the corners without using the stored boxes.
        std::vector<uint32_t> items_of(bvh.nodes.size(), 0);
        // Children come after their parent, so a reverse sweep sees them first.
        std::vector<Vec3> lo(bvh.nodes.size()), hi(bvh.nodes.size());
        // The comparison comes before the decrement, so index 0 is still visited and the unsigned
        // counter is not used after it wraps.
        for (std::size_t i = bvh.nodes.size(); i-- > 0;) {
            const BvhNode& n = bvh.nodes[i];
            if (n.count == 0) {
                // This makes the reverse sweep valid: a child with a lower index than its parent
                // would not have been computed yet. The next check keeps first + 1 inside the
                // arrays before they are read.
                ASSERT_GT(n.first, i) << name;
                ASSERT_LT(n.first + 1, bvh.nodes.size()) << name;
                lo[i] = vmin(lo[n.first], lo[n.first + 1]);
                hi[i] = vmax(hi[n.first], hi[n.first + 1]);
                const uint32_t k1 = items_of[n.first], k2 = items_of[n.first + 1];
                items_of[i] = k1 + k2;
                // Integer division gives the first child the smaller half: 9 items split into 4
                // and 5.
                EXPECT_EQ(k1, items_of[i] / 2) << name << " node " << i;
            } else {
                ASSERT_LE(n.count, 4u) << name;
                lo[i] = {kInf, kInf, kInf};
                hi[i] = {-kInf, -kInf, -kInf};
                for (uint32_t k = n.first; k < n.first + n.count; ++k) {
                    const uint32_t item = bvh.item_order[k];
                    ++covered[item];
                    for (const Vec3& c : bvh_item(bvh, item)) {
                        lo[i] = vmin(lo[i], c);
                        hi[i] = vmax(hi[i], c);
                    }
                }
                items_of[i] = n.count;
            }
            // Min and max pick existing values without rounding, so the boxes can be compared
            // exactly.
            ASSERT_EQ(n.box_min, lo[i]) << name << " node " << i;
            ASSERT_EQ(n.box_max, hi[i]) << name << " node " << i;
        }
        // The total alone would miss one item listed twice in place of another; the per-item
        // counts on the next line rule that out.
        EXPECT_EQ(items_of[0], mesh.triangles.size()) << name;
        EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int c) { return c == 1; })) << name;
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
            const auto corners = triangle_corners(mesh, static_cast<uint32_t>(t));
            ASSERT_EQ(bvh_item(bvh, static_cast<uint32_t>(t))[1], corners[1]) << name;
        }

        // The items in leaf order, the same whether a plain list is put in
        // that order by its permutation's cycles or items are made again
        // from a mesh whose triangles they name through slots (here the
        // triangles reversed).
        const std::size_t n = mesh.triangles.size();
        std::vector<BvhTriangle> items(n);
        std::vector<Triangle> reversed(mesh.triangles.rbegin(), mesh.triangles.rend());
        std::vector<uint32_t> slots(n);
        for (std::size_t t = 0; t < n; ++t) {
            const Triangle& tri = mesh.triangles[t];
            items[t] = {mesh.positions[tri[0]], mesh.positions[tri[1]], mesh.positions[tri[2]]};
            // Triangle t sits at n - 1 - t in the reversed list: with n = 5, item 0 names slot 4.
            slots[t] = static_cast<uint32_t>(n - 1 - t);
        }
        const Bvh from_list = build_bvh(items);
        const Bvh from_slots = build_bvh(items, mesh.positions, reversed, slots);
        for (const Bvh* other : {&from_list, &from_slots}) {
            ASSERT_EQ(other->item_order, bvh.item_order) << name;
            ASSERT_EQ(other->item_position, bvh.item_position) << name;
            ASSERT_TRUE(other->leaf_items == bvh.leaf_items) << name;
        }
        for (std::size_t k = 0; k < n; ++k) {
            // item_order maps a leaf position to an item and item_position is its inverse, while
            // leaf_items holds the corners by leaf position. The three must change together.
            ASSERT_TRUE(bvh.leaf_items[k] == items[bvh.item_order[k]]) << name << " position " << k;
            ASSERT_EQ(bvh.item_position[bvh.item_order[k]], k) << name << " position " << k;
        }
    }
}

TEST(BvhClosestPoint, TriangleRegions) {
    const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    struct Case {
        const char* name;
        Vec3 p, a, b, c, expected;
    };
    const std::vector<Case> cases = {
        {"above the interior: projection", {0.5, 0.5, 3}, a, b, c, {0.5, 0.5, 0}},
        {"beyond edge ab", {1, -1, 1}, a, b, c, {1, 0, 0}},
        {"beyond edge bc", {2, 2, 0}, a, b, c, {1, 1, 0}},
        {"beyond edge ca", {-1, 1, 0}, a, b, c, {0, 1, 0}},
        {"beyond corner a", {-1, -1, 0}, a, b, c, a},
        {"beyond corner b", {3, -1, 0}, a, b, c, b},
        {"beyond corner c", {-1, 3, 0}, a, b, c, c},
        {"segment item: interior of the segment", {1, 1, 0}, a, b, b, {1, 0, 0}},
        {"segment item: past its end", {3, 1, 0}, a, b, b, b},
        {"point item", {5, 5, 5}, b, b, b, b},
        // The first two corners coincide: the triangle is the segment ac.
        {"repeated first corner", {1, 1, 0}, a, a, c, {0, 1, 0}},
        {"repeated first corner, past c", {0, 3, 1}, a, a, c, c},
    };
    for (const Case& k : cases) {
        // The last five cases have coinciding corners and so no normal. A division by zero there
        // would give NaN, which EXPECT_NEAR reports as a failure.
        const Vec3 q = closest_point_on_triangle(k.p, k.a, k.b, k.c);
        EXPECT_NEAR(q.x, k.expected.x, 1e-15) << k.name;
        EXPECT_NEAR(q.y, k.expected.y, 1e-15) << k.name;
        EXPECT_NEAR(q.z, k.expected.z, 1e-15) << k.name;
    }
}

TEST(BvhClosestPoint, RadiusTiesAndFilters) {
    // Point item at the origin: a query at distance exactly 5 finds nothing
    // within radius 5, and finds it within a slightly larger radius.
    const Bvh one = build_bvh({point_item({0, 0, 0})});
    // The bound is strict: 3^2 + 4^2 = 25 is not below 5^2.
    EXPECT_FALSE(bvh_closest_within(one, {3, 4, 0}, 5.0).found);
    const ClosestPointHit near = bvh_closest_within(one, {3, 4, 0}, 5.000001);
    ASSERT_TRUE(near.found);
    EXPECT_EQ(near.squared_distance, 25.0);

    // Two equal triangles: the first reached is reported, never replaced.
    const BvhTriangle t{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}};
    const Bvh twins = build_bvh({t, t});
    const ClosestPointHit tie = bvh_closest_point(twins, {0.2, 0.2, 1});
    ASSERT_TRUE(tie.found);
    EXPECT_EQ(tie.item, 0u);
    EXPECT_NEAR(tie.point.x, 0.2, 1e-15);
    EXPECT_NEAR(tie.point.y, 0.2, 1e-15);
    EXPECT_EQ(tie.point.z, 0.0);

    // Two stacked triangles facing opposite ways: the facing tests pick by
    // orientation, the index limit by index, the normal tests by their lists.
    TriMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    mesh.triangles = {{0, 1, 2}, {3, 5, 4}};  // normals +z, -z
    const Bvh bvh = build_tri_mesh_bvh(mesh);
    // The point is 0.4 from triangle 0 and 0.6 from triangle 1, so an answer of item 1 shows that
    // the filter turned down the nearer one.
    const Vec3 p{0.2, 0.2, 0.4};  // nearer triangle 0
    const Vec3 up{0, 0, 1}, down{0, 0, -1};
    EXPECT_EQ(bvh_closest_facing(bvh, p, 1.0, mesh, up).item, 0u);
    EXPECT_EQ(bvh_closest_facing(bvh, p, 1.0, mesh, down).item, 1u);
    EXPECT_FALSE(bvh_closest_facing(bvh, p, 0.5, mesh, down).found);  // 0.6 away
    EXPECT_EQ(bvh_closest_facing_surface(bvh, p, 1.0, mesh, down).item, 1u);
    EXPECT_EQ(bvh_closest_facing_in_list(bvh, p, 1.0, bvh, down).item, 1u);
    // The limit is exclusive: 1 admits item 0 alone, and 0 admits nothing.
    EXPECT_EQ(bvh_closest_below_index(bvh, p, 1.0, 1).item, 0u);
    EXPECT_FALSE(bvh_closest_below_index(bvh, p, 1.0, 0).found);
    const std::vector<Vec3> unit{{0, 0, 1}, {0, 0, -1}};
    // At least -0.2: exactly -0.2 is accepted, below it is not.
    EXPECT_EQ(bvh_closest_normal_near(bvh, p, 1.0, unit, {0, 0, -0.2}).item, 0u);
    // Item 0 scores -0.25 and is rejected; item 1 scores 0.25 and wins although it is farther
    // away.
    EXPECT_EQ(bvh_closest_normal_near(bvh, p, 1.0, unit, {0, 0, -0.25}).item, 1u);
    EXPECT_EQ(bvh_closest_normal_facing(bvh, p, 1.0, unit, down).item, 1u);
    // Both normals are perpendicular to x, and a dot product of 0 does not count as facing.
    EXPECT_FALSE(bvh_closest_normal_facing(bvh, p, 1.0, unit, {1, 0, 0}).found);
}

TEST(BvhRaycast, EdgeToleranceParallelAndBounds) {
    // An axis-aligned triangle: its edge on y = 0 lies on the box boundary.
    const BvhTriangle tri{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}};
    const Bvh bvh = build_bvh({tri});
    const Vec3 down{0, 0, -1};
    struct Case {
        const char* name;
        Vec3 origin, direction;
        double tmax;
        bool front, back;
    };
    // A hit needs 0 < t < tmax with both ends excluded, and the edges have a slack of 1e-9: y =
    // -5e-10 counts, y = -2e-9 does not. The hit at y = -5e-10 lies just outside the triangle's
    // own box, so the box test must be wide enough to let it through.
    const std::vector<Case> cases = {
        {"interior, from above: front face", {0.25, 0.25, 1}, down, kInf, true, false},
        {"interior, from below: back face", {0.25, 0.25, -1}, {0, 0, 1}, kInf, false, true},
        {"within 1e-9 outside edge y = 0", {0.5, -5e-10, 1}, down, kInf, true, false},
        {"within 1e-9 outside the hypotenuse", {0.5 + 3e-10, 0.5 + 3e-10, 1}, down, kInf, true, false},
        {"2e-9 outside edge y = 0", {0.5, -2e-9, 1}, down, kInf, false, false},
        {"parallel, in the plane", {-1, 0.25, 0}, {1, 0, 0}, kInf, false, false},
        {"hit at t = 0", {0.25, 0.25, 0}, down, kInf, false, false},
        {"hit at exactly tmax", {0.25, 0.25, 1}, down, 1.0, false, false},
        {"hit just before tmax", {0.25, 0.25, 1}, down, 1.0000001, true, false},
        {"hit behind the origin", {0.25, 0.25, -1}, down, kInf, false, false},
        {"zero x component, origin outside the x slab", {5, 0.25, 1}, down, kInf, false, false},
        {"unnormalised direction", {0.25, 0.25, 4}, {0, 0, -2}, kInf, true, false},
    };
    for (const Case& c : cases) {
        const RayHit f = bvh_raycast_front(bvh, c.origin, c.direction, c.tmax);
        const RayHit b = bvh_raycast_back(bvh, c.origin, c.direction, c.tmax);
        EXPECT_EQ(f.found, c.front) << c.name;
        EXPECT_EQ(b.found, c.back) << c.name;
    }
    const RayHit h = bvh_raycast_front(bvh, {0.25, 0.25, 4}, {0, 0, -2}, kInf);
    // t counts lengths of the direction vector, not distance: 4 units at 2 per step give 2.
    EXPECT_EQ(h.t, 2.0);
    EXPECT_EQ(h.item, 0u);
    // The facing variant takes either face, by the area vector in the list.
    EXPECT_TRUE(bvh_raycast_facing(bvh, {0.25, 0.25, -1}, {0, 0, 1}, kInf, bvh, {0, 0, 1}).found);
    EXPECT_FALSE(bvh_raycast_facing(bvh, {0.25, 0.25, -1}, {0, 0, 1}, kInf, bvh, {0, 0, -1}).found);
}

// ---------------------------------------------------------------------------
// Every query against a brute-force search over all items, on real meshes,
// from 8 threads sharing one hierarchy.

// Moeller-Trumbore as the queries define it: (t, det), or t = NaN for a miss.
std::pair<double, double> reference_ray(const BvhTriangle& tri, const Vec3& o, const Vec3& d) {
    // NaN fails ordered comparisons, so a miss drops out at the caller's t > 0 without a separate
    // flag.
    constexpr double kMiss = std::numeric_limits<double>::quiet_NaN();
    const Vec3 e1 = tri[1] - tri[0], e2 = tri[2] - tri[0], s = o - tri[0];
    const Vec3 pv = cross(d, e2);
    // The determinant is minus the direction dotted with the cross product of the two edges, so it
    // is positive when the ray runs against the normal and meets the front.
    const double det = dot(e1, pv);
    // Near-parallel rays are judged relative to the edge lengths. A triangle with a zero-length
    // edge compares 0 < 0 and gets past this line; the next test then catches it, since its u is
    // infinite or NaN.
    if (std::fabs(det) < 1e-14 * norm(e1) * norm(e2)) return {kMiss, det};
    const double u = dot(s, pv) / det;
    // Written as a negation so that a NaN u counts as a miss; testing for u outside the limits
    // would let it through.
    if (!(u >= -1e-9 && u <= 1.000000001)) return {kMiss, det};
    const Vec3 qv = cross(s, e1);
    const double v = dot(d, qv) / det;
    if (v < -1e-9 || u + v > 1.000000001) return {kMiss, det};
    return {dot(e2, qv) / det, det};
}

// Read by the query threads at the same time. It refers to the mesh and hierarchies without owning
// them, so they must outlive it.
struct MeshQueries {
    const TriMesh& mesh;
    const Bvh& bvh;
    // Item numbers are the same as in bvh, so an index found in one can be looked up in the other.
    const Bvh& flipped;             // same items, reversed orientation
    std::vector<Vec3> unit_normals;
    std::vector<Vec3> area_vectors;
    Vec3 lo, hi;
    double diagonal;
    BvhRayBoxes boxes;  // of bvh
};

// Runs query q (its own SplitMix64 stream) and returns "" or a description of
// the first disagreement with the brute-force answer.
std::string check_query(const MeshQueries& m, uint64_t q) {
    // The seed comes from the query number and not from the thread, so a failure can be repeated
    // from the number in its message. The draws form one sequence: adding or moving one changes
    // the inputs drawn after it.
    SplitMix64 rng{0x5EED0000ull + q};
    const uint32_t n = static_cast<uint32_t>(m.mesh.triangles.size());
    auto in_box = [&] {
        const Vec3 span = m.hi - m.lo;
        // A draw of 0 lands 0.2 spans below the box and a draw of 1 lands 0.2 above it, so points
        // and ray origins also fall outside. Braces evaluate their parts from left to right, which
        // fixes the order of the three draws.
        return Vec3{m.lo.x - 0.2 * span.x + 1.4 * span.x * rng.unit(), m.lo.y - 0.2 * span.y + 1.4 * span.y * rng.unit(),
                    m.lo.z - 0.2 * span.z + 1.4 * span.z * rng.unit()};
    };
    auto direction = [&] {
        Vec3 d{2 * rng.unit() - 1, 2 * rng.unit() - 1, 2 * rng.unit() - 1};
        if (rng.unit() < 0.15) d[static_cast<int>(rng.next() % 3)] = 0.0;  // exercises the zero-axis slab path
        return d;
    };

    // Query point: in and around the box, or close to a random triangle.
    Vec3 p;
    if (rng.unit() < 0.5) {
        p = in_box();
    } else {
        const auto c = triangle_corners(m.mesh, static_cast<uint32_t>(rng.next() % n));
        // Scaling v by 1 - u keeps u + v at 1 or less, so the point starts on the triangle before
        // it is pushed off.
        const double u = rng.unit(), v = rng.unit() * (1 - u);
        p = c[0] + (c[1] - c[0]) * u + (c[2] - c[0]) * v + direction() * (0.01 * m.diagonal * rng.unit());
    }
    const double radius = m.diagonal * 0.1 * rng.unit();
    const Vec3 d = direction();
    // The n + 1 lets the limit run from 0, which admits nothing, through n, which admits every
    // item.
    const uint32_t limit = static_cast<uint32_t>(rng.next() % (n + 1));

    // One kind of query: accept repeats its filter in plain form, bvh_hit is the hierarchy's
    // answer, and best and found carry the brute-force search, which starts at the squared radius.
    struct Filter {
        const char* name;
        std::function<bool(uint32_t)> accept;
        ClosestPointHit bvh_hit;
        double best;
        bool found = false;
    };
    // The hierarchy's answers are computed while this list is built. The lambdas refer to locals
    // such as d and limit, so the list must not leave this function. The hint checks below pick
    // entries 0, 2, 3 and the last by position, so the order matters.
    std::vector<Filter> filters = {
        {"closest_point", [](uint32_t) { return true; }, bvh_closest_point(m.bvh, p), kInf},
        {"within", [](uint32_t) { return true; }, bvh_closest_within(m.bvh, p, radius), radius * radius},
        {"facing", [&](uint32_t i) { return dot(triangle_area_vector(m.mesh, i), d) > 0; },
         bvh_closest_facing(m.bvh, p, radius, m.mesh, d), radius * radius},
        {"facing_in_list",
         [&](uint32_t i) {
             const BvhTriangle& t = bvh_item(m.flipped, i);
             // The flipped list has opposite normals, so this accepts items that face away in the
             // mesh itself and shows that the orientation comes from the list passed in.
             return dot(cross(t[1] - t[0], t[2] - t[0]), d) > 0;
         },
         bvh_closest_facing_in_list(m.bvh, p, radius, m.flipped, d), radius * radius},
        {"below_index", [&](uint32_t i) { return i < limit; }, bvh_closest_below_index(m.bvh, p, radius, limit),
         radius * radius},
        {"normal_near", [&](uint32_t i) { return dot(m.unit_normals[i], d) >= -0.2; },
         bvh_closest_normal_near(m.bvh, p, radius, m.unit_normals, d), radius * radius},
        {"normal_facing", [&](uint32_t i) { return dot(m.area_vectors[i], d) > 0; },
         bvh_closest_normal_facing(m.bvh, p, radius, m.area_vectors, d), radius * radius},
    };
    for (uint32_t i = 0; i < n; ++i) {
        const BvhTriangle& t = bvh_item(m.bvh, i);
        const double dist = squared_distance(closest_point_on_triangle(p, t[0], t[1], t[2]), p);
        for (Filter& f : filters) {
            // The distance is tested first, so the filter runs only for items that would improve
            // the answer. Ties keep the lowest index here, while the hierarchy may keep another.
            if (dist < f.best && f.accept(i)) {
                f.best = dist;
                f.found = true;
            }
        }
    }
    for (const Filter& f : filters) {
        const ClosestPointHit& h = f.bvh_hit;
        if (h.found != f.found) return std::string(f.name) + ": found differs, query " + std::to_string(q);
        if (!h.found) continue;
        const BvhTriangle& t = bvh_item(m.bvh, h.item);
        const Vec3 own = closest_point_on_triangle(p, t[0], t[1], t[2]);
        // Item numbers are not compared with the brute-force search, since several items can be
        // equally near. Instead the reported item must reproduce its own point, match the best
        // distance exactly and pass the filter.
        if (h.squared_distance != f.best || own != h.point || squared_distance(own, p) != f.best ||
            !f.accept(h.item))
            return std::string(f.name) + ": hit differs, query " + std::to_string(q);
    }

    // Hinted queries give the unhinted answer, item and point alike (ties
    // included), for hints at the answer, anywhere, or naming no item.
    const ClosestPointHit& plain = filters[0].bvh_hit;
    const ClosestPointHit& facing_plain = filters.back().bvh_hit;
    const ClosestPointHit& mesh_facing_plain = filters[2].bvh_hit;
    const ClosestPointHit& list_facing_plain = filters[3].bvh_hit;
    // Answers of the other filters serve as plausible hints that may be wrong: they can name items
    // which this query's filter rejects or which lie beyond its radius. The value n is one past
    // the last item.
    const uint32_t hints[] = {plain.item,        facing_plain.item, mesh_facing_plain.item, list_facing_plain.item,
                              static_cast<uint32_t>(rng.next() % n), n, kNone};
    // Two misses need not agree on squared_distance, but their item and point are still compared.
    auto same = [](const ClosestPointHit& a, const ClosestPointHit& b) {
        return a.found == b.found && a.item == b.item && a.point == b.point &&
               (a.squared_distance == b.squared_distance || (!a.found && !b.found));
    };
    // A mesh vertex is equally near every triangle of its fan: the hint must
    // not change which of them answers.
    const uint32_t corner_of = static_cast<uint32_t>(rng.next() % n);
    const Vec3 at_vertex = m.mesh.positions[m.mesh.triangles[corner_of][rng.next() % 3]];
    const ClosestPointHit vertex_plain = bvh_closest_point(m.bvh, at_vertex);
    // The triangle corner_of touches the vertex at distance zero, so it ties with the plain answer
    // without having to be the same item.
    for (const uint32_t hint : {corner_of, vertex_plain.item, n}) {
        if (!same(bvh_closest_point_hinted(m.bvh, at_vertex, hint), vertex_plain))
            return "closest_point_hinted at a vertex: hit differs, query " + std::to_string(q);
    }
    for (const uint32_t hint : hints) {
        if (!same(bvh_closest_point_hinted(m.bvh, p, hint), plain))
            return "closest_point_hinted: hit differs, hint " + std::to_string(hint) + ", query " + std::to_string(q);
        if (!same(bvh_closest_normal_facing_hinted(m.bvh, p, radius, m.area_vectors, d, hint), facing_plain))
            return "normal_facing_hinted: hit differs, hint " + std::to_string(hint) + ", query " +
                   std::to_string(q);
        if (!same(bvh_closest_facing_hinted(m.bvh, p, radius, m.mesh, d, hint), mesh_facing_plain))
            return "facing_hinted: hit differs, hint " + std::to_string(hint) + ", query " + std::to_string(q);
        if (!same(bvh_closest_facing_in_list_hinted(m.bvh, p, radius, m.flipped, d, hint), list_facing_plain))
            return "facing_in_list_hinted: hit differs, hint " + std::to_string(hint) + ", query " +
                   std::to_string(q);
    }

    // Ray: from around the box, or from near the surface.
    const Vec3 o = rng.unit() < 0.7 ? in_box() : p;
    // Directions stay unnormalised and are scaled by 0.5 to 2, so t is checked in units of the
    // direction's length.
    const Vec3 dir = direction() * (0.5 + 1.5 * rng.unit());
    const double tmax = rng.unit() < 0.5 ? kInf : m.diagonal * rng.unit();
    const Vec3 facing = direction();
    struct RayVariant {
        const char* name;
        std::function<bool(uint32_t, double)> accept;
        RayHit bvh_hit;
        double best;
        bool found = false;
    };
    std::vector<RayVariant> rays = {
        {"raycast_front", [](uint32_t, double det) { return det > 0; }, bvh_raycast_front(m.bvh, o, dir, tmax), tmax},
        {"raycast_back", [](uint32_t, double det) { return !(det > 0); }, bvh_raycast_back(m.bvh, o, dir, tmax), tmax},
        {"raycast_facing",
         [&](uint32_t i, double) {
             const BvhTriangle& t = bvh_item(m.flipped, i);
             return dot(cross(t[1] - t[0], t[2] - t[0]), facing) > 0;
         },
         bvh_raycast_facing(m.bvh, o, dir, tmax, m.flipped, facing), tmax},
    };
    for (uint32_t i = 0; i < n; ++i) {
        const auto [t, det] = reference_ray(bvh_item(m.bvh, i), o, dir);
        for (RayVariant& r : rays) {
            // A miss has t = NaN and fails the first comparison. The second excludes tmax itself,
            // since best starts there.
            if (t > 0 && t < r.best && r.accept(i, det)) {
                r.best = t;
                r.found = true;
            }
        }
    }
    // The kept widened boxes give the plain query's answer to the bit.
    const RayHit kept = bvh_raycast_back(m.bvh, m.boxes, o, dir, tmax);
    // Here the item must match even on ties, unlike in the brute-force comparison below. Entry 1
    // of rays is raycast_back.
    if (kept.found != rays[1].bvh_hit.found || kept.t != rays[1].bvh_hit.t || kept.item != rays[1].bvh_hit.item)
        return "raycast_back with kept boxes differs, query " + std::to_string(q);
    for (const RayVariant& r : rays) {
        const RayHit& h = r.bvh_hit;
        if (h.found != r.found) return std::string(r.name) + ": found differs, query " + std::to_string(q);
        if (!h.found) continue;
        const auto [t, det] = reference_ray(bvh_item(m.bvh, h.item), o, dir);
        if (h.t != r.best || t != h.t || !r.accept(h.item, det))
            return std::string(r.name) + ": hit differs, query " + std::to_string(q);
    }
    return "";
}

TEST(BvhQueries, MatchBruteForceOnRealMeshesFromEightThreads) {
    const bool san = testing::sanitized_build();
    const std::vector<std::string> names =
        san ? std::vector<std::string>{"bunny", "boeing"}
            : std::vector<std::string>{"bunny", "boeing", "elephant-with-holes", "fandisk", "blade", "armadillo",
                                       "snowden"};
    const uint64_t queries = san ? 400 : 4000;
    for (const std::string& name : names) {
        const TriMesh mesh = testing::load_mesh(name);
        TriMesh flipped_mesh = mesh;
        // Swapping two corners reverses the normal but keeps the same three points, so boxes and
        // centroids stay in the same places.
        for (Triangle& t : flipped_mesh.triangles) std::swap(t[1], t[2]);
        const Bvh bvh = build_tri_mesh_bvh(mesh);
        const Bvh flipped = build_tri_mesh_bvh(flipped_mesh);
        // The lists, the bounds, the diagonal and the ray boxes are completed below, before any
        // thread starts. The bounds begin inverted so that the first vertex sets both ends.
        MeshQueries m{mesh, bvh, flipped, {}, {}, {kInf, kInf, kInf}, {-kInf, -kInf, -kInf}, 0.0, {}};
        m.unit_normals = unit_triangle_normals(mesh, 0, static_cast<uint32_t>(mesh.triangles.size()));
        for (uint32_t t = 0; t < mesh.triangles.size(); ++t) m.area_vectors.push_back(triangle_area_vector(mesh, t));
        for (const Vec3& v : mesh.positions) {
            m.lo = vmin(m.lo, v);
            m.hi = vmax(m.hi, v);
        }
        m.diagonal = distance(m.lo, m.hi);
        m.boxes = build_ray_boxes(bvh);

        constexpr int kThreads = 8;
        // Sized once before the threads start. Each thread writes its own element, so no lock is
        // needed as long as the vector is not resized.
        std::vector<std::string> failures(kThreads);
        std::vector<std::thread> threads;
        for (int k = 0; k < kThreads; ++k) {
            // The loop changes k, so it is copied; the rest is captured by reference, so the
            // threads must be joined before these locals go away.
            threads.emplace_back([&, k] {
                // Thread 3 takes queries 3, 11, 19 and so on, and stops at its first failure.
                for (uint64_t q = k; q < queries && failures[k].empty(); q += kThreads) failures[k] = check_query(m, q);
            });
        }
        for (auto& t : threads) t.join();
        for (const std::string& f : failures) EXPECT_EQ(f, "") << name;
    }
}

}  // namespace
}  // namespace quorvane

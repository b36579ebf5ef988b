// Bvh: the one spatial index of the library, a hierarchy of axis-aligned boxes
// over a list of triangles. It is built once and then queried, often from many
// threads at once, for the closest point on the triangles (optionally within a
// radius and among the triangles that pass an acceptance test) and for the
// nearest hit of a ray. Segments are handed in as the triangle (a, b, b) and
// points as (p, p, p); every query treats them like any other triangle, which is
// how feature lines, crease edges and corner points are searched. Used by the
// fold test, distance reports, relaxation, fitting, level placement, surface
// queries, thickness probes and the height bake.
//
// The item index a query reports is the item's position in the list the
// hierarchy was built from (for build_tri_mesh_bvh: the triangle's index).
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// One item: three corners. A segment is (a, b, b), a point (p, p, p).
using BvhTriangle = std::array<Vec3, 3>;

// A node of the hierarchy. Boxes bound the item corners (not the centroids).
struct BvhNode {
    Vec3 box_min;         // smallest x, y, z over every corner of every item below
    Vec3 box_max;         // largest x, y, z over the same corners
    uint32_t first = 0;   // leaf: start in the item order; inner node: first child (second is first + 1)
    uint32_t count = 0;   // leaf: 1 to 4 items; inner node: 0
};

// Never changed after building; any number of threads may query it at once.
// The items are stored in leaf order, so that a leaf's items lie side by side
// for the queries; bvh_item finds an item by its index.
struct Bvh {
    std::vector<BvhNode> nodes;           // node 0 is the root
    std::vector<uint32_t> item_order;     // per leaf position: the item index; each leaf covers a range
    std::vector<BvhTriangle> leaf_items;  // per leaf position: the corners of item item_order[k]
    std::vector<uint32_t> item_position;  // per item index: its leaf position (the inverse of item_order)
};

struct ClosestPointHit {
    bool found = false;
    Vec3 point;                     // closest point on the item
    double squared_distance = 0.0;  // to the query point
    uint32_t item = kNone;
};

struct RayHit {
    bool found = false;
    double t = 0.0;  // hit point = origin + t * direction (direction not normalised)
    uint32_t item = kNone;
};

// Builds the hierarchy over `triangles`, which it takes over. The hierarchy
// over no items is a single empty root that no query descends into. Large
// inputs build their upper levels on the pool; the result never depends on
// the thread count.
Bvh build_bvh(std::vector<BvhTriangle> triangles);

// The same hierarchy for items that are triangles of a mesh: item i holds the
// corners of triangle slots[i] (of triangle i when `slots` is empty) of
// `mesh_triangles` over `positions`, as `triangles` has them. The items are
// put in leaf order from the mesh, on the pool, instead of one cycle at a time.
Bvh build_bvh(std::vector<BvhTriangle> triangles, std::span<const Vec3> positions,
              std::span<const Triangle> mesh_triangles, std::span<const uint32_t> slots);

// Hierarchy over copies of the corners of every triangle of `mesh` (item i is
// triangle i). The mesh must name only existing vertices.
Bvh build_tri_mesh_bvh(const TriMesh& mesh);

// The corners of item `item`.
inline const BvhTriangle& bvh_item(const Bvh& bvh, uint32_t item) {
    assert(item < bvh.item_position.size());
    return bvh.leaf_items[bvh.item_position[item]];
}

// The number of items.
inline std::size_t bvh_item_count(const Bvh& bvh) { return bvh.leaf_items.size(); }

// The point of triangle (a, b, c) nearest p (region method; the segment item
// (a, b, b) gives the nearest point of segment ab, the point item gives p).
Vec3 closest_point_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

// Closest point over all items; not found only when there are no items (or p
// is not a number).
ClosestPointHit bvh_closest_point(const Bvh& bvh, const Vec3& p);

// Closest-point queries limited to items strictly nearer than `radius` that
// pass an acceptance test. The direction `d` of the tests is not normalised.
// Every list a test consults must have an entry for every item index.

// No test: the radius alone.
ClosestPointHit bvh_closest_within(const Bvh& bvh, const Vec3& p, double radius);

// The area vector of triangle i of `mesh` has a positive dot product with d.
ClosestPointHit bvh_closest_facing(const Bvh& bvh, const Vec3& p, double radius, const TriMesh& mesh,
                                   const Vec3& d);

// The same test, for a caller whose mesh is the TriMesh at the head of a larger
// record (the face orientation check hands its surface's mesh).
inline ClosestPointHit bvh_closest_facing_surface(const Bvh& bvh, const Vec3& p, double radius,
                                                  const TriMesh& surface_mesh, const Vec3& d) {
    return bvh_closest_facing(bvh, p, radius, surface_mesh, d);
}

// The area vector of item i of the second hierarchy `list` (from its corner
// copies) has a positive dot product with d.
ClosestPointHit bvh_closest_facing_in_list(const Bvh& bvh, const Vec3& p, double radius, const Bvh& list,
                                           const Vec3& d);

// The item index is below `limit`.
ClosestPointHit bvh_closest_below_index(const Bvh& bvh, const Vec3& p, double radius, uint32_t limit);

// The i-th of the surface's unit triangle normals has a dot product of at
// least -0.2 with d.
ClosestPointHit bvh_closest_normal_near(const Bvh& bvh, const Vec3& p, double radius,
                                        std::span<const Vec3> unit_normals, const Vec3& d);

// The i-th of `normals` has a positive dot product with d.
ClosestPointHit bvh_closest_normal_facing(const Bvh& bvh, const Vec3& p, double radius,
                                          std::span<const Vec3> normals, const Vec3& d);

// The same answers (item, point and distance) as bvh_closest_point and
// bvh_closest_normal_facing, found sooner when `hint` names an item near the
// answer, such as the item a query from nearly the same point gave before:
// its distance bounds the search from the start. A hint that is kNone, out of
// range or (for the facing query) not accepted only costs its test.
ClosestPointHit bvh_closest_point_hinted(const Bvh& bvh, const Vec3& p, uint32_t hint);
ClosestPointHit bvh_closest_normal_facing_hinted(const Bvh& bvh, const Vec3& p, double radius,
                                                 std::span<const Vec3> normals, const Vec3& d, uint32_t hint);

// The same answers as bvh_closest_facing and bvh_closest_facing_in_list, with
// a hint as above (relaxation and fitting hand the item a vertex or sample
// found in the round before).
ClosestPointHit bvh_closest_facing_hinted(const Bvh& bvh, const Vec3& p, double radius, const TriMesh& mesh,
                                          const Vec3& d, uint32_t hint);
ClosestPointHit bvh_closest_facing_in_list_hinted(const Bvh& bvh, const Vec3& p, double radius, const Bvh& list,
                                                  const Vec3& d, uint32_t hint);

// Nearest hit with 0 < t < tmax of the ray origin + t * direction. A hit is on
// the front face when the ray runs against the right-hand normal of the
// item's corner order.

// Front-face hits only.
RayHit bvh_raycast_front(const Bvh& bvh, const Vec3& origin, const Vec3& direction, double tmax);

// Back-face hits only.
RayHit bvh_raycast_back(const Bvh& bvh, const Vec3& origin, const Vec3& direction, double tmax);

// The node boxes of a hierarchy widened as the ray queries widen them, kept
// for a caller that casts many rays into one hierarchy (the thickness
// probes): the queries below then read each box instead of widening it
// again, with the same answers.
struct BvhRayBox {
    Vec3 lo;
    Vec3 hi;
};
struct BvhRayBoxes {
    std::vector<BvhRayBox> boxes;  // one per node of the hierarchy it was made from
};
BvhRayBoxes build_ray_boxes(const Bvh& bvh);

// bvh_raycast_back with the boxes of build_ray_boxes(bvh).
RayHit bvh_raycast_back(const Bvh& bvh, const BvhRayBoxes& boxes, const Vec3& origin, const Vec3& direction,
                        double tmax);

// Hits on either face of items whose area vector in the second hierarchy
// `list` has a positive dot product with `facing`.
RayHit bvh_raycast_facing(const Bvh& bvh, const Vec3& origin, const Vec3& direction, double tmax, const Bvh& list,
                          const Vec3& facing);

}  // namespace quorvane

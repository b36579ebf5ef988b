// The tests every flat polygon of n-gon output must pass before it is kept (a
// flat region cut out of the input, a group of flat result faces, two flat
// faces merged into one), the plane frame in which polygons are measured, the
// parameter record of the n-gon functions, and the walk that turns a set of
// directed boundary edges into one closed loop.
//
// A good flat polygon turns once, counter-clockwise, with almost no inward
// corners and no sliver fan triangles about its centroid; failing that, it
// must stay well-shaped under three steps of Catmull-Clark subdivision in its
// plane (and then must not cross itself).
//
// Used by the planar-region split, the polygons put back from regions and the
// merge of flat faces (src/ngon). Every function is pure and runs on the
// calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/types.hpp"
#include "math/vec2.hpp"
#include "math/vec3.hpp"
#include "mesh/edge_keys.hpp"

namespace quorvane {

// The fixed parameters of n-gon output; no setting changes them.
struct NgonParams {
    double distance_factor = 1e-4;  // distance tolerance = this times the bounding-box diagonal
    double feature_weight = 0.999;  // a crease value at or above it marks a feature edge
    double angle_tolerance = 0.1;   // degrees; the tests take it in radians
};

// Degrees to radians as every n-gon function converts its angles.
inline constexpr double kDegreesToRadians = 0.017453292519943295;

// A right-handed frame of a plane: a loop counter-clockwise seen from the side
// the normal points to has positive signed area in plane coordinates.
struct PlaneFrame {
    Vec3 first_axis;
    Vec3 second_axis;
    Vec3 origin;
    Vec3 normal;  // unit
};

// The frame of the plane through `origin` with unit normal `normal`, its axes
// by the branchless orthonormal basis (the sign of n.z read from its sign bit,
// so -0.0 counts as negative).
PlaneFrame plane_frame(const Vec3& normal, const Vec3& origin);

// (dot(first axis, p - origin), dot(second axis, p - origin)).
Vec2 plane_point(const PlaneFrame& frame, const Vec3& p);

// The plane coordinates of the polygon's corners, in corner order.
std::vector<Vec2> plane_coordinates(const PlaneFrame& frame, std::span<const Vec3> positions,
                                    std::span<const uint32_t> polygon);

// Turns once counter-clockwise, no corner turns inward by more than
// `tolerance` (radians), the inward turns together by at most twice it, and
// every fan triangle about the centroid is more than 5 % of the mean. An
// empty polygon is not acceptable. A polygon that passes never crosses itself
// (it is star-shaped about its centroid).
bool polygon_is_acceptable(const PlaneFrame& frame, std::span<const Vec3> positions,
                           std::span<const uint32_t> polygon, double tolerance);

// Whether every face of three Catmull-Clark steps of the polygon in its plane
// (outline as boundary, held corners kept in place; one flag per corner) keeps
// a clearly positive area, at its points and at their limit positions.
bool polygon_survives_subdivision(const PlaneFrame& frame, std::span<const Vec3> positions,
                                  std::span<const uint32_t> polygon, std::span<const uint8_t> held);

// Whether no two sides of the polygon meet in the plane other than adjacent
// sides at their shared corner (a side doubling back along the one before
// counts as a crossing).
bool polygon_is_simple(const PlaneFrame& frame, std::span<const Vec3> positions,
                       std::span<const uint32_t> polygon);

// Per-vertex neighbour lists, ascending without repeats; a vertex beyond the
// list has no neighbours.
using NeighbourLists = std::vector<std::vector<uint32_t>>;

// The verdicts of the subdivision tests of merged polygons in one plane,
// keyed by the polygon and its held flags: a merge asks about the same union
// again and again while its neighbours grow, and the answer depends on
// nothing else. It is only looked up, never walked.
class SubdivisionVerdicts {
public:
    // Forgets every verdict (for a new plane).
    void clear() { verdicts_.clear(); }
    const bool* find(const std::vector<uint32_t>& key) const;
    void insert(std::vector<uint32_t> key, bool verdict) { verdicts_.emplace(std::move(key), verdict); }

private:
    struct KeyHash {
        std::size_t operator()(const std::vector<uint32_t>& key) const;
    };
    std::unordered_map<std::vector<uint32_t>, bool, KeyHash> verdicts_;
};

// What stays fixed over one merge run of flat faces.
struct MergeCheckContext {
    std::span<const Vec3> positions;
    double tolerance = 0.0;                        // radians
    const NeighbourLists* line_neighbours = nullptr;  // ends of feature, boundary and bad edges
    const NeighbourLists* all_neighbours = nullptr;   // ends of every edge
    SubdivisionVerdicts* verdicts = nullptr;       // optional: verdicts in the frame being merged in
};

// The test of a merged polygon: acceptable, or else it survives subdivision
// with the corners held that lie on a line of other edges or have no other
// edge (edges across `dissolved_edges` and `interior_edges` do not count), and
// again with every corner held, and does not cross itself.
bool check_merged_polygon(const MergeCheckContext& context, const PlaneFrame& frame,
                          std::span<const uint32_t> polygon, const EdgeKeySet& dissolved_edges,
                          const EdgeKeySet& interior_edges);

// The one closed loop of at least three vertices that uses every edge, in the
// edges' direction, starting at the first edge's start vertex; none when a
// vertex starts two edges, a walk ends or the edges make more than one loop.
std::optional<std::vector<uint32_t>> single_boundary_loop(std::span<const VertexPair> edges);

}  // namespace quorvane

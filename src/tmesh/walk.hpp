// Walking straight parameter lines across a per-corner map. Every triangle has
// its own chart (the (u, v) of its three corners); the charts of two
// neighbouring triangles agree except across cut edges, where they differ by
// quarter turns and a translation. The motorcycle tracing of the patch layout
// and the placing of grid points in patch meshing both move through the map
// with these operations: where a line leaves a triangle, how it enters the
// neighbour, which corner of a vertex a direction leaves into, the axis
// directions leaving a vertex, and the point on the surface of a map location.
//
// Directions are quarter-turn codes counted counter-clockwise from +u:
// 0 = (1, 0), 1 = (0, 1), 2 = (-1, 0), 3 = (0, -1), always in the chart of one
// triangle. Crossing a cut half-edge h turns d into (d - seam_turn[h]) mod 4.
//
// The walker only reads its map; every operation is a pure function of the
// walker and its arguments, so one walker may be shared between threads.
// Nothing here fails other than by an absent result; an index out of range is a
// fault of the caller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "math/vec2.hpp"
#include "math/vec3.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// Points of the parameter plane are Vec2 (u, v) = (x, y), each in the chart of
// one triangle; axis 0 is u, axis 1 is v.
inline double coord(const Vec2& p, int axis) { return axis == 0 ? p.x : p.y; }

struct MapWalker {
    // Per vertex the last corner 3t + c (triangles ascending, then c = 0, 1, 2)
    // that names it; kNone for a vertex that no triangle names.
    std::vector<uint32_t> vertex_corner;
    // Borrowed, read only; the walker must not outlive them.
    const TriMesh* mesh = nullptr;
    std::span<const uint32_t> opposite;  // per half-edge, kNone at the border
    std::span<const Vec2> uv;        // per corner 3t + c
    std::span<const uint8_t> cut;        // per half-edge, not 0 where the map is cut
    std::span<const uint8_t> seam_turn;  // per half-edge, quarter turns between the two charts
};

// A direction leaving a vertex inside one of its corners, in that triangle's
// chart. The corner searches give the same triple.
struct Spoke {
    uint64_t triangle = 0;
    uint64_t corner = 0;  // 0 to 2
    uint8_t direction = 0;

    friend bool operator==(const Spoke&, const Spoke&) = default;
};

// Where a straight line leaves a triangle.
struct TriangleExit {
    static constexpr uint64_t kEdge = 0;
    static constexpr uint64_t kCorner = 1;
    static constexpr uint64_t kNoWayOut = 2;

    uint64_t kind = kNoWayOut;
    uint64_t index = 0;     // the edge e (corner e to corner e + 1) or the corner
    double fraction = 0.0;  // for an edge: 0 at corner e, 1 at the next corner
    Vec2 point{};       // the exit point in the triangle's chart
    double advance = 0.0;   // distance travelled along the direction, never negative
};

// One passage of a straight line through one triangle.
struct Crossing {
    Vec2 start{};       // where the passage begins, in the triangle's chart
    double length = 0.0;    // along the direction
    double position = 0.0;  // distance along the whole line where it begins
    uint32_t id = 0;        // the triangle in a line's own list; the line in a triangle's list
    uint8_t direction = 0;  // in the chart of the triangle

    friend bool operator==(const Crossing&, const Crossing&) = default;
};

// The same point seen from the neighbouring triangle.
struct EdgeCrossing {
    Vec2 point{};
    uint64_t triangle = 0;
    uint8_t direction = 0;
};

// A location on the map: a triangle and a point in its chart.
struct MapLocation {
    uint64_t triangle = 0;
    Vec2 point{};
};

// Unit vector of a direction code (taken mod 4).
Vec2 direction_vector(uint8_t d);

// d carried across half-edge h into the triangle of opposite[h].
uint8_t carry_direction(const MapWalker& walker, uint64_t h, uint8_t d);

// Keeps references to the mesh, the topology's opposites and the three map
// lists; fills `vertex_corner`.
MapWalker build_map_walker(const TriMesh& mesh, const MeshTopology& topology,
                           std::span<const Vec2> uv, std::span<const uint8_t> cut,
                           std::span<const uint8_t> seam_turn);

// Whether direction d (chart of t) leaves the vertex of corner c into corner c
// of t: the half-open sector from the outgoing edge (included) counter-clockwise
// to the incoming edge (excluded); a border corner also owns its border edge.
bool corner_owns_direction(const MapWalker& walker, uint64_t t, uint64_t c, uint8_t d);

// The corners around the vertex of corner c of t, starting with (t, c, d), each
// with d carried into its chart: counter-clockwise through incoming half-edges
// up to the start (closed fan) or the border; for an open fan then clockwise
// from the start up to the other border.
std::vector<Spoke> vertex_fan(const MapWalker& walker, uint64_t t, uint64_t c, uint8_t d);

// The first corner of the fan, in fan order, that owns its carried direction.
std::optional<Spoke> direction_corner(const MapWalker& walker, uint64_t t, uint64_t c, uint8_t d);

// The same, looking only at corner c of t and the corners across its incoming
// and outgoing half-edges.
std::optional<Spoke> near_direction_corner(const MapWalker& walker, uint64_t t, uint64_t c, uint8_t d);

// Every axis direction leaving vertex v: per fan corner in fan order, its owned
// directions by ascending angle from its outgoing edge. Empty for a vertex
// that no triangle names.
std::vector<Spoke> vertex_spokes(const MapWalker& walker, uint32_t v);

// Where the line from `q` along d leaves triangle t: the candidate with the
// largest advance, a crossing within 1e-6 map units of a corner taken as that
// corner, edges parallel to the line skipped.
TriangleExit triangle_exit(const MapWalker& walker, uint64_t t, const Vec2& q, uint8_t d);

// The point at `fraction` along edge e of t seen from the triangle across it,
// with d carried; none at the border.
std::optional<EdgeCrossing> cross_edge(const MapWalker& walker, uint64_t t, uint64_t e, double fraction,
                                       uint8_t d);

// Barycentric weights of p in the chart of t, not clamped; (1, 0, 0) for a
// degenerate chart.
std::array<double, 3> map_barycentric(const MapWalker& walker, uint64_t t, const Vec2& p);

// The point on the surface of a map location.
Vec3 map_point_position(const MapWalker& walker, uint64_t t, const Vec2& p);

// The location reached by walking `distance` along d from (t, point), crossing
// edges, corners and seams; `point` follows the walk. None when the line gets
// stuck (no exit, the border, no owning corner) or after max(64, triangles)
// steps.
std::optional<MapLocation> walk_distance(const MapWalker& walker, uint64_t t, Vec2& point, uint8_t d,
                                         double distance);

}  // namespace quorvane

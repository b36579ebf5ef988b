// The TMesh: the layout of rectangular patches that the patch layout traces on
// a work surface. Its nodes are singular vertices, corners of feature and
// border lines and junctions where one line ends on another; its arcs are the
// pieces of lines between consecutive nodes; its patches are the faces of that
// graph, most of them rectangles with T-junctions on their sides. Counters and
// measures after the graph tell how sound the layout is. Quantization gives
// every arc a whole length and patch meshing meshes every rectangle from those
// lengths; both number the sides of a rectangle with `patch_boundary_sides`.
//
// Positions along lines and all lengths are in map units, in which one quad
// edge of the wanted size is about one unit.
//
// The layout stage hands it on with its map as a TMeshLayout.
//
// Half-arcs: arc a has half-arc 2a from nodes[0] to nodes[1] and 2a + 1 back;
// the twin of h is h ^ 1 and its arc h / 2. A missing patch is kNone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include "math/vec3.hpp"
#include "parametrization/parametrization.hpp"
#include "tmesh/walk.hpp"

namespace quorvane {

// Node kinds.
inline constexpr uint8_t kSingularityNode = 0;  // a singular vertex from which traces start
inline constexpr uint8_t kCornerNode = 1;       // where a feature, border or curve line bends, branches or ends
inline constexpr uint8_t kJunctionNode = 2;     // every other node

struct TMeshNode {
    std::vector<uint32_t> halves;  // half-arcs leaving the node, by ascending direction key
    uint8_t kind = kJunctionNode;
    int8_t index = 0;        // singularity nodes: the quarter-turn index of the vertex
    uint32_t vertex = kNone;  // singularity nodes: the vertex of the work mesh
    Vec3 at{};               // position on the work surface
};

struct TMeshArc {
    std::array<double, 2> span{};  // positions along its trace, span[0] <= span[1]
    std::array<uint32_t, 2> nodes{kNone, kNone};    // start and end node
    double length = 0.0;                            // span[1] - span[0]
    std::array<uint32_t, 2> patches{kNone, kNone};  // beside half-arc 2a and 2a + 1
    uint32_t trace = kNone;                         // the trace the arc lies on
    uint8_t border = 0;   // on a line laid along the border
    uint8_t feature = 0;  // on a line laid along held edges (not a traced line)
    uint8_t curve = 0;    // on a line whose edges are all held curve edges
};

struct TMeshPatch {
    uint64_t tag = 0;  // 1 for a rectangle
    std::array<double, 4> side_lengths{};  // rectangles: summed arc lengths of sides 0..3
    std::vector<uint32_t> boundary;  // half-arcs in walking order, the patch on the same side of each
    // Per boundary position the turn to the next half-arc in quarter turns:
    // 1 corner, 2 straight on, 3 reflex, 0 not a whole number.
    std::vector<uint8_t> corners;
};

struct TMeshTrace {
    std::vector<Vec3> polyline;                   // the line on the surface from its start
    std::vector<Crossing> crossings;              // its passages through triangles, in order
    std::vector<std::pair<double, double>> folds;  // (position, angle in degrees) where the surface bends
    uint8_t feature = 0;
    uint8_t border = 0;
};

struct TMesh {
    std::vector<TMeshNode> nodes;
    std::vector<TMeshArc> arcs;
    std::vector<TMeshPatch> patches;
    std::vector<TMeshTrace> traces;  // every traced line, absorbed and unended ones included

    uint64_t folded_triangles = 0;     // triangles the map folds over
    uint64_t off_grid_wall_edges = 0;  // sides of wall edges not along a grid direction
    uint64_t unreached_triangles = 0;  // triangles the final flood misses
    uint64_t singularity_nodes = 0;
    uint64_t free_traces = 0;     // traces drawn through the map (not laid along held edges)
    uint64_t unended_traces = 0;  // traces that never ended and were not absorbed
    uint64_t overlaps = 0;        // arrivals at a singular vertex or at a side already taken
    uint64_t node_count = 0;
    uint64_t t_junctions = 0;  // junction nodes with exactly three half-arcs
    uint64_t arc_count = 0;
    uint64_t patch_count = 0;
    uint64_t rectangle_count = 0;
    double side_mismatch = 0.0;  // largest difference of opposite rectangle sides
    double area_excess = 0.0;    // rectangle area over map area, minus 1
    int64_t layout_euler = 0;    // nodes - arcs + patches
    int64_t mesh_euler = 0;      // V - E + F of the work mesh
    double longest_trace = 0.0;
    uint64_t short_arcs = 0;        // arcs shorter than 0.5
    uint64_t short_rectangles = 0;  // rectangles with side 0 or side 1 below 0.5
};

// The layout handed on by the layout stage: the TMesh with the map it was
// traced on, whose units its lengths are measured in.
struct TMeshLayout {
    TMesh tmesh;
    Parametrization map;
};

inline constexpr uint32_t twin_half_arc(uint32_t h) { return h ^ 1u; }
inline constexpr uint32_t arc_of_half_arc(uint32_t h) { return h / 2; }

// The side (0 to 3) of every boundary position of a rectangle: side 0 starts
// right after the first corner entry, each corner entry closes its side, so
// the first corner is the last position of side 3. None when the tag is not 1
// or no corner entry is 1.
std::optional<std::vector<uint8_t>> patch_boundary_sides(const TMeshPatch& patch);

}  // namespace quorvane

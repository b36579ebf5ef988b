// FieldGraph: a graph of lattice points on a surface, the form in which the
// integer-grid extraction hands its points to the graph clean-up and face
// tracing of the integer-grid and instant-meshes methods. One entry per point
// in every list; a point's index never changes, a removed point keeps its
// place with weight 0 and no neighbours.
#pragma once

#include <cstdint>
#include <vector>

#include "math/vec3.hpp"

namespace quorvane {

struct FieldGraph {
    std::vector<Vec3> positions;                   // per point: its place on the surface
    std::vector<Vec3> normals;                     // per point: unit normal (zero where undefined)
    std::vector<uint32_t> weights;                 // per point: samples merged into it; 0 marks a removed point
    std::vector<std::vector<uint32_t>> neighbours;  // per point: the points joined to it, ascending, no repeats
};

// Removes point `v`: empties its list, takes it out of the lists of its former
// neighbours (the order of their other entries kept) and sets its weight to 0.
// A `v` outside the graph changes nothing.
void graph_remove_vertex(FieldGraph& graph, uint32_t v);

// The light-point filter both methods apply right after building a graph:
// with the mean weight of the points whose weight is not 0 (sum over their
// number, over 1 when there is none), taken once, every point whose weight is
// not 0 and strictly below 0.1 x that mean is removed, in ascending order.
void remove_light_vertices(FieldGraph& graph);

}  // namespace quorvane

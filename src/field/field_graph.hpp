// FieldGraph: a graph of lattice points on a surface, the form in which the
// integer-grid extraction and the instant-meshes extraction hand their points
// to the graph clean-up and face tracing. One entry per point in every list;
// a point's index never changes, a removed point keeps its place with weight
// 0 and no neighbours. The clean-ups keep the neighbour relation symmetric and
// free of self-loops and repeats.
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

// Whether `u` is in the list of `v` (false for a `v` outside the graph).
bool graph_has_edge(const FieldGraph& graph, uint32_t v, uint32_t u);

// Removes, repeatedly, the one edge of every point that has exactly one
// neighbour, so that paths hanging off the graph vanish and cycles stay. A
// pruned point keeps its weight.
void graph_prune_dangling(FieldGraph& graph);

// Removes points that lie within 0.3 x `scale` of an edge b-w of their
// neighbourhood that is longer than both their edges to b and w: a point that
// close to b (or else w) is merged into it, otherwise the edge b-w is split
// at the point. At most 64 rounds, each over the triples sorted by height.
void graph_remove_thin_triangles(FieldGraph& graph, double scale);

// Sorts every neighbour list counter-clockwise about the point's normal: by
// the angle in the tangent basis of the normal, ties by ascending index.
void graph_sort_neighbours_by_angle(FieldGraph& graph);

}  // namespace quorvane

// The recorder's layers of a quad-layout attempt's seamless map: the work
// surface with the integer grid lines of the map drawn on it, the triangles
// where the map folds, the feature edges by how they sit with respect to the
// grid lines, and the notes that count the map's trouble spots. The attempt
// calls record_map once, right after its layout stage has traced the T-mesh,
// with the work surface and the map the T-mesh was traced on, and then
// record_layout. Like every recorder function it asks the sink first.
//
// Keys: "map/surface", "map/u-lines", "map/v-lines", "map/folded-or-flat",
// "map/folded-with-every-line", "map/creases-and-borders", "map/lines-kept",
// "map/lines-let-go", "map/off-the-grid"; notes "notes/map",
// "notes/map off the grid", "notes/map turned", "notes/map folds". Empty
// layers are left out; "map/surface" and "notes/map" are always recorded.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "math/vec2.hpp"
#include "math/vec3.hpp"
#include "parametrization/parametrization.hpp"
#include "preprocess/work_surface.hpp"
#include "recorder/sink.hpp"

namespace quorvane {

void record_map(ProgressSink& sink, const WorkSurface& surface, const Parametrization& map);

// The (u, v) of the three corners of triangle t. A map with fewer than three
// coordinates per triangle is a broken invariant (std::logic_error).
std::array<Vec2, 3> corner_uvs(const Parametrization& map, uint64_t t);

// The points where level k of one coordinate crosses a triangle, sides taken
// from corner 0 to 1, 1 to 2 and 2 to 0. A side from value a to value b is
// crossed when (a - k)(b - k) < 0, or when a = k and b != k; so a level through
// a corner counts that corner once and a level along a side gives no segment.
std::vector<Vec3> iso_segment(const std::array<double, 3>& values, const std::array<Vec3, 3>& corners, double k);

// Per vertex its neighbours along the feature edges (each edge, in list
// order, adds both ways; an edge listed twice adds twice).
using LineAdjacency = std::vector<std::vector<uint32_t>>;
LineAdjacency line_adjacency(std::span<const VertexPair> edges, std::size_t vertices);

// A place where lines end, meet, or turn by more than about 30 degrees: a
// vertex with one neighbour or three or more, or with two whose unit
// directions have a dot product above -0.87.
bool is_line_place(const LineAdjacency& adjacency, std::span<const Vec3> positions, uint32_t vertex);
// Positions of the places, and of every vertex on a line, in vertex order.
std::vector<Vec3> line_places(const LineAdjacency& adjacency, std::span<const Vec3> positions);
std::vector<Vec3> line_vertices(const LineAdjacency& adjacency, std::span<const Vec3> positions);

}  // namespace quorvane

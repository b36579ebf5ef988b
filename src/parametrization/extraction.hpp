// Integer-grid extraction: the integer points of an integer-grid map as a
// FieldGraph. The map's triangles are first split 1-to-4 (up to four times,
// one count for the whole mesh) until no edge image is longer than 0.4, so
// that neighbouring integer points are joined by edges of the split mesh;
// joined vertices whose map coordinates round to the same integer point merge
// into one graph point placed on the surface, and points one unit apart along
// u or v become neighbours. The integer-grid run calls it after its
// "parametrization" stage and cleans the graph and traces its faces.
#pragma once

#include <cstdint>
#include <span>

#include "field/field_graph.hpp"
#include "math/vec2.hpp"
#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// The number of 1-to-4 splits for a map whose longest finite edge image is
// `longest`: min(4, max(0, ceil(log2(longest / 0.4)))), 0 for NaN.
uint32_t integer_grid_split_count(double longest);

// The graph of the integer points of `uv` (one (u, v) per corner 3t + c of
// `mesh`) with the vertex `normals` of `mesh`. Never fails. Corners whose
// (u, v) is not finite take part in no merge and no neighbour pair.
FieldGraph extract_integer_grid(const TriMesh& mesh, std::span<const Vec3> normals, std::span<const Vec2> uv);

}  // namespace quorvane

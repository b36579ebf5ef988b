// Boxes and the merge of pieces: the bounding box that the quad-layout pieces
// driver puts in place of a small piece it could not mesh (six outward quads,
// or one quad for a flat piece), the conversion of four-index quads into
// polygon faces (shared with patch meshing and quantization scoring), and the
// append of a piece's faces to the merged result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// A box corner code: bit 0 picks x, bit 1 y, bit 2 z; a set bit takes the
// largest coordinate on that axis, a clear bit the smallest.
using BoxCorner = uint32_t;

// The six faces of a box as corner codes, each with an outward right-hand
// normal. Row 2a is the face on the smaller side of axis a, row 2a + 1 the face
// on its larger side.
inline constexpr std::array<std::array<BoxCorner, 4>, 6> kBoxFaces = {{
    {0, 4, 6, 2},  // smallest x
    {1, 3, 7, 5},  // largest x
    {0, 1, 5, 4},  // smallest y
    {2, 6, 7, 3},  // largest y
    {0, 2, 3, 1},  // smallest z
    {4, 5, 7, 6},  // largest z
}};

// The bounding box of the piece's vertices as a closed box of six quads, or as
// the single quad facing the way the piece faces when one axis is flat (extent
// at most 1e-9 of the diagonal; the first such axis of x, y, z). Vertices are
// numbered in order of first use over the faces.
PolyMesh box_mesh(const TriMesh& piece);

// The vertex indices of one face given as corner codes. Bit `flat_axis` of each
// code is cleared first; a code met for the first time gets the next position
// index in `table` and its corner appended to `positions`.
std::vector<uint32_t> box_vertices(std::span<const BoxCorner> face, std::optional<uint32_t> flat_axis,
                                   std::array<std::optional<uint32_t>, 8>& table, std::vector<Vec3>& positions,
                                   const Vec3& smallest, const Vec3& largest);

// Each quad as a polygon face holding the same four indices in the same order.
std::vector<std::vector<uint32_t>> quad_faces_to_polygons(std::span<const std::array<uint32_t, 4>> quads);

// Appends every face of `faces` (consumed), in order, to `destination` with
// `offset` added to each vertex index (32-bit unsigned arithmetic).
void append_faces_with_offset(std::vector<std::vector<uint32_t>>& destination,
                              std::vector<std::vector<uint32_t>>&& faces, uint32_t offset);

}  // namespace quorvane

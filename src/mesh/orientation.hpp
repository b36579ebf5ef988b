// Consistent orientation of a triangle mesh: every piece joined through edges
// of exactly two triangles is walked, and a triangle that runs a shared edge
// the same way as its already oriented neighbour is flipped. Input cleanup
// runs it after the repair, before hard edges are found, so that a reversed
// patch is not mistaken for a fold of hard edges.
#pragma once

#include <cstdint>

#include "mesh/tri_mesh.hpp"

namespace quorvane {

// Flips triangles (swaps corners 1 and 2) so that every two-triangle edge is
// run both ways, piece by piece. A piece that needed flips keeps the
// orientation of its positive volume when it is closed, otherwise that of its
// larger area; a piece that was consistent already is left as it is. A
// non-orientable piece keeps the edges the walk could not match. Returns the
// number of flipped triangles.
uint64_t orient_components(TriMesh& mesh);

}  // namespace quorvane

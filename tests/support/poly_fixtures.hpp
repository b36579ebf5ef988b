// Small polygon meshes built in code for the tests of polygon-mesh operations
// and quad-mesh measures: grids, a cube, tori and conversions.
#pragma once

#include <cstdint>

#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane::testing {

// A flat grid of nx by ny unit quads in the xy-plane, counter-clockwise seen
// from +z; vertex (i, j) has index j * (nx + 1) + i.
PolyMesh quad_grid(uint32_t nx, uint32_t ny);

// The six quads of the unit cube, oriented outward; vertex x + 2y + 4z sits at
// (x, y, z).
PolyMesh quad_cube();

// A closed torus of nu by nv quads, every vertex of valence 4; vertex (i, j)
// has index j * nu + i. With `shift`, the last row of quads joins the first row
// moved by that many columns, so lines across the rows run round as a helix.
PolyMesh quad_torus(uint32_t nu, uint32_t nv, uint32_t shift = 0);

// The triangles of a triangle mesh as polygon faces, over the same positions.
PolyMesh poly_from_tri(const TriMesh& mesh);

}  // namespace quorvane::testing

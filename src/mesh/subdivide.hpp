// Long-edge subdivision: splits every edge longer than a given length at its
// midpoint, pass after pass, until none is longer. The instant-meshes method
// refines its input with it.
#pragma once

#include "mesh/tri_mesh.hpp"

namespace quorvane {

// Splits, in each pass, every edge whose length is above `length` (NaN is not
// above) at its midpoint, one midpoint per edge shared by its triangles so no
// crack opens, and replaces each triangle by up to four keeping its
// orientation. Existing vertices keep their indices; new ones are appended in
// triangle order. Stops after a pass that split nothing, after 32 passes, or
// before a pass whose vertices or triangles would no longer fit 32-bit
// indices. The mesh must name only existing vertices.
TriMesh subdivide_long_edges(TriMesh mesh, double length);

}  // namespace quorvane

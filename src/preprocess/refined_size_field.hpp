// RefinedSizeField: the outcome of the refinement stage when the first work
// mesh is too coarse for its size field: a copy of that work mesh, a Bvh over
// its triangles and one relative size factor per vertex. The second
// preprocessing run reads it so that isotropic remeshing aims at the target
// edge length times the factor found at each point.
#pragma once

#include <vector>

#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

struct RefinedSizeField {
    TriMesh mesh;                 // copy of the first work surface's mesh
    Bvh bvh;                      // over the triangles of `mesh`, item i = triangle i
    std::vector<double> factors;  // per vertex of `mesh`, from the floor (below 0.75) to 1
};

}  // namespace quorvane

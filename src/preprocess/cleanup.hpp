// Cleanup of a caller's triangle mesh: every use of an input mesh in
// preprocessing and in the hard-edge queries starts from this copy, validated,
// repaired where its edges are not manifold or its border is torn, oriented
// consistently, stripped of unused vertices and renumbered by first use, with the caller's vertex behind
// each cleaned vertex so that results can be reported in the caller's
// numbering.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

struct CleanedMesh {
    TriMesh mesh;                          // the cleaned mesh
    std::vector<uint32_t> vertex_origins;  // per vertex of `mesh`: the caller's vertex it stands for
};

// The cleaned copy of `mesh`, or InvalidMesh: the failures of
// validate_tri_mesh, or "mesh has no non-degenerate triangle" when every
// triangle has zero area. Triangles keep their order (degenerate ones
// included) and their corner order unless orient_components flips them;
// vertices are numbered in order of first use.
Result<CleanedMesh> clean_input_mesh(const TriMesh& mesh);

}  // namespace quorvane

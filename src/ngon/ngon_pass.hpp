// The last step of a remesh with n-gon output: merges the flat faces of the
// quad result (ngon/merge.hpp) and brings the outcome's edge lists, poles,
// creases and face groups in line with the merged mesh. The borders of merged
// polygons become full creases, the merged polygons are counted for the
// report ("merged_faces") and the statistics are recomputed.
//
// Used by the remesh entry (src/interface/remesh_entry.cpp).
#pragma once

#include "mesh/poly_mesh.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

// The merged mesh of `mesh`, with `outcome`'s lists changed in place to
// name its vertices and faces. Entries naming vertices the merge dropped are
// removed. It cannot fail.
PolyMesh ngon_pass(const PolyMesh& mesh, PieceMesh& outcome);

}  // namespace quorvane

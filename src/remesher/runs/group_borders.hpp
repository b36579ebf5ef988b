// The borders between the caller's face groups, as edge records that
// preprocessing makes the work mesh follow, so that the groups can be carried
// over to the result. Used by the triangles method and the quad-layout run.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// One record (the positions of its two vertices) for every edge that exactly
// two triangles of different groups share, ascending by edge key (smaller,
// larger vertex). Only the first min(triangles, groups) triangles are looked
// at; the mesh must name only existing vertices.
std::vector<EdgeRecord> group_border_records(const TriMesh& mesh, std::span<const uint32_t> groups);

}  // namespace quorvane

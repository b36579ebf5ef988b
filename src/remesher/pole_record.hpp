// The pole record of an output vertex: where on the caller's mesh the vertex
// lies (triangle, barycentric weights, closest point), its edge count, and
// the caller's asked pole it answers, if any. Made for every interior vertex
// of a result whose edge count is not 4; the result handle hands the records
// to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "remesher/outcome.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// None when the closest-point query on `bvh` (over the triangles of `mesh`)
// finds no triangle. The asked pole is the nearest of the caller's poles whose
// valence equals `edge_count` within `match_radius` (the first on a tie). The
// edge count is kept in 32 bits for the match and saturated at 255 in the
// record's valence.
std::optional<PoleRecord> pole_record(const Vec3& position, const Bvh& bvh, const TriMesh& mesh,
                                      std::span<const AskedPole> poles, uint32_t edge_count, double match_radius);

}  // namespace quorvane

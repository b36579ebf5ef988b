// Placement of a subdivision level onto a source surface, for
// quorvane_project_level: every level vertex moves onto the source along its
// normal (or to the nearest source point facing its way), vertices on crease
// lines snap onto the source's creases, border and crease-junction vertices
// stay, and then vertices of faces that the move turned, overstretched or
// folded walk back towards their start in up to 12 rounds. With sampling on,
// the missing distances, cage-face verdicts and advice of verdicts.hpp follow.
// The vertex placement and the face tests run on the pool; the outcome never
// depends on the number of threads.
#pragma once

#include <span>
#include <vector>

#include "level/level_settings.hpp"
#include "level/records.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// Places `level` (its positions are the start positions) onto `source`. A
// failure (a face or crease naming a missing vertex, a source without
// triangles, a cage that does not fit the level, or a source the hard-edge
// input cannot be prepared from) is carried in the outcome, and nothing is
// placed. The source's triangles must name existing vertices.
LevelPlacement place_level(const PolyMesh& level, std::span<const LevelCrease> creases, const TriMesh& source,
                           const LevelSettings& settings, const LevelCage* cage);

// Whether a face, from its start positions `start` to `placed`, turned
// further than the tilt, stretched a side beyond `stretch` times its length
// without hugging the source, or lost a convex corner.
bool level_face_fails(std::span<const uint32_t> face, std::span<const Vec3> start, std::span<const Vec3> placed,
                      const LevelSettings& settings, const Bvh& source_bvh);

// The face's vertices, in face order, whose placed position differs from the
// start position in any coordinate.
std::vector<uint32_t> moved_face_vertices(std::span<const uint32_t> face, std::span<const Vec3> start,
                                          std::span<const Vec3> placed);

}  // namespace quorvane

// Untangling relaxation: repairs faces that fold over or have nearly flat
// corners after relaxation and fitting. The vertices of two face rings around
// the listed faces move one at a time by a pattern search over eight
// directions in their tangent plane (turned by the golden angle from one
// vertex to the next) that lowers a penalty on thin and folded corners, with
// a step that shrinks over 160 iterations. The remesh driver's final
// relaxation runs it on a copy around the faces that face away from the input
// surface and keeps the copy when it is better.
#pragma once

#include <cstdint>
#include <span>

#include "mesh/poly_mesh.hpp"
#include "relax/feature_lines.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// Moves the vertices around `faces` (face indices of `mesh`; entries beyond
// the faces are ignored) in place. `surface` is the Bvh over the input
// surface's triangles. The vertex kinds are those the snapping of
// relax_adjacency would give, but the mesh itself is not snapped; with
// feature lines, no move pulls an edge along a line off it. With
// `ring_centres`, each search of a vertex off the lines also tries the mean
// of its neighbours (taken to the surface). Never fails.
void relax_with_bvh(PolyMesh& mesh, const Bvh& surface, const FeatureLines* lines, std::span<const uint32_t> faces,
                    bool ring_centres = false);

}  // namespace quorvane

// Per-vertex geometry of a TriMesh and the edges that are sharp by dihedral
// angle or lie on the boundary. The work surface carries the normals and areas,
// the instant-meshes method computes them on its own mesh, and preprocessing
// seeds its feature and crease edges from the sharp edges.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// One unit normal per vertex: the unit normals of the triangles at the vertex,
// each weighted by the corner angle there, summed and normalised. A vertex that
// no triangle with area uses, or whose weighted normals cancel, gets the zero
// vector.
std::vector<Vec3> vertex_normals(const TriMesh& mesh);

// One area per vertex: a third of the area of every triangle at it, summed.
std::vector<double> vertex_areas(const TriMesh& mesh);

// Edges as (origin, target) of their half-edges, in half-edge order. With
// `boundary`, every half-edge without an opposite. With `interior`, every
// interior edge once, from the lower of its two half-edges, whose triangles'
// unit normals have a dot product below cos(angle) (angle in radians); an edge
// beside a triangle with a zero normal is never sharp. `opposites` is the
// opposite table of the same mesh (3 entries per triangle).
std::vector<std::pair<uint32_t, uint32_t>> sharp_edges_by_angle(const TriMesh& mesh,
                                                                std::span<const uint32_t> opposites,
                                                                bool interior, double angle, bool boundary);

}  // namespace quorvane

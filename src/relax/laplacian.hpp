// Laplacian relaxation, the relaxation step of the integer-grid method and the
// last step of the instant-meshes run: each pass moves every vertex halfway
// towards the mean of its neighbours, free vertices back onto the input
// surface and line vertices back onto their feature line; at the end every
// free vertex is put onto the surface.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "relax/feature_lines.hpp"
#include "relax/vertex_kinds.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// Moves the vertices of `mesh` in place over `passes` passes. `surface` is the
// Bvh over the triangles of the input mesh being remeshed. Never fails.
void relax_polygon_mesh(PolyMesh& mesh, const Bvh& surface, const FeatureLines* lines, uint64_t passes);

// The new position of vertex i from the positions of the previous pass.
Vec3 laplacian_relax_step(uint32_t i, std::span<const Vec3> positions, const RelaxAdjacency& adjacency,
                          const Bvh& surface, const FeatureLines* lines);

// Moves every free vertex to its closest surface point (when one is found).
void project_free_vertices(std::span<Vec3> positions, std::span<const RelaxVertexKind> kinds, const Bvh& surface);

}  // namespace quorvane

// Repair of a caller's triangle mesh before remeshing: welds coincident
// vertices along open boundaries, drops triangles the weld collapses, and takes
// apart edges shared by more than two triangles and vertices whose triangles
// form separate fans. Vertices never move. Used by the quad-layout run, the
// hard-edge finder and preprocessing, always on a validated mesh.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mesh/tri_mesh.hpp"

namespace quorvane {

struct RepairedTriMesh {
    TriMesh mesh;                           // the repaired mesh
    std::vector<uint32_t> vertex_origin;    // per output vertex: the input vertex whose position it has
    std::vector<uint32_t> triangle_origin;  // per output triangle: the input triangle it comes from
    uint64_t welded_vertices = 0;           // input vertices welded onto another vertex
    uint64_t edges_taken_apart = 0;         // edges that more than two triangles shared after the weld
};

// None when the mesh needs no repair (the caller keeps its input); otherwise the
// repaired mesh with the origins of its vertices and triangles. Never fails; the
// mesh must have passed validate_tri_mesh.
std::optional<RepairedTriMesh> repair_tri_mesh(const TriMesh& mesh);

}  // namespace quorvane

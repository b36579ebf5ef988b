// Whole-mesh operations that make new meshes with renumbered vertices: the
// split into connected pieces (the remesh driver, the analysis and the
// hard-edge finder work piece by piece) and the removal of triangles without
// area (the instant-meshes method). Both take a validated mesh and renumber the
// kept vertices in order of first use, dropping vertices no triangle uses.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/tri_mesh.hpp"

namespace quorvane {

// One connected piece with its own vertices.
struct MeshComponent {
    TriMesh mesh;                     // vertices renumbered in order of first use
    std::vector<uint32_t> vertex_ids; // per piece vertex: its index in the input mesh
};

// The vertex-connected pieces (triangles touching at one vertex belong
// together), largest area first; pieces of equal area keep the order of their
// first triangles.
std::vector<MeshComponent> split_components(const TriMesh& mesh);

// The mesh without triangles that repeat a vertex or whose area vector is
// exactly zero (a NaN area is kept).
TriMesh drop_degenerate_triangles(const TriMesh& mesh);

}  // namespace quorvane

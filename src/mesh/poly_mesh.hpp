// PolyMesh: the output record of every remeshing method (quads, with triangles
// and other polygons where a method leaves them), and the operations every stage
// shares on it: edge-use counts, the statistics shown in reports, fan
// triangulation for distance measures, the split of any polygon into quads,
// the pairing of odd polygons into quads, the removal of back-to-back faces, the
// dissolving of valence-two vertices and compaction.
//
// Every operation expects every corner to name an existing position; a corner
// beyond the positions is a programming error (it asserts in debug builds;
// release builds never read outside the arrays). None of them fails, and all
// run on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// Positions and faces; each face lists its vertex indices in order around it, of
// any length. Side i of a face with k corners joins corner i and corner (i+1)%k.
struct PolyMesh {
    std::vector<Vec3> positions;
    std::vector<std::vector<uint32_t>> faces;
};

// One undirected edge (smaller, larger) and the number of face sides along it.
struct EdgeUse {
    uint32_t smaller = 0;
    uint32_t larger = 0;
    uint32_t uses = 0;

    friend bool operator==(const EdgeUse&, const EdgeUse&) = default;
};

// Ordered map from undirected edge to its number of face sides: the entries are
// unique and ascending by (smaller, larger).
struct EdgeUseCounts {
    std::vector<EdgeUse> entries;

    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

    // Number of face sides along the edge {a, b} (either order); 0 when absent.
    uint32_t uses(uint32_t a, uint32_t b) const;
};

// Counts of a polygon mesh as the reports show them. A vertex is interior when it
// has an edge and none of its edges has a single use; the last two fields cover
// interior vertices only. The valence of a vertex is its number of distinct edges.
struct PolyMeshStats {
    std::size_t vertices = 0;            // number of positions
    std::size_t edges = 0;               // distinct undirected edges
    std::size_t faces = 0;               // number of faces
    std::size_t triangles = 0;           // faces with 3 corners
    std::size_t quads = 0;               // faces with 4 corners
    std::size_t other_faces = 0;         // faces with any other number of corners
    std::size_t boundary_edges = 0;      // edges used by exactly one face side
    std::size_t non_manifold_edges = 0;  // edges used by three or more face sides
    std::size_t irregular_vertices = 0;  // interior vertices whose valence is not 4
    std::map<std::size_t, std::size_t> valence_histogram;  // interior valence -> vertices

    friend bool operator==(const PolyMeshStats&, const PolyMeshStats&) = default;
};

// Every undirected edge with the number of face sides using it. A face of one
// corner has the side (v, v); a face of two corners uses its edge twice.
EdgeUseCounts edge_use_counts(const PolyMesh& mesh);

PolyMeshStats poly_mesh_stats(const PolyMesh& mesh);

// The boundary loops of a mesh: its boundary edges (used by one face side)
// joined where they share a vertex, so loops that touch at a vertex count as
// one.
uint64_t boundary_loop_count(const PolyMesh& mesh);

// Whether a face of four corners is folded along both diagonals: cut along
// either one, its two triangles face away from each other (their normals have
// a negative dot product), so it is bent over itself however it is split.
// Faces of any other number of corners are never.
bool quad_folded_on_both_diagonals(std::span<const Vec3> positions, std::span<const uint32_t> face);

// Fan triangles (c0, cj, cj+1) of every face with three or more corners, in face
// order, over the same positions.
TriMesh fan_triangulate(const PolyMesh& mesh);

// Every face of k corners becomes k quads (corner, midpoint of its next side,
// face centroid, midpoint of its previous side); neighbouring faces share their
// edge midpoints. New vertices follow the input ones in the order made: per face,
// its new midpoints in side order, then its centroid.
PolyMesh split_polygons_into_quads(const PolyMesh& mesh);

// Pairs odd faces across shared sides of opposite direction into even faces and
// fans every even face of six or more corners into quads along its shortest
// diagonals. Returns the number of faces afterwards without exactly 4 corners.
std::size_t quadrangulate_polygons(PolyMesh& mesh);

// Removes every pair of faces that are the same vertex cycle in opposite
// directions (faces repeated in the same direction stay), then compacts when any
// pair was removed. Returns the number of pairs removed.
std::size_t remove_duplicate_faces(PolyMesh& mesh);

// Dissolves, pass after pass, vertices of valence 2 whose edges all have two
// uses and that lie in exactly two faces that are not both triangles; then
// compacts. Returns the number of vertices dissolved.
std::size_t dissolve_valence_two_vertices(PolyMesh& mesh);

// Renumbers the vertices in order of first use over the faces and their corners
// and drops the vertices no face uses.
void compact_poly_mesh(PolyMesh& mesh);

}  // namespace quorvane

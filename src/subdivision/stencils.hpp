// Catmull-Clark subdivision as stencils: one subdivision step of a face list,
// the limit position of every vertex, and the composition of stencil lists,
// each point given as a fixed weighted sum of the vertices it comes from. Only
// face lists and vertex counts are read, never positions. The limit-surface
// fitter uses them to hand distances measured on the subdivided surface back
// to the vertices of the mesh.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/edge_keys.hpp"
#include "mesh/topology.hpp"

namespace quorvane {

struct StencilEntry {
    uint32_t vertex = 0;
    double weight = 0.0;

    friend bool operator==(const StencilEntry&, const StencilEntry&) = default;
};

// A weighted sum of vertex positions; the stencils made here have their
// entries in ascending vertex order (face points: in corner order) and weights
// summing to 1.
using Stencil = std::vector<StencilEntry>;

using FaceList = std::vector<std::vector<uint32_t>>;

// Edges and incidences of a face list over `vertex_count` vertices. Edges are
// numbered in the order they are first met walking the faces in order and each
// face's sides from corner i to corner i + 1. The per-edge and per-vertex lists
// are stored flat (list i is a span of items).
struct SubdivisionTopology {
    std::vector<std::pair<uint32_t, uint32_t>> edges;  // (smaller, larger)
    VertexNeighbours faces_per_edge;                   // one entry per use, in walking order
    VertexNeighbours edges_per_vertex;                 // edges ending at the vertex, ascending by number
    VertexNeighbours faces_per_vertex;                 // one entry per corner naming the vertex, in walking order
    edge_keys::KeyTable<uint32_t> edge_index;          // undirected edge key -> edge number

    // The number of the edge {a, b}, or kNone when it is no edge.
    uint32_t edge_of(uint32_t a, uint32_t b) const;
};

enum class SubdivisionVertexRole : uint8_t {
    Interior = 0,  // no open edge, at least one face, as many faces as edges
    Boundary = 1,  // exactly two open edges and one edge more than faces
    Kept = 2,      // anything else: border corners, non-manifold edges, no face
};

struct SubdivisionVertexClass {
    SubdivisionVertexRole role = SubdivisionVertexRole::Kept;
    uint32_t valence = 0;                                // number of edges at the vertex
    std::pair<uint32_t, uint32_t> boundary_neighbours{};  // Boundary only: other ends of the open edges, in edge order
};

// One Catmull-Clark step over V vertices, F faces and E edges.
struct SubdivisionStep {
    FaceList faces;                 // quads, four per corner-count of each old face, in old face order
    std::vector<Stencil> stencils;  // V vertex points, then F face points, then E edge points, over the old vertices
    std::vector<uint32_t> parents;  // the old face each new face lies in
};

SubdivisionTopology subdivision_topology(const FaceList& faces, uint32_t vertex_count);

SubdivisionVertexClass subdivision_vertex_class(const SubdivisionTopology& topology, uint32_t vertex);

SubdivisionStep subdivision_stencils(const FaceList& faces, uint32_t vertex_count);

// One limit stencil per vertex, over the same vertices. All-quad meshes use the
// limit rule directly; other meshes take one step first.
std::vector<Stencil> limit_stencils(const FaceList& faces, uint32_t vertex_count);

// Limit stencil of one vertex of an all-quad face list.
Stencil vertex_limit_stencil(const SubdivisionTopology& topology, const FaceList& faces, uint32_t vertex);

// Each outer stencil names points of `inner` by index; each inner stencil
// names base vertices below `base_vertex_count`. The result has one stencil
// per outer stencil over the base vertices, listing every touched base vertex
// once (even when its weights cancel), ascending.
std::vector<Stencil> compose_stencils(const std::vector<Stencil>& outer, const std::vector<Stencil>& inner,
                                      uint32_t base_vertex_count);

}  // namespace quorvane

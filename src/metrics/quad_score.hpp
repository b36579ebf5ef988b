// Composition of a quad-dominant polygon mesh: the grid lines (chains of edges
// that run straight through regular vertices), which of them close, and which
// spiral (come back alongside themselves, running the same way, within four
// quads). The spiral share is the part of all line edges that lies on spiral
// lines; quantization scores its candidate layouts with it (lower is better).
// Only the connectivity is read, never the positions beyond their count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mesh/poly_mesh.hpp"

namespace quorvane {

// Half-edges of a polygon mesh, numbered face by face and corner by corner:
// corner k of a face with n corners starts the half-edge to corner (k + 1) % n.
// A missing half-edge is kNone. Vertex lists have one entry per position.
struct PolyHalfEdges {
    std::vector<uint32_t> origin;    // start vertex of each half-edge
    std::vector<uint32_t> next;      // next half-edge around the same face
    std::vector<uint32_t> face;      // face of each half-edge
    std::vector<uint32_t> opposite;  // half-edge running the other way along the edge, or kNone
    std::vector<EdgeUse> edges;      // distinct undirected edges with their uses, ascending
    std::vector<uint32_t> degree;    // distinct edges at each vertex
    std::vector<uint8_t> boundary;   // 1 when the vertex ends an edge with one use
    std::vector<uint8_t> irregular;  // 1 when inside and its outgoing half-edges are not one cycle
    uint64_t misoriented_edges = 0;  // edges with two uses that both run the same way
};

// One grid line: its number of mesh edges and whether it returns to its first edge.
struct GridLine {
    uint64_t edges = 0;
    uint8_t closed = 0;
};

struct GridLines {
    std::vector<uint8_t> quad;      // per face, 1 when it has exactly 4 corners
    std::vector<uint32_t> line;     // per half-edge, its line or kNone
    std::vector<uint8_t> forward;   // per half-edge, 1 when it runs in its line's direction
    std::vector<GridLine> lines;    // in the order they were started
    std::vector<uint8_t> spiral;    // per line, 1 when it runs alongside itself
};

PolyHalfEdges build_poly_half_edges(const PolyMesh& mesh);

// The half-edge that continues h straight on through its end vertex, or kNone
// when that vertex is not regular (degree 4, inside, irregular 0, touching only
// quads). `non_quad_corner` holds one byte per vertex, 1 at the corners of faces
// that are not quads.
uint32_t grid_line_step(const PolyHalfEdges& half_edges, uint32_t h, std::span<const uint8_t> non_quad_corner);

GridLines trace_grid_lines(const PolyHalfEdges& half_edges, const PolyMesh& mesh);

// The spiral share: edges on spiral lines over all line edges (0 without lines).
// Requires that no edge has more than two uses and that no edge is misoriented;
// the half-edges must be those of `mesh`.
double quad_mesh_composition(const PolyHalfEdges& half_edges, const PolyMesh& mesh);

}  // namespace quorvane

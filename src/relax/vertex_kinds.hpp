// Vertex kinds of an output polygon mesh for relaxation and fitting: every
// vertex is free (moves over the input surface), on a line (slides along a
// feature line) or fixed (never moves), together with its neighbour list.
// Classing snaps the line and corner vertices onto the feature lines in the
// mesh itself. Every relaxation (quad passes, Laplacian passes, untangling)
// and the surface fitter start with it.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"
#include "relax/feature_lines.hpp"

namespace quorvane {

enum class RelaxVertexKind : uint8_t { Free = 0, Line = 1, Fixed = 2 };

struct RelaxAdjacency {
    std::vector<RelaxVertexKind> kinds;  // one per vertex, in vertex order
    VertexNeighbours neighbours;         // per vertex: the vertices sharing a face side with it, ascending, once each
};

// Classes every vertex of `mesh` and moves the snapped ones in place.
//
// Without feature lines, vertices on an edge not used by exactly two face
// sides (border or non-manifold) are fixed and the others free. With feature
// lines and no line_vertices list, a vertex strictly nearer than the snap
// radius to a line moves onto it and becomes a line vertex, and each corner
// takes the nearest vertex that chose it (the lower index on a tie), which
// becomes fixed on the corner. With a line_vertices list, those vertices move
// onto their closest line point at any distance, and fixed_vertices are fixed
// where they are. Last, open vertices that are still free become fixed.
// Entries of the lists beyond the mesh's vertices are ignored.
RelaxAdjacency relax_adjacency(PolyMesh& mesh, const FeatureLines* lines);

}  // namespace quorvane

// Hard edges of an input mesh: the edges along which the quads must run, where
// the surface folds sharply, along the border and where the caller marked them.
// Preprocessing seeds its editable mesh with find_input_feature_edges; the
// hard-edge queries of the remesh methods and of the level placement prepare
// one HardEdgeInput per mesh and keep it, then ask find_hard_edges once per
// question. Both rest on sharp_edges_for_preprocessing, a plain dihedral-angle
// test combined with the fold test.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/preprocess_options.hpp"

namespace quorvane {

struct HardEdgeSets {
    std::vector<VertexPair> kept;      // hard edges to hold
    std::vector<VertexPair> left_out;  // edges sharper than the edge angle that the fold test did not confirm
};

// The cleaned input of the hard-edge queries, made once per mesh and kept by
// the caller; read-only afterwards, so concurrent queries may share it.
struct HardEdgeInput {
    TriMesh mesh;                          // the cleaned mesh
    std::vector<uint32_t> vertex_origins;  // per vertex of `mesh`: the caller's vertex
    MeshTopology topology;                 // of `mesh`
    // One (smaller, larger) key (edge_keys::undirected) per half-edge without
    // an opposite, ascending and without repeats: a membership set.
    std::vector<uint64_t> boundary_edges;
};

// Kept: every border half-edge and the interior edges sharper than the
// dihedral angle the options give; with an edge angle and a usable length
// scale (positive and finite) also the folds the fold test confirms. Left out:
// the fold test's unconfirmed candidates that are not kept otherwise.
// Reads crease_angle, length_scale and edge_angle.
HardEdgeSets sharp_edges_for_preprocessing(const TriMesh& mesh, const MeshTopology& topology,
                                           const PreprocessOptions& options);

// The kept edges of sharp_edges_for_preprocessing on the cleaned input `mesh`,
// followed by the interior edges whose two end positions equal, bit for bit and
// either way round, those of one of the options' given hard edges.
std::vector<VertexPair> find_input_feature_edges(const TriMesh& mesh, const PreprocessOptions& options);

// find_input_feature_edges with the place where the given hard edges start:
// edges[first_given..] matched the caller's given edges.
struct InputFeatureEdges {
    std::vector<VertexPair> edges;
    std::size_t first_given = 0;
};
InputFeatureEdges find_input_feature_edge_list(const TriMesh& mesh, const PreprocessOptions& options);

// Lets go of the fold chains shorter than `shortest` among edges[0..first_given):
// maximal runs of interior edges (two triangles) through vertices where they
// are the only hard line. On scans a crease that no chain of mesh edges
// follows is found as many such short pieces, each of whose ends would pin a
// feature corner in the work mesh; border edges and the caller's given edges
// are never let go. Keeps the order of the rest; returns how many went.
uint64_t let_go_short_fold_chains(const TriMesh& mesh, std::vector<VertexPair>& edges, std::size_t first_given,
                                  double shortest);

// Cleans the mesh (the failures of clean_input_mesh are returned) and records
// its topology and border edges.
Result<HardEdgeInput> prepare_hard_edge_input(const TriMesh& mesh);

// Kept and left-out hard edges in the caller's vertex numbers; border edges
// are never kept. Given hard edges and curves play no part here.
HardEdgeSets find_hard_edges(const HardEdgeInput& input, const PreprocessOptions& options);

}  // namespace quorvane

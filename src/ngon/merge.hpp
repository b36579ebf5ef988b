// The merge of flat faces: neighbouring faces of a finished remesh that lie
// flat in one plane become single polygons. Faces are gathered into merge
// groups across edges that are neither feature edges nor repeated; a flat
// group becomes one polygon when its outline passes the polygon tests,
// otherwise its faces are merged two at a time and straight-through vertices
// between them are removed. A final check turns back every group whose
// polygons fail in the end. No face is split and no vertex moved or added;
// only vertices that no face uses any more disappear.
//
// Used by the n-gon pass (ngon/ngon_pass.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "mesh/poly_mesh.hpp"
#include "ngon/polygon_tests.hpp"

namespace quorvane {

// An edge with its crease value.
struct WeightedEdge {
    uint32_t a = 0;
    uint32_t b = 0;
    double weight = 0.0;
};

struct NgonMerge {
    PolyMesh mesh;                       // the merged mesh
    std::vector<uint32_t> vertex_map;    // per input vertex: its index in `mesh`, or kNone when unused
    std::vector<uint32_t> face_origins;  // per output face: the input face whose place it takes
    std::vector<uint8_t> merged;         // per output face: 1 for a polygon made by merging
};

// Merges the flat faces of `mesh`. Weighted edges of at least the feature
// weight separate merge groups; every weighted edge, every held edge and,
// with face groups (empty or one per face), every edge between two face
// groups is kept: no merge dissolves it. Edges naming vertices beyond the
// mesh are ignored. It cannot fail.
NgonMerge merge_ngons(const NgonParams& params, const PolyMesh& mesh, std::span<const WeightedEdge> weighted_edges,
                      std::span<const VertexPair> held_edges, std::span<const uint32_t> face_groups);

}  // namespace quorvane

// Creases of an output polygon mesh: edges with a weight above 0 and at most 1
// that tell a subdivision or shading host where the surface folds. Every hard
// edge of the output is a full crease; any other edge between two faces is a
// crease when the input surface it approximates bends sharply right at the
// edge, which is measured by sampling the surface's normals a little way into
// each face (near) and at the distance of the face centres (far). A bend that
// grows away from the edge (a smooth blend) gives no crease.
//
// Used by the hard-edge pass at the end of a quad-layout or integer-grid
// attempt and by the triangles method.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

struct CreaseParams {
    double near_offset = 0.2;      // near samples: this share of the way from the edge to each face centre
    double start_angle = 30.0;     // degrees: the bend at which the weight starts to rise above 0
    double end_angle = 70.0;       // degrees: the bend at which the weight reaches 1
    double sharpness_ratio = 0.6;  // the near bend must be at least this share of the far bend
    uint64_t samples = 3;          // sample positions along each edge
};

// An edge of the output mesh (smaller index first) with its weight in (0, 1].
struct Crease {
    VertexPair edge;
    double weight = 0.0;

    friend bool operator==(const Crease&, const Crease&) = default;
};

// The creases of `mesh` over the input `surface` (with `surface_bvh` built over
// its triangles), in ascending edge order. Every edge of `hard_edges` that is
// an edge of `mesh` gets weight 1 (either orientation, repeats counted once);
// an edge of one face or of three or more is a crease only when hard. A face
// or hard edge naming a vertex beyond the positions is a broken invariant of
// the caller (std::logic_error).
std::vector<Crease> find_creases(const CreaseParams& params, const PolyMesh& mesh, const TriMesh& surface,
                                 const Bvh& surface_bvh, std::span<const VertexPair> hard_edges);

}  // namespace quorvane

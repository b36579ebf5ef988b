// Face tracing of a FieldGraph: every directed edge of a cleaned graph whose
// neighbour lists run counter-clockwise is walked once, each walk closing a
// face on its left; walks that pass a point twice are cut into simple loops,
// and loops with too many sides are dropped and counted. The instant-meshes
// and integer-grid methods call it on their lattice graphs.
//
// Given the border of the surface, a walk that follows that border all the
// way round is no face when it runs against the normals of its points (the
// walk around the outside of a patch) or encloses no surface (the walk around
// one of the input's own holes). Every other walk is a face, so a closed
// surface gets no hole from a loop that folds.
#pragma once

#include <cstdint>
#include <span>

#include "field/field_graph.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// The border of a surface as the face tracing asks about it: its boundary
// edges and its triangles.
class SurfaceBorder {
public:
    // The boundary edges (sides that no other triangle shares) of `surface`.
    explicit SurfaceBorder(const TriMesh& surface);
    bool empty() const { return bvh_item_count(boundary_) == 0; }
    // Whether the graph edge a-b runs along the border: both ends and its
    // middle lie within 0.3 of its length of a boundary edge.
    bool along_border(const Vec3& a, const Vec3& b) const;
    // Whether the point lies farther than `radius` from every triangle.
    bool off_surface(const Vec3& p, double radius) const;

private:
    Bvh boundary_;
    Bvh triangles_;
};

struct GraphFaces {
    PolyMesh mesh;         // the faces, over the points they use, renumbered in order of first use
    uint64_t dropped = 0;  // loops dropped for having more than the allowed sides
};

// The faces of `graph`, of 3 to `largest_sides` sides, in the order their
// walks started (a loop cut out of a walk before the rest of it). The graph's
// lists must be symmetric; an edge without its return entry ends its walk.
// `border` may be null: then every walk of 3 or more sides is a face.
GraphFaces extract_graph_faces(const FieldGraph& graph, uint64_t largest_sides,
                               const SurfaceBorder* border = nullptr);

}  // namespace quorvane

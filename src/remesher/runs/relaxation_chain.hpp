// The relaxation chain and the finishing passes of a method's polygon mesh.
// Once a method has turned its work surface into a polygon mesh (the quads of
// a quad-layout attempt, the extracted faces of an integer-grid run), the
// chain moves its vertices over the input surface and along the feature
// lines, optionally fits it to the surface, and sorts its edges into hard
// edges, creases and curve edges. A quad-layout attempt then runs the
// finishing passes: a final untangling of faces that face away from the
// surface or fold over (the integer-grid run untangles too), the tests for
// broken hard edges and for curves without edges, the count of flipped faces
// near curves and the hand-over of the edge sets.
// Also the pole record of an output vertex, used by the quad-layout run.
//
// "The surface" is the input mesh of the piece (not the work mesh); the edge
// length is the run's target edge length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "creases/creases.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "recorder/sink.hpp"
#include "relax/feature_lines.hpp"
#include "relax/relax_step.hpp"
#include "remesher/records/outcome.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// The edge lists of a method's result.
struct EdgeSets {
    std::vector<VertexPair> hard_edges;         // output edge keys
    std::vector<Crease> creases;                // (edge key, weight)
    std::vector<VertexPair> curve_edges;        // along curve edges of the work surface that are not hard
    std::vector<VertexPair> sharp_curve_edges;  // along sharp curve edges (also hard edges)
    std::vector<CurveEdgeId> curve_edge_ids;    // (edge key, curve id)
};

// The output vertices that patch meshing keeps on lines and holds fixed.
struct OutputVertexLists {
    std::vector<uint32_t> kept_on_lines;
    std::vector<uint32_t> held_fixed;
};

struct RelaxationResult {
    EdgeSets edges;
    std::optional<FeatureLines> lines;  // present when the work surface has feature edges
};

// Relaxes `mesh` in place with `step`, fits it when `volume_fit` > 0, and
// sorts its edges. Only the progress calls fail ("relaxation", "fitting").
Result<RelaxationResult> relaxation_chain(PolyMesh& mesh, const TriMesh& surface, const WorkSurface& work,
                                          double edge_length, const OutputVertexLists* vertex_lists,
                                          const RelaxStep& step, double volume_fit, Fitter fitter,
                                          ProgressSink& sink);

// The feature lines of the work surface with the snap radius of the edge
// length; none without feature edges (the lists are then dropped).
std::optional<FeatureLines> build_feature_lines(const WorkSurface& work, double edge_length,
                                                const OutputVertexLists* vertex_lists);

EdgeSets result_hard_edges_and_creases(const PolyMesh& mesh, const TriMesh& surface, const WorkSurface& work,
                                       const Bvh& surface_bvh, const FeatureLines* lines);

// Untangles the faces facing away from the surface and the quads folded along
// both diagonals on a copy, and keeps the copy when it has no more of either,
// no more faces facing away from their closest surface triangle, fewer
// flipped and folded faces together, and every edge along lines stays along
// lines. Otherwise each region of vertices the untangling moved (joined
// through shared faces) is kept on the same terms, judged on the faces it
// touches. Up to three such rounds, while one changes the mesh; where faults
// are left, up to three more whose searches also try each vertex at the mean
// of its neighbours. True when the mesh was changed.
bool final_relax(PolyMesh& mesh, const TriMesh& surface, const Bvh& surface_bvh, const FeatureLines* lines);

// The final untangling of a run's relaxed mesh: final_relax against the
// surface along the relaxation's lines, and the edge sets sorted again when it
// moved anything.
void untangle_relaxed(PolyMesh& mesh, const TriMesh& surface, const WorkSurface& work, RelaxationResult& relaxation);

// Whether the hard feature edges of the work surface are not followed by
// output edges (uncovered, or followed edges doubling back).
bool hard_edge_broken(const PolyMesh& mesh, const WorkSurface& work, double edge_length);

// The curve ids of the work surface's curves that no output edge runs along,
// ascending.
std::vector<uint32_t> curves_without_edges(const PolyMesh& mesh, const WorkSurface& work, double edge_length);

// Faces facing away from the surface with a vertex within 2 edge lengths of a
// curve segment.
uint64_t flipped_faces_near_curves(const PolyMesh& mesh, const TriMesh& surface,
                                   std::span<const CurveSegment> segments, double edge_length);

// Moves the five lists into the outcome, dropping what it held there.
void store_edge_sets(EdgeSets&& edges, PieceMesh& outcome);

// The pole record of an output vertex at `position` with `edge_count` edges:
// its closest point on the caller's mesh and the caller's pole of the same
// valence it answers (the nearest within `match_radius`); none when the
// closest-point query finds no triangle.
std::optional<PoleRecord> pole_record(const Vec3& position, const Bvh& mesh_bvh, const TriMesh& mesh,
                                      std::span<const AskedPole> poles, uint32_t edge_count, double match_radius);

}  // namespace quorvane

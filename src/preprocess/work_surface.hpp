// WorkSurface: the prepared triangle mesh of one piece of a remesh run, with
// everything the later stages read from it: per-vertex normals and areas, the
// hard edges and the filtered edge lists that preprocessing derives from them,
// the imprinted curve segments, principal curvatures and directions, bend,
// per-vertex size factors and two counters. Preprocessing builds it with
// build_work_surface and fills its edge lists; sizing, the cross field and
// singularities, refinement, the recorder, the layout and the parametrization
// read it. Apart from `size_factors`, which the driver replaces with the size
// field, the record does not change once preprocessing has returned it; a
// stage that needs a changed surface works on a full copy.
//
// Invariants of the edge lists once preprocessing has returned (checked by
// check_work_surface_lists):
// - uncreased_edges is a subsequence of hard_edges; angle_edges of
//   uncreased_edges; the edges of curve_edges of uncreased_edges, none of
//   them in angle_edges; locked_curve_edges and sharp_curve_edges of the
//   edges of curve_edges. Every list stores an edge exactly as hard_edges does.
// - hard_edges is sorted ascending (first, then second index) on the full
//   preprocessing path; each entry is an edge of `mesh`, its two indices in
//   either order.
// - The curve lists are empty when there are no curve segments.
//
// Lock flags: a curve record's `unlocked` flag set means the run may let the
// curve go; clear means the curve is locked (its line has to come out in the
// result). `locked_curve_edges` are the curve edges of locked curves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/remesh_inputs.hpp"
#include "core/types.hpp"
#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// A straight piece of a caller's curve as the imprint laid it on the surface.
struct CurveSegment {
    Vec3 start;
    Vec3 end;
};

// An uncreased edge that lies along an imprinted curve, with that curve's index.
struct CurveEdge {
    VertexPair edge;
    uint32_t curve = 0;

    friend bool operator==(const CurveEdge&, const CurveEdge&) = default;
};

// A vertex at which a singularity of the given index (in quarter turns) is imposed.
struct PrescribedSingularity {
    uint32_t vertex = 0;
    int8_t index = 0;

    friend bool operator==(const PrescribedSingularity&, const PrescribedSingularity&) = default;
};

struct WorkSurface {
    TriMesh mesh;                                   // the work mesh
    std::vector<Vec3> vertex_normals;               // unit vertex normals (zero where undefined)
    std::vector<double> vertex_areas;               // a third of the area of each incident triangle
    std::vector<VertexPair> hard_edges;             // every feature edge of the work mesh
    std::vector<CurveSegment> curve_segments;       // imprinted curve pieces, in imprint order
    std::vector<uint32_t> segment_curves;           // per curve segment: its curve in the run's curve list
    std::vector<VertexPair> uncreased_edges;        // hard edges with two triangles meeting flatter than the crease angle
    std::vector<VertexPair> sharp_curve_edges;      // curve edges whose curve is marked sharp
    std::vector<CurveEdge> curve_edges;             // uncreased edges along a curve and along no input hard edge
    std::vector<VertexPair> locked_curve_edges;     // curve edges of locked curves (`unlocked` clear)
    std::vector<VertexPair> angle_edges;            // uncreased edges sharper than the edge angle along an input hard edge
    std::vector<PrescribedSingularity> prescribed_singularities;  // left empty by preprocessing
    std::vector<double> k1;                         // first principal curvature per vertex
    std::vector<double> k2;                         // second principal curvature per vertex
    std::vector<Vec3> d1;                           // first principal direction per vertex
    std::vector<Vec3> d2;                           // second principal direction per vertex
    std::vector<double> bend;                       // per-vertex bend in [0, 1)
    std::vector<double> size_factors;               // relative target size per vertex (1.0 when built)
    uint64_t curve_gaps = 0;                        // curve vertex pairs the imprint could not join
    uint64_t tip_edges_let_go = 0;                  // hard edges let go round acute tips
};

// Whether a curve is locked: its `unlocked` flag is clear.
inline bool curve_is_locked(const CurveRecord& curve) { return curve.unlocked == 0; }

// The number of curvature smoothing rounds for a mesh with bounding-box
// diagonal `diagonal` and mean edge length `mean_edge`: 0 without a length
// scale; otherwise round((r / mean_edge)^2) with r = min(0.1 diagonal,
// length_scale), saturated and capped at 400 (0 for a length scale <= 0 or NaN).
uint64_t curvature_smoothing_rounds(double diagonal, double mean_edge, std::optional<double> length_scale);

// Builds the work surface of `mesh` (non-empty and valid) with the given hard
// edges, stored unchanged: normals, areas, curvature (smoothed over a radius
// tied to `length_scale`), bend, size factors 1.0; curve and filtered edge
// lists empty, counters 0. Never fails.
WorkSurface build_work_surface(TriMesh mesh, std::vector<VertexPair> hard_edges,
                               std::optional<double> length_scale);

// What check_work_surface_lists verifies beyond the structural invariants.
struct WorkSurfaceCheck {
    // hard_edges must be sorted ascending (the full preprocessing path).
    bool sorted_hard_edges = true;
    // When non-empty, the run's curves: locked_curve_edges must then be exactly
    // the curve edges of locked curves and sharp_curve_edges exactly those of
    // sharp curves, in order.
    std::span<const CurveRecord> curves;
};

// The first broken invariant of the record as a text, or none: per-vertex
// list lengths, one curve index per segment, edges of the mesh, the subset,
// order and orientation rules of the edge lists, bend in [0, 1], prescribed
// singularities on existing vertices.
std::optional<std::string> check_work_surface_lists(const WorkSurface& surface, const WorkSurfaceCheck& check = {});

}  // namespace quorvane

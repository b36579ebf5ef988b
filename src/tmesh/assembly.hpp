// T-mesh assembly: a work surface with its seamless map becomes a TMesh. It
// prepares what the tracing needs (singular vertices, held line edges that stop
// traces, a seed for every piece with nothing else to start from), lays the
// walls and runs the tracing, then cuts every trace at its stations into arcs,
// orders the half-arcs around every node by direction, walks the faces of the
// graph into patches, recognises and measures the rectangles, finds where the
// traced lines cross folds of the surface and fills in the soundness counters.
// The layout driver calls it once for every map it tries.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "mesh/tri_mesh.hpp"
#include "parametrization/parametrization.hpp"
#include "preprocess/work_surface.hpp"
#include "singularity/pairs.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

// The TMesh traced on `map` (solved on `surface`) with trace length limit
// `length_limit`. Every inconsistency of the layout is counted in the record;
// only a length limit that is not finite fails (numerical failure).
Result<TMesh> trace_tmesh(const WorkSurface& surface, const Singularities& singularities, const Parametrization& map,
                          double length_limit);

// One flag per triangle: reached by a breadth-first flood that starts, in
// triangle order, at every triangle with a flagged vertex and crosses every
// half-edge that has an opposite.
std::vector<uint8_t> flood_triangles_from_vertices(std::span<const uint32_t> opposite,
                                                   std::span<const Triangle> triangles,
                                                   std::span<const uint8_t> flagged);

struct SpanNormal {
    Vec3 normal{};     // unit weighted sum of triangle normals, zero when not valid
    uint64_t count = 0;  // crossings overlapping the range
    bool valid = false;  // the sum could be made unit
};

// The triangle normals of the crossings, weighted by how much of each lies in
// [lo, hi] of the trace's positions.
SpanNormal span_weighted_normal(std::span<const Crossing> crossings, const TriMesh& mesh, double lo, double hi);

}  // namespace quorvane

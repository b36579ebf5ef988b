// The recorder's layers of a work surface: the surface with its hard edges
// right after preprocessing, its curvature as a bend value per vertex, and the
// size field that the driver stored on it after sizing. The analysis chain and
// the triangles method call these; like every recorder function they ask the
// sink first and build nothing when it wants no records.
//
// Keys: "work/surface", "work/hard-edges", "curvature/bend",
// "curvature/hard-edges"; "sizing/edge-length", "sizing/hard-edges". A
// hard-edge layer is left out when the surface has no hard edges.
#pragma once

#include <string_view>
#include <vector>

#include "preprocess/work_surface.hpp"
#include "recorder/sink.hpp"

namespace quorvane {

// The work surface (plain), its hard edges, the bend surface and the hard
// edges again under the curvature prefix, in that order.
void record_work_surface(ProgressSink& sink, const WorkSurface& surface);

// The surface with its size factors as values, then its hard edges under the
// sizing prefix.
void record_sizing(ProgressSink& sink, const WorkSurface& surface);

// "{prefix}/hard-edges": one orange segment per hard edge, in list order;
// nothing when there is none. It does not ask `wants_records`: only callers
// that asked already use it.
void record_hard_edges_layer(ProgressSink& sink, std::string_view prefix, const WorkSurface& surface);

// Per vertex the larger of |k1| and |k2|, ignoring a NaN of either. A
// curvature list shorter than the vertex list is a broken invariant
// (std::logic_error).
std::vector<double> vertex_bend(const WorkSurface& surface);

}  // namespace quorvane

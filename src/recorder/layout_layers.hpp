// The recorder's layers of a quad-layout attempt's T-mesh layout: the work
// surface with the traced parameter lines split into cuts, borders and hard
// edges; the layout's nodes by kind; and, once quantization has succeeded, the
// whole length chosen for every arc as a label at the arc's middle. The
// attempt calls record_layout right after the map layers of its layout stage
// and record_quantization right after its quantization stage. Like every
// recorder function they ask the sink first.
//
// Keys: "layout/surface", "layout/cuts", "layout/borders",
// "layout/hard-edges", "layout/singularities", "layout/corners",
// "layout/junctions"; "quantization/surface", the three trace layers under
// "quantization/", "quantization/lengths". Empty layers are left out, the
// surfaces never.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "preprocess/work_surface.hpp"
#include "quantization/quantizer.hpp"
#include "recorder/sink.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

void record_layout(ProgressSink& sink, const WorkSurface& surface, const TMesh& tmesh);
void record_quantization(ProgressSink& sink, const WorkSurface& surface, const TMesh& tmesh,
                         const QuantizationResult& result);

// "{prefix}/surface" and the three trace layers. It does not ask
// `wants_records`: only the two functions above call it, after they asked.
void record_surface_lines(ProgressSink& sink, std::string_view prefix, const WorkSurface& surface,
                          std::span<const TMeshTrace> traces);

// Copies of the polylines of at least two points of the traces whose
// (border, feature) flags pass `test`, in trace order.
std::vector<Polyline> trace_polylines(std::span<const TMeshTrace> traces,
                                      const std::function<bool(bool border, bool feature)>& test);
// Positions of the nodes of one kind, in node order.
std::vector<Vec3> node_positions(const TMesh& tmesh, uint8_t kind);
// Per arc the midpoint of its two end nodes. An end beyond the node list is a
// broken invariant (std::logic_error).
std::vector<Vec3> arc_midpoints(const TMesh& tmesh);
// The decimal text of every length.
std::vector<std::string> length_labels(std::span<const uint32_t> lengths);

}  // namespace quorvane

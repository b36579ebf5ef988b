/*
 * Turns a T-mesh and the lengths chosen for its arcs into polylines, points and text labels for a
 * sink. Both entry points ask the sink first, send the surface and the trace layers through
 * record_surface_lines under their own prefix, and then add node points or arc labels. Record
 * values are views, so each list is kept in a local vector that outlives its record call.
 */
#include "recorder/layout_layers.hpp"

#include <stdexcept>

namespace quorvane {

std::vector<Polyline> trace_polylines(std::span<const TMeshTrace> traces,
                                      const std::function<bool(bool border, bool feature)>& test) {
    std::vector<Polyline> lines;
    // A trace of fewer than two points has no segment to draw and is dropped before the test runs.
    // Any nonzero flag counts as set.
    for (const TMeshTrace& trace : traces)
        if (trace.polyline.size() >= 2 && test(trace.border != 0, trace.feature != 0)) lines.push_back(trace.polyline);
    return lines;
}

std::vector<Vec3> node_positions(const TMesh& tmesh, uint8_t kind) {
    std::vector<Vec3> points;
    for (const TMeshNode& node : tmesh.nodes)
        if (node.kind == kind) points.push_back(node.at);
    return points;
}

std::vector<Vec3> arc_midpoints(const TMesh& tmesh) {
    std::vector<Vec3> points;
    points.reserve(tmesh.arcs.size());
    for (std::size_t a = 0; a < tmesh.arcs.size(); ++a) {
        // Both ends are checked before either node is read. Ends at (0, 0, 0) and (4, 2, 0) give
        // the midpoint (2, 1, 0).
        const auto [first, second] = tmesh.arcs[a].nodes;
        if (first >= tmesh.nodes.size() || second >= tmesh.nodes.size())
            throw std::logic_error("layout layers: arc " + std::to_string(a) + " ends beyond the " +
                                   std::to_string(tmesh.nodes.size()) + " nodes");
        points.push_back((tmesh.nodes[first].at + tmesh.nodes[second].at) * 0.5);
    }
    return points;
}

std::vector<std::string> length_labels(std::span<const uint32_t> lengths) {
    std::vector<std::string> labels;
    labels.reserve(lengths.size());
    for (const uint32_t length : lengths) labels.push_back(std::to_string(length));
    return labels;
}

void record_surface_lines(ProgressSink& sink, std::string_view prefix, const WorkSurface& surface,
                          std::span<const TMeshTrace> traces) {
    sink.record(layer_key(prefix, "surface"), RecordValue::Surface{surface.mesh, std::nullopt});
    struct TraceLayer {
        const char* name;
        bool (*test)(bool border, bool feature);
        Colour colour;
    };
    // Border wins over feature: a trace with both flags set goes to "borders" alone. The three
    // tests exclude one another and cover all four flag combinations, so no trace is drawn twice.
    // A new layer has to keep that split.
    const TraceLayer layers[] = {
        {"cuts", [](bool border, bool feature) { return !border && !feature; }, {255, 225, 80}},
        {"borders", [](bool border, bool) { return border; }, {80, 220, 255}},
        {"hard-edges", [](bool border, bool feature) { return feature && !border; }, {255, 140, 40}},
    };
    for (const TraceLayer& layer : layers) {
        const std::vector<Polyline> lines = trace_polylines(traces, layer.test);
        if (lines.empty()) continue;
        sink.record(layer_key(prefix, layer.name), RecordValue::Lines{lines, layer.colour});
    }
}

void record_layout(ProgressSink& sink, const WorkSurface& surface, const TMesh& tmesh) {
    if (!sink.wants_records()) return;
    record_surface_lines(sink, "layout", surface, tmesh.traces);
    struct NodeLayer {
        const char* name;
        uint8_t kind;
        Colour colour;
    };
    const NodeLayer layers[] = {
        {"singularities", kSingularityNode, {255, 80, 60}},
        {"corners", kCornerNode, {120, 230, 120}},
        {"junctions", kJunctionNode, {245, 245, 245}},
    };
    // A node whose kind is none of the three in the table is drawn in no layer.
    for (const NodeLayer& layer : layers) {
        const std::vector<Vec3> points = node_positions(tmesh, layer.kind);
        if (points.empty()) continue;
        sink.record(layer_key("layout", layer.name), RecordValue::Points{points, std::nullopt, layer.colour});
    }
}

void record_quantization(ProgressSink& sink, const WorkSurface& surface, const TMesh& tmesh,
                         const QuantizationResult& result) {
    if (!sink.wants_records()) return;
    record_surface_lines(sink, "quantization", surface, tmesh.traces);
    // By now the surface and trace layers have been sent, so an arc with a bad end throws with
    // those already recorded.
    const std::vector<Vec3> midpoints = arc_midpoints(tmesh);
    const std::vector<std::string> labels = length_labels(result.lengths);
    // A result of another arc count only loses its labels.
    if (midpoints.size() != labels.size() || midpoints.empty()) return;
    // Label i is drawn at midpoint i, so the pairing rests on result.lengths being in arc order.
    sink.record(layer_key("quantization", "lengths"),
                RecordValue::Points{midpoints, std::span<const std::string>(labels), Colour{255, 225, 80}});
}

}  // namespace quorvane

/*
 * Sends the work surface plain, then with a bend value per vertex, and in a separate call with its
 * size factors, each followed by the hard edges under the same prefix. Per-vertex lists are
 * checked for length before they are indexed or handed over. record_hard_edges_layer does not ask
 * wants_records, so its callers here do so first.
 */
#include "recorder/work_layers.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

constexpr Colour kHardEdgeColour{255, 140, 40};

// Only a list that is too short throws: for 4 vertices, 3 entries fail and 5 pass.
void check_per_vertex(std::size_t length, const WorkSurface& surface, const char* what) {
    if (length < surface.mesh.positions.size())
        throw std::logic_error(std::string("work surface layers: ") + what + " has " + std::to_string(length) +
                               " entries for " + std::to_string(surface.mesh.positions.size()) + " vertices");
}

}  // namespace

void record_hard_edges_layer(ProgressSink& sink, std::string_view prefix, const WorkSurface& surface) {
    if (surface.hard_edges.empty()) return;
    const std::vector<Polyline> lines = edge_segments(surface.hard_edges, surface.mesh.positions);
    sink.record(layer_key(prefix, "hard-edges"), RecordValue::Lines{lines, kHardEdgeColour});
}

std::vector<double> vertex_bend(const WorkSurface& surface) {
    const std::size_t n = surface.mesh.positions.size();
    check_per_vertex(surface.k1.size(), surface, "k1");
    check_per_vertex(surface.k2.size(), surface, "k2");
    // The larger magnitude is kept and the sign dropped: k1 = -3 and k2 = 2 give 3. Only the first
    // n entries of each list are read.
    std::vector<double> bend(n);
    // fmax keeps the other operand when one is NaN.
    for (std::size_t i = 0; i < n; ++i) bend[i] = std::fmax(std::fabs(surface.k1[i]), std::fabs(surface.k2[i]));
    return bend;
}

void record_work_surface(ProgressSink& sink, const WorkSurface& surface) {
    if (!sink.wants_records()) return;
    sink.record(layer_key("work", "surface"), RecordValue::Surface{surface.mesh, std::nullopt});
    record_hard_edges_layer(sink, "work", surface);
    {
        // The record value only views this list, so it has to stay in scope until record returns.
        const std::vector<double> bend = vertex_bend(surface);
        sink.record(layer_key("curvature", "bend"),
                    RecordValue::Surface{surface.mesh, std::span<const double>(bend)});
    }
    record_hard_edges_layer(sink, "curvature", surface);
}

void record_sizing(ProgressSink& sink, const WorkSurface& surface) {
    if (!sink.wants_records()) return;
    // A surface value promises one value per vertex; a shorter list would send
    // the sink reading past its end.
    check_per_vertex(surface.size_factors.size(), surface, "size_factors");
    sink.record(layer_key("sizing", "edge-length"),
                RecordValue::Surface{surface.mesh, std::span<const double>(surface.size_factors)});
    record_hard_edges_layer(sink, "sizing", surface);
}

}  // namespace quorvane

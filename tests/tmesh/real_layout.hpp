// The inputs of the layout stage for a real mesh, as a quad-layout attempt
// hands them over: the analysis chain's work surface, its cross field with the
// settled singularities and the target edge length, for the organic preset at
// a given quad count. Shared by the layout tests and the layout benchmark.
#pragma once

#include <cstdint>
#include <string>

#include "recorder/sink.hpp"
#include "remesher/front/analysis_chain.hpp"
#include "singularity/pairs.hpp"
#include "support/meshes.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane::testing {

struct LayoutInputs {
    WorkSurface surface;
    Singularities singularities;
    double edge_length = 0.0;
};

inline LayoutInputs layout_inputs(const std::string& mesh, uint64_t quads) {
    const TriMesh input = load_mesh(mesh);
    const Settings settings = organic_settings(QuadCount{quads});
    const AnalysisSizes sizes{10.0, 1000, 10 * quads + 1000};
    PieceMesh record;
    StageClock clock;
    SilentSink sink;
    RemeshInputs extra;
    AnalysisChainResult chain =
        analysis_chain(input, settings, sizes, &extra, true, AcuteCorners::held, 0.0, record, clock, sink).value();
    LayoutInputs out;
    out.surface = std::move(chain.surface);
    out.singularities.cross_field = std::move(chain.cross_field);
    out.edge_length = chain.edge_length;
    return out;
}

// The first test of the layout's soundness that fails, in the order the
// attempt judges them, or the empty text.
inline std::string layout_problem(const TMesh& t) {
    auto n = [](auto v) { return std::to_string(v); };
    if (t.patches.empty()) return "no patch";
    if (t.unreached_triangles) return n(t.unreached_triangles) + " unreached triangles";
    if (t.folded_triangles) return n(t.folded_triangles) + " folded triangles";
    if (t.off_grid_wall_edges) return n(t.off_grid_wall_edges) + " wall edges off the grid";
    if (t.unended_traces) return n(t.unended_traces) + " unended traces";
    if (t.overlaps) return n(t.overlaps) + " overlaps";
    if (t.patch_count != t.rectangle_count)
        return n(t.patch_count - t.rectangle_count) + " of " + n(t.patch_count) + " patches not rectangles";
    if (t.layout_euler != t.mesh_euler) return "layout Euler " + n(t.layout_euler) + ", mesh " + n(t.mesh_euler);
    if (!(std::fabs(t.area_excess) < 1e-6)) return "area excess " + std::to_string(t.area_excess);
    if (!(t.side_mismatch < 1e-4)) return "side mismatch " + std::to_string(t.side_mismatch);
    return {};
}

}  // namespace quorvane::testing

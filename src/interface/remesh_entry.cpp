#include "interface/remesh_entry.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "ngon/ngon_pass.hpp"
#include "ngon/planar_regions.hpp"
#include "ngon/region_polygons.hpp"
#include "remesher/methods.hpp"
#include "symmetry/mirror_run.hpp"

namespace quorvane {

Status CallbackSink::progress(std::string_view stage) {
    if (stopped_) return fail(LibraryError::stopped());
    if (callback_ == nullptr) return {};
    const std::string text = to_c_string(std::string(stage));
    if (callback_(text.c_str(), user_) != 0) {
        stopped_ = true;
        return fail(LibraryError::stopped());
    }
    return {};
}

namespace {

// The angle below which neighbouring triangles count as one flat region: the
// smaller of the crease and edge angles that are set; infinity with neither.
double planar_angle(const Settings& settings) {
    double angle = INFINITY;
    if (settings.crease_angle && *settings.crease_angle < angle) angle = *settings.crease_angle;
    if (settings.edge_angle && *settings.edge_angle < angle) angle = *settings.edge_angle;
    return angle;
}

// Merges the flat faces of a quad outcome and records the merged mesh.
PieceMesh finish_ngons(PieceMesh outcome, ProgressSink& sink) {
    PolyMesh merged = ngon_pass(outcome.mesh, outcome);
    outcome.mesh = std::move(merged);
    if (sink.wants_records()) sink.record("result/ngons", RecordValue(RecordValue::Polygons{outcome.mesh}));
    return outcome;
}

// The flat-split route: the flat regions cut out, the rest remeshed with
// quads, the regions put back as polygons. None when the route gives way to
// the plain one; the stop request of the inner run is passed on.
std::optional<Result<PieceMesh>> flat_split_remesh(const Settings& quad_settings, const TriMesh& mesh,
                                                   const RemeshInputs& inputs, double angle, ProgressSink& sink) {
    const std::optional<PlanarSplit> split = planar_regions(NgonParams{}, mesh, angle, inputs.face_groups);
    if (!split) return std::nullopt;

    std::vector<double> weights;
    std::vector<uint32_t> groups;
    RemeshInputs inner;
    inner.held_edge_records = inputs.held_edge_records;
    if (inputs.weights) {
        weights.reserve(split->vertex_origins.size());
        for (const uint32_t v : split->vertex_origins) weights.push_back((*inputs.weights)[v]);
        inner.weights = std::span<const double>(weights);
    }
    if (inputs.face_groups) {
        groups.reserve(split->triangle_origins.size());
        for (const uint32_t t : split->triangle_origins) groups.push_back((*inputs.face_groups)[t]);
        inner.face_groups = std::span<const uint32_t>(groups);
    }

    PieceMesh quads;
    if (!split->remaining.triangles.empty()) {
        Result<PieceMesh> run = run_remesh(quad_settings, split->remaining, inner, sink);
        if (!run) {
            if (run.error().kind == ErrorKind::Stopped) return Result<PieceMesh>(std::move(run));
            return std::nullopt;
        }
        quads = std::move(*run);
    }
    std::optional<PieceMesh> with_regions = polygons_from_regions(*split, std::move(quads));
    if (!with_regions) return std::nullopt;
    return Result<PieceMesh>(finish_ngons(std::move(*with_regions), sink));
}

Result<PieceMesh> ngon_remesh(const Settings& settings, const TriMesh& mesh, const RemeshInputs& inputs,
                              ProgressSink& sink) {
    Settings quad_settings = settings;
    quad_settings.faces = Faces::Quads;
    const double angle = planar_angle(settings);
    if (inputs.curves.empty() && inputs.edge_records.empty() && inputs.poles.empty() && !settings.symmetry &&
        std::isfinite(angle)) {
        std::optional<Result<PieceMesh>> split = flat_split_remesh(quad_settings, mesh, inputs, angle, sink);
        if (split) return std::move(*split);
    }
    Result<PieceMesh> outcome = run_remesh(quad_settings, mesh, inputs, sink);
    if (!outcome) return outcome;
    return finish_ngons(std::move(*outcome), sink);
}

}  // namespace

Result<PieceMesh> run_remesh(const Settings& settings, const TriMesh& mesh, const RemeshInputs& inputs,
                             ProgressSink& sink) {
    if (settings.faces == Faces::Ngons) return ngon_remesh(settings, mesh, inputs, sink);
    if (settings.symmetry) return symmetric_remesh(settings, mesh, inputs, sink);
    return run_named_method(settings, mesh, inputs, sink);
}

}  // namespace quorvane

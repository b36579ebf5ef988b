/*
 * Takes one piece from triangles to a work surface with a settled cross field. analysis_chain gets
 * the target edge length and quad count from prepare_analysis, then hands out.surface and
 * out.cross_field from stage to stage, each replacing or extending what the former left. The order
 * matters: refinement swaps the whole surface, so poles are placed after it, and the solver
 * receives them as part of the surface. The sink is asked for progress ahead of a stage, and a
 * failure there ends the run; stage times go into the record through the clock.
 */
#include "remesher/front/analysis_chain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "config/settings_text.hpp"
#include "crossfield/power.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "preprocess/pipeline.hpp"
#include "recorder/cross_layers.hpp"
#include "recorder/records.hpp"
#include "recorder/work_layers.hpp"
#include "remesher/front/refinement.hpp"
#include "remesher/front/size_plan.hpp"
#include "singularity/locks.hpp"
#include "singularity/pairs.hpp"
#include "sizing/size_field.hpp"

namespace quorvane {
namespace {

// Assigns rather than adds, so the call after refinement overwrites the figures of the first
// surface and the record describes the one in use.
void note_work_surface(const WorkSurface& surface, PieceMesh& record) {
    record.work_vertices = surface.mesh.positions.size();
    const PoorTriangleCounts poor = count_poor_triangles(surface.mesh);
    record.poor_triangles = poor.poor;
    record.tiny_triangles = poor.tiny;
    record.feature_edges = surface.hard_edges.size();
    record.guide_gaps = surface.curve_gaps;
    record.tip_edges_let_go = surface.tip_edges_let_go;
}

}  // namespace

// Marks the ends of edges used by a single triangle as border, then serves the poles in order,
// scanning all vertices for each. A pole whose nearest vertex is refused is dropped; the second
// nearest is not tried, so of two poles at one vertex the earlier wins.
std::vector<PrescribedSingularity> place_poles(const TriMesh& mesh, std::span<const AskedPole> poles, double radius) {
    std::vector<PrescribedSingularity> out;
    if (mesh.positions.empty() || poles.empty()) return out;
    edge_keys::KeyTable<uint32_t> uses(3 * mesh.triangles.size() / 2 + 1);
    for (const Triangle& t : mesh.triangles)
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t a = t[c], b = t[(c + 1) % 3];
            ++uses[edge_keys::undirected(a, b)];
        }
    std::vector<uint8_t> border(mesh.positions.size(), 0);
    uses.for_each([&](uint64_t key, uint32_t count) {
        if (count == 1) {
            border[edge_keys::first_of(key)] = 1;
            border[edge_keys::second_of(key)] = 1;
        }
    });
    std::vector<uint8_t> taken(mesh.positions.size(), 0);
    for (const AskedPole& pole : poles) {
        uint32_t best = 0;
        double best_d = std::numeric_limits<double>::infinity();
        for (uint32_t v = 0; v < mesh.positions.size(); ++v) {
            const Vec3 d = mesh.positions[v] - pole.position;
            const double d2 = dot(d, d);
            if (d2 < best_d) {
                best_d = d2;
                best = v;
            }
        }
        // Squared distance against the squared radius; a NaN distance never qualifies.
        if (!(best_d <= radius * radius) || border[best] || taken[best]) continue;
        taken[best] = 1;
        // Valence 3 gives index +1, 5 gives -1, and 4 gives 0, which still takes the vertex.
        out.push_back({best, static_cast<int8_t>(4 - static_cast<int>(pole.valence))});
    }
    return out;
}

// The entries 1, -1, 0, 2, 1 give 2, 1, 1: a 2 or -2 counts as one entry of the last kind,
// whatever its size.
std::array<uint64_t, 3> count_indices(std::span<const int8_t> indices) {
    std::array<uint64_t, 3> out{};
    for (const int8_t i : indices) {
        if (i == 1) ++out[0];
        else if (i == -1) ++out[1];
        else if (i != 0) ++out[2];
    }
    return out;
}

Result<AnalysisChainResult> analysis_chain(const TriMesh& piece, const Settings& settings, const AnalysisSizes& sizes,
                                           const RemeshInputs* inputs, bool cancel_across_lines,
                                           AcuteCorners acute_corners, double let_go_distance, PieceMesh& record,
                                           StageClock& clock, ProgressSink& sink) {
    if (auto ok = validate_settings(settings); !ok) return std::unexpected(ok.error());
    if (auto ok = validate_tri_mesh(piece); !ok) return std::unexpected(ok.error());

    const StageProgress progress = [&sink](std::string_view stage) { return sink.progress(stage); };
    WorkSurfaceCache cache;
    const SizePlanWork plan_work{sizes.triangles_per_quad, sizes.work_size, sizes.most_work};
    auto plan = prepare_analysis(piece, settings, plan_work, inputs, progress, cache);
    if (!plan) return std::unexpected(plan.error());
    AnalysisChainResult out;
    out.quads = plan->quads;
    out.edge_length = plan->edge_length;
    const double length = out.edge_length;
    if (plan->range) {
        record.largest_edge = plan->range->largest;
        record.smallest_edge = plan->range->smallest;
        record.quads_wanted = plan->quads_at_largest;
        record.below_smallest = plan->share_below_smallest;
        record_stage_time(clock, record, "analysis");
    }
    record.target_edge_length = length;

    if (auto ok = sink.progress("preprocessing"); !ok) return std::unexpected(ok.error());
    // At 10 triangles a quad, 2000 quads want 20000 work triangles, which the next line holds
    // between work_size and most_work. The inner std::max keeps the upper bound from falling below
    // the lower one, as std::clamp requires; if most_work is the smaller, the result is work_size.
    const uint64_t wanted = saturate_u64(sizes.triangles_per_quad * out.quads);
    const uint64_t work_triangles = std::clamp(wanted, sizes.work_size, std::max(sizes.work_size, sizes.most_work));

    PreprocessOptions options;
    options.crease_angle = settings.crease_angle;
    options.length_scale = length;
    options.edge_angle = settings.edge_angle;
    if (inputs) {
        options.curves = inputs->curves;
        options.given_hard_edges = inputs->edge_records;
    }
    options.work_triangles = work_triangles;
    // The distance comes in edge lengths and is turned into model units here: 0.5 at a length of
    // 0.2 reaches 0.1.
    options.locked_curve_reach = let_go_distance * length;
    options.acute_corners_free = acute_corners == AcuteCorners::let_go;
    const std::unique_ptr<Preprocessor> preprocessor = make_preprocessor(false);
    // The refined run below preprocesses the same input again: the cleaned
    // input, its hard edges, the reference hierarchy and the decimated copy
    // are made once.
    if (options.work_triangles == 0)
        return std::unexpected(LibraryError::invalid_parameters("work mesh size is zero"));
    auto input = prepare_preprocess_input(piece, options);
    if (!input) return std::unexpected(input.error());
    auto first = preprocessor->run_prepared(*input, options);
    if (!first) return std::unexpected(first.error());
    out.surface = std::move(*first);
    note_work_surface(out.surface, record);
    record_stage_time(clock, record, "preprocess");
    record_work_surface(sink, out.surface);

    if (inputs) {
        if (auto ok = sink.progress("sizing"); !ok) return std::unexpected(ok.error());
        const std::unique_ptr<Sizer> sizer = make_sizer();
        SizingOptions sizing;
        sizing.size_mode = plan->mode;
        if (plan->range) {
            sizing.largest = plan->range->largest;
            sizing.smallest = plan->range->smallest;
        }
        sizing.edge_length = length;
        sizing.adaptivity = settings.adaptivity;
        sizing.quads_a_turn = settings.quads_a_turn;
        if (inputs->weights) {
            // The weights stay tied to the caller's piece rather than to the work surface, so the
            // same options serve again after refinement has replaced that surface.
            sizing.painted_mesh = &piece;
            sizing.painted_weights = *inputs->weights;
        }
        sizing.density_contrast = settings.density_contrast;
        sizing.quads_around = settings.quads_around;
        auto field = sizer->run_size_field(sizing, out.surface);
        if (!field) return std::unexpected(field.error());
        out.surface.size_factors = std::move(*field);
        record_stage_time(clock, record, "sizing");

        // Size factors are relative to the edge length: 0.5 at a length of 0.2 is a target of 0.1.
        // The scaling is done on a copy because the surface keeps the plain factors.
        std::vector<double> targets(out.surface.size_factors);
        for (double& t : targets) t *= length;
        // Twice the work triangles, held at the largest value where doubling would wrap round to a
        // small one.
        const uint64_t budget = work_triangles > UINT64_MAX / 2 ? UINT64_MAX : 2 * work_triangles;
        // An empty result means that no second run is made and the first surface and its size
        // field stand.
        const std::optional<RefinedSizeField> refined =
            refine_size_field(out.surface, targets, work_triangles, budget);
        if (refined) {
            if (auto ok = sink.progress("refinement"); !ok) return std::unexpected(ok.error());
            PreprocessOptions second_options = options;
            second_options.sizes = &*refined;
            auto second = preprocessor->run_prepared(*input, second_options);
            if (!second) return std::unexpected(second.error());
            out.surface = std::move(*second);
            note_work_surface(out.surface, record);
            record_work_surface(sink, out.surface);
            // The factors made for the first surface belong to its vertices and do not carry over
            // to the new one, so the field is computed again.
            auto again = sizer->run_size_field(sizing, out.surface);
            if (!again) return std::unexpected(again.error());
            out.surface.size_factors = std::move(*again);
            record_stage_time(clock, record, "refinement");
        }
        record_sizing(sink, out.surface);

        // Poles become vertex numbers of out.surface.mesh, so this has to follow the last
        // replacement of the surface and precede the solver. A pole more than two edge lengths
        // from its nearest vertex is dropped.
        out.surface.prescribed_singularities = place_poles(out.surface.mesh, inputs->poles, 2.0 * length);
        record.poles_imposed += out.surface.prescribed_singularities.size();
    }

    if (auto ok = sink.progress("cross field"); !ok) return std::unexpected(ok.error());
    {
        const std::unique_ptr<CrossFieldSolver> solver = make_cross_field_solver(0);
        auto field = solver->solve_cross_field(out.surface, CrossFieldOptions{settings.alignment, settings.seed});
        if (!field) return std::unexpected(field.error());
        out.cross_field = std::move(*field);
    }
    record_stage_time(clock, record, "cross field");
    record_valences(sink, "cross-field", out.surface.mesh, out.cross_field);

    // A reach of zero turns pairing off and leaves the solver's field as it is.
    if (settings.singularity_reach > 0.0) {
        if (auto ok = sink.progress("singularities"); !ok) return std::unexpected(ok.error());
        const std::unique_ptr<SingularityPairing> pairing = make_singularity_pairing(1);
        const PairingOptions pairing_options{settings.singularity_reach * length, settings.alignment,
                                             settings.singularity_tolerance, cancel_across_lines};
        auto paired = pairing->run_singularity_pairing(out.surface, out.cross_field, pairing_options);
        if (!paired) return std::unexpected(paired.error());
        out.cross_field = std::move(paired->cross_field);
    }
    // Works on the field that pairing left, so the locks have the last word. Both free and let_go
    // skip it; let_go has already acted through acute_corners_free in preprocessing, while free
    // changes neither step.
    if (acute_corners == AcuteCorners::held) {
        auto locks = lock_curve_corners(out.surface, out.cross_field, settings.alignment);
        if (!locks) return std::unexpected(locks.error());
        out.cross_field = std::move(locks->cross_field);
        // The text is built only if a corner got no turn and the sink takes records; the counters
        // below are raised either way.
        if (locks->corners_without_turn != 0 && sink.wants_records()) {
            const std::string note = "acute corners of curves drawn: " + format_count(locks->corners_without_turn) +
                                     " with no quarter turn, " + format_count(locks->corners_given_turn) +
                                     " given one";
            sink.record("notes/lines", RecordValue::Text{note});
        }
        record.acute_corners_held += locks->corners_given_turn;
        record.acute_corners_free += locks->corners_without_turn;
    }
    // Counted after pairing and locks, so the record shows the final field, not what the solver
    // returned.
    const std::array<uint64_t, 3> counts = count_indices(out.cross_field.indices);
    record.plus_singularities = counts[0];
    record.minus_singularities = counts[1];
    record_stage_time(clock, record, "singularities");
    record_valences(sink, "singularities", out.surface.mesh, out.cross_field);
    return out;
}

}  // namespace quorvane

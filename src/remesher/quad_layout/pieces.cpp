/*
 * Splits a mesh into connected pieces, gives each selected piece its quads, curves, poles and
 * weights, and has the supplied runner mesh them as separate jobs. A job may repeat its piece on
 * larger work meshes when too many quads come out, and it turns locked-curve indices back into the
 * caller's numbering. The shared context is built before the jobs start and must outlive them, and
 * the outcomes are merged once they have all returned. A mesh with fewer than two pieces goes
 * straight to the runner with the full work budget.
 */
#include "remesher/quad_layout/pieces.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/internal_failure.hpp"
#include "math/numbers.hpp"
#include "recorder/piece_sink.hpp"
#include "remesher/quad_layout/piece_merge.hpp"
#include "remesher/quad_layout/piece_workers.hpp"

namespace quorvane {

namespace {

constexpr uint64_t kLeastWorkTriangles = 1500;

// A failure counts as 0 faces.
uint64_t face_count(const Result<PieceMesh>& r) { return r ? r->mesh.faces.size() : 0; }

// Subtracted as doubles, since the unsigned difference would wrap whenever faces is below target.
double distance_to(uint64_t faces, uint64_t target) {
    return std::fabs(static_cast<double>(faces) - static_cast<double>(target));
}

}  // namespace

// Unselected pieces get no job, so a job's position is not its piece number: with pieces 0 and 2
// selected, job 1 is piece 2.
std::vector<PieceJob> make_piece_jobs(const QuadBudget& budget) {
    std::vector<PieceJob> jobs;
    for (std::size_t p = 0; p < budget.shares.size(); ++p)
        if (budget.shares[p].selected) jobs.push_back(PieceJob{p, budget.shares[p].quads});
    return jobs;
}

// Entry i of the result belongs to the piece's own vertex i, while vertex_ids[i] is its index in
// the whole mesh.
std::vector<double> gather_piece_weights(std::span<const uint32_t> vertex_ids, std::span<const double> weights) {
    std::vector<double> out;
    out.reserve(vertex_ids.size());
    for (const uint32_t v : vertex_ids) {
        detail::check_index(v, weights.size(), "gather_piece_weights");
        out.push_back(weights[v]);
    }
    return out;
}

// With a budget of 100000, a piece holding 2% of the area gets 2000 triangles; one holding 1%
// would get 1000 and is raised to 1500. The floor also applies when the whole budget is smaller
// than that.
uint64_t piece_work_size(uint64_t budget_triangles, double piece_area, double total_area) {
    const double share = std::floor(static_cast<double>(budget_triangles) * piece_area / total_area);
    return std::max(kLeastWorkTriangles, saturate_u64(share));
}

Result<PieceMesh> globalize_locked_curves(std::span<const PieceCurves> curves, uint64_t piece,
                                          Result<PieceMesh>&& outcome) {
    if (outcome || outcome.error().kind != ErrorKind::LockedCurves) return std::move(outcome);
    detail::check_index(piece, curves.size(), "globalize_locked_curves");
    const std::vector<uint64_t>& ids = curves[piece].curve_ids;
    // A reference into the outcome's own error, so the renaming below changes what is returned.
    std::vector<uint64_t>& named = outcome.error().curves;
    for (uint64_t& c : named) {
        detail::check_index(c, ids.size(), "globalize_locked_curves");
        c = ids[c];
    }
    // Sorting comes first because unique removes only neighbouring repeats. With curve_ids {7, 3,
    // 7}, the indices 0, 1, 2 become 7, 3, 7 and end as 3, 7.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    return std::move(outcome);
}

Result<PieceMesh> remesh_piece(const PieceJob& job, const PiecesContext& context, ProgressSink& inner) {
    const uint64_t p = job.piece;
    const uint64_t quads = job.quads;
    detail::check_index(p, context.pieces.size(), "remesh_piece");
    const MeshComponent& piece = context.pieces[p];

    // Declared at function level because inputs.weights is only a view of it and every run below
    // reads through that view.
    std::vector<double> weights;
    // A copy of the driver's inputs, so replacing the curves, poles and weights leaves the context
    // shared by other jobs untouched.
    RemeshInputs inputs = context.inputs;
    inputs.curves = context.curves[p].curves;
    inputs.poles = context.poles[p];
    if (context.inputs.weights) {
        weights = gather_piece_weights(piece.vertex_ids, *context.inputs.weights);
        inputs.weights = std::span<const double>(weights);
    }
    const Settings settings = piece_stage_options(context.budget, context.settings, quads);
    const uint64_t budget = context.params.work_triangle_budget;
    uint64_t work = piece_work_size(budget, total_triangle_area(piece.mesh), context.budget.total_area);
    PieceSink sink(p, context.pieces.size(), inner);

    const auto run = [&](uint64_t work_size) {
        return globalize_locked_curves(
            context.curves, p, context.runner(context.params, piece.mesh, inputs, settings, work_size, sink));
    };
    Result<PieceMesh> held = run(work);
    // A failed first run is not repeated here, and a budget given as a range has no single target
    // to measure against.
    if (!held || context.budget.is_range) return held;

    // Far too many quads: the work mesh was too coarse for the piece's
    // target; run again on a larger one and keep whichever is nearer.
    uint64_t latest = face_count(held);
    // The floor of 4 keeps tiny targets from causing reruns: for 2 quads the ceiling is 6, for 100
    // it is 150.
    const double ceiling = 1.5 * static_cast<double>(std::max<uint64_t>(4, quads));
    while (static_cast<double>(latest) > ceiling && work < budget) {
        // Comparing with a quarter of the budget avoids overflow in 4 * work. With a budget of
        // 100000, a start of 2000 goes to 8000, 32000 and then 100000, where the loop has to end.
        work = std::min(work > budget / 4 ? budget : 4 * work, budget);
        if (sink.wants_records()) {
            const std::string text = format_count(latest) + " quads for " + format_count(quads) +
                                     ": done again on a work mesh of " + format_count(work) + " triangles";
            sink.record("notes/work mesh", RecordValue{RecordValue::Text{text}});
        }
        Result<PieceMesh> again = run(work);
        // A failed rerun does not cost the piece the mesh it already has.
        if (!again) break;
        // The loop condition follows the newest run even when its mesh is not kept. For 6 quads
        // the ceiling is 9, so a fallback mesh of 9 quads ends the loop while the earlier mesh
        // stays.
        latest = face_count(again);
        // The integer-grid fallback is the last resort: its mesh does not
        // replace one of the quad layout for coming nearer the count asked
        // (a small bent piece of genus 2 asked for 6 quads came out as a
        // layout of 43 quads, then, on the larger work mesh, as 9 quads of
        // the fallback over a third of its area, as a disk).
        if (again->through_fallback != 0 && held->through_fallback == 0) continue;
        // Strictly nearer, so a tie keeps the earlier mesh: for a target of 100, 160 quads are not
        // replaced by 40.
        if (distance_to(latest, quads) < distance_to(face_count(held), quads)) held = std::move(again);
    }
    return held;
}

Result<PieceMesh> remesh_pieces(const QuadLayoutParams& params, const TriMesh& mesh, const RemeshInputs& inputs,
                                const Settings& settings, ProgressSink& sink, const PieceRunner& runner,
                                uint64_t threads) {
    std::vector<MeshComponent> pieces = split_components(mesh);
    if (pieces.size() < 2) {
        // Nothing was split, so curve indices are already the caller's and need no translation.
        auto whole = runner(params, mesh, inputs, settings, params.work_triangle_budget, sink);
        if (!whole) return whole;
        whole->pieces = 1;
        whole->pieces_through_fallback = whole->through_fallback;
        return whole;
    }

    auto budget = split_quad_budget(mesh, pieces, inputs, settings);
    if (!budget) return fail(std::move(budget.error()));
    if (sink.wants_records())
        for (const ThinPieceNote& n : budget->thin_notes) {
            const std::string text = "thin all along: " + format_count(n.quads_given) +
                                     " quads for its thickness, not " + format_count(n.quads_by_area);
            PieceSink(n.piece, pieces.size(), sink).record("notes/thin", RecordValue{RecordValue::Text{text}});
        }
    const std::vector<PieceCurves> curves = split_curves_by_piece(pieces, inputs.curves);
    const std::vector<std::vector<AskedPole>> poles = split_poles_by_piece(pieces, inputs.poles);
    const std::vector<PieceJob> jobs = make_piece_jobs(*budget);

    // Holds references and views of the locals above. That works because run_piece_jobs joins its
    // workers before it returns or throws.
    const PiecesContext context{params, pieces, inputs, curves, poles, *budget, settings, runner};
    auto outcomes = run_piece_jobs(
        jobs.size(), [&](std::size_t j, ProgressSink& job_sink) { return remesh_piece(jobs[j], context, job_sink); },
        sink, threads);
    // This is a failure of the run as a whole, such as a stop; failures of single pieces are
    // inside the outcomes and go to the merge.
    if (!outcomes) return fail(std::move(outcomes.error()));
    return merge_piece_outcomes(jobs, std::move(*outcomes), pieces, curves, *budget, sink);
}

}  // namespace quorvane

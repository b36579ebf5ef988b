/*
 * Answers which edges of a mesh count as hard under the settings of a remeshing method.
 * finder_find_hard_edges takes the finder's lock and hands the question to the method object; the
 * functions per method below validate, work out a smoothing length where they use one, and end in
 * find_hard_edges_cached. A HardEdgeCache keeps two kinds of result between questions: the
 * prepared input, which depends on the mesh alone, and planned lengths stored under their
 * settings. Quad layout also repairs and splits the mesh, keeps a cache per piece and maps the
 * edges found back through the repair.
 */
#include "remesher/hard_edge_finder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <string>
#include <variant>

#include "config/settings_text.hpp"
#include "math/numbers.hpp"
#include "parallel/pool.hpp"
#include "remesher/methods.hpp"
#include "remesher/quad_layout/quad_budget.hpp"
#include "remesher/records/steps.hpp"
#include "remesher/runs/triangle_plan.hpp"

namespace quorvane {

namespace {

// Work size of the hard-edge options; find_hard_edges does not remesh.
constexpr uint64_t kHardEdgeWorkSize = 100000;

// Comparing bits makes key equality exact: a NaN matches an identical NaN, and 0.0 differs from
// -0.0.
uint64_t bits(double value) { return std::bit_cast<uint64_t>(value); }

// The options of a question: the angles of the settings and, with a length,
// curvature smoothing over that radius.
PreprocessOptions hard_edge_options(std::optional<double> crease_angle, std::optional<double> edge_angle,
                                    std::optional<double> length) {
    PreprocessOptions options;
    options.crease_angle = crease_angle;
    options.length_scale = length;
    options.edge_angle = edge_angle;
    options.work_triangles = kHardEdgeWorkSize;
    return options;
}

// Stands in for a progress callback where a plan requires one: it reports success for every stage,
// so it never stops a plan.
Status always_go_on(std::string_view) { return {}; }

// Leaves prepared_input alone, since that is made from the mesh without any weights and stays
// valid when they change.
void forget_analyses(HardEdgeCache& cache) {
    cache.analysis_lengths.clear();
    cache.analysis_surface.entry.reset();
}

// Whether the question's weights differ from the ones the caches were made
// with; a NaN never equals anything.
bool weights_changed(const std::optional<std::vector<double>>& cached, std::optional<std::span<const double>> given) {
    if (!given) return cached.has_value();
    if (!cached || cached->size() != given->size()) return true;
    // As a consequence, weights that contain a NaN count as changed on every question, and the
    // analyses are then made afresh each time.
    for (std::size_t i = 0; i < given->size(); ++i)
        if (!((*cached)[i] == (*given)[i])) return true;
    return false;
}

// The hard edges of one piece of a quad-layout question, or none when the
// budget skipped the piece or its analysis or preparation failed.
std::optional<HardEdges> piece_hard_edges(const QuadLayoutParams& params, const MeshComponent& piece,
                                          const PieceShare& share, const QuadBudget& budget,
                                          const PieceCurves& curves, const RemeshInputs& inputs,
                                          std::optional<std::span<const double>> carried, const Settings& settings,
                                          HardEdgeCache& cache) {
    if (!share.selected) return std::nullopt;
    // Declared at function level because piece_inputs.weights is only a view into it and is read
    // by the analysis further down.
    std::vector<double> weights;
    RemeshInputs piece_inputs = inputs;
    piece_inputs.curves = curves.curves;
    // The copied weights are indexed by the vertices of the whole work mesh, so they must not
    // reach a piece; they are replaced below by values gathered for the piece's own vertices.
    piece_inputs.weights.reset();
    if (carried) {
        weights = gather_by_index(std::span<const uint32_t>(piece.vertex_ids), *carried);
        piece_inputs.weights = std::span<const double>(weights);
    }
    const Settings piece_settings = piece_stage_options(budget, settings, share.quads);
    // The piece gets the part of the work budget that matches its part of the area, but at least
    // 1500. With a budget of 100000, a piece with a tenth of the area gets 10000, and one with a
    // hundredth gets 1500 instead of 1000. The result is used as the floor of the work size, below
    // the common cap.
    const uint64_t work = std::max<uint64_t>(
        1500, saturate_u64(static_cast<double>(params.work_triangle_budget) * total_triangle_area(piece.mesh) /
                           budget.total_area));
    auto length = cached_analysis_length(cache, piece.mesh, piece_settings,
                                         SizePlanWork{params.work_triangles_per_quad, work, params.max_work_triangles},
                                         &piece_inputs);
    // A failure becomes an empty answer, so one bad piece drops out without failing the question
    // for the others.
    if (!length) return std::nullopt;
    auto edges = find_hard_edges_cached(
        cache, piece.mesh, hard_edge_options(piece_settings.crease_angle, piece_settings.edge_angle, *length));
    if (!edges) return std::nullopt;
    return std::move(*edges);
}

}  // namespace

// Collects what prepare_analysis reads from the settings and work sizes. A setting that comes to
// influence the plan needs a slot here, or cached_analysis_length would return a length planned
// under another value.
AnalysisKey analysis_key(const Settings& settings, const SizePlanWork& sizes, const RemeshInputs* inputs) {
    AnalysisKey key{};
    // The kind of target must be part of the key, since a count and the bits of a length share
    // slot 1. Slot 2 stays 0 for both.
    key[0] = settings.size_target.index();
    if (const auto* count = std::get_if<QuadCount>(&settings.size_target)) {
        key[1] = count->quads;
    } else if (const auto* length = std::get_if<EdgeLength>(&settings.size_target)) {
        key[1] = bits(length->length);
    } else {
        const QuadRange& range = std::get<QuadRange>(settings.size_target);
        key[1] = bits(range.largest);
        key[2] = bits(range.smallest);
    }
    key[3] = settings.crease_angle ? 1 : 0;
    key[4] = settings.crease_angle ? bits(*settings.crease_angle) : 0;
    key[5] = settings.edge_angle ? 1 : 0;
    key[6] = settings.edge_angle ? bits(*settings.edge_angle) : 0;
    key[7] = bits(settings.adaptivity);
    key[8] = bits(settings.quads_around);
    key[9] = bits(settings.quads_a_turn);
    key[10] = settings.most_quads;
    key[11] = bits(settings.density_contrast);
    key[12] = bits(sizes.triangles_per_quad);
    key[13] = sizes.floor;
    key[14] = sizes.cap;
    // Records only whether weights are present, not their values. Whoever changes the values must
    // call forget_analyses, as quad_layout_hard_edges does.
    key[15] = inputs != nullptr && inputs->weights ? 1 : 0;
    return key;
}

// Looks the key up among the kept lengths and plans only on a miss. The key says nothing of the
// mesh, so a cache must always be used with the same one. A failed plan is not stored and is tried
// again at the next question.
Result<double> cached_analysis_length(HardEdgeCache& cache, const TriMesh& mesh, const Settings& settings,
                                      const SizePlanWork& sizes, const RemeshInputs* inputs) {
    const AnalysisKey key = analysis_key(settings, sizes, inputs);
    for (const auto& [known, length] : cache.analysis_lengths)
        if (known == key) return length;
    auto plan = prepare_analysis(mesh, settings, sizes, inputs, always_go_on, cache.analysis_surface);
    if (!plan) return fail(plan.error());
    // New entries go to the back, so the front one is the oldest. A hit does not move its entry,
    // which makes this first in, first out rather than least recently used.
    if (cache.analysis_lengths.size() >= kKeptAnalyses) cache.analysis_lengths.erase(cache.analysis_lengths.begin());
    cache.analysis_lengths.emplace_back(key, plan->edge_length);
    return plan->edge_length;
}

// The mesh is read only by the first successful call; later calls reuse the prepared input
// whatever mesh they pass, while the options may differ from call to call.
Result<HardEdges> find_hard_edges_cached(HardEdgeCache& cache, const TriMesh& mesh, const PreprocessOptions& options) {
    if (!cache.prepared_input) {
        auto prepared = prepare_hard_edge_input(mesh);
        if (!prepared) return fail(prepared.error());
        cache.prepared_input = std::move(*prepared);
    }
    return find_hard_edges(*cache.prepared_input, options);
}

Result<HardEdges> finder_find_hard_edges(HardEdgeFinder& finder, const RemeshInputs& inputs,
                                         const Settings& settings) {
    // Held until the answer is complete, because the methods read and fill the finder's caches
    // without locking on their own.
    const std::scoped_lock held(finder.lock);
    const std::unique_ptr<RemeshMethod> method = make_method(settings.method);
    return method->method_hard_edges(finder, inputs, settings);
}

// Needs no size plan: it passes neither an edge angle nor a length, so of the angles only the
// crease angle of the settings has an effect.
Result<HardEdges> instant_meshes_hard_edges(const InstantMeshesParams&, HardEdgeFinder& finder, const RemeshInputs&,
                                            const Settings& settings) {
    if (auto ok = validate_settings(settings); !ok) return fail(ok.error());
    return find_hard_edges_cached(finder.caches.whole_mesh, finder.mesh,
                                  hard_edge_options(settings.crease_angle, std::nullopt, std::nullopt));
}

Result<HardEdges> triangles_hard_edges(const TrianglesParams& params, HardEdgeFinder& finder, const RemeshInputs&,
                                       const Settings& settings) {
    if (auto ok = validate_settings(settings); !ok) return fail(ok.error());
    if (auto ok = validate_tri_mesh(finder.mesh); !ok) return fail(ok.error());
    PieceMesh scratch;
    // The plan is made anew for each question; only the prepared input in whole_mesh is kept. The
    // null argument means that no inputs, and so no painted weights, reach the plan.
    auto plan = triangle_plan(params.least_triangles, params.most_triangles, finder.mesh, settings, nullptr, scratch,
                              always_go_on);
    if (!plan) return fail(plan.error());
    return find_hard_edges_cached(finder.caches.whole_mesh, finder.mesh,
                                  hard_edge_options(settings.crease_angle, settings.edge_angle, plan->edge_length));
}

Result<HardEdges> integer_grid_hard_edges(const IntegerGridParams& params, HardEdgeFinder& finder,
                                          const RemeshInputs&, const Settings& settings) {
    if (auto ok = validate_settings(settings); !ok) return fail(ok.error());
    if (auto ok = validate_tri_mesh(finder.mesh); !ok) return fail(ok.error());
    // Null inputs leave painted weights out of the length, and slot 15 of its key is 0. The whole
    // work budget serves as the floor here, with no share by area.
    auto length = cached_analysis_length(
        finder.caches.whole_mesh, finder.mesh, settings,
        SizePlanWork{params.work_triangles_per_quad, params.work_triangle_budget, params.max_work_triangles}, nullptr);
    if (!length) return fail(length.error());
    return find_hard_edges_cached(finder.caches.whole_mesh, finder.mesh,
                                  hard_edge_options(settings.crease_angle, settings.edge_angle, *length));
}

// Works in a fixed order: check the weights, forget analyses made with other weights, repair and
// split on the first question, then carry the weights over to the repaired mesh. Two or more
// pieces are then answered one by one under a shared quad budget; otherwise the work mesh is
// answered as a whole.
Result<HardEdges> quad_layout_hard_edges(const QuadLayoutParams& params, HardEdgeFinder& finder,
                                         const RemeshInputs& inputs, const Settings& settings) {
    if (auto ok = validate_settings(settings); !ok) return fail(ok.error());
    if (auto ok = validate_tri_mesh(finder.mesh); !ok) return fail(ok.error());
    FinderCaches& caches = finder.caches;
    // Must come before the weights are stored or gathered, as both rely on one weight per input
    // vertex.
    if (inputs.weights && inputs.weights->size() != finder.mesh.positions.size())
        return fail(LibraryError::invalid_parameters(format_count(inputs.weights->size()) + " weights painted for " +
                                                     format_count(finder.mesh.positions.size()) + " vertices"));

    // New weights may change every analysis; the prepared inputs stay.
    if (weights_changed(caches.weights, inputs.weights)) {
        // The cache takes its own copy, since inputs.weights is only a view of the caller's data
        // and is compared again at the next question.
        if (inputs.weights)
            caches.weights.emplace(inputs.weights->begin(), inputs.weights->end());
        else
            caches.weights.reset();
        forget_analyses(caches.whole_mesh);
        // Before the first split there are no piece caches to clear.
        if (caches.pieces) {
            forget_analyses(caches.model);
            for (HardEdgeCache& cache : caches.piece_caches) forget_analyses(cache);
        }
    }

    // Done once per finder: later questions reuse the repair and the pieces, so finder.mesh must
    // not change while these caches stand.
    if (!caches.pieces) {
        caches.repair = repair_tri_mesh(finder.mesh);
        caches.pieces = split_components(caches.repair ? caches.repair->mesh : finder.mesh);
        // One cache per piece in piece order, sized before the parallel loop below, so that the
        // references taken there stay valid.
        caches.piece_caches.assign(caches.pieces->size(), HardEdgeCache{});
        caches.model = HardEdgeCache{};
    }
    const TriMesh& work_mesh = caches.repair ? caches.repair->mesh : finder.mesh;
    const std::vector<MeshComponent>& pieces = *caches.pieces;

    // Lives as long as the function because carried, and through it work_inputs, may point into
    // it.
    std::vector<double> repaired_weights;
    std::optional<std::span<const double>> carried = inputs.weights;
    if (inputs.weights && caches.repair) {
        // The caller's weights follow the input vertices; going through vertex_origin gives one
        // per vertex of the repaired mesh.
        repaired_weights = gather_by_index(std::span<const uint32_t>(caches.repair->vertex_origin), *inputs.weights);
        carried = std::span<const double>(repaired_weights);
    }
    RemeshInputs work_inputs;
    work_inputs.curves = inputs.curves;
    work_inputs.edge_records = inputs.edge_records;
    work_inputs.held_edge_records = inputs.held_edge_records;
    work_inputs.poles = inputs.poles;
    work_inputs.weights = carried;

    HardEdges answer;
    if (pieces.size() >= 2) {
        // A budget failure ends the whole question, unlike a failure inside a single piece.
        auto budget = split_quad_budget(work_mesh, pieces, work_inputs, settings);
        if (!budget) return fail(budget.error());
        const std::vector<PieceCurves> curves = split_curves_by_piece(pieces, work_inputs.curves);
        std::vector<std::optional<HardEdges>> found(pieces.size());
        // Each piece writes only its own cache and its own answer slot.
        parallel::for_each_index(
            0, pieces.size(),
            [&](std::size_t p) {
                found[p] = piece_hard_edges(params, pieces[p], budget->shares[p], *budget, curves[p], work_inputs,
                                            carried, settings, caches.piece_caches[p]);
            },
            1);
        // Merging after the loop and in piece order makes the order of the answer independent of
        // how the threads were scheduled. Pieces without a result add nothing.
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            if (!found[p]) continue;
            map_piece_edges(found[p]->kept, pieces[p].vertex_ids, caches.repair, answer.kept);
            map_piece_edges(found[p]->left_out, pieces[p].vertex_ids, caches.repair, answer.left_out);
        }
        return answer;
    }

    // With fewer than two pieces the work mesh is used directly, so no piece numbering has to be
    // undone. It has its own cache, model, because the repaired mesh can differ from the input
    // mesh behind whole_mesh. Failures are returned to the caller here.
    auto length = cached_analysis_length(
        caches.model, work_mesh, settings,
        SizePlanWork{params.work_triangles_per_quad, params.work_triangle_budget, params.max_work_triangles},
        &work_inputs);
    if (!length) return fail(length.error());
    auto edges = find_hard_edges_cached(caches.model, work_mesh,
                                        hard_edge_options(settings.crease_angle, settings.edge_angle, *length));
    if (!edges) return fail(edges.error());
    // The edges are in the numbering of the work mesh, and both lists have to go back through the
    // repair before the caller can use them.
    answer.kept = map_edges_through_repair(edges->kept, caches.repair);
    answer.left_out = map_edges_through_repair(edges->left_out, caches.repair);
    return answer;
}

}  // namespace quorvane

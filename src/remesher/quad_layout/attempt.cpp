#include "remesher/quad_layout/attempt.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/heap.hpp"
#include "core/internal_failure.hpp"
#include "math/numbers.hpp"
#include "meshing/patch_grid.hpp"
#include "metrics/distance.hpp"
#include "parallel/pool.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "recorder/layout_layers.hpp"
#include "recorder/map_layers.hpp"
#include "relax/relax_step.hpp"
#include "remesher/quad_layout/deferred_sink.hpp"
#include "remesher/quad_layout/quantize_switches.hpp"
#include "singularity/pairs.hpp"
#include "tmesh/layout.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

namespace {

void note(ProgressSink& sink, std::string_view key, std::string_view text) {
    if (sink.wants_records()) sink.record(key, RecordValue(RecordValue::Text{std::string(text)}));
}

bool sound(const QuantizationResult& r) {
    return r.rectangles_hold != 0 && r.sound != 0 && !r.lengths.empty();
}

double measure_of(const QuantizationResult& r) {
    return r.spirals ? *r.spirals : std::numeric_limits<double>::infinity();
}

// One other quantization meshed and relaxed, and its faces that face away
// from the piece.
struct OtherMesh {
    PolyMesh mesh;
    RelaxationResult relaxation;
    uint64_t folds = 0;
};

// Meshes and relaxes other quantizations of one attempt as its own lengths
// were (the patch meshing without stage text, record or timing).
struct OtherMeshing {
    const QuadLayoutStages& stages;
    const WorkSurface& work;
    const TMeshLayout& layout;
    const TriMesh& piece;
    const Bvh& piece_bvh;
    double edge_length;
    const RelaxStep& step;
    const Settings& settings;

    Result<OtherMesh> operator()(const QuantizationResult& other, ProgressSink& sink) const {
        OutputVertexLists lists;
        auto meshed = stages.mesh_patches(work, layout, other, lists);
        if (!meshed) return fail(std::move(meshed.error()));
        OtherMesh out;
        out.mesh = std::move(*meshed);
        auto relaxed = relaxation_chain(out.mesh, piece, work, edge_length, &lists, step, settings.volume_fit,
                                        settings.fitter, sink);
        if (!relaxed) return fail(std::move(relaxed.error()));
        out.relaxation = std::move(*relaxed);
        out.folds = count_flipped_faces(piece, piece_bvh, out.mesh);
        return out;
    }
};

// The loop step: while the current mesh has faces that face away from the
// piece, goes through the sound other quantizations in order and takes one
// in place of the current mesh when it has fewer such faces, or as many and a
// smaller measure, with its note. With more than one pool thread and more
// than one sound alternative they are meshed side by side first, each through
// a deferred sink, and the loop then walks their results in order, handing
// each one's progress calls and records on to the sink as it reaches it: the
// sink sees exactly the calls, the choice and the failures of the loop that
// meshes them one at a time (a stop answered to a handed-on stage text ends
// it there). The work on alternatives past the one the loop stops at is
// lost; one that starts after an earlier one settled the loop is skipped.
Status choose_other_loops(const OtherMeshing& meshing, const QuantizationResult& lengths, bool wants_records,
                          PolyMesh& mesh, RelaxationResult& relaxation, ProgressSink& sink) {
    uint64_t folds = count_flipped_faces(meshing.piece, meshing.piece_bvh, mesh);
    double measure = measure_of(lengths);
    std::vector<const QuantizationResult*> others;
    for (const QuantizationResult& other : lengths.alternatives)
        if (sound(other)) others.push_back(&other);
    const auto consider = [&](const QuantizationResult& other, OtherMesh&& candidate) {
        const double other_measure = measure_of(other);
        if (candidate.folds < folds || (candidate.folds == folds && other_measure < measure)) {
            note(sink, "notes/loops",
                 (other.turns_held != 0 ? "other loops closed: the first ones folded "
                                        : "loops left as they were: closing them folded ") +
                     format_count(folds));
            mesh = std::move(candidate.mesh);
            relaxation = std::move(candidate.relaxation);
            folds = candidate.folds;
            measure = other_measure;
        }
    };
    if (folds == 0) return {};

    if (others.size() < 2 || parallel::thread_count() < 2) {
        for (const QuantizationResult* other : others) {
            if (folds == 0) break;
            auto candidate = meshing(*other, sink);
            if (!candidate) return fail(std::move(candidate.error()));
            consider(*other, std::move(*candidate));
        }
        return {};
    }

    struct Slot {
        explicit Slot(bool wants) : calls(wants) {}
        DeferredSink calls;
        std::optional<Result<OtherMesh>> result;
        std::exception_ptr thrown;
    };
    std::deque<Slot> slots;
    for (std::size_t k = 0; k < others.size(); ++k) slots.emplace_back(wants_records);
    // The first alternative known to end the loop once it is reached: it has
    // no folded face, or its meshing failed.
    std::atomic<std::size_t> settled{others.size()};
    const auto settle = [&settled](std::size_t k) {
        std::size_t seen = settled.load(std::memory_order_relaxed);
        while (k < seen && !settled.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
        }
    };
    parallel::for_each_index(
        0, others.size(),
        [&](std::size_t k) {
            if (settled.load(std::memory_order_relaxed) < k) return;
            Slot& slot = slots[k];
            try {
                slot.result.emplace(meshing(*others[k], slot.calls));
                if (!*slot.result || (*slot.result)->folds == 0) settle(k);
            } catch (...) {
                slot.thrown = std::current_exception();
                settle(k);
            }
        },
        1);

    for (std::size_t k = 0; k < others.size() && folds != 0; ++k) {
        Slot& slot = slots[k];
        if (auto ok = slot.calls.replay(sink); !ok) return ok;
        if (slot.thrown) std::rethrow_exception(slot.thrown);
        if (!slot.result) throw InternalFailure("an alternative the loop reaches was skipped");
        if (!*slot.result) return fail(std::move(slot.result->error()));
        consider(*others[k], std::move(**slot.result));
        slot.result.reset();  // a mesh not taken is released at once
    }
    return {};
}

// The library's own stages.
class LibraryStages final : public QuadLayoutStages {
public:
    Result<TMeshLayout> layout(const LayoutSettings& settings, const AnalysisChainResult& analysis) const override {
        Singularities singularities;
        singularities.cross_field = analysis.cross_field;
        return build_tmesh(settings, analysis.surface, singularities, analysis.edge_length);
    }
    Result<QuantizeSwitches> quantize_switches() const override { return read_quantize_switches(); }
    std::unique_ptr<Quantizer> make_quantizer() const override { return make_tube_quantizer(); }
    Result<PolyMesh> mesh_patches(const WorkSurface& work, const TMeshLayout& layout,
                                  const QuantizationResult& lengths, OutputVertexLists& lists) const override {
        auto grids = mesh_patch_grids(work, layout, lengths);
        if (!grids) return fail(std::move(grids.error()));
        lists.kept_on_lines = std::move(grids->kept_on_lines);
        lists.held_fixed = std::move(grids->held_fixed);
        return std::move(grids->mesh);
    }
};

}  // namespace

const QuadLayoutStages& quad_layout_stages() {
    static const LibraryStages stages;
    return stages;
}

std::optional<AttemptOutcome::Failed> check_layout(const TMesh& t, double quads) {
    const uint64_t patches = t.patches.size();
    const bool fall_back = patches >= 1001 && static_cast<double>(patches) > quads;
    auto failed = [&](std::string_view reason) { return AttemptOutcome::Failed{reason, fall_back}; };
    if (patches == 0 || t.unreached_triangles != 0) return failed(kNothingToCut);
    if (t.folded_triangles != 0) return failed(kMapFolds);
    if (t.off_grid_wall_edges != 0) return failed(kOffGrid);
    if (t.unended_traces != 0 || t.overlaps != 0) return failed(kTraceLost);
    // Written so that a NaN measure fails.
    const bool rectangles = t.patch_count == t.rectangle_count && t.layout_euler == t.mesh_euler &&
                            std::fabs(t.area_excess) < 1e-6 && t.side_mismatch < 1e-4;
    if (!rectangles) return failed(kNotRectangles);
    if (fall_back) return failed(kMoreRectangles);
    return std::nullopt;
}

Result<AttemptOutcome> run_attempt(const QuadLayoutParams& params, const TriMesh& piece, const RemeshInputs& inputs,
                                   const Settings& settings, uint64_t work_size, const AttemptOptions& options,
                                   ProgressSink& sink, const QuadLayoutStages& stages) {
    StageClock clock;
    PieceMesh record;

    // Analysis.
    const AnalysisSizes sizes{params.work_triangles_per_quad, work_size, params.max_work_triangles};
    auto analysed = analysis_chain(piece, settings, sizes, &inputs, options.cancel_across_lines != 0,
                                   options.acute_corners, params.let_go_distance, record, clock, sink);
    if (!analysed) return fail(std::move(analysed.error()));
    const WorkSurface& work = analysed->surface;
    const double length = analysed->edge_length;
    const double quads = analysed->quads;

    // Layout.
    if (auto ok = sink.progress("layout"); !ok) return fail(ok.error());
    // The analysis's working sets are freed: their pages go back before the
    // map's factorisations, the run's largest, take their own.
    return_free_heap_pages();
    // A refined layout is traced for a shorter edge length; everything else
    // keeps the piece's own.
    const bool refined = options.layout_refinement != 1.0 && options.layout_refinement > 0.0;
    if (refined) analysed->edge_length = length / options.layout_refinement;
    auto laid = stages.layout(LayoutSettings{}, *analysed);
    analysed->edge_length = length;
    if (!laid) return fail(std::move(laid.error()));
    // The map's solves are over; their pages would otherwise stay with this
    // thread while the quantization allocates on the pool's.
    return_free_heap_pages();
    const TMeshLayout& layout = *laid;
    record.map_folds = layout.tmesh.folded_triangles;
    const bool lines_folded = layout.map.stats.guide_edges_let_go != 0;
    record.guides_let_go = lines_folded ? 1 : 0;
    uint64_t hard_edges_let_go = 0;
    {
        const std::vector<VertexPair>& gone = layout.map.stats.let_go_edges;
        EdgeKeySet let_go;
        for (const VertexPair& e : gone) let_go.insert(e.first, e.second);
        EdgeKeySet angle;
        for (const VertexPair& e : work.angle_edges) angle.insert(e.first, e.second);
        EdgeKeySet counted;
        for (const VertexPair& e : gone)
            if (angle.contains(e.first, e.second) && counted.insert(e.first, e.second)) ++hard_edges_let_go;
        for (const CurveEdge& e : work.curve_edges)
            if (let_go.contains(e.edge.first, e.edge.second)) record.let_go_lines.push_back(e.curve);
        std::sort(record.let_go_lines.begin(), record.let_go_lines.end());
        record.let_go_lines.erase(std::unique(record.let_go_lines.begin(), record.let_go_lines.end()),
                                  record.let_go_lines.end());
        if (lines_folded) {
            record.problems.clear();
            add_problem(record.problems, gone.size() == work.curve_edges.size() ? kMapFoldsWhole : kMapFoldsNearPart,
                        1);
        }
    }
    record_stage_time(clock, record, "layout");
    // A layout handed over without map coordinates has no map to draw.
    if (!layout.map.uv.empty()) record_map(sink, work, layout.map);
    record_layout(sink, work, layout.tmesh);

    // Lines let go.
    if (options.lines_mode == 1 || options.lines_mode == 2) {
        for (const uint32_t id : record.let_go_lines)
            if (id < inputs.curves.size() && curve_is_locked(inputs.curves[id]))
                return AttemptOutcome{AttemptOutcome::LinesLetGo{std::move(record), hard_edges_let_go}};
    } else if (options.lines_mode >= 3 && (hard_edges_let_go != 0 || lines_folded)) {
        return AttemptOutcome{AttemptOutcome::LinesLetGo{std::move(record), hard_edges_let_go}};
    }

    if (auto failed = check_layout(layout.tmesh, quads))
        if (options.over_many_rectangles == 0 || failed->reason != kMoreRectangles) return AttemptOutcome{*failed};

    // Quantization.
    if (auto ok = sink.progress("quantization"); !ok) return fail(ok.error());
    QuantizeOptions quantize;
    quantize.wanted_quads = std::max<uint64_t>(1, saturate_u64(std::round(quads)));
    auto switches = stages.quantize_switches();
    if (!switches) return fail(std::move(switches.error()));
    quantize.switches = std::move(*switches);
    if (settings.closing_work != 0) quantize.closing_work = settings.closing_work;
    if (settings.quality == Quality::Slow) quantize.slow_limits = make_slow_limits(settings);
    quantize.tolerance = params.quantization_tolerance;
    quantize.close_loops = settings.close_loops;
    quantize.merge_singularities = settings.merge_singularities;
    Result<QuantizationResult> lengths = [&] {
        const std::unique_ptr<Quantizer> quantizer = stages.make_quantizer();
        return quantizer->quantize_with_progress(layout.tmesh, quantize,
                                                 [&sink](std::string_view text) { return sink.progress(text); });
    }();
    if (!lengths) return fail(std::move(lengths.error()));
    record_stage_time(clock, record, "quantization");
    record_quantization(sink, work, layout.tmesh, *lengths);
    if (!sound(*lengths)) return AttemptOutcome{AttemptOutcome::Failed{kNoSoundLengths, false}};

    // Meshing.
    if (auto ok = sink.progress("meshing"); !ok) return fail(ok.error());
    OutputVertexLists lists;
    auto meshed = stages.mesh_patches(work, layout, *lengths, lists);
    if (!meshed) return fail(std::move(meshed.error()));
    PolyMesh mesh = std::move(*meshed);
    record_stage_time(clock, record, "meshing");
    const bool wants_records = sink.wants_records();
    if (wants_records) sink.record("meshing/quads", RecordValue(RecordValue::Polygons{mesh}));

    // Relaxation.
    const QuadRelaxStep step(params.relax);
    auto relaxed = relaxation_chain(mesh, piece, work, length, &lists, step, settings.volume_fit, settings.fitter, sink);
    if (!relaxed) return fail(std::move(relaxed.error()));
    RelaxationResult relaxation = std::move(*relaxed);
    record_stage_time(clock, record, "relaxation");

    // Loops: among the other quantizations, the one whose mesh folds least.
    if (lengths->turns_held != 0) {
        const Bvh bvh = build_tri_mesh_bvh(piece);
        const OtherMeshing meshing{stages, work, layout, piece, bvh, length, step, settings};
        if (auto ok = choose_other_loops(meshing, *lengths, wants_records, mesh, relaxation, sink); !ok)
            return fail(std::move(ok.error()));
        record_stage_time(clock, record, "folds");
    }

    // Final relaxation: untangles the faces that face away from the piece and
    // the quads folded along both diagonals.
    untangle_relaxed(mesh, piece, work, relaxation);

    // Hard edges.
    if (hard_edge_broken(mesh, work, length)) {
        if (options.acute_corners == AcuteCorners::held && record.acute_corners_held != 0) {
            note(sink, "notes/lines", kBrokenRoundHeldCorner);
            return AttemptOutcome{AttemptOutcome::Failed{kBrokenRoundHeldCorner, false}};
        }
        if (hard_edges_let_go == 0) note(sink, "notes/lines", "a hard edge is broken");
        hard_edges_let_go = std::max<uint64_t>(1, hard_edges_let_go);
    }
    store_edge_sets(std::move(relaxation.edges), record);

    // Curves.
    if (const std::vector<uint32_t> lost = curves_without_edges(mesh, work, length); !lost.empty()) {
        add_problem(record.problems, kCurveWithoutEdge, 1);
        record.let_go_lines.insert(record.let_go_lines.end(), lost.begin(), lost.end());
        std::sort(record.let_go_lines.begin(), record.let_go_lines.end());
        record.let_go_lines.erase(std::unique(record.let_go_lines.begin(), record.let_go_lines.end()),
                                  record.let_go_lines.end());
    }
    record.turned_over = flipped_faces_near_curves(mesh, piece, work.curve_segments, length);
    record.stats = poly_mesh_stats(mesh);
    record.mesh = std::move(mesh);
    return AttemptOutcome{AttemptOutcome::Meshed{std::move(record), hard_edges_let_go}};
}

}  // namespace quorvane

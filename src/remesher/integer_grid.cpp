/*
 * Turns a triangle mesh into a polygon mesh in a chain of steps. The analysis gives a work surface
 * and a target edge length, the stages object maps that surface and cuts faces from the map, and
 * the relaxation then works on those faces with the caller's mesh at hand. Each step returns at
 * once on an error, so a later step sees only finished results. The map and the faces come through
 * an interface, so a caller can pass its own stages and drive the rest of the run with them.
 */
#include "remesher/integer_grid.hpp"

#include <utility>

#include "relax/relax_step.hpp"
#include "remesher/relaxation_chain.hpp"

namespace quorvane {

namespace {

// The library's own stages. The integer-grid map and the tracing of its faces
// are not part of the library yet: a run that reaches them fails.
class LibraryStages final : public IntegerGridStages {
public:
    Result<Parametrization> parametrize(const AnalysisChainResult&, double, uint64_t) const override {
        return fail(LibraryError::numerical("the integer-grid map is not available"));
    }
    Result<PolyMesh> extract_faces(const WorkSurface&, const Parametrization&, double, uint64_t) const override {
        return fail(LibraryError::numerical("the faces of the integer-grid map are not available"));
    }
};

}  // namespace

const IntegerGridStages& integer_grid_stages() {
    // Built on the first call and kept until the program exits, so the returned reference outlives
    // each run; the object has no state that runs could disturb.
    static const LibraryStages stages;
    return stages;
}

Result<PieceMesh> integer_grid_run(const IntegerGridParams& params, const TriMesh& mesh, const RemeshInputs&,
                                   const Settings& settings, ProgressSink& sink, const IntegerGridStages& stages) {
    StageClock clock;
    PieceMesh outcome;
    const AnalysisSizes sizes{params.work_triangles_per_quad, params.work_triangle_budget, params.max_work_triangles};
    // The null pointer stands where the quad-layout attempt passes its inputs: no painted weights
    // or curves reach this analysis.
    auto analysed = analysis_chain(mesh, settings, sizes, nullptr, true, AcuteCorners::free, 0.0, outcome, clock, sink);
    if (!analysed) return fail(std::move(analysed.error()));
    const double length = analysed->edge_length;

    if (auto ok = sink.progress("parametrization"); !ok) return fail(ok.error());
    auto map = stages.parametrize(*analysed, length, params.map_iterations);
    if (!map) return fail(std::move(map.error()));
    record_stage_time(clock, outcome, "parametrization");

    if (auto ok = sink.progress("extraction"); !ok) return fail(ok.error());
    auto faces = stages.extract_faces(analysed->surface, *map, length, params.map_iterations);
    if (!faces) return fail(std::move(faces.error()));
    PolyMesh result = std::move(*faces);
    record_stage_time(clock, outcome, "extraction");
    if (sink.wants_records()) sink.record("extraction/quads", RecordValue(RecordValue::Polygons{result}));

    const LaplacianRelaxStep step(params.relaxation_passes);
    auto relaxed = relaxation_chain(result, mesh, analysed->surface, length, nullptr, step, settings.volume_fit,
                                    settings.fitter, sink);
    if (!relaxed) return fail(std::move(relaxed.error()));
    store_edge_sets(std::move(relaxed->edges), outcome);
    record_stage_time(clock, outcome, "relaxation");

    // The statistics must be taken after the relaxation and before the move, which gives the
    // polygons away.
    outcome.stats = poly_mesh_stats(result);
    outcome.mesh = std::move(result);
    return outcome;
}

}  // namespace quorvane

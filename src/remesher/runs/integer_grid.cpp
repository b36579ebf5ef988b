#include "remesher/runs/integer_grid.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "field/graph_faces.hpp"
#include "math/disjoint_sets.hpp"
#include "mesh/topology.hpp"
#include "parametrization/extraction.hpp"
#include "parametrization/integer_grid.hpp"
#include "relax/relax_step.hpp"
#include "remesher/runs/relaxation_chain.hpp"
#include "singularity/pairs.hpp"

namespace quorvane {

namespace {

constexpr int kMostCleanPasses = 8;  // passes of the cleanups of traced faces
constexpr double kMapAreaSlack = 0.05;  // share by which a map's area may miss the surface's
// The most a map's area is corrected by: a map shrunk further than that
// (collapsed, say) is not solved again at a length that would fill its
// triangles with many times the integer points asked for.
constexpr double kMostAreaCorrection = 4.0;

// The length of the longest border of `mesh`: its sides without a triangle
// on the other side, joined at their vertices; 0 for a closed mesh.
double longest_border(const TriMesh& mesh) {
    const HalfEdgeOpposites sides = build_half_edge_opposites(mesh);
    DisjointSets borders(mesh.positions.size());
    std::vector<std::pair<uint32_t, double>> edges;  // (one end, length)
    for (uint32_t h = 0; h < sides.opposite.size(); ++h) {
        if (sides.opposite[h] != kNone) continue;
        const Triangle& t = mesh.triangles[h / 3];
        const uint32_t a = t[h % 3];
        const uint32_t b = t[(h + 1) % 3];
        borders.unite(a, b);
        edges.emplace_back(a, distance(mesh.positions[a], mesh.positions[b]));
    }
    std::vector<double> length(mesh.positions.size(), 0.0);
    double longest = 0.0;
    for (const auto& [a, l] : edges) {
        double& sum = length[borders.find(a)];
        sum += l;
        longest = std::fmax(longest, sum);
    }
    return longest;
}

constexpr double kQuadSides = 4.0;  // a border this many lengths long goes round a quad

// The signed area of a per-corner map (corners 3t + c), summed over its triangles.
double map_area(std::span<const Vec2> uv) {
    double area = 0.0;
    for (std::size_t c = 0; c + 2 < uv.size(); c += 3)
        area += 0.5 * cross(uv[c + 1] - uv[c], uv[c + 2] - uv[c]);
    return area;
}

// The map's solver: penalty 1e4, mismatch 1e-9, 400 iterations, a stall after
// 12, batches of a quarter of the quantities left, none rounded farther than
// 0.2 from its whole number.
IntegerGridSettings grid_solver_settings() {
    IntegerGridSettings s;
    s.penalty_factor = 1e4;
    s.mismatch_tolerance = 1e-9;
    s.max_iterations = 400;
    s.stall_limit = 12;
    s.batch_fraction = 0.25;
    s.largest_rounding_distance = 0.2;
    return s;
}

// The library's own stages.
class LibraryStages final : public IntegerGridStages {
public:
    Result<Parametrization> parametrize(const AnalysisChainResult& analysis, double edge_length,
                                        uint64_t rounds) const override {
        Singularities singularities;
        singularities.cross_field = analysis.cross_field;
        const IntegerGridParametrizer parametrizer(grid_solver_settings());
        return parametrizer.parametrize(analysis.surface, singularities, edge_length, rounds);
    }
    FieldGraph extract(const WorkSurface& work, const Parametrization& map) const override {
        return extract_integer_grid(work.mesh, work.vertex_normals, map.uv);
    }
    Result<PolyMesh> trace_faces(const WorkSurface& work, FieldGraph graph) const override {
        graph_prune_dangling(graph);
        graph_sort_neighbours_by_angle(graph);
        const SurfaceBorder border(work.mesh);
        return extract_graph_faces(graph, 8, &border).mesh;
    }
};

}  // namespace

void clean_extracted_faces(PolyMesh& mesh) {
    dissolve_valence_two_vertices(mesh);
    remove_duplicate_faces(mesh);
    quadrangulate_polygons(mesh);
    for (int pass = 1; pass < kMostCleanPasses; ++pass) {
        PolyMesh again = mesh;
        const std::size_t dissolved = dissolve_valence_two_vertices(again);
        const std::size_t removed = remove_duplicate_faces(again);
        if (dissolved + removed == 0) return;
        quadrangulate_polygons(again);
        mesh = std::move(again);
    }
}

const IntegerGridStages& integer_grid_stages() {
    static const LibraryStages stages;
    return stages;
}

Result<PieceMesh> integer_grid_run(const IntegerGridParams& params, const TriMesh& mesh, const RemeshInputs&,
                                   const Settings& settings, ProgressSink& sink, const IntegerGridStages& stages) {
    StageClock clock;
    PieceMesh outcome;
    const AnalysisSizes sizes{params.work_triangles_per_quad, params.work_triangle_budget, params.max_work_triangles};
    auto analysed = analysis_chain(mesh, settings, sizes, nullptr, true, AcuteCorners::free, 0.0, outcome, clock, sink);
    if (!analysed) return fail(std::move(analysed.error()));
    const double length = analysed->edge_length;

    if (auto ok = sink.progress("parametrization"); !ok) return fail(ok.error());
    FieldGraph graph;
    {
        // The map is dropped once its points are extracted.
        auto map = stages.parametrize(*analysed, length, params.map_iterations);
        if (!map) return fail(std::move(map.error()));
        // The map is solved toward one unit per `length`, but its conditions
        // (borders and hard edges on grid lines, singular vertices and seam
        // translations on whole numbers) can shrink it as a whole, and its
        // integer points make about one quad per unit of its area: a CAD part
        // of 2,750 quads asked came out at 1,712 units and 1,680 quads. A map
        // whose area misses the surface's, in units of `length` squared, by
        // more than kMapAreaSlack is solved once more at the length its own
        // shrinking asks for, the correction bounded by kMostAreaCorrection;
        // should that solve fail, the first map stays (a stop ends the run).
        // The quads of the second map have about `length` again, which the
        // relaxation keeps using.
        const double wanted = total_triangle_area(analysed->surface.mesh) / (length * length);
        const double made = map_area(map->uv);
        if (wanted > 0.0 && made > 0.0 && std::fabs(made / wanted - 1.0) > kMapAreaSlack) {
            const double share = std::clamp(made / wanted, 1.0 / kMostAreaCorrection, kMostAreaCorrection);
            auto again = stages.parametrize(*analysed, length * std::sqrt(share), params.map_iterations);
            if (again) map = std::move(again);
            else if (again.error().kind == ErrorKind::Stopped) return fail(std::move(again.error()));
        }
        record_stage_time(clock, outcome, "parametrization");

        if (auto ok = sink.progress("extraction"); !ok) return fail(ok.error());
        graph = stages.extract(analysed->surface, *map);
    }
    remove_light_vertices(graph);
    auto faces = stages.trace_faces(analysed->surface, std::move(graph));
    if (!faces) return fail(std::move(faces.error()));
    PolyMesh result = std::move(*faces);
    clean_extracted_faces(result);
    record_stage_time(clock, outcome, "extraction");
    if (sink.wants_records()) sink.record("extraction/quads", RecordValue(RecordValue::Polygons{result}));
    // A map whose integer points close no face, or whose faces close up a
    // piece with a border round at least one quad (4 lengths long), has not
    // meshed the piece. That happens when its conditions pull the map
    // together far below one quad per unit (a small piece whose borders all
    // round to the same few whole numbers, say): its few points then lie off
    // the borders, no walk between them follows a border, and the tracing,
    // which leaves open only the walks along the border, closes every walk
    // into a face. Either is a failure of the run, which the quad-layout
    // ladder's callers retry on other work meshes. Holes shorter than that
    // (a scan's small holes) are below what the grid shows, and may close.
    // Where the map folds or collapses (a piece of high genus at a count too
    // small for its tunnels, say) its points can miss a whole region, whose
    // walks then close no face: a closed piece comes out with a hole, which
    // fails the run as well.
    if (result.faces.empty()) return fail(LibraryError::numerical(std::string(kNoIntegerGridFace)));
    const double border = longest_border(mesh);
    const std::size_t open_edges = poly_mesh_stats(result).boundary_edges;
    if (open_edges == 0 && border >= kQuadSides * length)
        return fail(LibraryError::numerical(std::string(kIntegerGridClosedUp)));
    if (open_edges != 0 && border == 0.0) return fail(LibraryError::numerical(std::string(kIntegerGridHoled)));

    const LaplacianRelaxStep step(params.relaxation_passes);
    auto relaxed = relaxation_chain(result, mesh, analysed->surface, length, nullptr, step, settings.volume_fit,
                                    settings.fitter, sink);
    if (!relaxed) return fail(std::move(relaxed.error()));
    // The untangling of the quad-layout attempts: faces that face away from
    // the piece and quads folded along both diagonals.
    untangle_relaxed(result, mesh, analysed->surface, *relaxed);
    store_edge_sets(std::move(relaxed->edges), outcome);
    record_stage_time(clock, outcome, "relaxation");

    outcome.stats = poly_mesh_stats(result);
    outcome.mesh = std::move(result);
    return outcome;
}

}  // namespace quorvane

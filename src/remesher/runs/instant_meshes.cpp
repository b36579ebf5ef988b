/*
 * Turns a triangle mesh into a quad-dominant or polygon mesh in one straight pass: settings become
 * options, options and surface area become one edge length, and that length drives each later
 * stage. The input is refined, its feature edges become constraints, and two fields are solved on
 * a vertex hierarchy, orientation before position. A graph read from the finest level is then
 * cleaned, traced into faces and relaxed back onto the input. Stages hand their data on by move,
 * so several reads must come before the move that empties their source.
 */
#include "remesher/runs/instant_meshes.hpp"

#include <cmath>
#include <utility>
#include <variant>

#include "config/settings_text.hpp"
#include "field/graph_extraction.hpp"
#include "field/graph_faces.hpp"
#include "field/hierarchy.hpp"
#include "field/orientation_field.hpp"
#include "field/position_field.hpp"
#include "geometry/vertex_geometry.hpp"
#include "math/numbers.hpp"
#include "mesh/components.hpp"
#include "mesh/subdivide.hpp"
#include "mesh/topology.hpp"
#include "relax/feature_lines.hpp"
#include "relax/laplacian.hpp"
#include "remesher/front/size_plan.hpp"

namespace quorvane {

namespace {

// For a range the largest size goes first and the smallest second, the order in which the error
// text later reads them back. The final std::get relies on the target holding a range once the
// other two types are ruled out.
InstantMeshesSize size_of(const SizeTarget& target) {
    if (const auto* count = std::get_if<QuadCount>(&target))
        return {InstantMeshesSize::Kind::Count, static_cast<double>(count->quads), 0.0};
    if (const auto* length = std::get_if<EdgeLength>(&target))
        return {InstantMeshesSize::Kind::Length, length->length, 0.0};
    const QuadRange& range = std::get<QuadRange>(target);
    return {InstantMeshesSize::Kind::Range, range.largest, range.smallest};
}

}  // namespace

// Validation runs before any field is read, so the options are built only from settings that
// passed. The crease angle stays in degrees here; the run converts it.
Result<InstantMeshesOptions> instant_meshes_options(const InstantMeshesParams& params, const Settings& settings) {
    if (auto ok = validate_settings(settings); !ok) return fail(std::move(ok.error()));
    InstantMeshesOptions options;
    options.crease_angle = settings.crease_angle;
    options.size = size_of(settings.size_target);
    options.orientation_iterations = params.orientation_iterations;
    options.position_iterations = params.position_iterations;
    options.relaxation_passes = params.relaxation_passes;
    options.seed = settings.seed;
    options.split_into_quads = params.split_into_quads;
    options.boundary_features = 1;
    return options;
}

namespace {

// The target edge length of the size target on a mesh of area `area`,
// bounded as every method bounds its target: a count or a length through the
// size plan's check, a range (which has no quad cap here) by the quads its
// length asks for, with the same text.
Result<double> target_edge_length(const InstantMeshesSize& size, double area) {
    // Stays 0 unless a case below sets it, and 0 is refused by the positivity check.
    double c = 0.0;
    switch (size.kind) {
        case InstantMeshesSize::Kind::Count: {
            const uint64_t quads = saturate_u64(size.first);
            if (quads == 0) return fail(LibraryError::invalid_parameters("target quad count is zero"));
            // The count is checked before it is divided by. An area of 100 with 400 quads then
            // gives an edge length of sqrt(100 / 400) = 0.5.
            if (auto ok = check_planned_quads(QuadCount{quads}, area); !ok) return fail(std::move(ok.error()));
            c = std::sqrt(area / size.first);
            break;
        }
        case InstantMeshesSize::Kind::Length:
            c = size.first;
            break;
        case InstantMeshesSize::Kind::Range:
            // The geometric mean of the two sizes: a range from 1 to 4 aims at 2, as far from
            // either end by ratio.
            c = std::sqrt(size.first * size.second);
            break;
    }
    // Written as a negated test so that NaN fails too. A count on a mesh of zero area gives length
    // 0 and is also refused here.
    if (!(c > 0.0 && std::isfinite(c)))
        return fail(LibraryError::invalid_parameters("edge length " + format_number(c) + " is not positive"));
    if (size.kind == InstantMeshesSize::Kind::Length) {
        if (auto ok = check_planned_quads(EdgeLength{c}, area); !ok) return fail(std::move(ok.error()));
    } else if (size.kind == InstantMeshesSize::Kind::Range) {
        // Length and range are bounded only now, once c is known to be positive and finite. Area
        // 100 at c = 2 asks for 25 quads; should c * c underflow to 0, the quotient is infinite or
        // NaN and the negated comparison rejects it.
        const double quads = area / (c * c);
        if (!(quads <= kMostPlannedQuads))
            return fail(too_many_quads("quads from " + format_number(size.second) + " to " + format_number(size.first),
                                       quads));
    }
    return c;
}

}  // namespace

Result<PieceMesh> instant_meshes_run(const TriMesh& input, const InstantMeshesOptions& options) {
    if (auto ok = validate_tri_mesh(input); !ok) return fail(std::move(ok.error()));
    // Later stages use this copy without degenerate triangles, so the area, the refinement and the
    // final projection surface all describe the same triangles.
    const TriMesh mesh = drop_degenerate_triangles(input);
    if (mesh.triangles.empty())
        return fail(LibraryError::invalid_mesh("mesh has no non-degenerate triangle"));
    // A zero count is refused before the area is summed.
    if (options.size.kind == InstantMeshesSize::Kind::Count && saturate_u64(options.size.first) == 0)
        return fail(LibraryError::invalid_parameters("target quad count is zero"));
    double area = 0.0;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) area += norm(triangle_area_vector(mesh, t));
    auto length = target_edge_length(options.size, area);
    if (!length) return fail(std::move(length.error()));
    const double c = *length;
    // s is the spacing of the solved lattice and c that of the result. With c = 0.5 and splitting
    // on, the fields are solved at 1.0 and the split brings edges back to about 0.5.
    const double s = options.split_into_quads ? 2.0 * c : c;

    PieceMesh outcome;
    StageClock clock;

    // Preprocess: refine, then the feature edges and their constraints.
    const TriMesh refined = subdivide_long_edges(mesh, 0.5 * s);
    const MeshTopology topology = build_topology(refined);
    // Read by the constraints below, then moved into the hierarchy; after that the normals are
    // found in hierarchy[0].
    std::vector<Vec3> normals = vertex_normals(refined);
    const bool creases = options.crease_angle.has_value();
    // The factor is pi / 180, so 30 degrees becomes about 0.5236. Without a crease angle the value
    // is 0 and the flag passed beside it tells the edge search so.
    const double angle = creases ? *options.crease_angle * 0.017453292519943295 : 0.0;
    const std::vector<std::pair<uint32_t, uint32_t>> features =
        sharp_edges_by_angle(refined, topology.opposite, creases, angle, options.boundary_features != 0);
    OrientationConstraints constraints = build_orientation_constraints(refined.positions, normals, features);
    // Stays empty when there are no feature edges, and the relaxation then receives a null
    // pointer.
    std::optional<FeatureLines> lines;
    if (!features.empty()) {
        lines.emplace();
        lines->segments = build_bvh(feature_segment_items(features, refined.positions));
        // The corners are taken from the constraints, so this must run before the constraints are
        // moved into the hierarchy.
        lines->corners = build_bvh(feature_corner_items(constraints, refined.positions, 0,
                                                        static_cast<uint32_t>(refined.positions.size())));
        // Measured in result edge lengths, not lattice spacings: 0.175 for c = 0.5.
        lines->snap_radius = 0.35 * c;
    }
    record_stage_time(clock, outcome, "preprocess");

    VertexHierarchy hierarchy = build_hierarchy(make_level(refined.positions, std::move(normals),
                                                           vertex_areas(refined),
                                                           level_vectors(topology.neighbours),
                                                           std::move(constraints)));
    record_stage_time(clock, outcome, "hierarchy");

    // One variable, started from the seed, is handed to both field solves.
    uint64_t state = options.seed;
    solve_orientation_field(hierarchy, options.orientation_iterations, state);
    const auto singular = orientation_singularities(refined.triangles, hierarchy[0].normals, hierarchy[0].orientation);
    // A positive index counts as a plus singularity and any other listed index as a minus one.
    for (const auto& [t, index] : singular) (index > 0 ? outcome.plus_singularities : outcome.minus_singularities)++;
    record_stage_time(clock, outcome, "orientation field");

    solve_position_field(hierarchy, s, options.position_iterations, state);
    record_stage_time(clock, outcome, "position field");

    // Taken before the clear below, since the count is reported at the end of the run.
    const uint64_t hierarchy_levels = hierarchy.size();
    FieldGraph graph = extract_field_graph(hierarchy[0], s);
    // The graph is all that extraction needs from here on, so the levels are dropped early.
    hierarchy.clear();
    remove_light_vertices(graph);
    graph_remove_thin_triangles(graph, s);
    graph_prune_dangling(graph);
    // Sorted after the removals have settled which neighbours remain, and before the tracing walks
    // them.
    graph_sort_neighbours_by_angle(graph);
    // Built from the refined mesh because the graph was extracted from its vertices.
    const SurfaceBorder border(refined);
    GraphFaces faces = extract_graph_faces(graph, 8, &border);
    // Only the mesh is moved out; the dropped-face count in the same object is still read below.
    PolyMesh result = std::move(faces.mesh);
    dissolve_valence_two_vertices(result);
    if (options.split_into_quads) result = split_polygons_into_quads(result);
    record_stage_time(clock, outcome, "extraction");

    // The relaxation works against the unrefined triangles, while the fields were solved on the
    // refined ones.
    const Bvh surface = build_tri_mesh_bvh(mesh);
    relax_polygon_mesh(result, surface, lines ? &*lines : nullptr, options.relaxation_passes);
    record_stage_time(clock, outcome, "relaxation");

    outcome.target_edge_length = c;
    outcome.work_vertices = refined.positions.size();
    outcome.hierarchy_levels = hierarchy_levels;
    outcome.feature_edges = features.size();
    outcome.dropped_faces = faces.dropped;
    // The statistics must be read before the mesh is moved into the outcome on the next step.
    outcome.stats = poly_mesh_stats(result);
    outcome.mesh = std::move(result);
    return outcome;
}

// The settings are checked before the mesh, so when both are bad the settings error is the one
// returned.
Result<PieceMesh> instant_meshes_entry(const InstantMeshesParams& params, const TriMesh& mesh,
                                       const Settings& settings) {
    auto options = instant_meshes_options(params, settings);
    if (!options) return fail(std::move(options.error()));
    return instant_meshes_run(mesh, *options);
}

}  // namespace quorvane

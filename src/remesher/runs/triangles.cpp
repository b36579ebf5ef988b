#include "remesher/runs/triangles.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "config/settings_text.hpp"
#include "creases/creases.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/poly_mesh.hpp"
#include "preprocess/pipeline.hpp"
#include "recorder/work_layers.hpp"
#include "remesher/runs/group_borders.hpp"
#include "remesher/front/refinement.hpp"
#include "remesher/runs/triangle_plan.hpp"
#include "sizing/size_field.hpp"
#include "spatial/bvh.hpp"
#include "spatial/intersections.hpp"

namespace quorvane {

namespace {

constexpr int kCountRounds = 4;            // sized passes at most: one, then up to three corrections
constexpr int kBracketedRounds = 6;        // sized passes at most once the count has been seen on both sides
constexpr double kCountTolerance = 0.05;   // a count this close to the wanted one needs no correction
constexpr double kUncappedRelativeSize = INFINITY;
constexpr double kRoundingDensity = 1e-9;  // densities closer to 1 than this are 1

// Whether two meshes hold the same positions and triangles, bit for bit.
bool same_mesh_bits(const TriMesh& a, const TriMesh& b) {
    return a.positions.size() == b.positions.size() && a.triangles.size() == b.triangles.size() &&
           (a.positions.empty() ||
            std::memcmp(a.positions.data(), b.positions.data(), a.positions.size() * sizeof(Vec3)) == 0) &&
           (a.triangles.empty() ||
            std::memcmp(a.triangles.data(), b.triangles.data(), a.triangles.size() * sizeof(Triangle)) == 0);
}

VertexPair ordered(const VertexPair& pair) {
    return pair.first < pair.second ? pair : VertexPair{pair.second, pair.first};
}

// The edge lists of the result, which is the work mesh itself: every feature
// edge of the work surface sorted, in list order, into hard edges, sharp curve
// edges and curve edges.
void sort_feature_edges(const WorkSurface& surface, PieceMesh& outcome) {
    edge_keys::KeyTable<uint32_t> uses(3 * surface.mesh.triangles.size());
    for (const Triangle& tri : surface.mesh.triangles)
        for (int c = 0; c < 3; ++c) ++uses[edge_keys::undirected(tri[c], tri[(c + 1) % 3])];

    EdgeKeySet curve_edges;
    for (const CurveEdge& edge : surface.curve_edges) curve_edges.insert(edge.edge.first, edge.edge.second);
    const EdgeKeySet sharp = edge_key_set(surface.sharp_curve_edges);
    const EdgeKeySet angle = edge_key_set(surface.angle_edges);

    for (const VertexPair& feature : surface.hard_edges) {
        const VertexPair key = ordered(feature);
        const auto [a, b] = key;
        if (sharp.contains(a, b)) {
            outcome.sharp_curve_edges.push_back(key);
            outcome.hard_edges.push_back(key);
        } else if (angle.contains(a, b)) {
            outcome.hard_edges.push_back(key);
        } else if (const uint32_t* used = uses.find(edge_keys::undirected(a, b));
                   used == nullptr || *used != 2 || curve_edges.contains(a, b)) {
            if (curve_edges.contains(a, b)) outcome.curve_edges.push_back(key);
        } else {
            outcome.hard_edges.push_back(key);
        }
    }
    outcome.curve_edge_ids.reserve(surface.curve_edges.size());
    for (const CurveEdge& edge : surface.curve_edges)
        outcome.curve_edge_ids.push_back(CurveEdgeId{ordered(edge.edge), edge.curve});
}

}  // namespace

uint64_t sized_work_size(const WorkSurface& surface, const std::vector<double>& sizes, uint64_t wanted,
                         uint64_t least) {
    double d = 0.0;
    for (double area : surface.vertex_areas) d += area;
    double e = 0.0;
    const std::size_t n = std::min(surface.vertex_areas.size(), sizes.size());
    for (std::size_t i = 0; i < n; ++i) e += surface.vertex_areas[i] / (sizes[i] * sizes[i]);
    const double density = e / d > 1.0 + kRoundingDensity ? e / d : 1.0;
    return std::max(least, saturate_u64(std::trunc(static_cast<double>(wanted) / density)));
}

Result<PieceMesh> triangles_run(const TrianglesParams& params, const TriMesh& mesh, const RemeshInputs& inputs,
                                const Settings& settings, ProgressSink& sink) {
    if (auto valid = validate_settings(settings); !valid) return fail(valid.error());
    if (auto valid = validate_tri_mesh(mesh); !valid) return fail(valid.error());
    StageClock clock;
    PieceMesh outcome;

    const StageProgress progress = [&sink](std::string_view stage) { return sink.progress(stage); };
    auto plan = triangle_plan(params.least_triangles, params.most_triangles, mesh, settings, &inputs, outcome,
                              progress);
    if (!plan) return fail(plan.error());
    const uint64_t wanted = plan->triangles;
    const double length = plan->edge_length;
    outcome.target_edge_length = length;

    if (auto ok = sink.progress("preprocessing"); !ok) return fail(ok.error());

    std::vector<EdgeRecord> edge_records(inputs.edge_records.begin(), inputs.edge_records.end());
    if (inputs.face_groups) {
        std::vector<EdgeRecord> borders = group_border_records(mesh, *inputs.face_groups);
        edge_records.insert(edge_records.end(), borders.begin(), borders.end());
    }

    const std::unique_ptr<Preprocessor> preprocessor = make_preprocessor(false);
    PreprocessOptions options;
    options.crease_angle = settings.crease_angle;
    options.edge_angle = settings.edge_angle;
    options.length_scale = length;
    options.curves = inputs.curves;
    options.given_hard_edges = edge_records;
    options.work_triangles = wanted;
    options.small_angle_flips = true;
    if (options.work_triangles == 0) return fail(LibraryError::invalid_parameters("work mesh size is zero"));
    // Every pass below preprocesses the same input at its own work size: the
    // cleaned input, its hard edges, the reference hierarchy and the
    // decimated copies are made once.
    auto input = prepare_preprocess_input(mesh, options);
    if (!input) return fail(input.error());
    auto first = preprocessor->run_prepared(*input, options);
    if (!first) return fail(first.error());
    WorkSurface surface = std::move(*first);

    const bool sizing = settings.adaptivity > 0.0 || inputs.weights.has_value() || plan->range.has_value() ||
                        settings.quads_around > 0.0;
    if (sizing) {
        if (auto ok = sink.progress("sizing"); !ok) return fail(ok.error());
        const std::unique_ptr<Sizer> sizer = make_sizer();
        SizingOptions sizing_options;
        if (plan->range) {
            sizing_options.size_mode = 1;
            sizing_options.largest = plan->range->largest;
            sizing_options.smallest = plan->range->smallest;
        }
        sizing_options.edge_length = length;
        sizing_options.adaptivity = settings.adaptivity;
        sizing_options.quads_a_turn = settings.quads_a_turn;
        if (inputs.weights) {
            sizing_options.painted_mesh = &mesh;
            sizing_options.painted_weights = *inputs.weights;
        }
        sizing_options.density_contrast = settings.density_contrast;
        sizing_options.quads_around = settings.quads_around;

        auto first_sizes = sizer->run_size_field(sizing_options, surface);
        if (!first_sizes) return fail(first_sizes.error());
        const uint64_t most = std::max(params.most_triangles, params.least_triangles);
        const double want = static_cast<double>(wanted);
        uint64_t work = std::min(sized_work_size(surface, *first_sizes, wanted, params.least_triangles), most);
        const auto budget = saturate_u64(std::trunc(params.refinement_factor * static_cast<double>(wanted)));

        // The refined field is made once, on the first surface, with the
        // sizes made absolute at the wanted size: its factors are relative to
        // the edge length of a pass at `wanted`, and a pass at another work
        // size scales every target with its own edge length, so that the
        // count follows the work size as the uniform one does. Relative sizes
        // above 1 stay, so the flat parts coarsen as the normalised field
        // asks. Every pass below remeshes the input to that one field; only
        // the work size changes between them.
        SizeField absolute = std::move(*first_sizes);
        for (double& size : absolute) size *= length;
        const std::optional<RefinedSizeField> refined =
            refine_size_field(surface, absolute, wanted, budget, kUncappedRelativeSize);
        if (refined) {
            // The work size whose pass the field asks to hold the wanted count.
            const double asked = refined_triangle_count(*refined, wanted);
            if (asked > 0.0 && std::isfinite(asked))
                work = std::clamp(saturate_u64(std::trunc(static_cast<double>(wanted) * want / asked)),
                                  params.least_triangles, most);
        }
        auto sized_pass = [&](uint64_t work_size) -> Result<WorkSurface> {
            if (!refined && work_size == wanted) return surface;
            PreprocessOptions pass = options;
            pass.work_triangles = work_size;
            if (refined) pass.sizes = &*refined;
            return preprocessor->run_prepared(*input, pass);
        };

        // The count follows the work size about proportionally; a few
        // corrections bring it within kCountTolerance of the wanted count, and
        // the closest surface made is kept (on long thin parts the count may
        // not follow at all).
        std::optional<WorkSurface> best;
        double best_off = INFINITY;
        std::optional<std::pair<uint64_t, double>> under, over;  // (work size, count held)
        for (int round = 0; round < (under && over ? kBracketedRounds : kCountRounds); ++round) {
            auto sized = sized_pass(work);
            if (!sized) return fail(sized.error());
            const double held = static_cast<double>(sized->mesh.triangles.size());
            const double off = std::fabs(held / want - 1.0);
            if (off < best_off) {
                best_off = off;
                best = std::move(*sized);
            }
            if (!(off > kCountTolerance) || held == 0.0) break;
            // The closest passes on either side of the wanted count. Once the
            // count has been seen on both sides, the next work size stays
            // between theirs (halfway when the proportional step would leave
            // that span): the count can jump with the work size (an input only
            // just too small to be decimated, whose regular grid the isotropic
            // rounds cannot thin out), and the proportional step then swings
            // past the wanted count from one side to the other.
            if (held < want && (!under || held > under->second)) under = std::pair{work, held};
            if (held > want && (!over || held < over->second)) over = std::pair{work, held};
            uint64_t next = std::min(
                std::max(params.least_triangles, saturate_u64(std::trunc(static_cast<double>(work) * want / held))),
                most);
            if (under && over && under->first < over->first && !(next > under->first && next < over->first)) {
                next = under->first + (over->first - under->first) / 2;
                if (!(next > under->first && next < over->first)) break;
            }
            if (next == work) break;
            work = next;
        }
        surface = std::move(*best);
        record_stage_time(clock, outcome, "sizing");
    }

    outcome.work_vertices = surface.mesh.positions.size();
    const PoorTriangleCounts poor = count_poor_triangles(surface.mesh);
    outcome.poor_triangles = poor.poor;
    outcome.tiny_triangles = poor.tiny;
    outcome.feature_edges = surface.hard_edges.size();
    outcome.guide_gaps = surface.curve_gaps;
    outcome.tip_edges_let_go = surface.tip_edges_let_go;
    record_stage_time(clock, outcome, "preprocess");
    record_work_surface(sink, surface);

    outcome.mesh.positions = surface.mesh.positions;
    outcome.mesh.faces.reserve(surface.mesh.triangles.size());
    for (const Triangle& tri : surface.mesh.triangles) outcome.mesh.faces.push_back({tri[0], tri[1], tri[2]});

    sort_feature_edges(surface, outcome);
    // The creases and groups are found on the caller's mesh. When cleaning
    // left it as it was, to the bit, the preprocessing's hierarchy over the
    // cleaned copy is the one a build over it would make.
    std::optional<Bvh> own_input_bvh;
    const Bvh& input_bvh = same_mesh_bits(input->cleaned.mesh, mesh) ? input->reference.surface_bvh
                                                                 : own_input_bvh.emplace(build_tri_mesh_bvh(mesh));
    outcome.creases = find_creases(CreaseParams{}, outcome.mesh, mesh, input_bvh, outcome.hard_edges);

    if (inputs.face_groups) {
        const std::span<const uint32_t> groups = *inputs.face_groups;
        outcome.face_groups.reserve(surface.mesh.triangles.size());
        for (uint32_t t = 0; t < surface.mesh.triangles.size(); ++t) {
            const auto [p0, p1, p2] = triangle_corners(surface.mesh, t);
            const ClosestPointHit hit = bvh_closest_point(input_bvh, (p0 + p1 + p2) / 3.0);
            outcome.face_groups.push_back(hit.found && hit.item < groups.size() ? groups[hit.item] : 0);
        }
    }

    outcome.crossing_faces = count_self_intersections(surface.mesh);
    record_stage_time(clock, outcome, "intersections");

    outcome.stats = poly_mesh_stats(outcome.mesh);
    if (sink.wants_records()) sink.record("result/triangles", RecordValue(RecordValue::Polygons{outcome.mesh}));
    return outcome;
}

}  // namespace quorvane

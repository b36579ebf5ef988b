/*
 * Turns a triangle mesh into a work surface of about the wanted triangle count by decimating,
 * imprinting curves, remeshing toward one edge length and then filling the feature lists. What
 * does not depend on the work size is computed once into a PreprocessInput; the edge length, the
 * hard edges kept and the starting mesh are worked out per run. Runs on one prepared input share
 * its decimated copies and its reference, whose feature hierarchy each full run replaces, so they
 * must not overlap. Both preprocessor classes are thin entries to the free functions, with the
 * clean-only one skipping everything between cleanup and building the surface.
 */
#include "preprocess/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/stop_flag.hpp"
#include "math/numbers.hpp"
#include "preprocess/cleanup.hpp"
#include "preprocess/decimate.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/features.hpp"
#include "preprocess/hard_edges.hpp"
#include "preprocess/imprint.hpp"
#include "preprocess/isotropic.hpp"
#include "preprocess/smoothing.hpp"
#include "preprocess/validity.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

namespace {

constexpr double kShortestFoldChain = 2.0;      // in remeshing edge lengths
constexpr double kLongEdge = 1.3333333333333333;  // 4/3: the remeshing's longest edge, in edge lengths

// The quotient test detects overflow before multiplying, and the check for a zero `a` keeps the
// division defined.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// Each copy holds a whole mesh, so these limits bound the memory one input can take; the oldest
// copy is dropped first.
constexpr std::size_t kMostDecimatedCopies = 4;
constexpr std::size_t kMostFurtherCopies = 2;  // a sized pass and its refined pass share one

// The editable mesh a run with hard edges `edges` starts from: the cleaned
// input itself when it has no more than `target` triangles; else the input
// decimated to `target`, from the smallest copy decimated earlier to at least
// that many with the same hard edges, or from the input (whose decimated copy
// is then kept).
EditableMesh starting_mesh(PreprocessInput& input, const std::vector<VertexPair>& edges, uint64_t target,
                           double longest_edge) {
    const TriMesh& mesh0 = input.cleaned.mesh;
    if (!(target < mesh0.triangles.size())) return build_editable_mesh(mesh0, edges);
    // Picks the smallest copy that is still large enough: with copies made for 40000, 20000 and
    // 8000 triangles and a target of 10000, the one for 20000. The pointer stays valid below
    // because `decimated` grows only when no copy was found.
    const DecimatedInput* from = nullptr;
    for (const DecimatedInput& copy : input.decimated)
        if (copy.target >= target && (from == nullptr || copy.target < from->target) && copy.input_edges == edges)
            from = &copy;
    if (from == nullptr) {
        EditableMesh editable = build_editable_mesh(mesh0, edges);
        decimate_editable_mesh(editable, target, longest_edge);
        EditableMesh compact = compact_editable_mesh(editable);
        if (input.decimated.size() >= kMostDecimatedCopies) input.decimated.erase(input.decimated.begin());
        input.decimated.push_back(DecimatedInput{edges, target, compact, 0});
        return compact;
    }
    // The copy may already hold few enough triangles, for instance when its own target equals this
    // one; it is then handed out unchanged.
    if (!(target < from->mesh.live_triangles)) return from->mesh;
    // A copy decimated further is kept as this target's answer: a later run
    // at the same target (the sized passes repeat their work size) takes it
    // instead of decimating the same copy the same way again.
    for (const DecimatedInput& done : input.decimated_further)
        if (done.target == target && done.input_edges == edges && done.from_target == from->target) return done.mesh;
    // Decimates a duplicate, so the kept copy can still serve later runs with other targets.
    EditableMesh editable = from->mesh;
    decimate_editable_mesh(editable, target, longest_edge);
    if (input.decimated_further.size() >= kMostFurtherCopies)
        input.decimated_further.erase(input.decimated_further.begin());
    input.decimated_further.push_back(DecimatedInput{edges, target, editable, from->target});
    return editable;
}

}  // namespace

Result<PreprocessInput> prepare_preprocess_input(const TriMesh& mesh, const PreprocessOptions& options) {
    Result<CleanedMesh> cleaned = clean_input_mesh(mesh);
    if (!cleaned) return fail(std::move(cleaned.error()));
    PreprocessInput input;
    input.cleaned = std::move(*cleaned);
    const TriMesh& mesh0 = input.cleaned.mesh;
    for (uint32_t t = 0; t < mesh0.triangles.size(); ++t) input.area += norm(triangle_area_vector(mesh0, t));
    // The list is kept whole here because the length below which fold chains are let go depends on
    // the work size of each run.
    input.found = find_input_feature_edge_list(mesh0, options);
    input.reference.surface_bvh = build_tri_mesh_bvh(mesh0);
    input.reference.triangle_normals = unit_triangle_normals(mesh0, 0, static_cast<uint32_t>(mesh0.triangles.size()));
    return input;
}

Result<WorkSurface> FullPreprocessor::run_preprocessor(const TriMesh& mesh, const PreprocessOptions& options) const {
    return run_full_preprocessing(*this, mesh, options);
}

Result<WorkSurface> FullPreprocessor::run_prepared(PreprocessInput& input, const PreprocessOptions& options) const {
    return run_full_preprocessing(*this, input, options);
}

Result<WorkSurface> CleanOnlyPreprocessor::run_preprocessor(const TriMesh& mesh,
                                                            const PreprocessOptions& options) const {
    return run_clean_preprocessing(mesh, options);
}

Result<WorkSurface> CleanOnlyPreprocessor::run_prepared(PreprocessInput& input,
                                                        const PreprocessOptions& options) const {
    // Copies the mesh and the edges explicitly, so that the prepared input remains usable for
    // further runs.
    return build_work_surface(TriMesh(input.cleaned.mesh), std::vector<VertexPair>(input.found.edges),
                              options.length_scale);
}

std::unique_ptr<Preprocessor> make_preprocessor(bool clean_only) {
    if (clean_only) return std::make_unique<CleanOnlyPreprocessor>();
    return std::make_unique<FullPreprocessor>(6, 2.0);
}

Result<WorkSurface> run_full_preprocessing(const FullPreprocessor& self, const TriMesh& mesh,
                                           const PreprocessOptions& options) {
    if (options.work_triangles == 0) return fail(LibraryError::invalid_parameters("work mesh size is zero"));
    Result<PreprocessInput> input = prepare_preprocess_input(mesh, options);
    if (!input) return fail(std::move(input.error()));
    return run_full_preprocessing(self, *input, options);
}

Result<WorkSurface> run_full_preprocessing(const FullPreprocessor& self, PreprocessInput& input,
                                           const PreprocessOptions& options) {
    // Repeated here because prepared inputs enter directly; a zero count would otherwise divide by
    // zero in the edge length.
    if (options.work_triangles == 0) return fail(LibraryError::invalid_parameters("work mesh size is zero"));
    const TriMesh& mesh0 = input.cleaned.mesh;
    const double work = static_cast<double>(options.work_triangles);
    // An equilateral triangle of side s has area sqrt(3)/4 s^2; solving for s with area / work per
    // triangle and adding 6 percent gives L. An area of 1.732 and 400 triangles give s = 0.1 and L
    // = 0.106.
    const double L = 1.06 * std::sqrt(4.0 * input.area / (1.7320508075688772 * work));

    // A copy, since chains are let go by this run's L and the shared list must stay whole for
    // other work sizes.
    std::vector<VertexPair> input_edges = input.found.edges;
    // Folds shorter than two remeshing edges cannot be followed by the work
    // mesh; each would pin its ends as feature corners.
    let_go_short_fold_chains(mesh0, input_edges, input.found.first_given, kShortestFoldChain * L);

    const uint64_t target = saturate_u64(self.decimation_ratio * work);
    EditableMesh editable = starting_mesh(input, input_edges, target, kLongEdge * L);
    // With 2000 live triangles and 1000 wanted, splitting stops at 64000.
    const uint64_t cap = saturating_mul(32, std::max(editable.live_triangles, options.work_triangles));

    // A curve needs two points to have a segment, so single points do not trigger the refinement.
    const bool drawn = std::any_of(options.curves.begin(), options.curves.end(),
                                   [](const CurveRecord& c) { return c.points.size() > 1; });
    if (drawn) refine_toward_length(editable, L, cap);

    RemeshReference& reference = input.reference;
    ImprintResult imprint = imprint_curves(editable, reference.surface_bvh, reference.triangle_normals, options.curves);

    // Feature items: the input's hard edges, then the imprinted segments.
    std::vector<BvhTriangle> items;
    items.reserve(input_edges.size() + imprint.segments.size());
    // Segments are stored as triangles with a doubled last corner, which lets the triangle
    // hierarchy answer closest-point queries on them. Input edges come first, so an item index
    // below `n_input` means an input edge; with 10 edges, item 12 is imprinted segment 2.
    for (const auto& [a, b] : input_edges) items.push_back({mesh0.positions[a], mesh0.positions[b], mesh0.positions[b]});
    for (const ImprintSegment& s : imprint.segments) items.push_back({s.start, s.end, s.end});
    const uint32_t n_input = static_cast<uint32_t>(input_edges.size());

    // The reference outlives the run: without the reset, a run with no feature items would project
    // its feature vertices onto the previous run's lines.
    reference.feature_bvh.reset();
    if (!items.empty()) reference.feature_bvh = build_bvh(std::move(items));
    isotropic_remesh(editable, reference, L, self.isotropic_rounds, cap, options.sizes, options.small_angle_flips);
    // A raised flag ends the rounds early, so the half-remeshed mesh is dropped and the run fails
    // instead.
    if (stop_requested()) return fail(LibraryError::stopped());

    // Hard edges found through the crease angle alone do not count here; an edge angle counts as
    // soon as it is set, whatever its value.
    const bool has_features = !options.given_hard_edges.empty() || !imprint.segments.empty() || options.edge_angle;
    if (has_features) flip_feature_wedges(editable, options.small_angle_flips);

    MeshWithFeatures out = editable_mesh_to_tri_mesh(std::move(editable));
    WorkSurface surface = build_work_surface(std::move(out.mesh), std::move(out.features), options.length_scale);

    const Bvh* feature_bvh = reference.feature_bvh ? &*reference.feature_bvh : nullptr;
    if (has_features) transfer_feature_edges(surface, options, feature_bvh, n_input, L, imprint);
    let_go_near_locked_curves(surface, options.locked_curve_reach);

    // The lists are moved out only now, because the transfer above still reads them from
    // `imprint`.
    surface.curve_segments = std::move(imprint.segments);
    surface.segment_curves = std::move(imprint.segment_curves);
    surface.curve_gaps = imprint.failed_joins;

    let_go_round_acute_tips(surface, options);
    split_feature_corners(surface, options);
    return surface;
}

Result<WorkSurface> run_clean_preprocessing(const TriMesh& mesh, const PreprocessOptions& options) {
    Result<CleanedMesh> cleaned = clean_input_mesh(mesh);
    if (!cleaned) return fail(std::move(cleaned.error()));
    // The edges must be found before the next line moves the mesh away.
    std::vector<VertexPair> edges = find_input_feature_edges(cleaned->mesh, options);
    return build_work_surface(std::move(cleaned->mesh), std::move(edges), options.length_scale);
}

}  // namespace quorvane

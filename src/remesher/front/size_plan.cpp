/*
 * Turns a size target into a number of quads and an edge length that satisfy quads times length
 * squared equals the mesh area. A count or a length needs only that arithmetic. A range goes
 * through plan_range, which prepares a work surface or takes it from the cache, builds a sizing
 * context on it and counts the quads of the size field. prepare_analysis picks the path;
 * check_planned_quads bounds a count or length beforehand, while plan_range tests its own count
 * after the cut to most_quads.
 */
#include "remesher/front/size_plan.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "math/numbers.hpp"
#include "preprocess/pipeline.hpp"
#include "sizing/size_query.hpp"
#include "sizing/sizing_context.hpp"

namespace quorvane {

LibraryError too_many_quads(const std::string& target, double quads) {
    return LibraryError::invalid_parameters(target + " asks for " + format_number(quads) +
                                            " quads, more than the " + format_number(kMostPlannedQuads) +
                                            " a run can make");
}

namespace {

// The tags keep an absent angle apart from an angle of 0, whose bits are 0 as well. Nothing of the
// mesh enters the key, so one cache must serve one mesh only; a second mesh under equal settings
// would be given the first one's surface.
std::array<uint64_t, 6> cache_key(uint64_t work_size, double radius, const Settings& settings) {
    return {work_size,
            std::bit_cast<uint64_t>(radius),
            settings.crease_angle ? 1u : 0u,
            settings.crease_angle ? std::bit_cast<uint64_t>(*settings.crease_angle) : 0u,
            settings.edge_angle ? 1u : 0u,
            settings.edge_angle ? std::bit_cast<uint64_t>(*settings.edge_angle) : 0u};
}

Result<SizePlan> plan_range(const TriMesh& mesh, double area, const Settings& settings, const QuadRange& target,
                            const SizePlanWork& work, const RemeshInputs* inputs, const StageProgress& progress,
                            WorkSurfaceCache& cache, const FullPreprocessing& preprocess) {
    const double l = target.largest;
    const double s = target.smallest;
    // The condition is stated positively and negated, so a NaN in either size fails here too.
    if (!(s > 0.0 && std::isfinite(s) && std::isfinite(l) && l >= s))
        return fail(LibraryError::invalid_parameters("quads from " + format_number(s) + " to " + format_number(l) +
                                                     ": not a smallest and a largest size"));
    if (progress)
        if (auto ok = progress("analysis"); !ok) return fail(ok.error());

    // The geometric mean stands for the whole range: sizes 4 and 1 give g = 2, and an area of 1000
    // at 10 triangles per quad then asks for 1000 * 10 / 4 = 2500 work triangles before floor and
    // cap.
    const double g = std::sqrt(l * s);
    // Raised to the floor, then lowered to the cap (the cap wins should a
    // caller ever pass a floor above it).
    const uint64_t work_size =
        std::min(std::max(saturate_u64(std::trunc(area * work.triangles_per_quad / (g * g))), work.floor), work.cap);

    PreprocessOptions options;
    options.crease_angle = settings.crease_angle;
    options.edge_angle = settings.edge_angle;
    options.length_scale = g;
    options.work_triangles = work_size;

    const std::array<uint64_t, 6> key = cache_key(work_size, g, settings);
    if (!cache.entry || cache.entry->key != key) {
        // Dropping the old entry first means that a failed run leaves the cache empty instead of
        // holding a surface under a key that was not asked for.
        cache.entry.reset();
        auto surface = preprocess ? preprocess(mesh, options)
                                  : run_full_preprocessing(FullPreprocessor{6, 2.0}, mesh, options);
        if (!surface) return fail(surface.error());
        cache.entry = WorkSurfaceCache::Entry{key, std::move(*surface)};
    }
    const WorkSurface& surface = cache.entry->surface;

    SizingOptions sizing;
    sizing.size_mode = 1;
    sizing.largest = l;
    sizing.smallest = s;
    sizing.edge_length = g;
    sizing.adaptivity = settings.adaptivity;
    sizing.quads_a_turn = settings.quads_a_turn;
    // The weights are passed with the input mesh they came with, since the context itself is built
    // on the work surface, which is a different mesh.
    if (inputs != nullptr && inputs->weights) {
        sizing.painted_mesh = &mesh;
        sizing.painted_weights = *inputs->weights;
    }
    sizing.density_contrast = settings.density_contrast;
    sizing.quads_around = settings.quads_around;
    auto context = build_sizing_context(CurvatureSizer{}, surface, sizing);
    if (!context) return fail(context.error());

    const SizeQuery query{l, l, INFINITY, l, s};
    // At least 1, and fmax also turns a NaN count into 1, so the divisions by quads below stay
    // defined.
    const double at_largest = std::fmax(size_field_quad_count(*context, query), 1.0);
    const double share = sizing_area_share_below(*context, query);
    const double most = std::max<double>(static_cast<double>(settings.most_quads), 1.0);
    // The count falls with the square of the size: 400000 quads against a limit of 100000 give
    // scale 2, which doubles both sizes and keeps their ratio. The share above is taken at the
    // sizes before scaling.
    const double scale = at_largest > most ? std::sqrt(at_largest / most) : 1.0;
    const double quads = std::fmin(at_largest, most);
    // quads is already cut to most_quads, so this can fail only when that setting itself lies
    // above the bound.
    if (!(quads <= kMostPlannedQuads))
        return fail(too_many_quads("quads from " + format_number(s) + " to " + format_number(l), quads));

    SizePlan plan;
    plan.mode = 1;
    plan.largest = l * scale;
    plan.smallest = s * scale;
    plan.range = QuadRange{plan.largest, plan.smallest};
    plan.quads_at_largest = at_largest;
    plan.share_below_smallest = share;
    plan.quads = quads;
    plan.edge_length = std::sqrt(area / quads);
    return plan;
}

}  // namespace

Status check_planned_quads(const SizeTarget& target, double area) {
    if (const auto* count = std::get_if<QuadCount>(&target)) {
        const double quads = static_cast<double>(count->quads);
        if (!(quads <= kMostPlannedQuads))
            return fail(too_many_quads("target quad count " + format_count(count->quads), quads));
    } else if (const auto* length = std::get_if<EdgeLength>(&target)) {
        const double l = length->length;
        const double quads = area / (l * l);
        // The validity tests let a bad length through to the caller's own message. The negated
        // comparison also catches the infinity that arises when l * l underflows to 0. On an area
        // of 1, a length of 1e-4 asks for 10^8 quads and passes, while 1e-5 asks for 10^10 and
        // fails.
        if (l > 0.0 && std::isfinite(l) && !(quads <= kMostPlannedQuads))
            return fail(too_many_quads("edge length " + format_number(l), quads));
    }
    return {};
}

Result<SizePlan> prepare_analysis(const TriMesh& mesh, const Settings& settings, const SizePlanWork& work,
                                  const RemeshInputs* inputs, const StageProgress& progress,
                                  WorkSurfaceCache& cache, const FullPreprocessing& preprocess) {
    const double area = total_triangle_area(mesh);
    if (const auto* count = std::get_if<QuadCount>(&settings.size_target)) {
        // Zero must be refused here, because check_planned_quads lets it pass and the edge length
        // below divides by the count.
        if (count->quads == 0) return fail(LibraryError::invalid_parameters("target quad count is zero"));
        if (auto ok = check_planned_quads(settings.size_target, area); !ok) return fail(std::move(ok.error()));
        const double quads = static_cast<double>(count->quads);
        SizePlan plan;
        plan.quads = quads;
        // An area of 100 and 400 quads give a length of 0.5; the length branch below is the
        // inverse.
        plan.edge_length = std::sqrt(area / quads);
        return plan;
    }
    if (const auto* length = std::get_if<EdgeLength>(&settings.size_target)) {
        const double l = length->length;
        if (!(l > 0.0 && std::isfinite(l)))
            return fail(LibraryError::invalid_parameters("edge length " + format_number(l) + " is not positive"));
        if (auto ok = check_planned_quads(settings.size_target, area); !ok) return fail(std::move(ok.error()));
        const double quads = area / (l * l);
        SizePlan plan;
        plan.quads = quads;
        plan.edge_length = l;
        return plan;
    }
    // std::get throws if the target holds anything but a range, so a new kind of target needs its
    // own branch above.
    return plan_range(mesh, area, settings, std::get<QuadRange>(settings.size_target), work, inputs, progress,
                      cache, preprocess);
}

}  // namespace quorvane

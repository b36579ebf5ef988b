#include "remesher/runs/triangle_plan.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "math/numbers.hpp"

namespace quorvane {

Result<TrianglePlan> triangle_plan(uint64_t least, uint64_t most, const TriMesh& mesh, const Settings& settings,
                                   const RemeshInputs* inputs, PieceMesh& record, const StageProgress& progress) {
    const double area = total_triangle_area(mesh);
    double wanted = 0.0;
    TrianglePlan plan;
    if (const auto* count = std::get_if<QuadCount>(&settings.size_target)) {
        if (count->quads == 0) return fail(LibraryError::invalid_parameters("target count is zero"));
        // A count beyond what any run can make is refused as every method
        // refuses it, not clamped to the most triangles.
        if (auto ok = check_planned_quads(settings.size_target, area); !ok) return fail(std::move(ok.error()));
        wanted = static_cast<double>(count->quads);
        plan.edge_length = std::sqrt(area / (wanted * kEquilateralArea));
    } else {
        WorkSurfaceCache cache;
        auto sized = prepare_analysis(mesh, settings, SizePlanWork{2.0, least, most}, inputs, progress, cache);
        if (!sized) return fail(sized.error());
        plan.edge_length = sized->edge_length;
        wanted = sized->quads / kEquilateralArea;
        if (sized->mode == 1) {
            plan.range = QuadRange{sized->largest, sized->smallest};
            record.largest_edge = sized->largest;
            record.smallest_edge = sized->smallest;
            record.quads_wanted = sized->quads_at_largest / kEquilateralArea;
            record.below_smallest = sized->share_below_smallest;
        }
    }
    // Raised to the least, then lowered to the most (which wins should a
    // caller ever pass least above most).
    const uint64_t asked = saturate_u64(wanted);
    plan.triangles = std::min(std::max(asked, least), most);
    // A clamped count is the count the run makes: its edge length is that of
    // the clamped count, or a count of 10^12 would size curvature smoothing,
    // feature tips and the size field for edges a million times too short.
    if (plan.triangles != asked)
        plan.edge_length = std::sqrt(area / (static_cast<double>(plan.triangles) * kEquilateralArea));
    // The clamped count against the memory bound of every plan, before any
    // work starts (reachable only with a `most` above the bound).
    if (!(static_cast<double>(plan.triangles) * kEquilateralArea <= kMostPlannedQuads))
        return fail(LibraryError::invalid_parameters("a triangle count of " + format_count(plan.triangles) +
                                                     " is more than a run can make"));
    return plan;
}

}  // namespace quorvane

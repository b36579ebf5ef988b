/*
 * Turns the size target of the settings into the triangle count and edge length of a run. A quad
 * count is read as a triangle count and the edge follows from the mesh area, while other targets
 * go through the size plan, whose quads are converted by area. Both ways meet in the final clamp
 * of the count.
 */
#include "remesher/triangle_plan.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "math/numbers.hpp"

namespace quorvane {

Result<TrianglePlan> triangle_plan(uint64_t least, uint64_t most, const TriMesh& mesh, const Settings& settings,
                                   const RemeshInputs* inputs, PieceMesh& record, const StageProgress& progress) {
    const double area = total_triangle_area(mesh);
    double wanted = 0.0;
    TrianglePlan plan;
    if (const auto* count = std::get_if<QuadCount>(&settings.size_target)) {
        // Refused before the division below, which needs a count above zero.
        if (count->quads == 0) return fail(LibraryError::invalid_parameters("target count is zero"));
        wanted = static_cast<double>(count->quads);
        // Solves n * side^2 * kEquilateralArea = area for the side: an area of 43.3 shared by 100
        // triangles gives a side of about 1.
        plan.edge_length = std::sqrt(area / (wanted * kEquilateralArea));
    } else {
        WorkSurfaceCache cache;
        auto sized = prepare_analysis(mesh, settings, SizePlanWork{2.0, least, most}, inputs, progress, cache);
        if (!sized) return fail(sized.error());
        plan.edge_length = sized->edge_length;
        // A square of side s covers s^2 and a triangle about 0.433 s^2, so 1000 quads become about
        // 2309 triangles.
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
    plan.triangles = std::min(std::max(saturate_u64(wanted), least), most);
    return plan;
}

}  // namespace quorvane

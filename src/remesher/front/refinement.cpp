/*
 * Divides absolute per-vertex sizes by the mean edge length and raises the smallest results to a
 * common floor, so that the estimated element count fits a budget. refine_size_field makes these
 * factors and packs them with a copy of the mesh and a tree built over it; refined_triangle_count
 * turns such a field back into a triangle count. Both weigh area by the inverse square of a
 * factor, the first per vertex, the second per edge.
 */
#include "remesher/front/refinement.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "spatial/bvh.hpp"

namespace quorvane {

namespace {

constexpr double kCoarseEnough = 0.75;  // relative sizes at or above this need no refinement
// Each step halves an interval at most 1 wide, so 40 steps pin the floor down to about 1e-12.
constexpr int kFloorSteps = 40;

// The relative size of one vertex, in [2^-1022, largest]: its size over the
// mean edge length; 1 for a NaN size, which asks for nothing.
double relative_size(double size, double mean_edge, double largest) {
    const double r = size / mean_edge;
    if (std::isnan(r)) return 1.0;
    // The lower bound keeps a zero or negative size from giving a factor that is not positive.
    return std::fmin(std::max(r, DBL_MIN), largest);
}

}  // namespace

std::optional<RefinedSizeField> refine_size_field(const WorkSurface& surface, std::span<const double> sizes,
                                                  uint64_t element_count, uint64_t element_budget,
                                                  double largest_relative) {
    const TriMesh& mesh = surface.mesh;
    const double mean = edge_length_stats(mesh).mean;
    if (!(std::isfinite(mean) && mean > 0.0) || sizes.size() != mesh.positions.size()) return std::nullopt;

    std::vector<double> relative(sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) relative[k] = relative_size(sizes[k], mean, std::fmax(largest_relative, 1.0));
    if (std::none_of(relative.begin(), relative.end(), [](double r) { return r < kCoarseEnough; }))
        return std::nullopt;

    const std::span<const double> areas = surface.vertex_areas;
    double total = 0.0;
    for (const double a : areas) total += a;
    double finest = 1.0;
    for (const double r : relative) finest = std::min(finest, r);

    // Estimated element count when every edge shrinks to max(r_k, floor): the
    // count grows with the inverse square of the edge length.
    const std::size_t counted = std::min(areas.size(), relative.size());
    const double count = static_cast<double>(element_count);
    const double budget = static_cast<double>(element_budget);
    auto estimate = [&](double floor) {
        double sum = 0.0;
        for (std::size_t k = 0; k < counted; ++k) {
            const double r = std::max(relative[k], floor);
            sum += areas[k] / (r * r);
        }
        return count * sum / total;
    };

    double floor = finest;
    // Written as a negation so that an infinite or NaN estimate, as when r * r underflows to 0,
    // also leads to the search. For example, 1000 elements with every factor 0.5 estimate 4000; a
    // budget of 2000 raises the floor to about 0.707.
    if (!(estimate(finest) <= budget)) {
        double lo = finest;
        double hi = 1.0;
        for (int step = 0; step < kFloorSteps; ++step) {
            const double mid = (lo + hi) / 2.0;
            if (estimate(mid) > budget) lo = mid;
            else hi = mid;
        }
        // A hi that has moved met the budget, while lo may exceed it. If no midpoint fits, hi is
        // still 1 and the next test gives up.
        floor = hi;
    }
    if (floor >= kCoarseEnough) return std::nullopt;

    for (double& r : relative) r = std::max(r, floor);
    RefinedSizeField field;
    field.mesh = mesh;
    field.bvh = build_tri_mesh_bvh(field.mesh);
    field.factors = std::move(relative);
    return field;
}

double refined_triangle_count(const RefinedSizeField& field, uint64_t work_size) {
    const TriMesh& mesh = field.mesh;
    double area = 0.0, weighted = 0.0;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        if (std::max({tri[0], tri[1], tri[2]}) >= field.factors.size()) continue;
        const double a = norm(triangle_area_vector(mesh, t));
        double inverse = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double f = std::fmin(field.factors[tri[c]], field.factors[tri[(c + 1) % 3]]);
            // Factors 0.5, 1 and 1 give edge terms 4, 1 and 4, so this triangle counts 9 / 3 = 3
            // times.
            inverse += 1.0 / (f * f);
        }
        area += a;
        weighted += a * inverse / 3.0;
    }
    return area > 0.0 ? static_cast<double>(work_size) * weighted / area : 0.0;
}

}  // namespace quorvane

/*
 * Turns a work surface and its options into the per-vertex lists that a size field combines. The
 * options are checked first, since later steps divide by the edge length. The topology and mean
 * edge length follow, because the curvature and thickness passes need the neighbour lists and the
 * smoothing radii are converted to passes by the mean edge. Those two passes then fill separate
 * lists side by side, and painted weights become factors last, through a closest-point search on
 * the painted mesh. A source that is off leaves infinity as a size or 1 as a factor, which changes
 * neither a minimum nor a product.
 */
#include "sizing/sizing_context.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <string>

#include "curvature/curvature.hpp"
#include "math/barycentric.hpp"
#include "math/numbers.hpp"
#include "parallel/pool.hpp"
#include "spatial/bvh.hpp"
#include "thickness/thickness.hpp"

namespace quorvane {

namespace {

// Bounds the smoothing work on a mesh much finer than the target edge length: a radius of about 20
// mean edges already reaches it.
constexpr uint64_t kMostPasses = 400;

// Zero, of either sign, or a positive finite number.
bool is_quad_number(double value) { return value == 0.0 || (value > 0.0 && std::isfinite(value)); }

Status check_options(const SizingOptions& options) {
    // The tests here are written as negated ranges so that NaN, which fails every comparison, is
    // refused too.
    if (!(options.adaptivity >= 0.0 && options.adaptivity <= 1.0))
        return fail(LibraryError::invalid_parameters("adaptivity " + format_number(options.adaptivity) +
                                                     " is not between 0 and 1"));
    // Zero is accepted because it switches curvature sizing off in range mode; the value is
    // checked in the other mode as well.
    if (!is_quad_number(options.quads_a_turn))
        return fail(LibraryError::invalid_parameters("quads to a turn: " + format_number(options.quads_a_turn) +
                                                     " is not a number of quads"));
    if (!is_quad_number(options.quads_around))
        return fail(LibraryError::invalid_parameters(
            "quads around a thin part: " + format_number(options.quads_around) + " is not a number of quads"));
    if (!(options.edge_length > 0.0 && std::isfinite(options.edge_length)))
        return fail(LibraryError::invalid_parameters("edge length " + format_number(options.edge_length) +
                                                     " is not positive"));
    return {};
}

// Dereferences painted_mesh, so the caller must have tested it for null.
Status check_painted_weights(const SizingOptions& options) {
    const TriMesh& painted = *options.painted_mesh;
    if (options.painted_weights.size() != painted.positions.size())
        return fail(LibraryError::invalid_parameters(format_count(options.painted_weights.size()) +
                                                     " weights painted for " +
                                                     format_count(painted.positions.size()) + " vertices"));
    for (const double w : options.painted_weights)
        if (!(w >= 0.0 && w <= 1.0))
            return fail(LibraryError::invalid_parameters("painted weights must lie between 0 and 1"));
    // A contrast of at least 1 has a logarithm of at least 0, which keeps every weight factor at
    // or below 1.
    if (!(options.density_contrast >= 1.0 && std::isfinite(options.density_contrast)))
        return fail(LibraryError::invalid_parameters("density contrast " + format_number(options.density_contrast) +
                                                     " is not 1 or more"));
    return {};
}

// The painted weight at point q of painted triangle t: the corner weights
// interpolated with the barycentric coordinates of q (the first corner's weight
// on a triangle too thin to give coordinates).
double interpolated_weight(const TriMesh& painted, std::span<const double> weights, uint32_t t, const Vec3& q) {
    detail::check_index(t, painted.triangles.size(), "interpolated_weight");
    const Triangle& tri = painted.triangles[t];
    for (const uint32_t v : tri) detail::check_index(v, weights.size(), "interpolated_weight");
    const auto [a, b, c] = triangle_corners(painted, t);
    const auto [u, v, w] = barycentric_weights(q, a, b, c);
    if (v == 0.0 && w == 0.0) return weights[tri[0]];  // on the first corner, or a thin triangle
    return u * weights[tri[0]] + v * weights[tri[1]] + w * weights[tri[2]];
}

// A vertex takes the weight at its closest point on the painted mesh, so the two meshes need not
// share vertices. Where no point is found the factor stays 1.
std::vector<double> painted_weight_factors(const WorkSurface& surface, const SizingOptions& options) {
    const TriMesh& painted = *options.painted_mesh;
    const std::span<const double> weights = options.painted_weights;
    const std::size_t n = surface.mesh.positions.size();
    std::vector<double> factors(n, 1.0);
    const Bvh bvh = build_tri_mesh_bvh(painted);
    // Weights count from the lowest one painted, so a uniform coat, whatever its value, gives
    // factors of 1.
    double lowest = INFINITY;
    for (const double w : weights) lowest = std::fmin(lowest, w);
    // Quad density goes with 1 / size squared, hence the half. With a contrast of 4, a weight 1
    // above the lowest gives exp(-0.5 ln 4) = 0.5: half the edge length and four times the quads.
    const double slope = -0.5 * std::log(options.density_contrast);
    // Sequential on purpose: cheap next to the curvature and thickness passes.
    for (std::size_t i = 0; i < n; ++i) {
        const ClosestPointHit hit = bvh_closest_point(bvh, surface.mesh.positions[i]);
        if (!hit.found) continue;
        const double w = interpolated_weight(painted, weights, hit.item, hit.point);
        // Interpolation can round to just below the lowest weight; the clamp at 0 keeps the factor
        // from exceeding 1.
        factors[i] = std::exp(std::fmax(w - lowest, 0.0) * slope);
    }
    return factors;
}

}  // namespace

// Repeated one-ring averaging spreads a value over a distance that grows with the square root of
// the passes, so the radius counted in mean edges is squared. A radius of 1.5 with edge length 4
// and mean edge 2 gives x = 3 and 9 passes.
uint64_t sizing_passes(double radius_in_edges, double edge_length, double mean_edge) {
    const double x = radius_in_edges * edge_length / mean_edge;
    const uint64_t passes = saturate_u64(std::round(x * x));
    return std::clamp<uint64_t>(passes, 1, kMostPasses);
}

Result<SizingContext> build_sizing_context(const CurvatureSizer& sizer, const WorkSurface& surface,
                                           const SizingOptions& options) {
    if (auto ok = check_options(options); !ok) return fail(ok.error());

    const TriMesh& mesh = surface.mesh;
    const std::size_t n = mesh.positions.size();
    const double e = options.edge_length;

    SizingContext context;
    context.topology = build_topology(mesh);
    // The lower bound keeps the divisor in sizing_passes positive when the mean edge is 0 or NaN.
    const double h = std::fmax(edge_length_stats(mesh).mean, DBL_MIN);

    // Mode rule: the range mode follows quads_a_turn without a curvature floor;
    // the count or length mode follows adaptivity with 12 quads a turn and a
    // floor that keeps flat parts from growing without bound.
    double exponent = 0.0;
    double turn_quads = 12.0;
    double floor = 0.0;
    if (options.size_mode == 1) {
        exponent = options.quads_a_turn != 0.0 ? 1.0 : 0.0;
        // With no quads a turn the exponent is 0 and the curvature pass is skipped, so the 1.0 is
        // a placeholder that no size uses.
        turn_quads = options.quads_a_turn != 0.0 ? options.quads_a_turn : 1.0;
    } else {
        // Adaptivity 1 becomes exponent 0.5, so in this mode the curvature factor follows at most
        // the square root of the curvature size.
        exponent = options.adaptivity * 0.5;
        floor = sizer.curvature_floor / e;
    }

    // The curvature sizes and the thin sizes read the surface alone and
    // write their own lists, so they are made side by side: the serial parts
    // of one overlap the pool work of the other.
    const auto curvature_part = [&] {
        context.curvature_sizes.assign(n, INFINITY);
        if (exponent > 0.0) {
            const uint64_t passes = sizing_passes(sizer.curvature_radius, e, h);
            const std::vector<CurvatureTensor> tensors =
                vertex_curvature_field(mesh, surface.vertex_normals, surface.vertex_areas,
                                       context.topology.neighbours, surface.hard_edges, passes);
            const CurvatureFrames frames = principal_curvatures(tensors, surface.vertex_normals);
            const std::size_t count = std::min(n, frames.k1.size());
            for (std::size_t i = 0; i < count; ++i) {
                const double k = std::fmax(std::fabs(frames.k1[i]), std::fabs(frames.k2[i]));
                // A full turn at curvature k is 2 pi / k long and is shared among turn_quads
                // quads. With a floor of 0.05 / e and 12 quads, a flat vertex gets 2 pi e / 0.6,
                // about 10.5 e; without a floor it gets infinity.
                context.curvature_sizes[i] = 2.0 * std::numbers::pi / ((k + floor) * turn_quads);
            }
        }
    };
    const auto thin_part = [&] {
        context.thin_sizes.assign(n, INFINITY);
        if (options.quads_around > 0.0) {
            const double reach = options.quads_around * e * sizer.thin_reach;
            const ThicknessProbes probes =
                vertex_thickness(mesh, surface.vertex_normals, reach, context.topology.neighbours);
            const std::size_t count =
                std::min({n, probes.thickness.size(), probes.width.size(), probes.girth.size()});
            // Compares the two cross dimensions: with factor 4 and thickness 1, width 3 counts as
            // thin and width 5 does not. A girth of 6 with 8 quads around then gives size 0.75. A
            // NaN width or thickness fails the test and leaves infinity.
            for (std::size_t i = 0; i < count; ++i)
                if (probes.width[i] <= sizer.thin_factor * probes.thickness[i])
                    context.thin_sizes[i] = probes.girth[i] / options.quads_around;
        }
    };
    parallel::fork_join(curvature_part, thin_part);

    if (options.painted_mesh != nullptr) {
        if (auto ok = check_painted_weights(options); !ok) return fail(ok.error());
        context.weight_factors = painted_weight_factors(surface, options);
    } else {
        context.weight_factors.assign(n, 1.0);
    }

    context.positions = mesh.positions;
    context.areas = surface.vertex_areas;
    // Holds the exponent, not the option: in count or length mode an adaptivity of 0.8 is stored
    // as 0.4.
    context.adaptivity = exponent;
    context.smoothing_passes = sizing_passes(sizer.size_radius, e, h);
    context.gradation = sizer.gradation;
    return context;
}

}  // namespace quorvane

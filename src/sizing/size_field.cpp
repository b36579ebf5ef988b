/*
 * Turns a sizing context into relative edge lengths. `run_sizer` picks a size query by mode, then
 * smooths the logarithmic factors and grades them into lengths. Both steps must get the same
 * query, since its base and cap shape each of them. Division by the edge length and normalising
 * come last.
 */
#include "sizing/size_field.hpp"

#include <algorithm>
#include <cmath>

#include "math/numbers.hpp"
#include "sizing/size_query.hpp"
#include "sizing/sizing_context.hpp"

namespace quorvane {

namespace {

class CurvatureSizerStrategy final : public Sizer {
public:
    Result<SizeField> run_size_field(const SizingOptions& options, const WorkSurface& surface) const override {
        return run_sizer(constants_, options, surface);
    }

private:
    CurvatureSizer constants_;
};

// Scales the sizes so that sum(area / s^2) equals the total area, when that
// can be done; otherwise leaves them as they are.
void normalise(SizeField& sizes, const std::vector<double>& areas) {
    double total = 0.0;
    for (const double a : areas) total += a;
    double mean = 0.0;
    if (total > 0.0) {
        const std::size_t n = std::min(sizes.size(), areas.size());
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += areas[i] / (sizes[i] * sizes[i]);
        mean = sum / total;
    }
    // Zero total area leaves the mean at 0, and a zero size can make it infinite or NaN; the
    // negated test catches all of these.
    if (!(mean > 0.0 && std::isfinite(mean)) || sizes.empty()) return;
    // Areas {1, 1} with sizes {1, 0.5} sum to 5, so the mean is 2.5 and sizes grow by about 1.58.
    const double scale = std::sqrt(mean);
    for (double& s : sizes) s *= scale;
}

}  // namespace

std::unique_ptr<Sizer> make_sizer() { return std::make_unique<CurvatureSizerStrategy>(); }

Result<SizeField> run_sizer(const CurvatureSizer& sizer, const SizingOptions& options, const WorkSurface& surface) {
    auto context = build_sizing_context(sizer, surface, options);
    if (!context) return fail(context.error());

    SizeQuery query;
    if (options.size_mode == 1) {
        const double s = options.smallest;
        const double l = options.largest;
        // Written as a negation so that NaN limits are refused too.
        if (!(s > 0.0 && std::isfinite(s) && std::isfinite(l) && l >= s))
            return fail(LibraryError::invalid_parameters("quads from " + format_number(s) + " to " +
                                                         format_number(l) + ": not a smallest and a largest size"));
        query = SizeQuery{l, l, INFINITY, l, s};
    } else {
        // Skips calibration, but only after the context has been validated.
        if (options.adaptivity == 0.0 && options.painted_mesh == nullptr && options.quads_around == 0.0)
            return SizeField(surface.mesh.positions.size(), 1.0);
        query = calibrate_size_query(*context, sizer, options.edge_length);
    }

    SizeField sizes = grade_size_field(*context, smoothed_size_field(*context, query), query);
    // Lengths become ratios here; normalising then multiplies them all by one factor, keeping
    // their proportions.
    for (double& s : sizes) s /= options.edge_length;
    normalise(sizes, surface.vertex_areas);
    return sizes;
}

}  // namespace quorvane

// The size field of a work surface: one target quad edge length per vertex,
// relative to the piece's target edge length, made by the "sizing" stage
// through the `Sizer` strategy. Sizes shrink where the surface bends and in
// thin tube-like parts, follow painted density weights, and are smoothed and
// graded so that neighbouring sizes never jump. The field is normalised so
// that the area-weighted mean of 1/s^2 is 1: a field of all 1.0 is a uniform
// size equal to the target edge length. The driver stores it in the work
// surface's size factors; refinement and the cross field read it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "preprocess/work_surface.hpp"
#include "sizing/sizing_options.hpp"

namespace quorvane {

// One relative size per work-surface vertex, in vertex order.
using SizeField = std::vector<double>;

// The sizing strategy of a run; made per run with `make_sizer` and owned by
// the driver for its length. Implementations are immutable and may be shared
// between piece workers.
class Sizer {
public:
    virtual ~Sizer() = default;
    // The kind of the strategy; there is a single kind, so nothing.
    virtual std::optional<uint32_t> strategy_kind() const { return std::nullopt; }
    // The size field of `surface` under `options`, or InvalidParameters. Both
    // inputs are left unchanged.
    virtual Result<SizeField> run_size_field(const SizingOptions& options, const WorkSurface& surface) const = 0;
};

// The curvature sizer with its fixed constants.
std::unique_ptr<Sizer> make_sizer();

// The curvature sizer's size field: the sizing context (its validation
// first), then in range mode the fixed query {largest, largest, +inf,
// largest, smallest} after checking the range, or in count or length mode the
// calibrated query (all 1.0 when adaptivity, painted weights and quads_around
// are all off); smoothed, graded, divided by the edge length and normalised.
Result<SizeField> run_sizer(const CurvatureSizer& sizer, const SizingOptions& options, const WorkSurface& surface);

}  // namespace quorvane

// The refinement stage: after the first preprocessing run and its size field,
// decides whether the work mesh is too coarse for the sizes asked of it and,
// when it is, gives the RefinedSizeField (preprocess/refined_size_field.hpp)
// that a second preprocessing run remeshes to: one relative size factor per
// vertex, floored so that the refined mesh stays within a triangle budget. The
// analysis chain and the triangles method call it with absolute sizes (the
// size field times the run's target edge length).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "preprocess/refined_size_field.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

// The refined field, or none when refining is pointless or impossible: a mean
// edge length that is not a positive finite number, a size list of the wrong
// length, no relative size below 0.75, or a budget floor at or above 0.75.
// `sizes` holds one absolute size per work-mesh vertex; a NaN size asks for
// nothing there (relative size 1). `element_count` is the work size the first
// mesh was made for and `element_budget` the most elements the refined mesh
// may hold. Relative sizes are capped at `largest_relative`: 1 for the
// analysis chain, whose field only refines; the triangles method lets them
// grow where its field asks for coarser triangles than the first mesh has
// (its field is normalised to keep the count, flat parts paying for curved
// ones). Reads only the surface's mesh and vertex areas.
std::optional<RefinedSizeField> refine_size_field(const WorkSurface& surface, std::span<const double> sizes,
                                                  uint64_t element_count, uint64_t element_budget,
                                                  double largest_relative = 1.0);

}  // namespace quorvane

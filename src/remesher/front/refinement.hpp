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

// The triangles a preprocessing pass at `work_size` holds when it remeshes to
// `field`, as the field itself tells: every triangle of the field's mesh at
// the density of the uniform pass (`work_size` triangles over the mesh's
// area), times the mean over its three edges of 1/f^2, f the smaller factor
// at the edge's ends: the remeshing aims every edge at the smaller target of
// its ends, so where sizes vary the smaller factor sets the density. 0 for a
// mesh without area; triangles naming a vertex beyond the factors are
// skipped. The triangles method chooses its work size with it.
double refined_triangle_count(const RefinedSizeField& field, uint64_t work_size);

}  // namespace quorvane

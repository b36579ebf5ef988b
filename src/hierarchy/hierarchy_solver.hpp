// The hierarchy cross-field solver (kind 1 of make_cross_field_solver): a
// per-vertex four-direction field of tangent vectors smoothed from seeded
// random starts, turned into per-triangle angles and a CrossField. This is the
// single-level form: the field is smoothed over the work mesh's own vertices
// only, without coarser levels and without feature constraints.
#pragma once

#include "core/error.hpp"
#include "crossfield/cross_field.hpp"
#include "crossfield/power.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

// Fails only as build_framed_mesh fails. Equal surfaces and seeds give equal fields.
Result<CrossField> hierarchy_cross_field(const HierarchySolverSettings& settings, const WorkSurface& surface,
                                         const CrossFieldOptions& options);

}  // namespace quorvane

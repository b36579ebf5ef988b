// The hierarchy cross-field solver (kind 1 of make_cross_field_solver): the
// four-fold orientation field of the instant-meshes method, solved over a
// vertex hierarchy of the work surface with its feature edges as direction
// constraints, then turned into per-triangle angles and a CrossField.
#pragma once

#include "core/error.hpp"
#include "crossfield/cross_field.hpp"
#include "crossfield/power.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

// Fails only as build_framed_mesh fails, before any hierarchy is built. Equal
// surfaces and seeds give equal fields; the alignment option is not read.
Result<CrossField> hierarchy_cross_field(const HierarchySolverSettings& settings, const WorkSurface& surface,
                                         const CrossFieldOptions& options);

}  // namespace quorvane

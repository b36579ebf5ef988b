// The mirror run: a remesh whose result is exactly symmetric across the plane
// through the origin perpendicular to the settings' symmetry axis. It checks
// the model, cuts it at the plane, remeshes the whole cut model with the plane
// edges held, keeps the non-negative half of the result, mirrors and welds it,
// and carries the result's edge lists, per-face values and poles over.
// Called by the remesh entry for settings with a symmetry axis.
#pragma once

#include <span>
#include <vector>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "recorder/sink.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

struct MirrorSplit;

// The poles of the inner run name triangles of the cut mesh: the poles of the
// kept half (axis coordinate at least -eps) are put on the caller's triangles
// they were cut from, and the mirror images of those off the plane follow, on
// the caller's triangle nearest the mirrored point and answering no asked pole.
std::vector<PoleRecord> mirror_pole_records(std::span<const PoleRecord> poles, const TriMesh& mesh,
                                            const MirrorSplit& split, SymmetryAxis axis, double eps);

// `settings.symmetry` must hold an axis; the inner run uses the same settings
// without it. Errors of the check and of the inner run are returned unchanged.
Result<PieceMesh> symmetric_remesh(const Settings& settings, const TriMesh& mesh, const RemeshInputs& inputs,
                                   ProgressSink& sink);

}  // namespace quorvane

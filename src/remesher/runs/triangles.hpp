// The "triangles" method: the isotropic triangle remesh that preprocessing
// makes of the input, sized to the wanted number of triangles (optionally
// graded by the size field), handed back as a polygon mesh of triangles with
// the same edge sets, creases, face groups and counters as the other methods,
// and with the number of its self-crossing triangles. TrianglesMethod runs it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "recorder/sink.hpp"
#include "remesher/records/method_params.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

// The run of the triangles method: the outcome, or the settings, mesh, plan,
// stop, preprocessing or sizing error as it is. Announces "preprocessing" and,
// when sizing applies, "sizing"; its timings are "sizing" (with sizing),
// "preprocess" and "intersections".
Result<PieceMesh> triangles_run(const TrianglesParams& params, const TriMesh& mesh, const RemeshInputs& inputs,
                                const Settings& settings, ProgressSink& sink);

// The work size that makes a size field of relative sizes `sizes` on
// `surface` hold about `wanted` triangles, at least `least`: the area-weighted
// mean of 1/s^2 says how much denser than uniform the field is, and a field
// that is not denser keeps `wanted`. The sizer normalises its field to a mean
// of 1, which the sums give back only up to rounding; a density within 1e-9
// of 1 is 1, so that rounding does not take one triangle off the work size
// and cost a preprocessing pass of its own.
uint64_t sized_work_size(const WorkSurface& surface, const std::vector<double>& sizes, uint64_t wanted,
                         uint64_t least);

}  // namespace quorvane

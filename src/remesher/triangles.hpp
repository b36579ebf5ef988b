// The "triangles" method: the isotropic triangle remesh that preprocessing
// makes of the input, sized to the wanted number of triangles (optionally
// graded by the size field), handed back as a polygon mesh of triangles with
// the same edge sets, creases, face groups and counters as the other methods,
// and with the number of its self-crossing triangles. TrianglesMethod runs it.
#pragma once

#include <cstdint>
#include <span>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "recorder/sink.hpp"
#include "remesher/methods.hpp"
#include "remesher/outcome.hpp"

namespace quorvane {

// The run of the triangles method: the outcome, or the settings, mesh, plan,
// stop, preprocessing or sizing error as it is. Announces "preprocessing" and,
// when sizing applies, "sizing"; its timings are "sizing" (with sizing),
// "preprocess" and "intersections".
Result<PieceMesh> triangles_run(const TrianglesParams& params, const TriMesh& mesh, const RemeshInputs& inputs,
                                const Settings& settings, ProgressSink& sink);

}  // namespace quorvane

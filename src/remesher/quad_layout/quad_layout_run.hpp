// The run of the "quad-layout" method on the caller's whole mesh: the checks
// of the settings, the mesh, the painted weights and the face groups; the
// repair of the mesh with the weights and groups carried onto the repaired
// one; face-group borders turned into edges the result follows; the pieces
// driver; and what only makes sense for the whole result: the repair
// counters, the pole records of its irregular interior vertices and the face
// group of every output face. QuadLayoutMethod runs it.
#pragma once

#include <cstdint>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "recorder/sink.hpp"
#include "remesher/records/method_params.hpp"
#include "remesher/records/outcome.hpp"
#include "remesher/quad_layout/pieces.hpp"

namespace quorvane {

// The result, or the first failure of the settings, the mesh, the weights,
// the face groups or the pieces driver. Each piece is meshed by `runner`;
// `threads` bounds the worker threads.
Result<PieceMesh> quad_layout_run(const QuadLayoutParams& params, const TriMesh& mesh, const RemeshInputs& inputs,
                                  const Settings& settings, ProgressSink& sink, const PieceRunner& runner,
                                  uint64_t threads);

}  // namespace quorvane

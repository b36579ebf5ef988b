// The retries of one quad-layout piece: `remesh_piece_with_retries` asks the
// retry ladder for a first outcome and, when the piece carries locked curves
// or given edge records, tries again under changed options and on work meshes
// of other sizes, keeping the best outcome by a fixed ranking. A piece whose
// locked curves could not be held fails with LockedCurves, which fails the
// whole run. The pieces driver calls it once per piece, on the piece's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "recorder/sink.hpp"
#include "remesher/records/method_params.hpp"
#include "remesher/records/outcome.hpp"
#include "remesher/quad_layout/retry_ladder.hpp"

namespace quorvane {

// One set of retry options: angle-found hard edges are let go within
// `let_go_within` quads of a locked curve (0: none), under `settings`.
struct PieceOption {
    double let_go_within = 0.0;
    Settings settings;
};

// The indices of the locked curves (`unlocked` clear) of the piece, ascending.
std::vector<uint64_t> locked_curves(const RemeshInputs& inputs);

// The locked curves an outcome did not hold: every one for a Numerical
// failure, none for another failure; for a mesh every one when it came
// through the fallback or lost its lines whole, else those in let_go_lines.
std::vector<uint64_t> curves_at_stake(const std::vector<uint64_t>& locked, const Result<PieceMesh>& outcome);

// Whether `candidate` is strictly better than `best`: fewer curves at stake,
// then a better class (failure, fallback, hard edge let go, lines let go,
// turned over, clean), then more curve edge ids. Ties keep `best`.
bool rank_outcomes(const std::vector<uint64_t>& locked, const Result<PieceMesh>& candidate,
                   const Result<PieceMesh>& best);

// The piece's mesh or its error. Failures other than Numerical end the piece
// at once; locked curves left at stake give LockedCurves.
Result<PieceMesh> remesh_piece_with_retries(const QuadLayoutParams& params, const TriMesh& piece,
                                            const RemeshInputs& inputs, const Settings& settings, uint64_t work_size,
                                            ProgressSink& sink,
                                            const PieceAttempts& attempts = quad_layout_attempts());

}  // namespace quorvane

// The merge of the outcomes of a quad-layout run's pieces, in job order, into
// the one result of the run: meshes and edge lists joined and renumbered,
// counters, measures, problems and stage timings added up, the run counters
// of the pieces, and what becomes of a piece that could not be meshed (its
// bounding box when it is smaller than one target edge, else left out with a
// note). A locked-curves failure of any piece fails the whole run. Used by
// the pieces driver (remesher/quad_layout/pieces.hpp).
#pragma once

#include <span>
#include <vector>

#include "core/error.hpp"
#include "mesh/components.hpp"
#include "recorder/sink.hpp"
#include "remesher/records/outcome.hpp"
#include "remesher/quad_layout/quad_budget.hpp"

namespace quorvane {

// Notes ("notes/boxed", "notes/not meshed", with the piece suffix) go to the
// caller's sink. The poles, face groups and let-go lines of the pieces are
// dropped: the run computes them for the whole result.
Result<PieceMesh> merge_piece_outcomes(std::span<const PieceJob> jobs, std::vector<Result<PieceMesh>>&& outcomes,
                                       std::span<const MeshComponent> pieces, std::span<const PieceCurves> curves,
                                       const QuadBudget& budget, ProgressSink& sink);

// Adds `from` into `to`: entries of the same stage name are summed (whole
// seconds and nanoseconds), others appended. A sum beyond 64-bit seconds is an
// internal failure.
void add_timings(std::vector<StageTiming>& to, std::span<const StageTiming> from);

}  // namespace quorvane

// The pieces driver of the quad-layout method: the work mesh split into its
// connected pieces, the quad budget shared over them, the caller's curves and
// poles handed to the piece nearest to them, one job per meshed piece (its
// inputs, settings, work-mesh size, sink, and a larger work mesh when it came
// out with far too many quads), the jobs run on worker threads, and the
// outcomes merged into one result. A mesh of one piece is meshed as it is.
// Used by the quad-layout run (remesher/quad_layout/quad_layout_run.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/components.hpp"
#include "mesh/tri_mesh.hpp"
#include "recorder/sink.hpp"
#include "remesher/records/method_params.hpp"
#include "remesher/records/outcome.hpp"
#include "remesher/quad_layout/quad_budget.hpp"

namespace quorvane {

// What meshes one piece with its attempts and retries: (parameters, piece
// mesh, piece inputs, piece settings, work-mesh triangles, sink). It may run
// on several threads at once, on different pieces.
using PieceRunner = std::function<Result<PieceMesh>(const QuadLayoutParams&, const TriMesh&, const RemeshInputs&,
                                                    const Settings&, uint64_t, ProgressSink&)>;

// What every job reads and nobody writes while the jobs run.
struct PiecesContext {
    const QuadLayoutParams& params;
    std::span<const MeshComponent> pieces;
    const RemeshInputs& inputs;                       // the driver's inputs
    std::span<const PieceCurves> curves;              // per piece
    std::span<const std::vector<AskedPole>> poles;    // per piece
    const QuadBudget& budget;
    const Settings& settings;
    const PieceRunner& runner;
};

// (piece, quads) for every selected piece, in piece order.
std::vector<PieceJob> make_piece_jobs(const QuadBudget& budget);

// The painted weight of each piece vertex, through the piece's vertex ids.
std::vector<double> gather_piece_weights(std::span<const uint32_t> vertex_ids, std::span<const double> weights);

// The piece's share of the work-mesh budget by area, at least 1500 triangles.
uint64_t piece_work_size(uint64_t budget_triangles, double piece_area, double total_area);

// A LockedCurves failure with its curve indices turned from the piece's into
// the caller's (ascending, no repeats); every other outcome unchanged.
Result<PieceMesh> globalize_locked_curves(std::span<const PieceCurves> curves, uint64_t piece,
                                          Result<PieceMesh>&& outcome);

// The work of one job: the piece meshed through a piece sink around `inner`,
// and meshed again on a work mesh four times larger (up to the budget) while
// it comes out with more than 1.5 times its target quads; the outcome nearer
// the target is kept, but a mesh of the integer-grid fallback never replaces
// one that did not come from it.
Result<PieceMesh> remesh_piece(const PieceJob& job, const PiecesContext& context, ProgressSink& inner);

// The whole pieces driver on the (repaired) work mesh, with `threads` worker
// threads at most.
Result<PieceMesh> remesh_pieces(const QuadLayoutParams& params, const TriMesh& mesh, const RemeshInputs& inputs,
                                const Settings& settings, ProgressSink& sink, const PieceRunner& runner,
                                uint64_t threads);

}  // namespace quorvane

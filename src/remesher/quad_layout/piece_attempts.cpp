// The attempts a retry ladder makes in the library: run_attempt with the
// library's quad-layout stages and integer_grid_run with its own.
#include "remesher/quad_layout/attempt.hpp"
#include "remesher/runs/integer_grid.hpp"
#include "remesher/quad_layout/retry_ladder.hpp"

namespace quorvane {

namespace {

class LibraryAttempts final : public PieceAttempts {
public:
    Result<AttemptOutcome> attempt(const QuadLayoutParams& params, const TriMesh& piece, const RemeshInputs& inputs,
                                   const Settings& settings, uint64_t work_size, const AttemptOptions& options,
                                   ProgressSink& sink) const override {
        return run_attempt(params, piece, inputs, settings, work_size, options, sink);
    }
    Result<PieceMesh> integer_grid(const IntegerGridParams& params, const TriMesh& piece, const Settings& settings,
                                   ProgressSink& sink) const override {
        return integer_grid_run(params, piece, RemeshInputs{}, settings, sink);
    }
};

}  // namespace

const PieceAttempts& quad_layout_attempts() {
    static const LibraryAttempts attempts;
    return attempts;
}

}  // namespace quorvane

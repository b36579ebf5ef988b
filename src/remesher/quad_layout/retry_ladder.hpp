// The retry ladder of one quad-layout piece: it turns one request (mesh this
// piece with these settings) into a PieceMesh or an error by running
// quad-layout attempts under changed attempt options, one rung after the
// other, until an outcome is good enough. Its last rung is the integer-grid
// chain; when that cannot mesh a piece whose layout had too many rectangles
// for the quads asked for, the layout is quantized all the same (traced
// finer first when it also failed a check of its own). Every rung leaves a
// note for the caller ("notes/lines", the last ones "notes/fallback"). `remesh_piece_with_retries` calls it with a lines mode
// that says how strict the attempts are about locked curves.
//
// The attempts are reached through `PieceAttempts`, so that the ladder can be
// driven by scripted attempts; `quad_layout_attempts()` gives the real ones.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "recorder/sink.hpp"
#include "remesher/front/analysis_chain.hpp"
#include "remesher/records/method_params.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

// The three bytes every attempt is run under, and the two options of the
// rung after an integer-grid chain that could not mesh the piece.
struct AttemptOptions {
    uint8_t cancel_across_lines = 1;               // pairing may cancel singularities across the piece's lines
    AcuteCorners acute_corners = AcuteCorners::held;  // acute curve corners held, free or let go
    // 0: go on whatever the layout lets go; 1, 2: stop when a locked curve is
    // let go; 3: stop when any line or angle-found hard edge is let go.
    uint8_t lines_mode = 0;
    uint8_t over_many_rectangles = 0;  // 1: a layout of more rectangles than quads asked for is quantized all the same
    double layout_refinement = 1.0;    // the layout is traced for the edge length L / this

    friend bool operator==(const AttemptOptions&, const AttemptOptions&) = default;
};

// The two kinds of runs a ladder makes.
class PieceAttempts {
public:
    virtual ~PieceAttempts() = default;
    // One quad-layout attempt.
    virtual Result<AttemptOutcome> attempt(const QuadLayoutParams& params, const TriMesh& piece,
                                           const RemeshInputs& inputs, const Settings& settings, uint64_t work_size,
                                           const AttemptOptions& options, ProgressSink& sink) const = 0;
    // The integer-grid chain (reads no curves, edge records or poles).
    virtual Result<PieceMesh> integer_grid(const IntegerGridParams& params, const TriMesh& piece,
                                           const Settings& settings, ProgressSink& sink) const = 0;
};

// run_attempt and integer_grid_run.
const PieceAttempts& quad_layout_attempts();

// The fallback reason of a piece whose quad-layout attempts failed
// numerically (the failure's own message goes to the note).
inline constexpr std::string_view kLayoutFailedNumerically = "the quad layout could not be solved";

// The ladder. A failure other than Numerical (the stop request among them) is
// returned at once; with lines mode 0 a Numerical failure climbs to the
// integer-grid chain, otherwise it is returned for the caller to retry.
Result<PieceMesh> retry_ladder(const QuadLayoutParams& params, const TriMesh& piece, const RemeshInputs& inputs,
                               const Settings& settings, uint64_t work_size, uint8_t lines_mode, ProgressSink& sink,
                               const PieceAttempts& attempts = quad_layout_attempts());

// The given edge records that are also held (all six coordinates equal), in
// the given order.
std::vector<EdgeRecord> kept_edge_records(const RemeshInputs& inputs);

}  // namespace quorvane

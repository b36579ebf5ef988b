// The analysis chain: the front half shared by a quad-layout attempt and an
// integer-grid run. From a piece's triangle mesh it builds the prepared work
// surface with its size field, refines it to the sizes, places the caller's
// poles, solves the cross field and settles the singularities (pairing, then
// locks at acute curve corners while those are held), announcing the stages
// through the sink and appending their times and counters to the attempt's
// record. Also the two helpers place_poles and count_indices.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "crossfield/cross_field.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "recorder/sink.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

// How large the work mesh of the piece may be.
struct AnalysisSizes {
    double triangles_per_quad = 10.0;  // work triangles per target quad
    uint64_t work_size = 0;            // the least work triangles
    uint64_t most_work = 0;            // the most work triangles (work_size <= most_work)
};

// Acute corners of drawn curves: held (locked with a quarter turn), free, or let go.
enum class AcuteCorners : uint8_t { held = 0, free = 1, let_go = 2 };

struct AnalysisChainResult {
    WorkSurface surface;
    CrossField cross_field;
    double edge_length = 0.0;  // the piece's target edge length L
    double quads = 0.0;        // the piece's target quad count T
};

// The chain for one piece. `inputs` null: an integer-grid run, with no sizing,
// refinement or poles. Stage failures, and the stop failure of progress, are
// returned as they are; timings appended so far stay in `record`.
Result<AnalysisChainResult> analysis_chain(const TriMesh& piece, const Settings& settings, const AnalysisSizes& sizes,
                                           const RemeshInputs* inputs, bool cancel_across_lines,
                                           AcuteCorners acute_corners, double let_go_distance, PieceMesh& record,
                                           StageClock& clock, ProgressSink& sink);

// The caller's poles as prescribed singularities: per pole the nearest mesh
// vertex (first among equals) unless it is farther than `radius`, on a border,
// or taken by an earlier pole; index 4 - valence.
std::vector<PrescribedSingularity> place_poles(const TriMesh& mesh, std::span<const AskedPole> poles, double radius);

// (entries equal to +1, entries equal to -1, other non-zero entries).
std::array<uint64_t, 3> count_indices(std::span<const int8_t> indices);

}  // namespace quorvane

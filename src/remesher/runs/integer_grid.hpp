// The integer-grid run: the `run_method` of the "integer-grid" method and the
// last rung of the quad-layout retry ladder. It analyses the piece without
// the caller's inputs, solves a map whose integer points become the vertices,
// extracts the graph of those points, drops its light points, traces the faces
// between them, and relaxes and fits the result with Laplacian passes.
//
// The map, the extraction and the face tracing are reached through
// `IntegerGridStages`, so that a run can be driven by scripted stages;
// `integer_grid_stages()` gives the library's own.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "field/field_graph.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "parametrization/parametrization.hpp"
#include "recorder/sink.hpp"
#include "remesher/front/analysis_chain.hpp"
#include "remesher/records/method_params.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

class IntegerGridStages {
public:
    virtual ~IntegerGridStages() = default;
    // The integer-grid map of the analysed work surface, one unit spanning
    // `edge_length`, with at most `rounds` stiffening rounds.
    virtual Result<Parametrization> parametrize(const AnalysisChainResult& analysis, double edge_length,
                                                uint64_t rounds) const = 0;
    // The graph of the integer points of the map on the work surface.
    virtual FieldGraph extract(const WorkSurface& work, const Parametrization& map) const = 0;
    // The faces of the graph once its light points are removed: its dangling
    // points pruned, its neighbours sorted by angle, faces of at most 8 sides;
    // no walk along the border of the work surface around one of its holes.
    virtual Result<PolyMesh> trace_faces(const WorkSurface& work, FieldGraph graph) const = 0;
};

const IntegerGridStages& integer_grid_stages();

// Cleans the faces traced between integer points: dissolves vertices of
// valence 2, removes faces back to back, and quadrangulates what is left.
// Each of these can leave work for the others (a pair removed leaves a
// vertex of valence 2, a vertex dissolved two faces back to back), so the
// passes run again, on a copy that is kept only while its pass dissolves or
// removes anything, at most 8 passes in all.
void clean_extracted_faces(PolyMesh& mesh);

// The failures of a run whose map's integer points close no face, of a run
// whose faces close up a piece with a border round at least one quad, and of
// a run whose faces leave a hole in a piece without a border.
inline constexpr std::string_view kNoIntegerGridFace = "the integer points of the map close no face";
inline constexpr std::string_view kIntegerGridClosedUp =
    "the faces of the integer points close up the borders of the piece";
inline constexpr std::string_view kIntegerGridHoled = "the faces of the integer points leave a hole in a closed piece";

// Inputs are not read. Every progress call and stage error ends the run, and
// a run whose traced faces are none, have no border on a piece whose longest
// border is at least 4 target lengths long, or have a border on a piece
// without one, fails numerically with kNoIntegerGridFace,
// kIntegerGridClosedUp or kIntegerGridHoled.
Result<PieceMesh> integer_grid_run(const IntegerGridParams& params, const TriMesh& mesh, const RemeshInputs& inputs,
                                   const Settings& settings, ProgressSink& sink,
                                   const IntegerGridStages& stages = integer_grid_stages());

}  // namespace quorvane

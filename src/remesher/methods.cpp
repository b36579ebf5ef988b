/*
 * Connects the method setting to the code that does the work. run_named_method builds the chosen
 * method object, runs it and frames the run with records of its input and result. The method
 * classes hold only their parameter record and forward it, with the arguments of the call, to the
 * run or hard-edge function of their method. Nothing is kept between runs here; what hard-edge
 * questions reuse lives in the finder that the caller passes in.
 */
#include "remesher/methods.hpp"

#include "remesher/quad_layout/piece_retries.hpp"

#include "remesher/hard_edge_finder.hpp"
#include "remesher/runs/instant_meshes.hpp"
#include "remesher/runs/integer_grid.hpp"
#include "remesher/quad_layout/piece_workers.hpp"
#include "remesher/quad_layout/quad_layout_run.hpp"
#include "remesher/runs/triangles.hpp"

#include <stdexcept>
#include <string>

namespace quorvane {

// The empty inputs and the sink are temporaries of this call, which is enough because run_method
// returns its outcome by value.
Result<PieceMesh> RemeshMethod::run_with_defaults(const TriMesh& mesh, const Settings& settings) const {
    SilentSink sink;
    return run_method(mesh, RemeshInputs{}, settings, sink);
}

Result<PieceMesh> RemeshMethod::run_without_sink(const TriMesh& mesh, const RemeshInputs& inputs,
                                                 const Settings& settings) const {
    SilentSink sink;
    return run_method(mesh, inputs, settings, sink);
}

Result<PieceMesh> InstantMeshesMethod::run_method(const TriMesh& mesh, const RemeshInputs&, const Settings& settings,
                                                  ProgressSink&) const {
    // The sink is not handed on, so this run reports no stage text and cannot be stopped through
    // it midway.
    return instant_meshes_entry(params_, mesh, settings);
}

Result<PieceMesh> IntegerGridMethod::run_method(const TriMesh& mesh, const RemeshInputs& inputs,
                                                const Settings& settings, ProgressSink& sink) const {
    return integer_grid_run(params_, mesh, inputs, settings, sink);
}

Result<PieceMesh> QuadLayoutMethod::run_method(const TriMesh& mesh, const RemeshInputs& inputs,
                                               const Settings& settings, ProgressSink& sink) const {
    // Captures nothing: all that a piece needs comes in as arguments, so the run can call it for
    // any piece with that piece's own mesh, inputs, work size and sink.
    const PieceRunner piece = [](const QuadLayoutParams& params, const TriMesh& mesh, const RemeshInputs& in,
                                 const Settings& s, uint64_t work_size, ProgressSink& k) {
        return remesh_piece_with_retries(params, mesh, in, s, work_size, k);
    };
    // The thread count is asked for anew at each run, not stored in the method object.
    return quad_layout_run(params_, mesh, inputs, settings, sink, piece, worker_thread_count());
}

Result<PieceMesh> TrianglesMethod::run_method(const TriMesh& mesh, const RemeshInputs& inputs,
                                              const Settings& settings, ProgressSink& sink) const {
    return triangles_run(params_, mesh, inputs, settings, sink);
}

// Passes the same params_ as run_method, so an object made with other parameters answers for the
// run it would really do. The same holds for the three methods below.
Result<HardEdgeSets> InstantMeshesMethod::method_hard_edges(HardEdgeFinder& finder, const RemeshInputs& inputs,
                                                            const Settings& settings) const {
    return instant_meshes_hard_edges(params_, finder, inputs, settings);
}

Result<HardEdgeSets> IntegerGridMethod::method_hard_edges(HardEdgeFinder& finder, const RemeshInputs& inputs,
                                                          const Settings& settings) const {
    return integer_grid_hard_edges(params_, finder, inputs, settings);
}

Result<HardEdgeSets> QuadLayoutMethod::method_hard_edges(HardEdgeFinder& finder, const RemeshInputs& inputs,
                                                         const Settings& settings) const {
    return quad_layout_hard_edges(params_, finder, inputs, settings);
}

Result<HardEdgeSets> TrianglesMethod::method_hard_edges(HardEdgeFinder& finder, const RemeshInputs& inputs,
                                                        const Settings& settings) const {
    return triangles_hard_edges(params_, finder, inputs, settings);
}

std::unique_ptr<RemeshMethod> make_method(MethodKind kind) {
    switch (kind) {
        case MethodKind::InstantMeshes: return std::make_unique<InstantMeshesMethod>();
        case MethodKind::IntegerGrid: return std::make_unique<IntegerGridMethod>();
        case MethodKind::QuadLayout: return std::make_unique<QuadLayoutMethod>();
        case MethodKind::Triangles: return std::make_unique<TrianglesMethod>();
    }
    // Reached only by a value cast to MethodKind that matches no case. The switch has no default,
    // so compilers that check enum switches can point out a newly added method that lacks a case
    // here.
    throw std::logic_error("make_method: method id " + std::to_string(static_cast<unsigned>(kind)) +
                           " is not a method");
}

// The views point at string literals, so they stay valid for the whole program and need no owner.
std::string_view method_name(MethodKind kind) {
    switch (kind) {
        case MethodKind::InstantMeshes: return "instant-meshes";
        case MethodKind::IntegerGrid: return "integer-grid";
        case MethodKind::QuadLayout: return "quad-layout";
        case MethodKind::Triangles: return "triangles";
    }
    throw std::logic_error("method_name: method id " + std::to_string(static_cast<unsigned>(kind)) +
                           " is not a method");
}

Result<PieceMesh> run_named_method(const Settings& settings, const TriMesh& mesh, const RemeshInputs& inputs,
                                   ProgressSink& sink) {
    // Asked first because the record takes a full copy of the mesh, and of the weights if there
    // are any; a silent run pays for neither. Without weights the surface keeps no values.
    if (sink.wants_records()) {
        RecordValue::Surface surface{mesh, std::nullopt};
        if (inputs.weights) surface.values = *inputs.weights;
        sink.record("input/surface", RecordValue(surface));
    }
    Result<PieceMesh> outcome;
    {
        // The block destroys the method object before the result is recorded; outcome is declared
        // outside so that it survives.
        const std::unique_ptr<RemeshMethod> method = make_method(settings.method);
        outcome = method->run_method(mesh, inputs, settings, sink);
    }
    // A failed run leaves the input record without a matching result record.
    if (!outcome) return outcome;
    if (sink.wants_records()) sink.record("result/quads", RecordValue(RecordValue::Polygons{outcome->mesh}));
    return outcome;
}

}  // namespace quorvane

/*
 * Starts a remesh run and relays its progress to the host. `run_remesh` refuses n-gon output
 * first, then hands the run either to the mirror path or to `run_plain`, which builds the method
 * and offers its input and result to the sink. `CallbackSink::progress` turns a host's stop
 * request into an error that the run can pass up.
 */
#include "config/remesh_entry.hpp"

#include <string>

#include "remesher/methods.hpp"
#include "symmetry/mirror_run.hpp"

namespace quorvane {

Status CallbackSink::progress(std::string_view stage) {
    // A stop is latched: later stages fail here without calling the host again.
    if (stopped_) return fail(LibraryError::stopped());
    if (callback_ == nullptr) return {};
    // This string dies on return, so the host must copy a stage name it wants to keep.
    const std::string text = to_c_string(std::string(stage));
    if (callback_(text.c_str(), user_) != 0) {
        stopped_ = true;
        return fail(LibraryError::stopped());
    }
    return {};
}

namespace {

// A plain run of the method named by the settings, between the records of
// its input and its result.
Result<PieceMesh> run_plain(const Settings& settings, const TriMesh& mesh, const RemeshInputs& inputs,
                            ProgressSink& sink) {
    if (sink.wants_records()) {
        RecordValue::Surface surface{mesh, std::nullopt};
        if (inputs.weights) surface.values = *inputs.weights;
        sink.record("input/surface", RecordValue(surface));
    }
    Result<PieceMesh> outcome;
    {
        // The enclosing block destroys the method before the result is recorded.
        const std::unique_ptr<RemeshMethod> method = make_method(settings.method);
        outcome = method->run_method(mesh, inputs, settings, sink);
    }
    if (!outcome) return outcome;
    if (sink.wants_records()) sink.record("result/quads", RecordValue(RecordValue::Polygons{outcome->mesh}));
    return outcome;
}

}  // namespace

Result<PieceMesh> run_remesh(const Settings& settings, const TriMesh& mesh, const RemeshInputs& inputs,
                             ProgressSink& sink) {
    if (settings.faces == Faces::Ngons)
        return fail(LibraryError::invalid_parameters("n-gon output is not built yet"));
    if (settings.symmetry) return symmetric_remesh(settings, mesh, inputs, sink);
    return run_plain(settings, mesh, inputs, sink);
}

}  // namespace quorvane

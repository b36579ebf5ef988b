#include "interface/remesh_entry.hpp"

#include <string>

#include "remesher/methods.hpp"
#include "symmetry/mirror_run.hpp"

namespace quorvane {

Status CallbackSink::progress(std::string_view stage) {
    if (stopped_) return fail(LibraryError::stopped());
    if (callback_ == nullptr) return {};
    const std::string text = to_c_string(std::string(stage));
    if (callback_(text.c_str(), user_) != 0) {
        stopped_ = true;
        return fail(LibraryError::stopped());
    }
    return {};
}

Result<PieceMesh> run_remesh(const Settings& settings, const TriMesh& mesh, const RemeshInputs& inputs,
                             ProgressSink& sink) {
    if (settings.faces == Faces::Ngons)
        return fail(LibraryError::invalid_parameters("n-gon output is not built yet"));
    if (settings.symmetry) return symmetric_remesh(settings, mesh, inputs, sink);
    return run_named_method(settings, mesh, inputs, sink);
}

}  // namespace quorvane

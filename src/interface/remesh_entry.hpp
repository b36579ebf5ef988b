// The remesh entry: run_remesh decides how one remesh is carried out once the
// caller's inputs have been read (n-gon output, a mirror-symmetric run, or a
// plain run of the method the settings name), and hands the stage records
// "input/surface", "result/quads" and "result/ngons" to the sink. CallbackSink is the sink of
// the C interface: it passes stage texts to the host's progress callback and
// turns a non-zero answer into the stop request.
//
// Used by quorvane_remesh (src/lib/remesh.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "recorder/sink.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

// The host's progress callback: the stage text (valid only during the call)
// and the host's pointer; a non-zero answer asks the run to stop.
using ProgressCallback = int32_t (*)(const char* stage, void* user);

class CallbackSink final : public ProgressSink {
public:
    CallbackSink(ProgressCallback callback, void* user) : callback_(callback), user_(user) {}

    // The host never receives records.
    bool wants_records() override { return false; }
    void record(std::string_view, const RecordValue&) override {}
    // Success without a callback; otherwise the callback's answer, non-zero
    // being the Stopped failure. The text is cut at its first NUL byte. Once
    // the host has asked for a stop, every later call fails with Stopped
    // without calling it again, so that no retry of the run loses the request.
    Status progress(std::string_view stage) override;

private:
    bool stopped_ = false;
    ProgressCallback callback_ = nullptr;
    void* user_ = nullptr;
};

// The outcome of one remesh of `mesh` with `inputs` under `settings`, or the
// run's error. With n-gon output and no curves, edge records, poles or
// symmetry, the flat regions below the smaller of the crease and edge angles
// are cut out first and put back as polygons after the quad remesh of the
// rest (falling back to the whole mesh when that fails, a stop request
// excepted); the flat faces of the quad result are merged last.
Result<PieceMesh> run_remesh(const Settings& settings, const TriMesh& mesh, const RemeshInputs& inputs,
                             ProgressSink& sink);

}  // namespace quorvane

// The four remeshing methods behind one interface. `make_method` turns the
// method chosen by the `method` setting into an owned object that carries the
// method's fixed parameter record (remesher/records/method_params.hpp);
// everything else a run needs (mesh, inputs, settings, sink) arrives with each
// call. This is the top of the remesh driver: it dispatches to every run.
//
// Used by the remesh entry (which runs the method named by the settings) and
// by the hard-edge functions of the C interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/hard_edges.hpp"
#include "recorder/sink.hpp"
#include "remesher/records/method_params.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

struct HardEdgeFinder;

class RemeshMethod {
public:
    virtual ~RemeshMethod() = default;

    // The method id of the object.
    virtual MethodKind method_kind() const = 0;

    // `run_method` with no curves, edge records, poles, weights or face groups,
    // and the silent sink: no progress text, no record, never stopped.
    Result<PieceMesh> run_with_defaults(const TriMesh& mesh, const Settings& settings) const;

    // `run_method` with the silent sink.
    Result<PieceMesh> run_without_sink(const TriMesh& mesh, const RemeshInputs& inputs,
                                       const Settings& settings) const;

    // The remesh itself: the method outcome or the run's error.
    virtual Result<PieceMesh> run_method(const TriMesh& mesh, const RemeshInputs& inputs, const Settings& settings,
                                         ProgressSink& sink) const = 0;

    // The hard edges this method would hold on the finder's mesh, and the
    // edges found by their angle that it would let go (remesher/hard_edge_finder.hpp).
    // The caller holds the finder's lock.
    virtual Result<HardEdgeSets> method_hard_edges(HardEdgeFinder& finder, const RemeshInputs& inputs,
                                                   const Settings& settings) const = 0;
};

class InstantMeshesMethod final : public RemeshMethod {
public:
    explicit InstantMeshesMethod(InstantMeshesParams params = {}) : params_(params) {}
    MethodKind method_kind() const override { return MethodKind::InstantMeshes; }
    // Inputs and sink are ignored.
    Result<PieceMesh> run_method(const TriMesh& mesh, const RemeshInputs& inputs, const Settings& settings,
                                 ProgressSink& sink) const override;
    Result<HardEdgeSets> method_hard_edges(HardEdgeFinder& finder, const RemeshInputs& inputs,
                                           const Settings& settings) const override;
    const InstantMeshesParams& params() const { return params_; }

private:
    InstantMeshesParams params_;
};

class IntegerGridMethod final : public RemeshMethod {
public:
    explicit IntegerGridMethod(IntegerGridParams params = {}) : params_(params) {}
    MethodKind method_kind() const override { return MethodKind::IntegerGrid; }
    // Inputs are ignored.
    Result<PieceMesh> run_method(const TriMesh& mesh, const RemeshInputs& inputs, const Settings& settings,
                                 ProgressSink& sink) const override;
    Result<HardEdgeSets> method_hard_edges(HardEdgeFinder& finder, const RemeshInputs& inputs,
                                           const Settings& settings) const override;
    const IntegerGridParams& params() const { return params_; }

private:
    IntegerGridParams params_;
};

class QuadLayoutMethod final : public RemeshMethod {
public:
    explicit QuadLayoutMethod(QuadLayoutParams params = {}) : params_(params) {}
    MethodKind method_kind() const override { return MethodKind::QuadLayout; }
    Result<PieceMesh> run_method(const TriMesh& mesh, const RemeshInputs& inputs, const Settings& settings,
                                 ProgressSink& sink) const override;
    Result<HardEdgeSets> method_hard_edges(HardEdgeFinder& finder, const RemeshInputs& inputs,
                                           const Settings& settings) const override;
    const QuadLayoutParams& params() const { return params_; }

private:
    QuadLayoutParams params_;
};

class TrianglesMethod final : public RemeshMethod {
public:
    explicit TrianglesMethod(TrianglesParams params = {}) : params_(params) {}
    MethodKind method_kind() const override { return MethodKind::Triangles; }
    Result<PieceMesh> run_method(const TriMesh& mesh, const RemeshInputs& inputs, const Settings& settings,
                                 ProgressSink& sink) const override;
    Result<HardEdgeSets> method_hard_edges(HardEdgeFinder& finder, const RemeshInputs& inputs,
                                           const Settings& settings) const override;
    const TrianglesParams& params() const { return params_; }

private:
    TrianglesParams params_;
};

// The method object for `kind` with its parameter record at the values above.
// A value outside the four methods is a broken invariant (std::logic_error).
std::unique_ptr<RemeshMethod> make_method(MethodKind kind);

// The name of the method as the `method` setting spells it ("quad-layout").
std::string_view method_name(MethodKind kind);

// A plain run of the method named by the settings (`settings.method`),
// between the records "input/surface" and "result/quads" of its input and
// its result. The remesh entry and the mirror run's inner run use it.
Result<PieceMesh> run_named_method(const Settings& settings, const TriMesh& mesh, const RemeshInputs& inputs,
                                   ProgressSink& sink);

}  // namespace quorvane

// The four remeshing methods behind one interface. `make_method` turns the
// method chosen by the `method` setting into an owned object that carries the
// method's fixed parameter record; everything else a run needs (mesh, inputs,
// settings, sink) arrives with each call. The parameter records are constants
// of the library: no setting changes them, though the quad-layout driver and
// its retry ladder make adjusted copies for single attempts.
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
#include "relax/quad_relax_params.hpp"
#include "remesher/outcome.hpp"

namespace quorvane {

struct HardEdgeFinder;

// Method 0.
struct InstantMeshesParams {
    uint64_t orientation_iterations = 6;  // smoothing iterations of the orientation field
    uint64_t position_iterations = 6;     // smoothing iterations of the position field
    uint64_t relaxation_passes = 2;       // polygon relaxation passes at the end of the run
    uint8_t split_into_quads = 1;         // extract at twice the edge length, then split every face into quads

    friend bool operator==(const InstantMeshesParams&, const InstantMeshesParams&) = default;
};

// Method 1. The work mesh gets clamp(10 x target quads, 20000, 120000) triangles.
struct IntegerGridParams {
    double work_triangles_per_quad = 10.0;  // work-mesh triangles per target quad
    uint64_t work_triangle_budget = 20000;  // lower bound of the work-mesh triangle count
    uint64_t max_work_triangles = 120000;   // upper bound of the work-mesh triangle count
    uint64_t map_iterations = 40;           // iterations of the integer-grid parametrization
    uint64_t relaxation_passes = 2;         // polygon relaxation passes of the relaxation chain

    friend bool operator==(const IntegerGridParams&, const IntegerGridParams&) = default;
};

// Method 2.
struct QuadLayoutParams {
    double work_triangles_per_quad = 10.0;  // work-mesh triangles per target quad of an attempt
    uint64_t work_triangle_budget = 20000;  // shared over the pieces by area (at least 1500 each); ceiling of a piece's growth
    uint64_t max_work_triangles = 120000;   // upper bound of an attempt's work-mesh triangle count
    double quantization_tolerance = 0.02;   // handed to the quantizer
    QuadRelaxParams relax;                  // the relaxation passes of the attempt
    double let_go_distance = 0.0;           // in quads: angle-found hard edges this near a locked curve are let go; 0 none

    friend bool operator==(const QuadLayoutParams&, const QuadLayoutParams&) = default;
};

// Method 3.
struct TrianglesParams {
    uint64_t least_triangles = 100;      // lower bound of the wanted triangle count and of every work size
    uint64_t most_triangles = 2000000;   // upper bound of the wanted triangle count
    double refinement_factor = 3.0;      // the refinement stage's element budget per wanted triangle

    friend bool operator==(const TrianglesParams&, const TrianglesParams&) = default;
};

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

// The preprocessing stage: turns the caller's triangle mesh of one piece into
// a WorkSurface, a clean isotropic triangle mesh of about the wanted number of
// triangles whose edges follow the input's hard edges and the caller's
// curves, with its feature-edge lists filled. The remesh driver reaches it
// through a Preprocessor made per run; the analysis queries call the full run
// directly.
#pragma once

#include <cstdint>
#include <memory>

#include <vector>

#include "core/error.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/cleanup.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/hard_edges.hpp"
#include "preprocess/preprocess_options.hpp"
#include "preprocess/smoothing.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

// An input mesh decimated once, kept to start smaller work meshes from: the
// hard edges it was built with, the triangle count it was decimated to and
// the compacted result. A copy decimated further from such a copy keeps the
// uncompacted mesh a run hands out and the target of the copy it came from.
struct DecimatedInput {
    std::vector<VertexPair> input_edges;
    uint64_t target = 0;
    EditableMesh mesh;
    uint64_t from_target = 0;  // 0 for a copy decimated from the input
};

// What every preprocessing run of one input shares whatever its work size:
// the cleaned mesh, its hard edges before short fold chains are let go, its
// area, the reference hierarchy with the triangle normals, and the decimated
// copies earlier runs made. Made once by prepare_preprocess_input with the
// run's options; every run on it must pass the same options except for
// work_triangles and sizes. Runs add decimated copies, so one object serves
// one thread at a time.
struct PreprocessInput {
    CleanedMesh cleaned;
    InputFeatureEdges found;
    double area = 0.0;
    RemeshReference reference;             // surface hierarchy and normals; a run sets its feature hierarchy
    std::vector<DecimatedInput> decimated;  // at most a few, in the order made
    std::vector<DecimatedInput> decimated_further;  // from those copies; at most a few, in the order made
};

// Cleans `mesh` (the failures of clean_input_mesh are returned) and finds its
// hard edges with `options`.
Result<PreprocessInput> prepare_preprocess_input(const TriMesh& mesh, const PreprocessOptions& options);

// Stage interface of preprocessing; one object per run, state never changes.
class Preprocessor {
public:
    virtual ~Preprocessor() = default;
    // 0 for the full preprocessor, 1 for the clean-only one.
    virtual uint8_t strategy_kind() const = 0;
    virtual Result<WorkSurface> run_preprocessor(const TriMesh& mesh, const PreprocessOptions& options) const = 0;
    // The same run on a prepared input; a caller running several work sizes
    // on one input prepares it once.
    virtual Result<WorkSurface> run_prepared(PreprocessInput& input, const PreprocessOptions& options) const = 0;
};

// Cleanup, hard edges, decimation, refinement, imprint of the curves,
// isotropic remeshing and the feature-edge lists.
class FullPreprocessor final : public Preprocessor {
public:
    uint64_t isotropic_rounds = 6;   // rounds of isotropic remeshing
    double decimation_ratio = 2.0;   // inputs above this many times the wanted triangles are decimated first

    FullPreprocessor() = default;
    FullPreprocessor(uint64_t rounds, double ratio) : isotropic_rounds(rounds), decimation_ratio(ratio) {}

    uint8_t strategy_kind() const override { return 0; }
    Result<WorkSurface> run_preprocessor(const TriMesh& mesh, const PreprocessOptions& options) const override;
    Result<WorkSurface> run_prepared(PreprocessInput& input, const PreprocessOptions& options) const override;
};

// The cleaned input itself with its hard edges; nothing is remeshed.
class CleanOnlyPreprocessor final : public Preprocessor {
public:
    uint8_t strategy_kind() const override { return 1; }
    Result<WorkSurface> run_preprocessor(const TriMesh& mesh, const PreprocessOptions& options) const override;
    Result<WorkSurface> run_prepared(PreprocessInput& input, const PreprocessOptions& options) const override;
};

// A FullPreprocessor {6, 2.0}, or the clean-only one.
std::unique_ptr<Preprocessor> make_preprocessor(bool clean_only);

// Fails with "invalid parameters: work mesh size is zero" before anything else
// when options.work_triangles is 0, and with the failures of cleanup.
Result<WorkSurface> run_full_preprocessing(const FullPreprocessor& self, const TriMesh& mesh,
                                           const PreprocessOptions& options);

// The same on a prepared input. An input decimated before to at least the
// triangles this run decimates to is decimated further from the smallest such
// copy (with the same hard edges) instead of from the input.
Result<WorkSurface> run_full_preprocessing(const FullPreprocessor& self, PreprocessInput& input,
                                           const PreprocessOptions& options);

Result<WorkSurface> run_clean_preprocessing(const TriMesh& mesh, const PreprocessOptions& options);

}  // namespace quorvane

// The preprocessing stage: turns the caller's triangle mesh of one piece into
// a WorkSurface, a clean isotropic triangle mesh of about the wanted number of
// triangles whose edges follow the input's hard edges and the caller's
// curves, with its feature-edge lists filled. The remesh driver reaches it
// through a Preprocessor made per run; the analysis queries call the full run
// directly.
#pragma once

#include <cstdint>
#include <memory>

#include "core/error.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/preprocess_options.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

// Stage interface of preprocessing; one object per run, state never changes.
class Preprocessor {
public:
    virtual ~Preprocessor() = default;
    // 0 for the full preprocessor, 1 for the clean-only one.
    virtual uint8_t strategy_kind() const = 0;
    virtual Result<WorkSurface> run_preprocessor(const TriMesh& mesh, const PreprocessOptions& options) const = 0;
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
};

// The cleaned input itself with its hard edges; nothing is remeshed.
class CleanOnlyPreprocessor final : public Preprocessor {
public:
    uint8_t strategy_kind() const override { return 1; }
    Result<WorkSurface> run_preprocessor(const TriMesh& mesh, const PreprocessOptions& options) const override;
};

// A FullPreprocessor {6, 2.0}, or the clean-only one.
std::unique_ptr<Preprocessor> make_preprocessor(bool clean_only);

// Fails with "invalid parameters: work mesh size is zero" before anything else
// when options.work_triangles is 0, and with the failures of cleanup.
Result<WorkSurface> run_full_preprocessing(const FullPreprocessor& self, const TriMesh& mesh,
                                           const PreprocessOptions& options);

Result<WorkSurface> run_clean_preprocessing(const TriMesh& mesh, const PreprocessOptions& options);

}  // namespace quorvane

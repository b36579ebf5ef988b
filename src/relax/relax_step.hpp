// The relaxation step a method hands to the relaxation chain: an object made
// per run with its fixed parameters, called once with the mesh to move, the
// Bvh over the input surface and the feature lines when there are any. The
// quad-layout method relaxes with the quad passes, the integer-grid method
// with Laplacian passes.
#pragma once

#include <cstdint>

#include "mesh/poly_mesh.hpp"
#include "relax/feature_lines.hpp"
#include "relax/laplacian.hpp"
#include "relax/quad_relax.hpp"
#include "relax/quad_relax_params.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

class RelaxStep {
public:
    virtual ~RelaxStep() = default;
    virtual void relax(PolyMesh& mesh, const Bvh& surface, const FeatureLines* lines) const = 0;
};

// relax_passes with its parameters.
class QuadRelaxStep final : public RelaxStep {
public:
    explicit QuadRelaxStep(QuadRelaxParams params) : params_(params) {}
    void relax(PolyMesh& mesh, const Bvh& surface, const FeatureLines* lines) const override {
        relax_passes(mesh, surface, lines, params_);
    }
    const QuadRelaxParams& params() const { return params_; }

private:
    QuadRelaxParams params_;
};

// relax_polygon_mesh with its pass count.
class LaplacianRelaxStep final : public RelaxStep {
public:
    explicit LaplacianRelaxStep(uint64_t passes) : passes_(passes) {}
    void relax(PolyMesh& mesh, const Bvh& surface, const FeatureLines* lines) const override {
        relax_polygon_mesh(mesh, surface, lines, passes_);
    }
    uint64_t passes() const { return passes_; }

private:
    uint64_t passes_;
};

}  // namespace quorvane

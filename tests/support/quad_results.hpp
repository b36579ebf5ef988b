// Real quad results of the library for the tests and benchmarks of the
// reflection check and repair: a shared mesh remeshed with the default method,
// with the result's creases as weighted crease records.
#pragma once

#include <string>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "reflection/analysis.hpp"

namespace quorvane::testing {

struct QuadResult {
    PolyMesh mesh;
    std::vector<WeightedCrease> creases;
};

// The remesh of the shared mesh `name` under the settings text; an empty
// result when the remesh fails.
QuadResult remesh_with_creases(const std::string& name, const char* settings);

}  // namespace quorvane::testing

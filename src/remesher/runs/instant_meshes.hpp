// The "instant-meshes" method: its entry checks the settings and turns them,
// with the method's fixed parameters, into the options of the run; the run
// refines the input, solves orientation and position fields over a vertex
// hierarchy, extracts the lattice graph, traces its faces, splits them into
// quads and relaxes them on the input. It never sees the caller's curves,
// poles, weights or progress sink, and records nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "mesh/tri_mesh.hpp"
#include "remesher/records/method_params.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

// The size target as the run reads it: a tag and two numbers.
struct InstantMeshesSize {
    enum class Kind : uint8_t { Count = 0, Length = 1, Range = 2 };
    Kind kind = Kind::Count;
    double first = 0.0;   // quad count, edge length, or largest quad size
    double second = 0.0;  // smallest quad size of a range; 0 otherwise

    friend bool operator==(const InstantMeshesSize&, const InstantMeshesSize&) = default;
};

struct InstantMeshesOptions {
    std::optional<double> crease_angle;   // degrees: interior edges sharper than this are features
    InstantMeshesSize size;               // the size target of the settings
    uint64_t orientation_iterations = 6;  // smoothing iterations of the orientation field
    uint64_t position_iterations = 6;     // smoothing iterations of the position field
    uint64_t relaxation_passes = 2;       // polygon relaxation passes at the end of the run
    uint64_t seed = 1;                    // seed of the pseudo-random choices
    uint8_t split_into_quads = 1;         // extract at twice the edge length, then split every face into quads
    uint8_t boundary_features = 1;        // every boundary edge is a feature edge

    friend bool operator==(const InstantMeshesOptions&, const InstantMeshesOptions&) = default;
};

// The options of a run with these settings, after `validate_settings`, whose
// failure is returned unchanged.
Result<InstantMeshesOptions> instant_meshes_options(const InstantMeshesParams& params, const Settings& settings);

// The whole run on `mesh`, with six stage timings ("preprocess",
// "hierarchy", "orientation field", "position field", "extraction",
// "relaxation") and its counters. Fails only on the mesh and the size
// target; a graph without faces gives an empty mesh.
Result<PieceMesh> instant_meshes_run(const TriMesh& mesh, const InstantMeshesOptions& options);

// The method's run: the options above, then the instant-meshes run.
Result<PieceMesh> instant_meshes_entry(const InstantMeshesParams& params, const TriMesh& mesh,
                                       const Settings& settings);

}  // namespace quorvane

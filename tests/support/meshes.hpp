// The real meshes shared with the project (../shared/meshes), listed once with
// their traits so that invariant tests can run as a table over a group.
#pragma once

#include <string>
#include <vector>

#include "mesh/tri_mesh.hpp"

namespace quorvane::testing {

struct MeshAsset {
    std::string name;          // file name without ".obj"
    bool closed;               // no boundary edge
    bool manifold;             // no non-manifold edge or vertex
    bool sharp_features;       // CAD-like, with hard edges
    bool small;                // under 5k triangles: fast enough for sanitizer builds
    unsigned genus_or_loops;   // genus of the (filled) surface
};

const std::vector<MeshAsset>& mesh_assets();

// Full path of a mesh file in the shared folder.
std::string mesh_path(const std::string& name);

// Loads a shared mesh; aborts the test binary when it is missing.
TriMesh load_mesh(const std::string& name);

// One Loop subdivision: each triangle becomes four; edge points at 3/8 (a + b)
// + 1/8 (c + d) (midpoints on borders and non-manifold edges), old vertices
// moved by Warren's weights (kept on borders). New vertices follow the old
// ones in edge-key order. For large test and benchmark inputs.
TriMesh loop_subdivide(const TriMesh& mesh);

// True when the build has sanitizers (tests then prefer small meshes).
bool sanitized_build();

}  // namespace quorvane::testing

// TriMesh: the triangle mesh that the whole library passes around (the caller's
// input, every piece, work mesh and triangle result), with its validation and
// the small per-triangle measures the other modules call.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"
#include "math/vec3.hpp"

namespace quorvane {

using Triangle = std::array<uint32_t, 3>;

// Plain value: positions and triangles (corner order gives the normal side by
// the right-hand rule). Half-edge 3t + c runs from corner c to corner (c+1)%3.
struct TriMesh {
    std::vector<Vec3> positions;
    std::vector<Triangle> triangles;
};

}  // namespace quorvane

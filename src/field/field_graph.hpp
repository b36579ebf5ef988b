// FieldGraph: a graph of lattice points on a surface, the form in which the
// integer-grid extraction hands its points to the graph clean-up and face
// tracing of the integer-grid and instant-meshes methods. One entry per point
// in every list.
#pragma once

#include <cstdint>
#include <vector>

#include "math/vec3.hpp"

namespace quorvane {

struct FieldGraph {
    std::vector<Vec3> positions;                   // per point: its place on the surface
    std::vector<Vec3> normals;                     // per point: unit normal (zero where undefined)
    std::vector<uint32_t> weights;                 // per point: mesh vertices merged into it, at least 1
    std::vector<std::vector<uint32_t>> neighbours;  // per point: the points joined to it, ascending, no repeats
};

}  // namespace quorvane

// The flat regions of an input triangle mesh: with n-gon output the remesh
// cuts them out before the quad remesh, remeshes only the triangles outside
// them, and puts each region back as one polygon of the result
// (ngon/region_polygons.hpp). A region is a component of triangles joined
// across edges that bend less than the planar angle, closed (no open or
// repeated edge), flat within the distance tolerance, of one face group, with
// one outline that passes the polygon tests.
//
// Used by the remesh entry (src/interface/remesh_entry.cpp).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "ngon/polygon_tests.hpp"

namespace quorvane {

// The neighbour of a region side that stays in the remaining mesh.
inline constexpr uint64_t kNoRegion = std::numeric_limits<uint64_t>::max();

struct PlanarRegion {
    std::vector<uint32_t> boundary_loop;     // outline as input vertices, counter-clockwise seen from the normal
    std::vector<Vec3> loop_positions;        // their input positions
    std::vector<uint64_t> neighbour_regions;  // per side i: the region across it, or kNoRegion
    PlaneFrame frame;                        // unit normal and origin of the region
    uint32_t group = 0;                      // face group of its triangles; 0 without face groups
};

struct PlanarSplit {
    TriMesh remaining;                       // the triangles outside regions, vertices renumbered by first use
    std::vector<uint32_t> vertex_origins;    // per remaining vertex: its input vertex
    std::vector<uint32_t> triangle_origins;  // per remaining triangle: its input triangle
    std::vector<PlanarRegion> regions;       // ordered by their lowest input triangle
    double distance_tolerance = 0.0;         // distance factor times the input's bounding-box diagonal
    double angle_tolerance = 0.0;            // radians
};

// The regions of `mesh` whose triangles bend by less than `angle` degrees
// across their edges, with the mesh of the rest; none when no region passes.
// `groups`, when given, has one entry per triangle.
std::optional<PlanarSplit> planar_regions(const NgonParams& params, const TriMesh& mesh, double angle,
                                          std::optional<std::span<const uint32_t>> groups);

}  // namespace quorvane

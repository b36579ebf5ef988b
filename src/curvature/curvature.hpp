// Curvature of a triangle mesh at its vertices: one tensor per triangle fitted
// from the change of the vertex normals along its sides, gathered at the
// vertices, smoothed over one-rings (each neighbour's tensor carried onto the
// vertex's own normal first), and read off as principal curvatures and
// directions. The work surface stores the directions and a per-vertex bend,
// which the cross-field solver follows; the sizing context turns the largest
// principal curvature into a size, computing its tensors on the mesh cut open
// along the hard edges so that curvature does not smear across creases.
//
// Sign: with outward normals a convex surface has positive curvature; a sphere
// of radius r gives k1 = k2 = 1/r. The per-vertex passes run on the shared
// pool, each job writing only its own entry, so results never depend on the
// number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// A symmetric 3x3 matrix stored row by row.
using CurvatureTensor = std::array<double, 9>;

// A 3x3 rotation matrix stored row by row.
using RotationMatrix = std::array<double, 9>;

// Per vertex: k1 the principal curvature of larger magnitude, k2 the other,
// d1 the unit tangent direction of k1, d2 = normal x d1. A vertex with a zero
// normal has 0, 0 and zero vectors.
struct CurvatureFrames {
    std::vector<double> k1;
    std::vector<double> k2;
    std::vector<Vec3> d1;
    std::vector<Vec3> d2;
};

// The rotation R with R a = b for unit vectors a and b, built from the unit
// quaternion of the shortest turn (the identity when a and b agree, a fixed
// half turn when they are opposite).
RotationMatrix minimal_rotation(const Vec3& a, const Vec3& b);

// R T R^T of a symmetric T (the result is exactly symmetric).
CurvatureTensor rotate_tensor(const RotationMatrix& r, const CurvatureTensor& t);

// For each vertex v, one rotation per entry of its neighbour list (same flat
// layout as `neighbours.items`): the minimal rotation from the neighbour's
// normal to v's. All identities for v when v's normal or any neighbour's normal
// is exactly zero.
std::vector<RotationMatrix> neighbour_rotations(const VertexNeighbours& neighbours, std::span<const Vec3> normals);

// One tensor per vertex: the weighted gathering of the tensors of the
// triangles at it (a third of the triangle's area over the vertex's weight;
// with vertex areas as weights, the area-weighted mean). Degenerate triangles
// and vertices of weight <= 0 get nothing.
std::vector<CurvatureTensor> vertex_curvature_tensors(const TriMesh& mesh, std::span<const Vec3> normals,
                                                      std::span<const double> weights);

// `passes` rounds of weighted one-ring averaging (each neighbour's tensor
// rotated onto the vertex's normal first). Zero passes give the tensors back.
std::vector<CurvatureTensor> smooth_curvature_tensors(std::vector<CurvatureTensor> tensors,
                                                      const VertexNeighbours& neighbours,
                                                      std::span<const Vec3> normals, std::span<const double> weights,
                                                      uint64_t passes);

// Smoothed tensors of the mesh cut open along `hard_edges` (vertex pairs in
// either order), carried back onto the mesh's own vertices and normals. With
// no hard edges (or no triangles), the smoothed tensors of the mesh itself.
std::vector<CurvatureTensor> vertex_curvature_field(const TriMesh& mesh, std::span<const Vec3> normals,
                                                    std::span<const double> weights,
                                                    const VertexNeighbours& neighbours,
                                                    std::span<const std::pair<uint32_t, uint32_t>> hard_edges,
                                                    uint64_t passes);

// Principal curvatures and directions of each tensor in the tangent plane of
// its vertex's normal.
CurvatureFrames principal_curvatures(std::span<const CurvatureTensor> tensors, std::span<const Vec3> normals);

// Per vertex max(|k1 - k2| / (|k1| + |k2| + epsilon) - 0.1, 0) / 0.9 (NaN gives
// 0): 0 where the surface bends alike in all directions or is flat, near 1
// where it bends in one direction only.
std::vector<double> curvature_bend(const CurvatureFrames& frames, double epsilon);

}  // namespace quorvane

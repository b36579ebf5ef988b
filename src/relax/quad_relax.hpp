// Quad relaxation, the relaxation step of the quad-layout method: over a fixed
// number of passes every quad is pulled towards a right-angled rectangle of
// its own mean side lengths, blended with plain smoothing; vertices move only
// in their tangent plane and only a bounded distance from their start, go back
// onto the input surface or their feature line, and a move that turns a face
// over, folds a quad along both diagonals or spoils the worst corner of its
// faces is undone.
//
// The face measures here (corner normal, area vector, fold check) are shared
// with the untangling relaxation.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"
#include "relax/feature_lines.hpp"
#include "relax/quad_relax_params.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// Moves the vertices of `mesh` in place. `surface` is the Bvh over the
// triangles of the input mesh being remeshed. Never fails.
void relax_passes(PolyMesh& mesh, const Bvh& surface, const FeatureLines* lines, const QuadRelaxParams& params);

// The faces of every vertex: for each face in ascending order, its index is
// appended to the list of each corner (twice for a vertex it names twice).
VertexNeighbours faces_of_vertices(const PolyMesh& mesh);

// Sum over the corners c_i of (c_(i+1) - c_i) x (c_(i-1) - c_i), made unit;
// zero when it cannot be (faces of one or two corners give zero).
Vec3 face_corner_normal(std::span<const Vec3> positions, std::span<const uint32_t> face);

// Sum of the given per-vertex normal sums over the face's corners (one term
// per corner entry), made unit; zero when it cannot be.
Vec3 face_reference_normal(std::span<const uint32_t> face, std::span<const Vec3> vertex_normal_sums);

// Half the fan sum of (p_i - p_0) x (p_(i+1) - p_0); zero for faces of one or
// two corners. The face has at least one corner.
Vec3 poly_face_area_vector(std::span<const Vec3> positions, std::span<const uint32_t> face);

// Mean distance from the vertex to its neighbours; 0 without neighbours.
double mean_neighbour_distance(uint32_t vertex, const VertexNeighbours& neighbours, std::span<const Vec3> positions);

// Smallest corner sine ((a x b) . r) / (|a| |b|) of one face against the
// direction r, with a and b the sides to the next and previous corner; a
// corner with a zero side counts -1, NaN values are skipped, and a face with
// no corner gives +infinity.
double worst_corner_sine(std::span<const Vec3> positions, std::span<const uint32_t> face, const Vec3& r);

struct FoldCheck {
    uint64_t facing = 0;      // bit j: the j-th face of the vertex faces its reference normal
    double worst_sine = 0.0;  // smallest corner sine over those faces (+infinity for none)
    uint64_t folded = 0;      // bit j: the j-th face is a quad folded along both diagonals
};

// The fold check of a vertex over the first 64 faces of its list.
FoldCheck vertex_fold_check(uint32_t vertex, const VertexNeighbours& faces_of_vertex,
                            std::span<const Vec3> reference_normals, const PolyMesh& mesh);

}  // namespace quorvane

// Triangle frames of a work mesh: per triangle an orthonormal frame in its own
// plane, per interior half-edge the rotation between the two frames beside it
// (transport), the coupling weight and an extra rotation (size term) through
// which size factors and prescribed singularities bend a cross field; and the
// per-vertex angle defects. Every cross-field stage (the solvers, the corner
// locks, the singularity pairing) builds its own FramedMesh of the work
// surface with surface_frames; the recorder, the parametrization and the
// hierarchy solver take the plain frames of a mesh from build_framed_mesh.
//
// Invariants for every interior half-edge h with opposite o: transport[o] is
// exactly -transport[h], weight[o] == weight[h], size_term[o] == -size_term[h].
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "math/vec3.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

struct TriangleFrames {
    std::vector<Vec3> x_axis;        // per triangle: unit vector along corner 0 -> 1 (zero without a normal)
    std::vector<Vec3> y_axis;        // per triangle: normal x x_axis
    std::vector<Vec3> normal;        // per triangle: unit right-hand normal (zero without area)
    std::vector<double> area;        // per triangle: its area
    std::vector<uint32_t> neighbour; // per half-edge: triangle across it, kNone on a border
    std::vector<double> transport;   // per half-edge: turn of a direction from the own frame into the neighbour's, in [-pi, pi]
    std::vector<double> weight;      // per half-edge: 3 |e|^2 / (A_own + A_neighbour), 0 on a border or without area
    std::vector<double> size_term;   // per half-edge: extra rotation added to transport by the field operators
};

// The topology of a work mesh with its frames. Holds no reference to the mesh.
struct FramedMesh {
    MeshTopology topology;
    TriangleFrames frames;
};

// Per vertex: 2 pi minus the corner angles round it, and whether it lies on a border.
struct VertexAngleDefects {
    std::vector<double> defect;
    std::vector<uint8_t> border;  // 1 on a border vertex, else 0
};

// Topology and frames of `mesh`; InvalidMesh "work mesh has no triangles" or
// "work mesh has {} non-manifold or inconsistently oriented edges".
Result<FramedMesh> build_framed_mesh(const TriMesh& mesh);

// Frames of `mesh` from the opposite half-edges of its topology; size terms 0.
TriangleFrames build_triangle_frames(const TriMesh& mesh, std::span<const uint32_t> opposite);

// The framed mesh of the work surface with its size factors and prescribed
// singularities turned into size terms. Besides the errors of
// build_framed_mesh: Numerical when a size factor is not a finite positive
// number or the prescribed-singularity solve fails or gives a value that is
// not finite.
Result<FramedMesh> surface_frames(const WorkSurface& surface);

// Adds to the size terms the turns that put the given quarter-turn indices at
// the prescribed vertices and spread the rest of the defect over the others in
// proportion to their areas.
Status apply_prescribed_singularities(TriangleFrames& frames, const WorkSurface& surface,
                                      std::span<const PrescribedSingularity> prescribed);

VertexAngleDefects vertex_angle_defects(const TriMesh& mesh, const TriangleFrames& frames);

}  // namespace quorvane

// Surface fitting, the "fitting" stage of the relaxation chain: at fixed
// sample points over every quad (bilinear points of the quad, or points of the
// Catmull-Clark limit surface of its second subdivision level) the fitter
// finds the closest input point among the triangles facing the same way and
// moves each free vertex along its normal by the weighted mean of the offsets
// of its samples; the move is then scaled by `volume_fit`, and faces the fit
// folded or turned too far are put back. Level placement shares the polygon
// normals and area vectors.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "config/settings.hpp"
#include "math/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "relax/feature_lines.hpp"
#include "relax/vertex_kinds.hpp"
#include "spatial/bvh.hpp"
#include "subdivision/stencils.hpp"

namespace quorvane {

// The fitter's parameters as the relaxation chain makes them for every run.
struct FitParams {
    uint64_t rounds = 8;                // fitting rounds
    uint64_t samples_per_side = 4;      // least-squares samples per quad side
    double move_cap = 0.25;             // largest move, as a share of the shortest distance to a neighbour
    double angle = 0.3490658503988659;  // a face turned further than this (20 degrees) is put back
    bool limit_surface = false;         // sample the limit surface of the second subdivision level

    friend bool operator==(const FitParams&, const FitParams&) = default;
};

// The fit stage as a strategy object ("Fitter" in the settings names the kind
// of fit; this is the object that does it). FitParams is its implementation.
class SurfaceFitter {
public:
    virtual ~SurfaceFitter() = default;
    virtual bool fitter_is_limit_surface() const = 0;
    virtual void fit_mesh(PolyMesh& mesh, const TriMesh& surface, const Bvh& surface_bvh, const FeatureLines* lines,
                          double volume_fit) const = 0;
};

class ParamsFitter final : public SurfaceFitter {
public:
    explicit ParamsFitter(FitParams params) : params_(params) {}
    bool fitter_is_limit_surface() const override { return params_.limit_surface; }
    void fit_mesh(PolyMesh& mesh, const TriMesh& surface, const Bvh& surface_bvh, const FeatureLines* lines,
                  double volume_fit) const override;
    const FitParams& params() const { return params_; }

private:
    FitParams params_;
};

// The parameters of a run whose `fitter` setting is `kind`.
FitParams fit_params_for(Fitter kind);

// A sample point of one quad face as a stencil over the mesh's vertices.
struct FitSample {
    uint32_t face = 0;
    Stencil stencil;
};

// Moves the free vertices of `mesh` towards `surface` (whose Bvh is
// `surface_bvh`). Does nothing when `volume_fit` is not above 0 or the mesh
// has no face. Never fails.
void fit_to_surface(const FitParams& params, PolyMesh& mesh, const TriMesh& surface, const Bvh& surface_bvh,
                    const FeatureLines* lines, double volume_fit);

// One unit normal per vertex: the sum of the centroid area vectors of its
// faces (once per corner entry), zero where the reciprocal of its length is
// not a positive normal number.
std::vector<Vec3> poly_vertex_normals(const PolyMesh& mesh);

// Sum over the sides of (p_j - c) x (p_(j+1) - c) about the centroid c; zero
// for an empty list.
Vec3 centroid_area_vector(std::span<const Vec3> positions, std::span<const uint32_t> polygon);

// Per corner i: ((p_(i+1) - p_i) x (p_(i-1) - p_i)) . normal > 0.
std::vector<bool> convex_corner_flags(std::span<const Vec3> positions, std::span<const uint32_t> polygon,
                                      const Vec3& normal);

// 16 bilinear samples (4 x 4 by default) per quad, in face order.
std::vector<FitSample> quad_sample_stencils(const PolyMesh& mesh, uint64_t samples_per_side);

// Per quad of the second subdivision level, the centre of its limit-surface
// corners, for the quads whose grandparent face is a quad.
std::vector<FitSample> limit_surface_samples(const PolyMesh& mesh);

// Per face, the cross product of its diagonals and the longer diagonal;
// zero and 0 for faces that are not quads.
struct QuadDiagonalFrame {
    Vec3 cross;
    double longer = 0.0;
};
std::vector<QuadDiagonalFrame> quad_diagonal_frames(const PolyMesh& mesh);

// move_cap x the shortest distance from each vertex to a neighbour at
// `positions`; 0 without neighbours or when that distance is not finite.
std::vector<double> fit_move_caps(double move_cap, const VertexNeighbours& neighbours, std::span<const Vec3> positions);

}  // namespace quorvane

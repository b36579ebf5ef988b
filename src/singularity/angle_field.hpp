// The angle field: the working form of a cross field while its singular
// vertices are moved. Every triangle carries one real arm angle in its own
// frame and every interior half-edge a whole number of quarter turns (its
// period jump). With the jumps fixed the face angles solve a linear
// least-squares problem (smoothness across edges plus alignment to the
// constraint directions); changing jumps along a chain of edges moves or
// cancels singular vertices, and a local re-solve smooths the angles round the
// change. Built from a CrossField by the singularity pairing and the corner
// locks, turned back into one with angle_field_to_cross_field.
//
// Calling order: build; then, as often as needed, change jumps, flag faces
// (`free` = 1 for exactly the listed faces), save, measure, solve, measure,
// restore or keep, unflag; then convert.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "mesh/topology.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

struct AngleField {
    std::vector<int32_t> jumps;        // per half-edge: period jump in quarter turns; jumps[o] == -jumps[h]; 0 on a border
    std::vector<double> shifts;        // per half-edge: jumps * pi/2 + transport + size term; shifts[o] == -shifts[h]
    std::vector<double> weights;       // per face: constraint weight, at least 0
    std::vector<double> targets;       // per face: constraint angle
    std::vector<double> references;    // per face: the target turned by the quarter turns nearest the angle
    std::vector<double> angles;        // per face: current arm angle in the face frame
    std::vector<uint8_t> free;         // per face: 1 while listed for a solve or a measure
    std::vector<uint32_t> free_slots;  // per face: position in the list last solved
    std::vector<double> defects;       // per vertex: angle defect
    std::vector<uint8_t> boundary;     // per vertex: 1 on a border
    const WorkSurface* surface = nullptr;          // must outlive the field
    const TriangleFrames* frames = nullptr;        // must outlive the field
    const std::vector<uint32_t>* opposites = nullptr;  // must outlive the field
};

// The field of `cross_field` (angles and matchings read; the record is left
// unchanged) with the constraints of the surface at `alignment`.
AngleField build_angle_field(const WorkSurface& surface, const MeshTopology& topology, const TriangleFrames& frames,
                             const CrossField& cross_field, double alignment);

// jumps[h] += delta, jumps[opposite] -= delta, both shifts refreshed. `h` must
// be interior. Delta -1 moves a quarter turn of index from h's tail to its head.
void angle_field_change_jump(AngleField& field, uint32_t h, int32_t delta);

// Re-solves the angles and references of the listed faces (at most three
// solves, re-snapping the references between them), all others held.
void angle_field_solve(AngleField& field, std::span<const uint32_t> faces);
inline void solve_angle_field(AngleField& field, std::span<const uint32_t> faces) { angle_field_solve(field, faces); }

// (E0 smoothness, E1 alignment) of the listed faces.
std::pair<double, double> angle_field_local_energy(const AngleField& field, std::span<const uint32_t> faces);

// (angle, reference) of the listed faces, in list order, and their restore.
std::vector<std::pair<double, double>> angle_field_save_faces(const AngleField& field, std::span<const uint32_t> faces);
void angle_field_restore_faces(AngleField& field, std::span<const uint32_t> faces,
                               std::vector<std::pair<double, double>> saved);

// Flags exactly the listed faces free (or clears them).
void angle_field_flag_faces(AngleField& field, std::span<const uint32_t> faces, bool on);

// Quarter-turn index of `vertex` over its outgoing half-edges (ascending); 0 on a border.
int32_t angle_field_vertex_index(const AngleField& field, uint32_t vertex, std::span<const uint32_t> outgoing);

// The cross field of the angles and jumps; consumes the field.
CrossField angle_field_to_cross_field(AngleField&& field);

// round(x) half away from zero, saturated to 32 bits, NaN gives 0.
int32_t round_to_i32(double x);

}  // namespace quorvane

// Candidate vertex moves of the reflection repair: flattening a non-planar
// n-gon onto a plane, and fitting a face with folded or thin corners so that
// every fan triangle gets a fair share of its area. A vertex moves only within
// the plane of every planar n-gon around it, so that mending one face does not
// bend its flat neighbours. The repair driver checks the limits, tries each
// candidate and keeps the best; nothing here changes the analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "reflection/analysis.hpp"

namespace quorvane {

// A vertex with a new position (or, in an undo list, its previous one).
struct RepairMove {
    uint32_t vertex = 0;
    Vec3 position;

    friend bool operator==(const RepairMove&, const RepairMove&) = default;
};

// Moves of one candidate; none when its construction failed.
using Candidate = std::optional<std::vector<RepairMove>>;

// The stored normal of face f when it is a planar face of five or more corners.
std::optional<Vec3> planar_ngon_normal(const ReflectionAnalysis& analysis, uint32_t f, const ReflectionParams& params);

// Orthonormal directions perpendicular to all the unit normals (up to three;
// none when they span space). A normal within about a degree of the span of
// the earlier ones adds no constraint.
std::vector<Vec3> orthonormal_complement(std::span<const Vec3> normals);

// The directions in which vertex v may move: perpendicular to `extra` when
// given and to every planar n-gon around v but `excluded`.
std::vector<Vec3> allowed_directions(const ReflectionAnalysis& analysis, uint32_t v, uint32_t excluded,
                                     const std::optional<Vec3>& extra, const ReflectionParams& params);

// The position of v moved onto the plane (point c, unit normal n) along its
// allowed directions, or none when those directions lie too far from n.
std::optional<Vec3> move_onto_plane(const ReflectionAnalysis& analysis, uint32_t v, uint32_t excluded, const Vec3& c,
                                    const Vec3& n, const ReflectionParams& params);

// The candidates for a NonPlanarFace of face f: the whole face onto its mean
// plane first, then single corners onto the plane of the others.
std::vector<Candidate> flatten_face(const ReflectionAnalysis& analysis, uint32_t f, const ReflectionParams& params);

// New positions for every corner of f such that no fan triangle is below
// `ratio` times the mean fan area, moving within the face's plane; none when
// the face has no normal, is folded over, or the fit does not settle.
Candidate fit_face_locally(const ReflectionAnalysis& analysis, uint32_t f, double ratio, const ReflectionParams& params);

}  // namespace quorvane

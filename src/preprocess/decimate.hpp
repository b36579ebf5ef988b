// Quadric-error decimation of an EditableMesh: edge collapses in order of the
// squared distance they add to the planes of the original triangles, until at
// most a target number of triangles is left. Feature edges add planes through
// themselves (perpendicular to their triangles) with a thousand times the
// weight, feature vertices keep their position, and every collapse passes
// can_collapse, so feature corners and the shape of feature lines stay. The
// preprocessing pipeline runs it on dense inputs before isotropic remeshing.
//
// The candidate heap is lazy (entries are never updated; per-vertex stamps mark
// stale ones) and ordered by cost, then removed index, then kept index, so the
// result is the same on every run.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "preprocess/dynamic_mesh.hpp"

namespace quorvane {

// Upper half of a symmetric 4x4 matrix: xx, xy, xz, yy, yz, zz, xd, yd, zd, dd.
struct Quadric {
    std::array<double, 10> q{};

    Quadric& operator+=(const Quadric& o) {
        for (int i = 0; i < 10; ++i) q[i] += o.q[i];
        return *this;
    }
    friend Quadric operator+(Quadric a, const Quadric& b) { return a += b; }
};

// Adds the plane n.x + d = 0 (n of unit length) with weight w.
void add_plane(Quadric& quadric, const Vec3& n, double d, double w);

// x^T A x + 2 g.x + dd; below zero or NaN counts as 0.
double quadric_cost(const Quadric& quadric, const Vec3& x);

struct CollapseCandidate {
    double cost = 0.0;         // under the summed quadric of both ends (>= 0)
    Vec3 position;             // where the kept vertex goes
    uint32_t removed_stamp = 0;
    uint32_t kept_stamp = 0;
    uint32_t removed = kNone;  // first argument of collapse_edge
    uint32_t kept = kNone;
};

// The candidate for edge (a, b), or none when it must never be collapsed (it
// joins two feature lines or cuts across one).
std::optional<CollapseCandidate> evaluate_collapse_candidate(const EditableMesh& mesh,
                                                             std::span<const Quadric> quadrics,
                                                             std::span<const uint32_t> stamps, uint32_t a, uint32_t b);

// The cheapest of `candidates` under `quadric`; ties keep the earlier one.
Vec3 choose_collapse_position(std::span<const Vec3> candidates, const Quadric& quadric);

// Collapses edges until at most `target` live triangles are left or no allowed
// collapse remains. A collapse that would leave an edge at the kept vertex
// longer than `longest_edge` is refused: the preprocessing pipeline passes 4/3
// of its remeshing length, the limit of the remeshing's own collapses, since
// quadric collapses on flat parts otherwise make span-long slivers that the
// remeshing rounds cannot undo. A collapse that would push a triangle through
// another one is refused too.
void decimate_editable_mesh(EditableMesh& mesh, uint64_t target, double longest_edge = INFINITY);

}  // namespace quorvane

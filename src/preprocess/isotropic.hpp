// Isotropic remeshing of an EditableMesh toward a target edge length L (or L
// times a per-point factor from a RefinedSizeField): rounds of splitting long
// edges, collapsing short ones, flipping toward regular valence, tangential
// smoothing with projection onto the input surface and sliver repair. Feature
// lines, feature corners and the input's shape stay, through the validity
// tests and the smoothing rules. The preprocessing pipeline runs it after
// decimation, and runs refine_toward_length before imprinting drawn curves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "preprocess/crossing_guard.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/refined_size_field.hpp"
#include "preprocess/smoothing.hpp"

namespace quorvane {

// `rounds` rounds of split, collapse, flip, smoothing and sliver repair, and
// more (four times as many in all at most) while a round's splits leave more
// than 1 percent of the edges longer than 4/3 of their target, or its live
// count lies more than 1 percent outside the counts of the three rounds
// before. The split step stops once `cap` triangles are live. With `sizes`
// the target of each vertex is L times the factor found at its position.
// A mesh whose first splits would cut sides across whole spans, or fill it
// with fans of needles many times the size it is to have (a lone sliver), is
// first thinned and then taken to L through rounds at coarser lengths, each
// half the one before (not counted among the rounds); one with a side that even
// the coarsest of those lengths (2^20 L) cuts into more than two pieces, a
// strip or spike far narrower than L, is left thinned with no round run.
// A raised stop flag ends the rounds before the next one starts. Gives the
// number of rounds run.
uint64_t isotropic_remesh(EditableMesh& mesh, const RemeshReference& reference, double L, uint64_t rounds,
                          uint64_t cap, const RefinedSizeField* sizes, bool small_angle_flips = false);

// Up to 16 rounds of midpoint splits of the edges longer than 4/3 of the
// smaller target at their ends (for a border edge, at the corners of its one
// triangle); new vertices get the smaller target at the split edge's ends,
// appended to `targets`. Stops at once when `cap` triangles are live.
void split_long_edges(EditableMesh& mesh, std::vector<double>& targets, uint64_t cap);

// One pass of collapses of the edges shorter than 0.8 of the smaller target,
// each kept vertex staying where it is, none making an edge longer than 4/3 of
// its target, none pushing a triangle through another. `guard` is one the
// caller keeps over the mesh (built after its last split); none: the pass
// builds its own.
void collapse_short_edges(EditableMesh& mesh, std::span<const double> targets, CrossingGuard* guard = nullptr);

// One pass of flips of nearly flat edge pairs that bring the four vertices'
// valences closer to 6 (4 on a border), none pushing a triangle through
// another; `guard` as for the collapses.
void flip_toward_regular_valence(EditableMesh& mesh, CrossingGuard* guard = nullptr);

// split_long_edges with the target L at every vertex.
void refine_toward_length(EditableMesh& mesh, double L, uint64_t cap);

// The size factor at the point of the size mesh nearest `point`, interpolated
// over the hit triangle's corners; 1 when the size mesh is empty.
double size_value_at(const RefinedSizeField& sizes, const Vec3& point);

}  // namespace quorvane

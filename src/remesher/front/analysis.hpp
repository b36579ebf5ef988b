// The analysis of a mesh before a remesh: every connected piece is prepared
// once (full preprocessing at a length scale of sqrt(area / 4000)), its sizing
// context is kept, and every caller vertex is located on its piece's work
// mesh. The queries then answer, for any edge length or quad count, how many
// quads it implies, which share of the surface falls below a smallest size,
// how much of it is thin, which smallest size suits an edge length, which
// edge length suits a quad count, and per-vertex sizes. Used by the analysis
// functions of the C interface; the queries only read the analysis and may run
// at once on several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "mesh/tri_mesh.hpp"
#include "remesher/front/vertex_sizes.hpp"
#include "sizing/sizing_context.hpp"

namespace quorvane {

struct Analysis {
    std::vector<SizingContext> contexts;     // one per piece that could be prepared, in piece order
    std::vector<uint32_t> piece_contexts;    // per piece: its entry of `contexts`, kNone when it could not be prepared
    std::vector<VertexLocation> locations;   // one per caller vertex, in order
};

// Prepares and locates every piece. Fails with the settings, mesh and sizing
// errors as they are, with InvalidMesh "a shape without a surface" when the
// mesh has no usable area, and "no piece of the shape could be looked at" when
// every piece failed its preprocessing (a piece that fails is skipped and its
// vertices stay unlocated). Weights count only when there is one per vertex.
Result<Analysis> analyse_mesh(const TriMesh& mesh, std::optional<std::span<const double>> weights,
                              const Settings& settings);

// Quads implied by edge length a with smallest size b.
double analysis_quad_count(const Analysis& analysis, double a, double b);

// Area share, in [0, 1], whose size under edge length a is below b.
double analysis_share_below(const Analysis& analysis, double a, double b);

// (share of the area thinner than a, share of that thin area not thinner than b).
std::pair<double, double> analysis_thin(const Analysis& analysis, double a, double b);

// The smallest size that suits edge length x, within [x / 16, x]; x must be
// positive and finite.
double analysis_smallest_size(const Analysis& analysis, double x);

// (edge length, smallest size) whose graded field holds about x quads; none
// unless x is at least 1 and finite.
std::optional<std::pair<double, double>> analysis_proposal(const Analysis& analysis, double x);

// Per caller vertex the graded size under edge length a and smallest size b,
// and a flag set where b is above the vertex's plain size; NaN and 0 for a
// vertex that was not located.
VertexSizes analysis_vertex_sizes(const Analysis& analysis, double a, double b);

// Per caller vertex the graded size of a field calibrated to x quads; NaN for
// a vertex that was not located.
std::vector<double> analysis_vertex_sizes_for(const Analysis& analysis, double x);

}  // namespace quorvane

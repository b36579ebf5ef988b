// The layout stage of a quad-layout attempt: solve the seamless map of the
// work surface, trace the TMesh on it and judge it. A layout that is not sound
// is tried again on copies of the work surface from which the guide edges near
// the trouble (the boundaries of the patches that are not rectangles) have been
// removed, so that the map may leave those edges and the traced lines may close
// into rectangles; as a last try every guide edge that may be let go is. The
// result is the accepted layout with its map, or the first one, for the
// attempt to judge by its counters.
//
// Edge lists of the work surface read here: the line edges are its
// `hard_edges`, the guide edges its `uncreased_edges`, the held guide edges
// (never let go here) its `locked_curve_edges` and the preferred guide edges
// (spared in a first pass) its `angle_edges`. Edges are compared as stored
// pairs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "parametrization/parametrization.hpp"
#include "preprocess/work_surface.hpp"
#include "singularity/pairs.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

// Made for every quad-layout attempt.
struct LayoutSettings {
    uint64_t map_rounds = 40;           // stiffening rounds of every seamless solve
    uint64_t trace_length_factor = 20;  // trace length limit = factor x max(1, sqrt(area) / edge length)
};

// The acceptance test of a traced layout: no wall edge off the grid, no
// unended trace, no overlap, every patch a rectangle, the layout's Euler
// characteristic that of the mesh, |area excess| below 1e-6 and side mismatch
// below 1e-4. Folded and unreached triangles are judged by the attempt.
bool layout_is_sound(const TMesh& tmesh);

// The trace length limit of a work mesh for target edge length h.
double trace_length_limit(const LayoutSettings& settings, const TriMesh& mesh, double h);

// The guide edges a give-up try lets go: every guide edge that is neither a
// held guide edge nor (with `spare_preferred`) a preferred guide edge, in
// stored order.
std::vector<VertexPair> collect_unspared_edges(std::span<const VertexPair> guide_edges, bool spare_preferred,
                                               std::span<const VertexPair> preferred,
                                               std::span<const VertexPair> held);

// One map solve of the layout: the seamless map of a work surface.
using LayoutMapSolve = std::function<Result<Parametrization>(const WorkSurface&)>;

// What one layout call did, for tests and benchmarks.
struct LayoutTries {
    uint64_t maps = 0;  // seamless maps solved
    uint64_t traces = 0;  // layouts traced
    bool accepted = false;  // a sound layout was returned
};

// The layout stage: the seamless map of `surface` with every retry, traced
// into a TMesh with its map. Fails only with the error of a map solve.
// `tries`, when given, receives what the call did.
Result<TMeshLayout> build_tmesh(const LayoutSettings& settings, const WorkSurface& surface,
                                const Singularities& singularities, double edge_length,
                                LayoutTries* tries = nullptr);

// The same with the map solve given (the seamless map for build_tmesh);
// `tries`, when given, receives what the call did.
Result<TMeshLayout> build_tmesh_with(const LayoutSettings& settings, const WorkSurface& surface,
                                     const Singularities& singularities, double edge_length,
                                     const LayoutMapSolve& solve, LayoutTries* tries = nullptr);

}  // namespace quorvane

// Hard edges by method: which edges of a caller's mesh a method would hold as
// hard edges, and which edges found by their angle it would let go, computed
// the way that method's run prepares its work mesh (its angle settings, and a
// curvature smoothing radius equal to the target edge length it would use).
// A HardEdgeFinder keeps the caller's mesh with caches between questions (the
// cleaned mesh, the repair and the split into pieces, up to 16 sizing
// analyses per cache), so that a host sweeping the settings on one mesh pays
// for each only once. Used by the hard-edge functions of the C interface
// through finder_find_hard_edges.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/components.hpp"
#include "mesh/repair.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/hard_edges.hpp"
#include "preprocess/preprocess_options.hpp"
#include "remesher/records/method_params.hpp"
#include "remesher/front/size_plan.hpp"

namespace quorvane {

// The answer of every question: kept and left-out edges as vertex pairs in
// the caller's numbering, in the order produced.
using HardEdges = HardEdgeSets;

// How many sizing analyses one cache keeps.
inline constexpr std::size_t kKeptAnalyses = 16;

// What can change a sizing analysis, as 16 words (floats as their bits): the
// size target's tag, its first value, the range's smallest size (else 0), the
// crease angle tag and value, the edge angle tag and value, adaptivity,
// quads_around, quads_a_turn, most_quads, density_contrast, the three work
// sizes, and whether painted weights come with the question.
using AnalysisKey = std::array<uint64_t, 16>;

struct HardEdgeCache {
    std::vector<std::pair<AnalysisKey, double>> analysis_lengths;  // target edge lengths by key, oldest first
    std::optional<HardEdgeInput> prepared_input;                   // the cleaned mesh, made once
    WorkSurfaceCache analysis_surface;                             // the last work surface a range analysis prepared
};

struct FinderCaches {
    HardEdgeCache whole_mesh;                          // the finder's mesh: instant-meshes, triangles, integer-grid
    std::optional<std::vector<MeshComponent>> pieces;  // quad-layout: the pieces of the work mesh
    HardEdgeCache model;                               // quad-layout with one piece: the work mesh
    std::vector<HardEdgeCache> piece_caches;           // quad-layout with several pieces: one per piece
    std::optional<RepairedTriMesh> repair;             // quad-layout: the repair, when the mesh needed one
    std::optional<std::vector<double>> weights;        // quad-layout: the weights of the last question
};

// The caller's mesh with its caches. One question at a time: the lock is taken
// by finder_find_hard_edges, and every method_hard_edges expects it held.
struct HardEdgeFinder {
    TriMesh mesh;
    FinderCaches caches;
    std::mutex lock;
};

// The hard edges that the method named by the settings sees on the finder's
// mesh; `inputs` hold at most painted weights. Fills or reuses the caches.
Result<HardEdges> finder_find_hard_edges(HardEdgeFinder& finder, const RemeshInputs& inputs,
                                         const Settings& settings);

// The analysis key of a question.
AnalysisKey analysis_key(const Settings& settings, const SizePlanWork& sizes, const RemeshInputs* inputs);

// The target edge length the size plan gives `mesh` under the settings, from
// the cache when an analysis with the same key was made; a new one is kept,
// the oldest dropped beyond kKeptAnalyses. A failure stores nothing.
Result<double> cached_analysis_length(HardEdgeCache& cache, const TriMesh& mesh, const Settings& settings,
                                      const SizePlanWork& sizes, const RemeshInputs* inputs);

// find_hard_edges on the cache's prepared input, which is made on first use.
Result<HardEdges> find_hard_edges_cached(HardEdgeCache& cache, const TriMesh& mesh, const PreprocessOptions& options);

// The four methods' answers. Settings failures, mesh failures (not for
// instant-meshes) and the plan failures are returned; inputs are read by
// quad-layout only.
Result<HardEdges> instant_meshes_hard_edges(const InstantMeshesParams& params, HardEdgeFinder& finder,
                                            const RemeshInputs& inputs, const Settings& settings);
Result<HardEdges> integer_grid_hard_edges(const IntegerGridParams& params, HardEdgeFinder& finder,
                                          const RemeshInputs& inputs, const Settings& settings);
Result<HardEdges> quad_layout_hard_edges(const QuadLayoutParams& params, HardEdgeFinder& finder,
                                         const RemeshInputs& inputs, const Settings& settings);
Result<HardEdges> triangles_hard_edges(const TrianglesParams& params, HardEdgeFinder& finder,
                                       const RemeshInputs& inputs, const Settings& settings);

}  // namespace quorvane

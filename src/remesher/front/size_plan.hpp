// The size plan: turns the size target of the settings (a quad count, an edge
// length, or a range from a largest to a smallest quad size) into the number
// of quads wanted and the target edge length of a piece. Used by the analysis
// chain of quad-layout and integer-grid, by the triangle plan of the triangles
// method and by the hard edges of a piece. A range needs the surface: the work
// surface is prepared once (optionally kept in a one-entry cache owned by the
// caller), its sizing context is built, the quads that the largest size
// implies are counted, and the range is scaled so that no more than
// `most_quads` quads result.
//
// Bound: a plan never asks for more than kMostPlannedQuads (10^9) quads. A
// remesh keeps several hundred bytes per quad through its stages, so a billion
// quads is far beyond the memory of any machine the library runs on, and more
// than 5000 times the default `most_quads`; a target that would need more (a
// count of 10^12, an edge length of 1e-12 on a metre-sized model) fails with
// InvalidParameters instead of exhausting memory later.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/preprocess_options.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

// The most quads any size plan asks for.
inline constexpr double kMostPlannedQuads = 1e9;

// InvalidParameters "{target} asks for {quads} quads, more than the
// 1000000000 a run can make": the failure of a target beyond the bound.
LibraryError too_many_quads(const std::string& target, double quads);

struct SizePlan {
    uint64_t mode = 0;                 // 0: a count or a length; 1: a range
    double largest = 0.0;              // range mode: largest size after scaling
    double smallest = 0.0;             // range mode: smallest size after scaling
    std::optional<QuadRange> range;    // range mode only: the same two figures
    double quads_at_largest = 0.0;     // range mode: quads the largest size implies, at least 1
    double share_below_smallest = 0.0; // range mode: area share whose size is below the smallest
    double quads = 0.0;                // quads wanted
    double edge_length = 0.0;          // target edge length
};

// How the caller sizes the work mesh of a range: triangles per quad, and the
// floor and cap of the work-mesh triangle count (floor <= cap).
struct SizePlanWork {
    double triangles_per_quad = 10.0;
    uint64_t floor = 0;
    uint64_t cap = 120000;
};

// One prepared work surface with the key it was prepared under: (work size,
// smoothing radius, crease angle tag, its value or 0, edge angle tag, its
// value or 0), floats as their bit patterns.
struct WorkSurfaceCache {
    struct Entry {
        std::array<uint64_t, 6> key{};
        WorkSurface surface;
    };
    std::optional<Entry> entry;
};

// Announces a stage; fails with the stop error when the run is to stop.
using StageProgress = std::function<Status(std::string_view stage)>;
// A preprocessing run in place of the full preprocessor (for tests).
using FullPreprocessing = std::function<Result<WorkSurface>(const TriMesh& mesh, const PreprocessOptions& options)>;

// Fails with InvalidParameters "{target} asks for {quads} quads, more than the
// 1000000000 a run can make" when a count target, or a valid length target on
// a surface of `area`, asks for more than kMostPlannedQuads quads. A range
// (bounded by `most_quads` in its plan), a count of 0 and an invalid length
// pass, for the caller's own texts. Every method checks its size target with
// it before any work.
Status check_planned_quads(const SizeTarget& target, double area);

// The plan of `mesh` under the settings' size target. Count and length
// targets never preprocess nor announce a stage; a range announces
// "analysis", preprocesses with the full preprocessor (6 isotropic rounds,
// decimation ratio 2; or through `preprocess` when one is given) unless the
// cache holds the surface, and sizes it. Only the painted weights of `inputs` are read.
// Errors: "target quad count is zero", "edge length {} is not positive",
// "quads from {} to {}: not a smallest and a largest size", a plan above
// kMostPlannedQuads, and the progress, preprocessing and sizing errors as
// they are.
Result<SizePlan> prepare_analysis(const TriMesh& mesh, const Settings& settings, const SizePlanWork& work,
                                  const RemeshInputs* inputs, const StageProgress& progress,
                                  WorkSurfaceCache& cache, const FullPreprocessing& preprocess = {});

}  // namespace quorvane

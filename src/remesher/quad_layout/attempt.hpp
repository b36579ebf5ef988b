// One quad-layout attempt: `run_attempt` meshes one piece once, under one set
// of attempt options, through the whole quad-layout chain: the analysis
// stages, the layout of rectangles, whole-number quantization of its arcs,
// meshing of the rectangles, relaxation and fitting, the choice among other
// quantizations by folded faces, a final relaxation near curves and the
// hard-edge and curve checks. It gives Meshed, Failed (with a reason) or
// LinesLetGo, or an error. The retry ladder runs it under changed options.
//
// The layout, quantization and patch-meshing stages are reached through
// `QuadLayoutStages`, so that an attempt can be driven by scripted stages;
// `quad_layout_stages()` gives the library's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "quantization/quantizer.hpp"
#include "recorder/sink.hpp"
#include "remesher/front/analysis_chain.hpp"
#include "remesher/records/method_params.hpp"
#include "remesher/records/outcome.hpp"
#include "remesher/runs/relaxation_chain.hpp"
#include "remesher/quad_layout/retry_ladder.hpp"
#include "tmesh/layout.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

class QuadLayoutStages {
public:
    virtual ~QuadLayoutStages() = default;
    // The layout of rectangles over the analysed work surface, with its map.
    virtual Result<TMeshLayout> layout(const LayoutSettings& settings, const AnalysisChainResult& analysis) const = 0;
    // The quantization switches of this attempt (from the environment).
    virtual Result<QuantizeSwitches> quantize_switches() const = 0;
    // The quantizer of one quantization call.
    virtual std::unique_ptr<Quantizer> make_quantizer() const = 0;
    // The quads of the rectangles with the whole lengths of `lengths`, and the
    // vertices to keep on lines and to hold fixed.
    virtual Result<PolyMesh> mesh_patches(const WorkSurface& work, const TMeshLayout& layout,
                                          const QuantizationResult& lengths, OutputVertexLists& lists) const = 0;
};

const QuadLayoutStages& quad_layout_stages();

// The reasons of failed attempts.
inline constexpr std::string_view kNothingToCut = "nothing to cut the surface from (no singularity, border or hard edge)";
inline constexpr std::string_view kMapFolds = "the map folds over";
inline constexpr std::string_view kOffGrid = "a border or hard edge is off the grid lines of the map";
inline constexpr std::string_view kTraceLost = "a trace got lost";
inline constexpr std::string_view kNotRectangles = "the layout is not made of rectangles";
inline constexpr std::string_view kMoreRectangles = "the layout has more rectangles than quads asked for";
inline constexpr std::string_view kNoSoundLengths = "no sound whole lengths for the layout";
inline constexpr std::string_view kBrokenRoundHeldCorner = "a hard edge is broken round an acute corner held";

// The first failed check of a layout for a piece of `quads` target quads, as
// a Failed outcome; none when the layout passes every check.
std::optional<AttemptOutcome::Failed> check_layout(const TMesh& tmesh, double quads);

Result<AttemptOutcome> run_attempt(const QuadLayoutParams& params, const TriMesh& piece, const RemeshInputs& inputs,
                                   const Settings& settings, uint64_t work_size, const AttemptOptions& options,
                                   ProgressSink& sink, const QuadLayoutStages& stages = quad_layout_stages());

}  // namespace quorvane

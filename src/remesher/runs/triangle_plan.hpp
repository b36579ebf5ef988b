// The triangle plan: how many triangles the triangles method aims at, and at
// what edge length, for the size target of the settings. A quad count asks for
// that many triangles directly; an edge length or a size range goes through
// the size plan and turns its quads into triangles of the same area. Used by
// the triangles run and by the hard edges the triangles method sees.
#pragma once

#include <cstdint>
#include <optional>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/tri_mesh.hpp"
#include "remesher/records/outcome.hpp"
#include "remesher/front/size_plan.hpp"

namespace quorvane {

// sqrt(3) / 4: the area of an equilateral triangle of unit side.
inline constexpr double kEquilateralArea = 0.4330127018922193;

struct TrianglePlan {
    uint64_t triangles = 0;           // wanted triangles, within [least, most]
    double edge_length = 0.0;         // target edge length
    std::optional<QuadRange> range;   // a size range: its figures after scaling
};

// The plan of `mesh`. A count n gives n triangles of side sqrt(A / (n x
// kEquilateralArea)), A the mesh area, and fails with "target count is zero"
// for 0; a length or a range asks the size plan (work sizes 2 per quad within
// [least, most]), which may announce "analysis" through `progress`. With a
// range the record's largest_edge, smallest_edge, quads_wanted (in triangles)
// and below_smallest take the range's figures. Only the painted weights of
// `inputs` are read.
Result<TrianglePlan> triangle_plan(uint64_t least, uint64_t most, const TriMesh& mesh, const Settings& settings,
                                   const RemeshInputs* inputs, PieceMesh& record, const StageProgress& progress);

}  // namespace quorvane

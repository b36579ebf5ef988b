// The recorder's layers of a cross field: the work mesh, one small cross per
// triangle along the field's two directions, and the singular vertices split
// by the valence they ask of the quad mesh (index +1: valence 3, -1: valence
// 5, anything else). The analysis chain calls record_valences after the
// cross-field stage ("cross-field") and after the singularity stage
// ("singularities"). Like every recorder function it asks the sink first.
//
// Keys: "{prefix}/surface", "{prefix}/crosses", "{prefix}/valence-3",
// "{prefix}/valence-5", "{prefix}/valence-other"; a point layer is left out
// when it has no point, the crosses when the mesh has no framed mesh.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "crossfield/cross_field.hpp"
#include "mesh/tri_mesh.hpp"
#include "recorder/sink.hpp"

namespace quorvane {

void record_valences(ProgressSink& sink, std::string_view prefix, const TriMesh& mesh, const CrossField& field);

// Positions of the vertices whose index passes `test`, in vertex order.
std::vector<Vec3> vertices_with_index(const TriMesh& mesh, const CrossField& field,
                                      const std::function<bool(int8_t)>& test);

}  // namespace quorvane

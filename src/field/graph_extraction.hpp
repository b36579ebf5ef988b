// The lattice graph of a solved instant-meshes hierarchy: level-0 vertices
// whose lattice points coincide are clustered into one graph point, and
// points one lattice step apart become neighbours. The instant-meshes run
// cleans the graph and traces its faces.
#pragma once

#include "field/field_graph.hpp"
#include "field/hierarchy.hpp"

namespace quorvane {

// The graph of level 0 (orientation and position fields solved) at lattice
// spacing `s`. Point weights count the level-0 vertices merged into them;
// lists ascending without repeats.
FieldGraph extract_field_graph(const HierarchyLevel& level0, double s);

}  // namespace quorvane

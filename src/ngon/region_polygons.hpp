// Puts the flat regions cut out before a quad remesh back into its result as
// one polygon each. A polygon closes the hole its region left in the quad
// mesh: along sides that border the remeshed part it runs through the quad
// mesh's boundary vertices there, along sides shared with another region it
// runs straight from corner to corner. Its sides become hard edges and full
// creases. All regions go back, or none.
//
// Used by the remesh entry (src/interface/remesh_entry.cpp).
#pragma once

#include <optional>

#include "ngon/planar_regions.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

// The outcome of the remesh of `split.remaining` with every region of the
// split appended as a polygon (new corner vertices after the quad result's),
// its hard edges, creases, face groups, merged-faces counter and statistics
// updated; none when a region cannot be put back.
std::optional<PieceMesh> polygons_from_regions(const PlanarSplit& split, PieceMesh outcome);

}  // namespace quorvane

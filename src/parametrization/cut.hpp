// The cut graph of a work mesh and its corner classes. A per-corner UV map is
// solved with one (u, v) pair per corner class: the corners that meet at one
// vertex without a cut between them. The surface is cut open along a spanning
// forest of the triangles' dual graph, pruned back to paths between kept
// vertices (singular vertices and the border) and the cycles that open it to a
// disk; across a cut edge the two sides have separate classes, tied only by
// the seam conditions of the solve. The parametrization problem builds it; the
// map walker and the T-mesh assembly read it from a Parametrization.
//
// Numbering: half-edge 3t + c runs from corner c to corner (c + 1) mod 3 of
// triangle t and carries the index of the corner where it starts.
#pragma once

#include <cstdint>
#include <vector>

#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

struct CutGraph {
    std::vector<uint8_t> cut;            // per half-edge: 1 on both half-edges of a cut edge, 0 elsewhere and on the border
    std::vector<uint32_t> corner_class;  // per corner: its class, 0 to class_count - 1, numbered by smallest corner
    std::vector<int32_t> triangle_turn;  // per triangle: quarter turns the combing added to its cross (0 at each piece's first triangle)
    std::vector<uint8_t> seam_turn;      // per half-edge: on a cut half-edge h, (matching(h) + turn(across) - turn(own)) mod 4; else 0
    uint64_t class_count = 0;            // number of corner classes
};

// The cut graph of a work surface: a breadth-first spanning forest of its
// triangles (combing the cross field along the tree), the remaining edges cut
// and pruned back to paths between singular and border vertices and the cycles
// that open the surface to a disk, then the corner classes between the cuts.
// Reads the opposite half-edges of `framed`, the cross field's matchings and
// vertex indices. A cross field whose lists do not fit the mesh is a caller's
// bug (InternalFailure).
CutGraph cut_to_disk(const WorkSurface& surface, const FramedMesh& framed, const CrossField& cross_field);

}  // namespace quorvane

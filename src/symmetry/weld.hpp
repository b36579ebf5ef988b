// The mirror and weld that make the result of a mirror run exactly symmetric:
// the faces on the non-negative side of the plane are kept, kept vertices that
// reach past the plane are pulled onto it, a mirrored copy of the kept half is
// added and the two halves share the plane vertices of the half's border. The
// maps it returns carry the result's edge lists, per-face values and poles
// over to the welded mesh.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "config/settings.hpp"
#include "creases/creases.hpp"
#include "mesh/poly_mesh.hpp"
#include "remesher/records/outcome.hpp"
#include "remesher/records/steps.hpp"

namespace quorvane {

struct MirrorMaps {
    std::vector<uint32_t> kept_vertices;    // per result vertex: its welded index, or kNone when dropped
    std::vector<uint32_t> mirror_vertices;  // per kept vertex: the welded index of its image (itself on the plane)
    std::vector<uint32_t> face_sources;     // per welded face: the result face it comes from
    std::vector<double> snap_distances;     // per kept vertex: how far it was moved onto the plane (0: not moved)
    EdgeKeySet edges;                       // every welded edge; looked up only
    uint64_t left_off_plane = 0;            // kept vertices that would have had to move farther than the limit
};

// Keeps the faces whose mean axis coordinate is at least 0, moves their
// vertices that lie below the plane or are shared with a dropped face onto it
// (unless that is a move beyond `snap_limit`: those stay where they are and are
// counted), drops kept faces lying in the plane, mirrors the rest and welds the
// halves at the border vertices of the half within eps of the plane.
std::pair<PolyMesh, MirrorMaps> symmetry_seam(const PolyMesh& result, SymmetryAxis axis, double eps,
                                              double snap_limit = std::numeric_limits<double>::infinity());

// Edge records of the result in terms of the welded mesh: each record of the
// kept half comes out as itself and its mirror image, a record on the plane
// once, one touching the dropped half, naming no welded edge or repeated not
// at all. Payloads are carried unchanged.
std::vector<VertexPair> mirror_hard_edges(const MirrorMaps& maps, std::span<const VertexPair> records);
std::vector<CurveEdgeId> mirror_curve_edges(const MirrorMaps& maps, std::span<const CurveEdgeId> records);
std::vector<Crease> mirror_creases(const MirrorMaps& maps, std::span<const Crease> records);

}  // namespace quorvane

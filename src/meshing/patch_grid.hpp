// Patch meshing: the "meshing" stage of a quad-layout attempt. Once every arc
// of the TMesh has a whole length, the lattice of those lengths is a quad mesh
// without geometry; this module places each of its points on the work surface
// by walking the seamless map of the layout: nodes stay where the layout put
// them, arc stations are found along their traces and interior points by a
// walk into the rectangle from its side 0. Grid points that fall together are
// resolved by a priority (singular and corner nodes over feature lines over
// plain points). The result carries the vertices the relaxation must keep on
// feature lines or hold fixed.
//
// Called by the quad-layout attempt through its PatchMesher; reads only its
// inputs and runs on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "math/vec2.hpp"
#include "mesh/poly_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "quantization/quantizer.hpp"
#include "tmesh/tmesh.hpp"
#include "tmesh/walk.hpp"

namespace quorvane {

struct PatchGridMesh {
    PolyMesh mesh;                        // one position per lattice point, one quad per lattice quad
    std::vector<uint32_t> kept_on_lines;  // points kept on feature lines (not held), ascending
    std::vector<uint32_t> held_fixed;     // points carrying a node held fixed, ascending
    uint64_t point_count = 0;
    uint64_t quad_count = 0;
    uint64_t fallback_count = 0;          // grid points placed by 3-D interpolation after a failed walk
};

// Distances along the four sides of a rectangle, each side walked from the
// corner where side 3 ends.
struct PatchSideFrame {
    // Per side, its boundary half-arcs in walking order with the distance
    // along the side at which each begins.
    std::array<std::vector<std::pair<uint32_t, double>>, 4> side_arcs;
    // Per side, the distances of its whole stations, corners included.
    std::array<std::vector<double>, 4> side_stations;
    // Per side, the summed real length of its arcs.
    std::array<double, 4> side_length{};
};

// A map location with the direction of a line through it.
struct MapPoint {
    Vec2 point{};
    uint64_t triangle = 0;
    uint8_t direction = 0;
};

// The frame of every patch, in patch order; none for a patch that is not a
// rectangle, has no side-0 position after side 3, or whose opposite sides do
// not have equally many stations under `lengths` (one per arc).
std::vector<std::optional<PatchSideFrame>> patch_side_frames(const TMesh& tmesh, std::span<const uint32_t> lengths);

// The map location at position x along a trace whose crossings are in order
// of position; none for a trace without crossings.
std::optional<MapPoint> locate_along_pieces(const TMeshTrace& trace, double x);

// The map location at distance x along side s of a frame, with the direction
// that points into the patch.
std::optional<MapPoint> side_point(const PatchSideFrame& frame, const TMesh& tmesh, uint8_t side, double x);

// Per arc, 1 when it is a feature arc (not on the border) whose middle lies
// nearest a guide edge of the work surface that is not preferred.
std::vector<uint8_t> soft_arcs(const WorkSurface& surface, const TMesh& tmesh, const MapWalker& walker);

// Places the lattice of `result` on the surface. Refuses a result whose
// rectangles do not hold, that is not sound or that does not have one length
// per arc.
Result<PatchGridMesh> mesh_patch_grids(const WorkSurface& surface, const TMeshLayout& layout,
                                       const QuantizationResult& result);

// The meshing strategy of the quad-layout attempt.
class PatchMesher {
public:
    virtual ~PatchMesher() = default;
    // The kind of the implementation; there is a single kind.
    virtual void mesher_kind() const {}
    virtual Result<PatchGridMesh> mesh(const WorkSurface& surface, const TMeshLayout& layout,
                                       const QuantizationResult& result) const {
        return mesh_patch_grids(surface, layout, result);
    }
};

}  // namespace quorvane

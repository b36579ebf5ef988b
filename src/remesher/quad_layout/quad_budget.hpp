// The quad budget of a model of several connected pieces: which pieces are
// meshed and with how many quads each (shares by painted-weighted area, the
// fewest quads a piece's topology allows, more quads for pieces too thin for
// their share), the split of the caller's curves over the pieces, and the
// settings of one piece. Used by the quad-layout method, both by its run and
// by the hard edges it sees.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "config/settings.hpp"
#include "core/error.hpp"
#include "core/remesh_inputs.hpp"
#include "mesh/components.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

struct PieceShare {
    bool selected = false;  // the piece is meshed
    uint64_t quads = 0;     // its target quad count; 0 for a skipped piece
};

// A piece given more quads than its area share because it is thin.
struct ThinPieceNote {
    uint64_t piece = 0;
    uint64_t quads_by_area = 0;  // its count before the thin step
    uint64_t quads_given = 0;
};

struct QuadBudget {
    std::vector<PieceShare> shares;          // one per piece, in piece order
    std::vector<ThinPieceNote> thin_notes;   // in piece order
    double total_area = 0.0;                 // area of the whole mesh
    double target_edge_length = 0.0;         // target edge length of the run
    bool is_range = false;                   // the size target is a range
};

// The caller's curves that fall on one piece.
struct PieceCurves {
    std::vector<CurveRecord> curves;
    std::vector<uint64_t> curve_ids;  // per curve: the index of the caller's curve it comes from
};

// One job of a quad-layout run: a selected piece and its target quads.
struct PieceJob {
    uint64_t piece = 0;  // index into the pieces
    uint64_t quads = 0;  // target quads of the piece

    friend bool operator==(const PieceJob&, const PieceJob&) = default;
};

// Shares the settings' quad target over the pieces of `mesh` (as split by
// split_components). Fails with InvalidParameters "target quad count is
// zero", "edge length {} is not positive", "quads from {} to {}: not a
// smallest and a largest size" or "{} weights painted for {} vertices". Only
// the painted weights of `inputs` are read.
Result<QuadBudget> split_quad_budget(const TriMesh& mesh, std::span<const MeshComponent> pieces,
                                     const RemeshInputs& inputs, const Settings& settings);

// The fewest quads a piece can be meshed with: 1 with a border, 6 for a closed
// piece of Euler characteristic at least 2, else 16.
uint64_t least_piece_quads(const TriMesh& piece);

// The quads piece `piece` needs for its thickness when that is more than
// `quads`, measured at the edge length its share gives; none when it is not
// thin.
std::optional<uint64_t> thin_piece_quads(uint64_t piece_index, const TriMesh& piece, uint64_t quads,
                                         double edge_length, const Settings& settings);

// Per piece a hierarchy over its triangles.
std::vector<Bvh> piece_bvhs(std::span<const MeshComponent> pieces);

// Per point the piece with the strictly nearest closest point (the first piece
// on a tie; 0 when no piece answers).
std::vector<std::size_t> nearest_piece_of_points(std::span<const Vec3> points, std::span<const Bvh> bvhs);

// Every asked pole goes to the piece nearest to it, as curve points do, so
// that a pole within reach of two pieces is placed on one of them only. Per
// piece its poles, in the caller's order.
std::vector<std::vector<AskedPole>> split_poles_by_piece(std::span<const MeshComponent> pieces,
                                                         std::span<const AskedPole> poles);

// Every curve point goes to the piece nearest to it (the first piece on a
// tie); a curve on one piece goes there whole, one over several is cut into
// open runs of two or more points.
std::vector<PieceCurves> split_curves_by_piece(std::span<const MeshComponent> pieces,
                                               std::span<const CurveRecord> curves);

// The settings of one piece: the size target becomes Count(quads) unless the
// run's target is a range, which stays.
Settings piece_stage_options(const QuadBudget& budget, const Settings& settings, uint64_t quads);

}  // namespace quorvane

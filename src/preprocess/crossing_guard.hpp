// CrossingGuard: keeps the collapses, valence flips and smoothing moves of
// isotropic remeshing from pushing a triangle through another one near it. The
// local tests of preprocess/validity.hpp only look at the triangles around the
// edited vertices, so on a sharp crease a vertex of a flat face can slide or
// be merged past the crease line and poke through the triangle standing on it.
// The guard holds a box hierarchy over the mesh's triangles, kept current as
// the pass edits them, and refuses an edit when a triangle it makes crosses a
// triangle nearby (one sharing no corner with it) that the triangles it
// replaces did not already cross, so an input that crosses itself is not
// frozen where it does.
//
// For passes that make no new triangles (collapses, flips and moves only):
// build the guard at the start of the pass and make every edit of the pass
// through it. Used by decimation, the isotropic passes and their smoothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "spatial/bvh.hpp"  // BvhNode

namespace quorvane {

class CrossingGuard {
public:
    // The hierarchy over the live triangles of `mesh` as they are now.
    explicit CrossingGuard(const EditableMesh& mesh);

    // Would moving v to `point` keep the triangles around v clear of new crossings?
    bool move_keeps_clear(const EditableMesh& mesh, uint32_t v, const Vec3& point);
    // Would merging a into b, with b at `point`, keep them clear?
    bool collapse_keeps_clear(const EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point);
    // Would flipping the edge (a, b) between its two triangles keep them clear?
    bool flip_keeps_clear(const EditableMesh& mesh, uint32_t a, uint32_t b);

    // The edits themselves when the question above says they keep clear (the
    // caller has asked the pass's own tests first); false, and nothing done,
    // otherwise. The guard's boxes follow the edit.
    bool move_if_clear(EditableMesh& mesh, uint32_t v, const Vec3& point);
    bool collapse_if_clear(EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point);
    bool flip_if_clear(EditableMesh& mesh, uint32_t a, uint32_t b);

    // For a pass that works out its collapses' answers ahead on the pool:
    // collapse_keeps_clear's answer with nothing of the guard changed (its
    // lists in `scratch`, no plane kept), so that many threads may ask at once
    // while no edit runs; and the collapse itself for one that the guard lets
    // through with the mesh as it is now, without asking again.
    struct Scratch;
    bool collapse_answer(const EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point, Scratch& scratch) const;
    void collapse_known_clear(EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point);

    // After a pass has removed many triangles (decimation does), a tree built
    // over the triangles left answers faster; the answers do not change.
    void rebuild_when_thinned(const EditableMesh& mesh);
    // The hierarchy over the live triangles as they are now, made again in
    // the storage of the one before (a guard kept from pass to pass).
    void rebuild(const EditableMesh& mesh) { build(mesh); }

    // For a pass of moves alone in which every vertex v goes at most once,
    // from where it is now to moves[v] (none: it stays): lists on the pool,
    // per triangle with a corner that moves, every triangle sharing no corner
    // with it whose box can meet its box at some moment of the pass (both
    // boxes grown over the start and end points of their corners).
    // move_if_clear of such a vertex to its point then looks among the lists
    // of its fan instead of walking the tree; the answers do not change.
    // forget_moves drops the lists; so does any other edit.
    void expect_moves(const EditableMesh& mesh, std::span<const std::optional<Vec3>> moves);
    void forget_moves();

    // The pass of moves itself, told to expect_moves first and forgotten
    // after: in vertex order, every vertex v with a move goes to moves[v]
    // when check_moved_triangles (nothing left out) and move_keeps_clear
    // allow it at its turn, as those questions and move_if_clear asked of
    // each vertex in turn would have it. On a pool of more than one thread
    // the answers are worked out on the pool first, each for the mesh as it
    // is at the vertex's turn when every earlier move goes ahead; a vertex
    // whose answer read the point of an earlier move that was refused is
    // asked again at its turn. The moves made are the same.
    void make_moves(EditableMesh& mesh, std::span<const std::optional<Vec3>> moves);

private:
    void build(const EditableMesh& mesh);
    void update_around(const EditableMesh& mesh, uint32_t v);
    struct Made {
        Triangle corners;
        std::array<Vec3, 3> points;
        Vec3 lo;  // box of the points
        Vec3 hi;
        Vec3 normal;    // of the plane through the points (not normalised)
        double margin;  // in-plane margin of the crossing test; negative for a degenerate triangle
        bool has_plane;  // normal and margin are made
    };
    // One triangle of the tree, stored in the tree's leaf order so that a
    // leaf's triangles lie side by side; a removed one has corners kNone and
    // an empty box. Corners and slot, which every check reads for each
    // triangle near, are kept apart from the points, which few pairs need.
    struct Item {
        Triangle corners;
        uint32_t slot;
    };
    struct ItemBox {
        Vec3 lo;
        Vec3 hi;
    };

    // The plane through a triangle's points (unnormalised normal, in-plane
    // margin of the crossing test; negative for a degenerate triangle).
    struct ItemPlane {
        Vec3 normal;
        double margin;
    };
    const ItemPlane& plane_at(uint32_t k);

    bool keeps_clear(const EditableMesh& mesh);
    // keeps_clear's pair tests of the made triangles (their boxes fitted)
    // against the near ones, with item_plane(k) the plane of leaf position k.
    template <class PlaneAt>
    bool clear_of_near(const EditableMesh& mesh, std::vector<Made>& made, std::span<const uint32_t> replaced,
                       std::span<const uint32_t> near, PlaneAt&& item_plane) const;
    // move_keeps_clear of a vertex going to the point expect_moves was told of, from its pairs.
    bool listed_move_keeps_clear(const EditableMesh& mesh, uint32_t v, const Vec3& point);
    // The same answer read from position(u) for the point of each corner u,
    // with nothing of the guard changed (no plane kept, no scratch), so that
    // many threads may ask at once; none when a fan triangle has no list.
    template <class Position>
    std::optional<bool> listed_move_answer(const EditableMesh& mesh, uint32_t v, const Vec3& point,
                                           Position&& position) const;

    void update_slot(const EditableMesh& mesh, uint32_t slot);
    // The corners, points, box and plane flag of leaf position k from the mesh (its nodes left as they are).
    void refresh_position(const EditableMesh& mesh, uint32_t k);
    // The leaf positions of the triangles whose box meets lo..hi, into near_.
    void gather_near(const Vec3& lo, const Vec3& hi);

    std::vector<BvhNode> nodes_;         // node 0 is the root; leaves cover ranges of leaf positions
    std::vector<uint32_t> parent_;       // per node; kNone at the root
    std::vector<Item> items_;            // per leaf position
    std::vector<std::array<Vec3, 3>> points_;  // per leaf position: the corner points
    std::vector<ItemBox> boxes_;         // per leaf position
    std::vector<ItemPlane> planes_;      // per leaf position: its plane, when plane_made_
    std::vector<uint8_t> plane_made_;    // per leaf position: 1 once planes_ holds its current plane
    std::vector<uint32_t> leaf_of_;      // per leaf position: its leaf node
    std::vector<uint32_t> position_of_slot_;  // per triangle slot: its leaf position, or kNone when it was not live
    uint64_t built_live_ = 0;            // live triangles when the tree was built
    // The lists of expect_moves: per run of kMoveRun leaf positions from 0,
    // offsets (kMoveRun + 1, into that run's partners) and, per triangle with
    // a corner that moves, the leaf positions of its partners.
    struct MoveRun {
        std::vector<uint32_t> offsets;
        std::vector<uint32_t> partners;
    };
    std::vector<MoveRun> move_runs_;
    // make_moves: per run of kMoveRun vertices, each one's answer worked out
    // ahead (kAheadUnknown, kAheadRefused, kAheadMade) and the earlier moved
    // vertices whose points it read (offsets kMoveRun + 1 into `reads`).
    struct AheadRun {
        std::vector<uint8_t> answers;
        std::vector<uint32_t> offsets;
        std::vector<uint32_t> reads;
    };
    std::vector<AheadRun> ahead_runs_;
    std::vector<uint8_t> refused_;       // make_moves: per vertex, 1 once its move was refused
    std::span<const std::optional<Vec3>> moves_;
    bool nodes_stale_ = false;
    std::vector<ItemBox> spans_;          // expect_moves: per leaf position, the box over the pass
    std::vector<BvhNode> span_nodes_;     // expect_moves: the tree over those boxes
    std::vector<BvhTriangle> build_points_;  // build: the live triangles' points, kept for the next build
    std::vector<uint32_t> build_slots_;      // build: their slots  // node boxes to be fitted to the item boxes before the next walk
    // Scratch of one question: the triangles the edit would make and those it replaces.
    std::vector<Made> made_;
    std::vector<uint32_t> replaced_;
    std::vector<uint32_t> near_;

public:
    struct Scratch {
        std::vector<Made> made;
        std::vector<uint32_t> replaced;
        std::vector<uint32_t> near;
    };
};

}  // namespace quorvane

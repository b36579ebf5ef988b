#include "preprocess/crossing_guard.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

#include "parallel/pool.hpp"
#include "preprocess/validity.hpp"
#include "spatial/intersections.hpp"

namespace quorvane {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Whether box a_lo..a_hi meets box b_lo..b_hi (an empty or NaN box meets
// none). The six comparisons are all made and joined without branches: on
// the guard's walks about half of the boxes meet, which no branch predictor
// guesses.
inline bool boxes_meet(const Vec3& a_lo, const Vec3& a_hi, const Vec3& b_lo, const Vec3& b_hi) {
    return static_cast<bool>(static_cast<int>(a_lo.x <= b_hi.x) & static_cast<int>(b_lo.x <= a_hi.x) &
                             static_cast<int>(a_lo.y <= b_hi.y) & static_cast<int>(b_lo.y <= a_hi.y) &
                             static_cast<int>(a_lo.z <= b_hi.z) & static_cast<int>(b_lo.z <= a_hi.z));
}

struct Box {
    Vec3 lo{kInf, kInf, kInf};
    Vec3 hi{-kInf, -kInf, -kInf};

    // A NaN coordinate leaves the box as it is.
    void grow(const Vec3& p) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = p[a] < lo[a] ? p[a] : lo[a];
            hi[a] = p[a] > hi[a] ? p[a] : hi[a];
        }
    }
    bool meets(const Box& o) const { return boxes_meet(lo, hi, o.lo, o.hi); }
};

Box box_of(const std::array<Vec3, 3>& points) {
    Box box;
    for (const Vec3& p : points) box.grow(p);
    return box;
}

std::array<Vec3, 3> corner_points(const EditableMesh& mesh, const Triangle& t) {
    return {mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]};
}

// The plane of a triangle with the in-plane margin of the crossing test
// (1e-9 of its longest edge, scaled like the unnormalised normal).
struct Plane {
    Vec3 origin;
    Vec3 normal;
    double margin = -1.0;  // negative: no plane (a degenerate triangle)
};

Plane plane_of(const std::array<Vec3, 3>& s) {
    Plane plane{s[0], cross(s[1] - s[0], s[2] - s[0])};
    const double length = norm(plane.normal);
    if (!(length > 0.0)) return plane;
    double scale = 0.0;
    for (int k = 0; k < 3; ++k) scale = std::fmax(scale, norm(s[k] - s[(k + 1) % 3]));
    plane.margin = 1e-9 * scale * length;
    return plane;
}

enum class Side { kStraddles, kBeyond, kWithin };

// Where the corners of t lie: all beyond one side of the plane (farther than
// the margin), all within the margin, or otherwise.
Side side_of(const Plane& plane, const std::array<Vec3, 3>& t) {
    if (plane.margin < 0.0) return Side::kStraddles;
    const double d0 = dot(t[0] - plane.origin, plane.normal), d1 = dot(t[1] - plane.origin, plane.normal),
                 d2 = dot(t[2] - plane.origin, plane.normal);
    const double m = plane.margin;
    if ((d0 > m && d1 > m && d2 > m) || (d0 < -m && d1 < -m && d2 < -m)) return Side::kBeyond;
    if (std::fabs(d0) <= m && std::fabs(d1) <= m && std::fabs(d2) <= m) return Side::kWithin;
    return Side::kStraddles;
}

// All nine comparisons joined without branches, as for boxes_meet.
bool share_corner(const Triangle& s, const Triangle& t) {
    int same = 0;
    for (const uint32_t a : s)
        same |= static_cast<int>(a == t[0]) | static_cast<int>(a == t[1]) | static_cast<int>(a == t[2]);
    return same != 0;
}

// Whether a made triangle (points, unnormalised normal and margin of its
// plane) crosses another triangle (sharing no corner with it, their boxes
// meeting) where none of the replaced triangles did; `other_plane` gives the
// other triangle's plane, made once when first asked for.
// `points_of` gives the corner points of a replaced triangle.
template <class OtherPlane, class PointsOf>
bool crosses_anew_with(const EditableMesh& mesh, const std::array<Vec3, 3>& made, const Vec3& normal, double margin,
                       const std::array<Vec3, 3>& item_points, const Triangle& item_corners,
                       std::span<const uint32_t> replaced, OtherPlane&& other_plane, PointsOf&& points_of) {
    // Pairs that cannot cross (plainly_apart), with the other plane made only when needed.
    const Plane made_plane{made[0], normal, margin};
    const Side t_side = side_of(made_plane, item_points);
    if (t_side == Side::kBeyond) return false;
    const Plane item_plane = other_plane();
    const Side s_side = side_of(item_plane, made);
    if (s_side == Side::kBeyond) return false;
    if (t_side == Side::kWithin && s_side == Side::kWithin) return false;
    if (!triangles_cross(made, normal, item_points, item_plane.normal)) return false;
    // A crossing the replaced triangles already had is not the edit's.
    for (const uint32_t r : replaced) {
        const Triangle& old = mesh.triangles[r];
        if (old[0] == kNone || share_corner(old, item_corners)) continue;
        const std::array<Vec3, 3> old_points = points_of(old);
        const Vec3 old_normal = cross(old_points[1] - old_points[0], old_points[2] - old_points[0]);
        if (triangles_cross(old_points, old_normal, item_points, item_plane.normal)) return false;
    }
    return true;
}

template <class OtherPlane>
bool crosses_anew(const EditableMesh& mesh, const std::array<Vec3, 3>& made, const Vec3& normal, double margin,
                  const std::array<Vec3, 3>& item_points, const Triangle& item_corners,
                  std::span<const uint32_t> replaced, OtherPlane&& other_plane) {
    return crosses_anew_with(mesh, made, normal, margin, item_points, item_corners, replaced, other_plane,
                             [&](const Triangle& t) { return corner_points(mesh, t); });
}

}  // namespace

// The plane of the triangle at leaf position k, made on the first ask after
// its points last changed.
const CrossingGuard::ItemPlane& CrossingGuard::plane_at(uint32_t k) {
    ItemPlane& cached = planes_[k];
    if (!plane_made_[k]) {
        const Plane plane = plane_of(points_[k]);
        cached = ItemPlane{plane.normal, plane.margin};
        plane_made_[k] = 1;
    }
    return cached;
}

// Median splits halve the item count per level, so a traversal keeps at most
// one entry per level on its stack.
constexpr int kStackSize = 64;

CrossingGuard::CrossingGuard(const EditableMesh& mesh) { build(mesh); }

void CrossingGuard::build(const EditableMesh& mesh) {
    move_runs_.clear();
    moves_ = {};
    nodes_stale_ = false;
    // The item lists keep their storage from build to build.
    std::vector<BvhTriangle>& points = build_points_;
    std::vector<uint32_t>& slot_of_item = build_slots_;
    points.clear();
    slot_of_item.clear();
    points.reserve(mesh.live_triangles);
    slot_of_item.reserve(mesh.live_triangles);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        if (tri[0] == kNone) continue;
        slot_of_item.push_back(t);
        points.push_back(corner_points(mesh, tri));
    }
    built_live_ = slot_of_item.size();
    Bvh bvh = build_bvh(std::move(points), mesh.positions, mesh.triangles, slot_of_item);
    nodes_ = std::move(bvh.nodes);
    const std::size_t count = bvh.item_order.size();
    items_.resize(count);
    // The tree's items are the corner points in leaf order: they become the
    // guard's points, and the points of the build before lend their storage
    // to the next build.
    points_.swap(bvh.leaf_items);
    boxes_.resize(count);
    planes_.resize(count);
    plane_made_.assign(count, 0);
    leaf_of_.assign(count, kNone);
    position_of_slot_.assign(mesh.triangles.size(), kNone);
    parallel::for_each_index(
        0, count,
        [&](std::size_t k) {
            const uint32_t item = bvh.item_order[k];
            const uint32_t slot = slot_of_item[item];
            items_[k] = Item{mesh.triangles[slot], slot};
            const Box box = box_of(points_[k]);
            boxes_[k] = ItemBox{box.lo, box.hi};
            position_of_slot_[slot] = static_cast<uint32_t>(k);
        },
        1024);
    parent_.assign(nodes_.size(), kNone);
    for (uint32_t n = 0; n < nodes_.size(); ++n) {
        const BvhNode& node = nodes_[n];
        if (node.count == 0) {
            if (count == 0) continue;  // the empty root
            parent_[node.first] = n;
            parent_[node.first + 1] = n;
        } else {
            for (uint32_t k = node.first; k < node.first + node.count; ++k) leaf_of_[k] = n;
        }
    }
    build_points_ = std::move(bvh.leaf_items);
}

void CrossingGuard::rebuild_when_thinned(const EditableMesh& mesh) {
    forget_moves();
    if (2 * mesh.live_triangles < built_live_) build(mesh);
}

void CrossingGuard::refresh_position(const EditableMesh& mesh, uint32_t k) {
    Item& item = items_[k];
    const Triangle& tri = mesh.triangles[item.slot];
    item.corners = tri;
    plane_made_[k] = 0;
    if (tri[0] == kNone) {
        // Removed: an empty box meets no box.
        boxes_[k] = ItemBox{Box{}.lo, Box{}.hi};
        return;
    }
    points_[k] = corner_points(mesh, tri);
    const Box box = box_of(points_[k]);
    boxes_[k] = ItemBox{box.lo, box.hi};
}

void CrossingGuard::update_slot(const EditableMesh& mesh, uint32_t slot) {
    if (slot >= position_of_slot_.size() || position_of_slot_[slot] == kNone) return;
    const uint32_t k = position_of_slot_[slot];
    refresh_position(mesh, k);
    if (items_[k].corners[0] == kNone) return;
    const std::array<Vec3, 3>& points = points_[k];
    // While the move lists answer, the nodes are fitted again once they are
    // next walked.
    if (!move_runs_.empty()) {
        nodes_stale_ = true;
        return;
    }
    // Boxes only grow, so every node keeps bounding what lies below it.
    for (uint32_t n = leaf_of_[k]; n != kNone; n = parent_[n]) {
        BvhNode& node = nodes_[n];
        bool grown = false;
        for (const Vec3& p : points) {
            for (int a = 0; a < 3; ++a) {
                if (p[a] < node.box_min[a]) {
                    node.box_min[a] = p[a];
                    grown = true;
                }
                if (p[a] > node.box_max[a]) {
                    node.box_max[a] = p[a];
                    grown = true;
                }
            }
        }
        if (!grown) break;
    }
}

namespace {

// Appends to `out` the leaf positions whose box in `boxes` meets lo..hi,
// walking `nodes` (whose boxes bound those below them).
template <class ItemBoxes>
void gather_meeting(const std::vector<BvhNode>& nodes, const ItemBoxes& boxes, const Vec3& lo, const Vec3& hi,
                    std::vector<uint32_t>& out) {
    // Children are tested before they are pushed, the first pushed last, so
    // the leaves are met in the same depth-first order as ever; a leaf's
    // positions are written at the end of `out` and kept when they meet.
    if (!boxes_meet(nodes[0].box_min, nodes[0].box_max, lo, hi)) return;
    uint32_t stack[kStackSize];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const BvhNode& node = nodes[stack[--top]];
        if (node.count == 0) {
            const BvhNode& second = nodes[node.first + 1];
            const BvhNode& first = nodes[node.first];
            if (boxes_meet(second.box_min, second.box_max, lo, hi)) stack[top++] = node.first + 1;
            if (boxes_meet(first.box_min, first.box_max, lo, hi)) stack[top++] = node.first;
            continue;
        }
        std::size_t size = out.size();
        out.resize(size + node.count);
        for (uint32_t k = node.first; k < node.first + node.count; ++k) {
            out[size] = k;
            size += boxes_meet(boxes[k].lo, boxes[k].hi, lo, hi) ? 1 : 0;
        }
        out.resize(size);
    }
}

constexpr uint32_t kMoveRun = 256;  // leaf positions per run of the move lists

bool is_empty(const Vec3& lo, const Vec3& hi) { return !(lo.x <= hi.x); }

// Sets every node's box to the box of the item boxes below it (empty ones
// left out). Children sit after their parent, so a walk from the last node
// up meets children first.
template <class ItemBoxes>
void fit_nodes(std::vector<BvhNode>& nodes, const ItemBoxes& boxes) {
    if (boxes.empty()) return;
    for (std::size_t i = nodes.size(); i-- > 0;) {
        BvhNode& node = nodes[i];
        Box box;
        if (node.count == 0) {
            for (const uint32_t c : {node.first, node.first + 1}) {
                if (is_empty(nodes[c].box_min, nodes[c].box_max)) continue;
                box.grow(nodes[c].box_min);
                box.grow(nodes[c].box_max);
            }
        } else {
            for (uint32_t k = node.first; k < node.first + node.count; ++k) {
                if (is_empty(boxes[k].lo, boxes[k].hi)) continue;
                box.grow(boxes[k].lo);
                box.grow(boxes[k].hi);
            }
        }
        node.box_min = box.lo;
        node.box_max = box.hi;
    }
}

}  // namespace

void CrossingGuard::gather_near(const Vec3& lo, const Vec3& hi) {
    near_.clear();
    if (items_.empty()) return;
    if (nodes_stale_) {
        fit_nodes(nodes_, boxes_);
        nodes_stale_ = false;
    }
    gather_meeting(nodes_, boxes_, lo, hi, near_);
}

void CrossingGuard::forget_moves() {
    move_runs_.clear();
    moves_ = {};
    if (nodes_stale_) {
        fit_nodes(nodes_, boxes_);
        nodes_stale_ = false;
    }
}

void CrossingGuard::expect_moves(const EditableMesh& mesh, std::span<const std::optional<Vec3>> moves) {
    forget_moves();
    if (items_.empty() || moves.empty()) return;
    // Per leaf position, the box of its corners at the start and at the end
    // of the pass: at any moment between, each corner is at one of the two.
    std::vector<ItemBox>& spans = spans_;
    spans.resize(items_.size());
    parallel::for_each_index(
        0, items_.size(),
        [&](std::size_t k) {
            const Item& item = items_[k];
            Box box;  // removed: empty
            if (item.corners[0] != kNone) {
                box = box_of(points_[k]);
                for (const uint32_t c : item.corners)
                    if (c < moves.size() && moves[c]) box.grow(*moves[c]);
            }
            spans[k] = ItemBox{box.lo, box.hi};
        },
        1024);
    // A tree of the same shape over those boxes.
    std::vector<BvhNode>& nodes = span_nodes_;
    nodes.assign(nodes_.begin(), nodes_.end());
    fit_nodes(nodes, spans);
    // Per triangle with a corner that moves, every triangle sharing no corner
    // with it whose box over the pass meets its own: the pairs a check of a
    // vertex of it asks about (those that share a corner are passed over, and
    // so are the other triangles of the vertex's fan, which all share the
    // vertex). A triangle is in the fans of its three corners, so its list is
    // made once for all three. The triangles of one leaf lie close together:
    // one walk over the tree with the leaf's box finds the candidates of all
    // of them, which their own boxes then sort out.
    const std::size_t n = std::min(moves.size(), mesh.incident.size());
    auto moves_at = [&](uint32_t c) { return c < moves.size() && moves[c].has_value(); };
    move_runs_.resize((items_.size() + kMoveRun - 1) / kMoveRun);
    parallel::for_each_index(
        0, move_runs_.size(),
        [&](std::size_t r) {
            MoveRun& run = move_runs_[r];
            run.offsets.assign(kMoveRun + 1, 0);
            run.partners.clear();
            std::vector<uint32_t> near;
            uint32_t near_leaf = kNone;  // the leaf whose box `near` was gathered with
            const std::size_t first = r * kMoveRun;
            for (std::size_t i = 0; i < kMoveRun; ++i) {
                const std::size_t k0 = first + i;
                run.offsets[i] = static_cast<uint32_t>(run.partners.size());
                if (k0 >= items_.size()) continue;
                const Triangle& corners = items_[k0].corners;
                if (corners[0] == kNone || !(moves_at(corners[0]) || moves_at(corners[1]) || moves_at(corners[2])))
                    continue;
                if (leaf_of_[k0] != near_leaf) {
                    near_leaf = leaf_of_[k0];
                    near.clear();
                    gather_meeting(nodes, spans, nodes[near_leaf].box_min, nodes[near_leaf].box_max, near);
                }
                // Every candidate is written at the end and kept when it is a partner.
                const Vec3 own_lo = spans[k0].lo;
                const Vec3 own_hi = spans[k0].hi;
                std::size_t size = run.partners.size();
                run.partners.resize(size + near.size());
                for (const uint32_t k : near) {
                    run.partners[size] = k;
                    size += static_cast<std::size_t>(boxes_meet(own_lo, own_hi, spans[k].lo, spans[k].hi) &
                                                     !share_corner(corners, items_[k].corners));
                }
                run.partners.resize(size);
            }
            run.offsets[kMoveRun] = static_cast<uint32_t>(run.partners.size());
        },
        1);
    moves_ = moves.first(n);
}

bool CrossingGuard::listed_move_keeps_clear(const EditableMesh& mesh, uint32_t v, const Vec3& point) {
    const auto& fan = mesh.incident[v];
    // A fan triangle the tree does not hold has no list: the tree answers.
    for (const uint32_t t : fan)
        if (t >= position_of_slot_.size() || position_of_slot_[t] == kNone) return move_keeps_clear(mesh, v, point);
    // The fan as moved, each triangle with its box and plane once a pair asks for it.
    made_.clear();
    replaced_.assign(fan.begin(), fan.end());
    made_.resize(fan.size());
    for (std::size_t f = 0; f < fan.size(); ++f) {
        const uint32_t position = position_of_slot_[fan[f]];
        const MoveRun& run = move_runs_[position / kMoveRun];
        const uint32_t begin = run.offsets[position % kMoveRun];
        const uint32_t end = run.offsets[position % kMoveRun + 1];
        if (begin == end) continue;
        Made& m = made_[f];
        const Triangle& tri = mesh.triangles[fan[f]];
        std::array<Vec3, 3> points = corner_points(mesh, tri);
        for (int c = 0; c < 3; ++c)
            if (tri[c] == v) points[c] = point;
        const Box box = box_of(points);
        m = Made{tri, points, box.lo, box.hi, {}, 0.0, false};
        for (uint32_t p = begin; p < end; ++p) {
            const uint32_t k = run.partners[p];
            if (!box.meets(Box{boxes_[k].lo, boxes_[k].hi})) continue;
            if (!m.has_plane) {
                const Plane plane = plane_of(points);
                m.normal = plane.normal;
                m.margin = plane.margin;
                m.has_plane = true;
            }
            if (crosses_anew(mesh, m.points, m.normal, m.margin, points_[k], items_[k].corners, replaced_,
                             [&] {
                                 const ItemPlane& plane = plane_at(k);
                                 return Plane{points_[k][0], plane.normal, plane.margin};
                             }))
                return false;
        }
    }
    return true;
}

template <class Position>
std::optional<bool> CrossingGuard::listed_move_answer(const EditableMesh& mesh, uint32_t v, const Vec3& point,
                                                      Position&& position) const {
    const auto& fan = mesh.incident[v];
    for (const uint32_t t : fan)
        if (t >= position_of_slot_.size() || position_of_slot_[t] == kNone) return std::nullopt;
    const std::span<const uint32_t> replaced(fan.begin(), fan.end());
    auto points_of = [&](const Triangle& t) {
        return std::array<Vec3, 3>{position(t[0]), position(t[1]), position(t[2])};
    };
    // As listed_move_keeps_clear, pair by pair in the same order.
    for (std::size_t f = 0; f < fan.size(); ++f) {
        const uint32_t slot_position = position_of_slot_[fan[f]];
        const MoveRun& run = move_runs_[slot_position / kMoveRun];
        const uint32_t begin = run.offsets[slot_position % kMoveRun];
        const uint32_t end = run.offsets[slot_position % kMoveRun + 1];
        if (begin == end) continue;
        const Triangle& tri = mesh.triangles[fan[f]];
        std::array<Vec3, 3> points = points_of(tri);
        for (int c = 0; c < 3; ++c)
            if (tri[c] == v) points[c] = point;
        const Box box = box_of(points);
        std::optional<Plane> plane;
        for (uint32_t p = begin; p < end; ++p) {
            const uint32_t k = run.partners[p];
            const std::array<Vec3, 3> other = points_of(items_[k].corners);
            if (!box.meets(box_of(other))) continue;
            if (!plane) plane = plane_of(points);
            if (crosses_anew_with(mesh, points, plane->normal, plane->margin, other, items_[k].corners, replaced,
                                  [&] { return plane_of(other); }, points_of))
                return false;
        }
    }
    return true;
}

void CrossingGuard::make_moves(EditableMesh& mesh, std::span<const std::optional<Vec3>> moves) {
    expect_moves(mesh, moves);
    const std::size_t n = moves.size();
    if (move_runs_.empty() || parallel::thread_count() < 2) {
        for (uint32_t v = 0; v < n; ++v) {
            if (!moves[v]) continue;
            if (check_moved_triangles(mesh, v, *moves[v], kNone)) move_if_clear(mesh, v, *moves[v]);
        }
        forget_moves();
        return;
    }
    // The answers ahead, on the pool. The point a vertex u is read at is
    // moves[u] for an earlier vertex with a move (where it will be if that
    // move goes ahead), else where it is; each earlier vertex read that way
    // is noted.
    enum : uint8_t { kAheadUnknown = 0, kAheadRefused = 1, kAheadMade = 2 };
    ahead_runs_.resize((n + kMoveRun - 1) / kMoveRun);
    const EditableMesh& before = mesh;
    parallel::for_each_index(
        0, ahead_runs_.size(),
        [&](std::size_t r) {
            AheadRun& run = ahead_runs_[r];
            run.answers.assign(kMoveRun, kAheadUnknown);
            run.offsets.assign(kMoveRun + 1, 0);
            run.reads.clear();
            const std::size_t first = r * kMoveRun;
            for (std::size_t i = 0; i < kMoveRun; ++i) {
                const std::size_t v = first + i;
                run.offsets[i] = static_cast<uint32_t>(run.reads.size());
                if (v >= n || !moves[v] || v >= moves_.size()) continue;
                const std::size_t from = run.reads.size();
                auto position = [&](uint32_t u) -> const Vec3& {
                    if (u < v && moves[u]) {
                        run.reads.push_back(u);
                        return *moves[u];
                    }
                    return before.positions[u];
                };
                const Vec3& point = *moves[v];
                const auto v32 = static_cast<uint32_t>(v);
                std::optional<bool> answer = false;
                if (check_moved_triangles_at(before, v32, point, position))
                    answer = listed_move_answer(before, v32, point, position);
                if (!answer) {
                    run.reads.resize(from);
                    continue;
                }
                run.answers[i] = *answer ? kAheadMade : kAheadRefused;
                std::sort(run.reads.begin() + static_cast<std::ptrdiff_t>(from), run.reads.end());
                run.reads.erase(std::unique(run.reads.begin() + static_cast<std::ptrdiff_t>(from), run.reads.end()),
                                run.reads.end());
            }
            run.offsets[kMoveRun] = static_cast<uint32_t>(run.reads.size());
        },
        1);
    // The moves in order: an answer ahead holds when every earlier move it
    // read went ahead, for then it was worked out from the points the mesh
    // has at the vertex's turn. The guard's points and boxes of the moved
    // triangles are brought up to date on the pool after the pass (or
    // before a question that reads them): the other questions read the
    // mesh's points, which answers as the guard's would.
    refused_.assign(n, 0);
    bool behind = false;  // moves made that the guard's points do not show yet
    auto catch_up = [&] {
        parallel::for_each_index(
            0, items_.size(),
            [&](std::size_t k) {
                const Triangle& corners = items_[k].corners;
                if (corners[0] == kNone) return;
                for (const uint32_t c : corners)
                    if (c < n && moves[c] && refused_[c] == 0) {
                        refresh_position(mesh, static_cast<uint32_t>(k));
                        return;
                    }
            },
            1024);
        nodes_stale_ = true;
        behind = false;
    };
    auto at_mesh = [&](uint32_t u) -> const Vec3& { return mesh.positions[u]; };
    for (uint32_t v = 0; v < n; ++v) {
        if (!moves[v]) continue;
        const Vec3& point = *moves[v];
        const AheadRun& run = ahead_runs_[v / kMoveRun];
        const uint32_t i = v % kMoveRun;
        bool holds = run.answers[i] != kAheadUnknown;
        for (uint32_t p = run.offsets[i]; holds && p < run.offsets[i + 1]; ++p) holds = refused_[run.reads[p]] == 0;
        bool made;
        if (holds) {
            made = run.answers[i] == kAheadMade;
        } else {
            made = check_moved_triangles(mesh, v, point, kNone);
            if (made) {
                const std::optional<bool> listed =
                    v < moves_.size() ? listed_move_answer(mesh, v, point, at_mesh) : std::nullopt;
                if (listed) {
                    made = *listed;
                } else {
                    // The tree answers, from the guard's points.
                    if (behind) catch_up();
                    made = move_if_clear(mesh, v, point);
                }
            }
        }
        if (made) {
            mesh.positions[v] = point;
            behind = true;
        } else {
            refused_[v] = 1;
        }
    }
    if (behind) catch_up();
    forget_moves();
}

void CrossingGuard::update_around(const EditableMesh& mesh, uint32_t v) {
    for (const uint32_t t : mesh.incident[v]) update_slot(mesh, t);
}

bool CrossingGuard::move_if_clear(EditableMesh& mesh, uint32_t v, const Vec3& point) {
    // A vertex going to the point expect_moves was told of has its list.
    const bool listed = v < moves_.size() && moves_[v] && moves_[v]->x == point.x && moves_[v]->y == point.y &&
                        moves_[v]->z == point.z;
    if (listed) {
        if (!listed_move_keeps_clear(mesh, v, point)) return false;
    } else if (!move_keeps_clear(mesh, v, point)) {
        return false;
    }
    mesh.positions[v] = point;
    update_around(mesh, v);
    return true;
}

bool CrossingGuard::collapse_if_clear(EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point) {
    forget_moves();
    if (!collapse_keeps_clear(mesh, a, b, point)) return false;
    collapse_edge(mesh, a, b, point);
    // The removed ones among the replaced triangles; the others are b's now.
    for (const uint32_t t : replaced_)
        if (mesh.triangles[t][0] == kNone) update_slot(mesh, t);
    update_around(mesh, b);
    return true;
}

bool CrossingGuard::flip_if_clear(EditableMesh& mesh, uint32_t a, uint32_t b) {
    forget_moves();
    if (!flip_keeps_clear(mesh, a, b)) return false;
    flip_edge(mesh, a, b);
    for (const uint32_t t : replaced_) update_slot(mesh, t);
    return true;
}

namespace {

// The boxes of the made triangles, each with its plane still to be made; the box over them all.
template <class MadeList>
Box fit_made(MadeList& made) {
    // Each made triangle's plane is made on the first pair that needs it.
    Box all;
    for (auto& m : made) {
        const Box box = box_of(m.points);
        m.lo = box.lo;
        m.hi = box.hi;
        m.has_plane = false;
        all.grow(box.lo);
        all.grow(box.hi);
    }
    return all;
}

// The triangles a collapse of a into b, with b at `point`, makes and those it replaces.
template <class MadeList>
void collapse_made(const EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point, MadeList& made,
                   std::vector<uint32_t>& replaced) {
    made.clear();
    replaced.clear();
    for (const uint32_t t : mesh.incident[a]) {
        replaced.push_back(t);
        Triangle tri = mesh.triangles[t];
        if (triangle_has(tri, b)) continue;  // removed by the collapse
        std::array<Vec3, 3> points = corner_points(mesh, tri);
        for (int k = 0; k < 3; ++k) {
            if (tri[k] != a) continue;
            tri[k] = b;
            points[k] = point;
        }
        made.push_back({tri, points, {}, {}, {}, 0.0, false});
    }
    const Vec3& pb = mesh.positions[b];
    if (!(point.x == pb.x && point.y == pb.y && point.z == pb.z)) {
        for (const uint32_t t : mesh.incident[b]) {
            const Triangle& tri = mesh.triangles[t];
            if (triangle_has(tri, a)) continue;
            std::array<Vec3, 3> points = corner_points(mesh, tri);
            for (int k = 0; k < 3; ++k)
                if (tri[k] == b) points[k] = point;
            made.push_back({tri, points, {}, {}, {}, 0.0, false});
            replaced.push_back(t);
        }
    }
}

}  // namespace

bool CrossingGuard::keeps_clear(const EditableMesh& mesh) {
    if (made_.empty()) return true;
    const Box all = fit_made(made_);
    gather_near(all.lo, all.hi);
    return clear_of_near(mesh, made_, replaced_, near_, [&](uint32_t k) {
        const ItemPlane& plane = plane_at(k);
        return Plane{points_[k][0], plane.normal, plane.margin};
    });
}

template <class PlaneAt>
bool CrossingGuard::clear_of_near(const EditableMesh& mesh, std::vector<Made>& made,
                                  std::span<const uint32_t> replaced, std::span<const uint32_t> near,
                                  PlaneAt&& item_plane) const {
    for (const uint32_t k : near) {
        // The stored corners and points are current for every live triangle,
        // and removed ones are never gathered.
        const Item& item = items_[k];
        const Box other_box{boxes_[k].lo, boxes_[k].hi};
#ifndef NDEBUG
        if (mesh.triangles[item.slot] != item.corners)
            throw std::logic_error("crossing guard: triangle " + std::to_string(item.slot) + " changed behind it");
#endif
        bool first = true;
        const std::size_t made_count = made.size();
        for (std::size_t i = 0; i < made_count; ++i) {
            Made& m = made[i];
            if (!Box{m.lo, m.hi}.meets(other_box)) continue;
            if (first) {
                if (std::find(replaced.begin(), replaced.end(), item.slot) != replaced.end()) break;
                first = false;
            }
            if (share_corner(m.corners, item.corners)) continue;
            if (!m.has_plane) {
                const Plane plane = plane_of(m.points);
                m.normal = plane.normal;
                m.margin = plane.margin;
                m.has_plane = true;
            }
            if (crosses_anew(mesh, m.points, m.normal, m.margin, points_[k], item.corners, replaced,
                             [&] { return item_plane(k); }))
                return false;
        }
    }
    return true;
}

bool CrossingGuard::collapse_answer(const EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point,
                                    Scratch& scratch) const {
    if (nodes_stale_) throw std::logic_error("crossing guard: a collapse asked ahead while its tree is stale");
    collapse_made(mesh, a, b, point, scratch.made, scratch.replaced);
    if (scratch.made.empty()) return true;
    const Box all = fit_made(scratch.made);
    scratch.near.clear();
    if (!items_.empty()) gather_meeting(nodes_, boxes_, all.lo, all.hi, scratch.near);
    return clear_of_near(mesh, scratch.made, scratch.replaced, scratch.near,
                         [&](uint32_t k) { return plane_of(points_[k]); });
}

void CrossingGuard::collapse_known_clear(EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point) {
    forget_moves();
    // The triangles on the edge, which the collapse removes; the others at
    // its two ends are b's after it.
    replaced_.clear();
    for (const uint32_t t : mesh.incident[a])
        if (triangle_has(mesh.triangles[t], b)) replaced_.push_back(t);
    collapse_edge(mesh, a, b, point);
    for (const uint32_t t : replaced_) update_slot(mesh, t);
    update_around(mesh, b);
}

bool CrossingGuard::move_keeps_clear(const EditableMesh& mesh, uint32_t v, const Vec3& point) {
    made_.clear();
    replaced_.clear();
    for (const uint32_t t : mesh.incident[v]) {
        const Triangle& tri = mesh.triangles[t];
        std::array<Vec3, 3> points = corner_points(mesh, tri);
        for (int k = 0; k < 3; ++k)
            if (tri[k] == v) points[k] = point;
        made_.push_back({tri, points, {}, {}, {}, 0.0, false});
        replaced_.push_back(t);
    }
    return keeps_clear(mesh);
}

bool CrossingGuard::collapse_keeps_clear(const EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point) {
    collapse_made(mesh, a, b, point, made_, replaced_);
    return keeps_clear(mesh);
}

bool CrossingGuard::flip_keeps_clear(const EditableMesh& mesh, uint32_t a, uint32_t b) {
    made_.clear();
    replaced_.clear();
    for (const uint32_t t : mesh.incident[a])
        if (triangle_has(mesh.triangles[t], b)) replaced_.push_back(t);
    if (replaced_.size() != 2) return true;  // not a flip; the topology test refuses it
    const Triangle& t0 = mesh.triangles[replaced_[0]];
    const uint32_t c = third_corner(t0, a, b);
    const uint32_t d = third_corner(mesh.triangles[replaced_[1]], a, b);
    if (c == kNone || d == kNone) return true;
    bool b_follows_a = false;
    for (int k = 0; k < 3; ++k)
        if (t0[k] == a && t0[(k + 1) % 3] == b) b_follows_a = true;
    const uint32_t w = b_follows_a ? a : b;
    const uint32_t o = b_follows_a ? b : a;
    for (const Triangle& tri : {Triangle{w, d, c}, Triangle{d, o, c}}) made_.push_back({tri, corner_points(mesh, tri), {}, {}, {}, 0.0, false});
    return keeps_clear(mesh);
}

}  // namespace quorvane

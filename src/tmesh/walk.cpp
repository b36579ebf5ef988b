/*
 * Moves points and axis directions through a mesh whose triangles carry separate 2D charts.
 * Half-edge 3t + c starts at corner c of triangle t, so one index serves the uv, opposite, cut and
 * seam_turn lists. In walk_distance, triangle_exit finds where the line leaves, then cross_edge or
 * direction_corner gives the next triangle, point and direction. The corner searches use
 * vertex_fan to carry a direction round a vertex and corner_owns_direction to pick its owner. A
 * walker has to be built by build_map_walker first, and what it borrows must stay alive.
 */
#include "tmesh/walk.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>
#include <utility>

#include "core/internal_failure.hpp"
#include "core/types.hpp"
#include "math/numbers.hpp"

namespace quorvane {

namespace {

// Returns a reference into the borrowed uv list. The range test is an assert, gone when NDEBUG is
// set, so t and c must already be in range.
const Vec2& corner_uv(const MapWalker& walker, uint64_t t, uint64_t c) {
    assert(3 * t + c < walker.uv.size());
    return walker.uv[3 * t + c];
}

// The outgoing edge of corner c of t in its chart: from the corner to the next.
Vec2 outgoing_edge(const MapWalker& walker, uint64_t t, uint64_t c) {
    return corner_uv(walker, t, (c + 1) % 3) - corner_uv(walker, t, c);
}

}  // namespace

Vec2 direction_vector(uint8_t d) {
    switch (d & 3) {
        case 0: return {1.0, 0.0};
        case 1: return {0.0, 1.0};
        case 2: return {-1.0, 0.0};
        default: return {0.0, -1.0};
    }
}

uint8_t carry_direction(const MapWalker& walker, uint64_t h, uint8_t d) {
    assert(h < walker.cut.size() && h < walker.seam_turn.size());
    if (walker.cut[h] == 0) return d;
    // The subtraction is done in int and may go negative; & 3 wraps it back into 0 to 3. With d =
    // 0 and a seam turn of 1 it gives -1 & 3 = 3.
    return static_cast<uint8_t>((d - walker.seam_turn[h]) & 3);
}

MapWalker build_map_walker(const TriMesh& mesh, const MeshTopology& topology, std::span<const Vec2> uv,
                           std::span<const uint8_t> cut, std::span<const uint8_t> seam_turn) {
    // Every list is read per half-edge or per corner: lists of other lengths
    // are a broken precondition, refused before any of them is indexed.
    const std::size_t corners = 3 * mesh.triangles.size();
    if (topology.opposite.size() != corners || uv.size() != corners || cut.size() != corners ||
        seam_turn.size() != corners)
        throw InternalFailure("the map lists do not match the mesh's " + std::to_string(corners) + " corners");
    MapWalker walker;
    walker.vertex_corner.assign(mesh.positions.size(), kNone);
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t v = mesh.triangles[t][c];
            detail::check_index(v, walker.vertex_corner.size(), "build_map_walker");
            // Overwriting leaves the highest corner, which fixes where vertex_spokes starts its
            // fan.
            walker.vertex_corner[v] = static_cast<uint32_t>(3 * t + c);
        }
    walker.mesh = &mesh;
    walker.opposite = topology.opposite;
    walker.uv = uv;
    walker.cut = cut;
    walker.seam_turn = seam_turn;
    return walker;
}

bool corner_owns_direction(const MapWalker& walker, uint64_t t, uint64_t c, uint8_t d) {
    const Vec2 dir = direction_vector(d);
    const Vec2 e = outgoing_edge(walker, t, c);
    const double turn = cross(e, dir);
    // Keeps directions from 0 up to but not including 180 degrees counter-clockwise of e. The dot
    // test splits the parallel case, where turn is 0 both along e and against it.
    if (turn < 0.0 || (turn == 0.0 && dot(e, dir) < 0.0)) return false;
    const uint64_t g = 3 * t + (c + 2) % 3;  // incoming half-edge
    const uint32_t o = walker.opposite[g];
    if (o != kNone) {
        // The neighbour's outgoing edge at the same vertex is our incoming edge.
        const Vec2 carried = direction_vector(carry_direction(walker, g, d));
        const Vec2 e_other = walker.uv[next_half_edge(o)] - walker.uv[o];
        // The neighbour tests the same two vectors for the opposite sign, so rounding cannot give
        // a direction near the shared edge to both corners or to neither. A test in this
        // triangle's chart could round differently.
        return cross(e_other, carried) < 0.0;
    }
    const Vec2 f = corner_uv(walker, t, (c + 2) % 3) - corner_uv(walker, t, c);
    // The cross product of dir with f, positive when the border edge lies counter-clockwise of
    // dir. No corner follows the border, so a direction exactly along f is taken here or would
    // have no owner.
    const double side = f.y * dir.x - f.x * dir.y;
    return side > 0.0 || (side == 0.0 && dot(f, dir) > 0.0);
}

std::vector<Spoke> vertex_fan(const MapWalker& walker, uint64_t t, uint64_t c, uint8_t d) {
    std::vector<Spoke> fan{{t, c, d}};
    // A fan never holds more corners than the map has; the bound only matters
    // for opposites that do not pair up, where the rotation might not return.
    const std::size_t bound = walker.uv.size();
    uint64_t ct = t, cc = c;
    uint8_t cd = d;
    for (;;) {
        const uint64_t g = 3 * ct + (cc + 2) % 3;
        const uint32_t o = walker.opposite[g];
        if (o == kNone) break;
        cd = carry_direction(walker, g, cd);
        // A fan that comes back to the first triangle is closed and needs no clockwise pass.
        if (o / 3 == t) return fan;
        ct = o / 3;
        cc = o % 3;
        fan.push_back({ct, cc, cd});
        if (fan.size() > bound) return fan;
    }
    // The first pass met the border, so the remaining corners lie clockwise of the start. The
    // direction is reset too, since cd now belongs to the chart of the last triangle reached.
    ct = t;
    cc = c;
    cd = d;
    for (;;) {
        const uint64_t g = 3 * ct + cc;
        const uint32_t o = walker.opposite[g];
        if (o == kNone) break;
        cd = carry_direction(walker, g, cd);
        ct = o / 3;
        // Here o ends at the shared vertex instead of starting there, so the corner is the one
        // after o's start: o % 3 = 2 gives corner 0.
        cc = (o % 3 + 1) % 3;
        fan.push_back({ct, cc, cd});
        if (fan.size() > bound) break;
    }
    return fan;
}

std::optional<Spoke> direction_corner(const MapWalker& walker, uint64_t t, uint64_t c, uint8_t d) {
    // The fan is built in full before the first test; near_direction_corner avoids that cost.
    for (const Spoke& s : vertex_fan(walker, t, c, d))
        if (corner_owns_direction(walker, s.triangle, s.corner, s.direction)) return s;
    return std::nullopt;
}

// An absent result does not prove that no corner owns d: the owner may lie further round the
// vertex, where direction_corner would find it.
std::optional<Spoke> near_direction_corner(const MapWalker& walker, uint64_t t, uint64_t c, uint8_t d) {
    if (corner_owns_direction(walker, t, c, d)) return Spoke{t, c, d};
    const uint64_t g = 3 * t + (c + 2) % 3;
    if (const uint32_t o = walker.opposite[g]; o != kNone) {
        const Spoke s{o / 3, o % 3, carry_direction(walker, g, d)};
        if (corner_owns_direction(walker, s.triangle, s.corner, s.direction)) return s;
    }
    const uint64_t h = 3 * t + c;
    if (const uint32_t o = walker.opposite[h]; o != kNone) {
        const Spoke s{o / 3, (o % 3 + 1) % 3, carry_direction(walker, h, d)};
        if (corner_owns_direction(walker, s.triangle, s.corner, s.direction)) return s;
    }
    return std::nullopt;
}

std::vector<Spoke> vertex_spokes(const MapWalker& walker, uint32_t v) {
    assert(v < walker.vertex_corner.size());
    std::vector<Spoke> spokes;
    const uint32_t k = walker.vertex_corner[v];
    if (k == kNone) return spokes;  // no triangle names the vertex: nothing leaves it
    // The direction 0 is a filler: the loop takes just the triangle and corner from the fan and
    // tests the four codes afresh in each chart.
    for (const Spoke& corner : vertex_fan(walker, k / 3, k % 3, 0)) {
        const Vec2 e = outgoing_edge(walker, corner.triangle, corner.corner);
        std::vector<std::pair<double, uint8_t>> owned;
        for (uint8_t j = 0; j < 4; ++j) {
            if (!corner_owns_direction(walker, corner.triangle, corner.corner, j)) continue;
            const Vec2 dir = direction_vector(j);
            // Owned directions lie counter-clockwise of e, so the angles run from 0 to below pi
            // and sort without wrapping. For e = (0, -1) owning codes 3 and 0 the angles are 0 and
            // pi/2, so 3 comes first.
            owned.emplace_back(std::atan2(cross(e, dir), dot(e, dir)), j);
        }
        std::stable_sort(owned.begin(), owned.end(),
                         [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
        for (const auto& [angle, j] : owned) spokes.push_back({corner.triangle, corner.corner, j});
    }
    return spokes;
}

// In the chart (0, 0), (1, 0), (0, 1), a line from q = (0.25, 0) with d = 1 crosses edge 0 at
// advance 0 and edge 1 at r = 0.75, advance 0.75; edge 2 is parallel. The exit is edge 1 at (0.25,
// 0.75).
TriangleExit triangle_exit(const MapWalker& walker, uint64_t t, const Vec2& q, uint8_t d) {
    const int a = d % 2;  // the moving axis
    const int b = 1 - a;  // the fixed one
    const double s = coord(direction_vector(d), a);
    TriangleExit best;
    bool found = false;
    for (uint64_t i = 0; i < 3; ++i) {
        const Vec2& p = corner_uv(walker, t, i);
        const Vec2& n = corner_uv(walker, t, (i + 1) % 3);
        const double span = coord(n, b) - coord(p, b);
        if (span == 0.0) continue;  // parallel to the line
        const double r = (coord(q, b) - coord(p, b)) / span;
        // A parametric tolerance worth 1e-6 map units along the edge.
        const double g = 1e-6 / std::fmax(std::hypot(n.x - p.x, n.y - p.y), 1e-6);
        // Crossings slightly past either end still count, so a line through a corner is not lost
        // between two edges by rounding.
        if (!(-g <= r && r <= 1.0 + g)) continue;
        TriangleExit candidate;
        if (r <= g) {
            candidate.kind = TriangleExit::kCorner;
            candidate.index = i;
            candidate.point = p;
        } else if (r >= 1.0 - g) {
            candidate.kind = TriangleExit::kCorner;
            candidate.index = (i + 1) % 3;
            candidate.point = n;
        } else {
            candidate.kind = TriangleExit::kEdge;
            candidate.index = i;
            candidate.fraction = r;
            candidate.point = p + r * (n - p);
        }
        candidate.advance = (coord(candidate.point, a) - coord(q, a)) * s;
        // The line leaves where it has travelled farthest; the entry edge,
        // crossed at about 0, loses; ties keep the lower edge.
        if (!found || candidate.advance > best.advance) {
            best = candidate;
            found = true;
        }
    }
    if (!found) return TriangleExit{};
    // If q lies slightly outside the triangle, even the best crossing can be behind it. Zero keeps
    // walk_distance from gaining distance.
    if (best.advance < 0.0) best.advance = 0.0;
    return best;
}

std::optional<EdgeCrossing> cross_edge(const MapWalker& walker, uint64_t t, uint64_t e, double fraction,
                                       uint8_t d) {
    const uint64_t h = 3 * t + e;
    const uint32_t o = walker.opposite[h];
    if (o == kNone) return std::nullopt;
    // Half-edge o runs the other way: fraction f along h is 1 - f along o.
    const Vec2& from = walker.uv[o];
    const Vec2& to = walker.uv[next_half_edge(o)];
    const double f = 1.0 - fraction;
    // The point is rebuilt from the neighbour's own corners, so the seam's translation is not
    // needed. A fraction of 0.25 becomes f = 0.75.
    return EdgeCrossing{from + f * (to - from), o / 3,
                        carry_direction(walker, h, d)};
}

std::array<double, 3> map_barycentric(const MapWalker& walker, uint64_t t, const Vec2& p) {
    const Vec2& A = corner_uv(walker, t, 0);
    const Vec2& B = corner_uv(walker, t, 1);
    const Vec2& C = corner_uv(walker, t, 2);
    const double det = (B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x);
    if (std::fabs(det) < 1e-300) return {1.0, 0.0, 0.0};
    // Solved by Cramer's rule. For A = (0, 0), B = (2, 0), C = (0, 2) and p = (1, 0.5), det is 4,
    // l1 is 0.5 and l2 is 0.25, leaving 0.25 for A.
    const double l1 = ((C.y - A.y) * (p.x - A.x) - (C.x - A.x) * (p.y - A.y)) / det;
    const double l2 = ((B.x - A.x) * (p.y - A.y) - (B.y - A.y) * (p.x - A.x)) / det;
    return {1.0 - l1 - l2, l1, l2};
}

Vec3 map_point_position(const MapWalker& walker, uint64_t t, const Vec2& p) {
    const auto w = map_barycentric(walker, t, p);
    const auto corners = triangle_corners(*walker.mesh, static_cast<uint32_t>(t));
    // Weights outside 0 to 1 are used as they are, so a point outside the chart triangle lands
    // beyond the surface triangle, in its plane.
    Vec3 x = corners[0] * w[0];
    x += corners[1] * w[1];
    x += corners[2] * w[2];
    return x;
}

std::optional<MapLocation> walk_distance(const MapWalker& walker, uint64_t t, Vec2& point, uint8_t d,
                                         double distance) {
    // Passages of zero length use up no distance, so the step limit is what ends a walk that
    // circles without advancing.
    const uint64_t limit = std::max<uint64_t>(64, walker.mesh->triangles.size());
    uint64_t steps = 0;
    for (;;) {
        const TriangleExit x = triangle_exit(walker, t, point, d);
        if (x.kind == TriangleExit::kNoWayOut) return std::nullopt;
        // Before the kind: a walk ending exactly on an edge or corner ends here.
        if (distance <= x.advance) {
            const Vec2 dir = direction_vector(d);
            // The end point goes into the result, while `point` keeps the place where the line
            // entered this last triangle.
            return MapLocation{t, point + distance * dir};
        }
        if (x.kind == TriangleExit::kCorner) {
            // The owner can be any corner round the vertex, so the next triangle need not share an
            // edge with t.
            const auto next = direction_corner(walker, t, x.index, d);
            if (!next) return std::nullopt;
            t = next->triangle;
            point = corner_uv(walker, next->triangle, next->corner);
            d = next->direction;
        } else {
            const auto next = cross_edge(walker, t, x.index, x.fraction, d);
            if (!next) return std::nullopt;
            t = next->triangle;
            point = next->point;
            d = next->direction;
        }
        ++steps;
        distance -= x.advance;
        if (steps >= limit) return std::nullopt;
    }
}

}  // namespace quorvane

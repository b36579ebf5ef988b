/*
 * Decides whether a planar outline can stand as one polygon. Corners are projected into a frame of
 * the plane, where counter-clockwise loops have positive area. A quick test of turns and corner
 * fans accepts near-convex outlines; a merged polygon that fails it may still pass if trial
 * Catmull-Clark subdivisions keep every quad's area positive and no sides cross. Those verdicts
 * can be stored, since the subdivision is the costly part. The trial works on per-thread scratch
 * lists that each step reads and then swaps. Loose boundary edges are chained into an outline here
 * as well.
 */
#include "ngon/polygon_tests.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <numbers>

#include "math/numbers.hpp"

namespace quorvane {

// Builds two unit axes perpendicular to a unit normal without a square root. Normal (0, 0, 1)
// gives s = 1, a = -0.5, first axis (0, 1, 0) and second axis (-1, 0, 0). First cross second
// equals the normal, which is why a loop that is counter-clockwise seen from the normal has
// positive area in these coordinates.
PlaneFrame plane_frame(const Vec3& normal, const Vec3& origin) {
    const Vec3& n = normal;
    // Taking the sign of n.z keeps s + n.z at least 1 in size, so the division is never by zero;
    // signbit also gives -0.0 a definite side.
    double s = std::signbit(n.z) ? -1.0 : 1.0;
    // signbit would give a NaN an ordinary sign; this passes the NaN on into the axes instead.
    if (std::isnan(n.z)) s = std::numeric_limits<double>::quiet_NaN();
    const double a = -1.0 / (s + n.z);
    const double b = a * n.x * n.y;
    PlaneFrame frame;
    frame.first_axis = {b, s + a * (n.y * n.y), -n.y};
    frame.second_axis = cross(n, frame.first_axis);
    frame.origin = origin;
    frame.normal = n;
    return frame;
}

// The offset along the normal is dropped, so corners slightly off the plane are projected onto it.
Vec2 plane_point(const PlaneFrame& frame, const Vec3& p) {
    const Vec3 d = p - frame.origin;
    return {dot(frame.first_axis, d), dot(frame.second_axis, d)};
}

// Keeps the order of the polygon, so point i belongs to corner i.
std::vector<Vec2> plane_coordinates(const PlaneFrame& frame, std::span<const Vec3> positions,
                                    std::span<const uint32_t> polygon) {
    std::vector<Vec2> points;
    points.reserve(polygon.size());
    for (const uint32_t v : polygon) points.push_back(plane_point(frame, positions[v]));
    return points;
}

// Accepts a counter-clockwise outline that turns inward by no more than the tolerance (radians) at
// a corner and twice that in total, winds once, and has no sliver in its fan around the corner
// mean. Corners lying straight on a side turn by 0 and are allowed. An empty polygon fails.
bool polygon_is_acceptable(const PlaneFrame& frame, std::span<const Vec3> positions,
                           std::span<const uint32_t> polygon, double tolerance) {
    const std::vector<Vec2> p = plane_coordinates(frame, positions, polygon);
    const std::size_t n = p.size();
    if (n == 0) return false;
    const double count = static_cast<double>(n);
    Vec2 c;
    for (const Vec2& q : p) c += q / count;
    std::vector<double> fan(n);
    double total = 0.0;
    double inward = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const Vec2& p0 = p[j];
        const Vec2& p1 = p[(j + 1) % n];
        const Vec2& p2 = p[(j + 2) % n];
        const Vec2 d1 = p1 - p0;
        const Vec2 d2 = p2 - p1;
        // The signed turn at p1, from -pi to pi, left turns positive. A square gives pi/2 four
        // times, 2 pi in all.
        const double turn = std::atan2(d1.x * d2.y - d1.y * d2.x, d1.x * d2.x + d1.y * d2.y);
        // A NaN turn slips past this comparison but makes the sums NaN, and the negated tests
        // below then reject it.
        if (turn < -tolerance) return false;
        // Twice the signed area of the triangle from the corner mean to this side; it is positive
        // when the mean lies to the left of the side.
        fan[j] = (p0.x - c.x) * (p1.y - c.y) - (p1.x - c.x) * (p0.y - c.y);
        total += turn;
        inward += -std::min(turn, 0.0);
    }
    if (!(inward <= 2.0 * tolerance)) return false;
    // One counter-clockwise round totals 2 pi. A clockwise loop totals -2 pi and a five-pointed
    // star drawn in one stroke 4 pi, so both fail.
    if (!(std::abs(total - 2.0 * std::numbers::pi) < 0.5)) return false;
    double fan_sum = 0.0;
    for (const double f : fan) fan_sum += f;
    // Each fan triangle must exceed 5 percent of the average. For a unit square each fan value is
    // 0.5, the sum is 2 and the limit 0.05 * 2 / 4 = 0.025.
    const double least = 0.05 * fan_sum / count;
    for (const double f : fan)
        if (!(f > least)) return false;
    return true;
}

namespace {

// The signed shoelace area of a loop of points, each term halved and summed
// from -0.0.
double shoelace_area(const std::vector<Vec2>& points, std::span<const uint32_t> loop) {
    double area = -0.0;
    const std::size_t n = loop.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2& a = points[loop[i]];
        const Vec2& b = points[loop[(i + 1) % n]];
        area += (a.x * b.y - a.y * b.x) / 2.0;
    }
    return area;
}

// Faces as one list of corners with the first corner of each face.
struct FaceList {
    // Holds one entry more than there are faces: a quad followed by a triangle gives {0, 4, 7},
    // and face 1 is corners 4 to 6.
    std::vector<uint32_t> starts{0};
    std::vector<uint32_t> corners;

    uint32_t size() const { return static_cast<uint32_t>(starts.size() - 1); }
    // The span points into `corners`, so adding a face to the same list may invalidate it; the
    // subdivision reads one list while filling another.
    std::span<const uint32_t> operator[](uint32_t f) const {
        return std::span<const uint32_t>(corners).subspan(starts[f], starts[f + 1] - starts[f]);
    }
    void clear() {
        starts.assign(1, 0);
        corners.clear();
    }
    void add(std::initializer_list<uint32_t> face) {
        corners.insert(corners.end(), face.begin(), face.end());
        starts.push_back(static_cast<uint32_t>(corners.size()));
    }
};

// One undirected edge with its ends in the order first met. `f0` is meaningful from one face on,
// `f1` from two; `boundary` comes from the outline list, not from the face count.
struct SubdivisionEdge {
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t face_count = 0;
    uint32_t f0 = 0;
    uint32_t f1 = 0;
    bool boundary = false;
};

// Edge key to edge index, open addressing with linear probing, sized once
// per step for at most `entries` keys; its storage is kept between uses.
class EdgeIndexTable {
public:
    void reset(std::size_t entries) {
        // A power of two lets the mask replace a modulo, and more than twice the entries
        // guarantees a free slot, without which probing for a new key would not end. For 8 entries
        // the loop stops at 32.
        std::size_t capacity = 16;
        while (capacity < 2 * entries + 2) capacity *= 2;
        keys_.assign(capacity, kEmpty);
        // Old values are left in place, so a caller told `inserted` has to write the value before
        // reading it.
        values_.resize(capacity);
    }
    uint32_t& get_or_insert(uint64_t key, bool& inserted) {
        const std::size_t slot = find_slot(key);
        inserted = keys_[slot] == kEmpty;
        keys_[slot] = key;
        return values_[slot];
    }
    // Only for keys already inserted: a missing key lands on an empty slot and returns whatever
    // value lies there.
    uint32_t at(uint64_t key) const { return values_[find_slot(key)]; }

private:
    // Marks a free slot, so this value can't be stored as a key.
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    std::size_t find_slot(uint64_t key) const {
        const std::size_t mask = keys_.size() - 1;
        std::size_t slot = static_cast<std::size_t>(edge_keys::mix(key)) & mask;
        while (keys_[slot] != kEmpty && keys_[slot] != key) slot = (slot + 1) & mask;
        return slot;
    }
    std::vector<uint64_t> keys_;
    std::vector<uint32_t> values_;
};

// The working lists of one subdivision, kept per thread so that the many
// tests of one merge do not allocate them again and again.
struct SubdivisionScratch {
    std::vector<Vec2> points, next_points, face_points, face_point_sum, e_sum, f_sum, limits;
    std::vector<uint8_t> held;
    std::vector<uint32_t> vertex_face_count, edge_starts, vertex_edge_list, fill, count, boundary_count;
    std::vector<std::array<uint32_t, 2>> boundary_ends;
    std::vector<SubdivisionEdge> edges;
    std::vector<VertexPair> boundary, next_boundary;
    FaceList faces, next_faces;
    EdgeIndexTable edge_of;
};

// Three Catmull-Clark steps of one planar polygon with its outline as a
// boundary; each step's quads are tested at their points and at the limit
// positions of those points.
class PlanarSubdivision {
public:
    // `s.points` and `s.held` hold the polygon's corners and flags.
    PlanarSubdivision(SubdivisionScratch& s, double threshold) : s_(s), threshold_(threshold) {
        // Corners are numbered 0 to n - 1 rather than by mesh vertex, so a vertex that occurs
        // twice in the outline becomes two independent points.
        const uint32_t n = static_cast<uint32_t>(s_.points.size());
        s_.faces.clear();
        for (uint32_t i = 0; i < n; ++i) s_.faces.corners.push_back(i);
        s_.faces.starts.push_back(n);
        s_.boundary.clear();
        for (uint32_t i = 0; i < n; ++i) s_.boundary.push_back({i, (i + 1) % n});
    }

    // One step; false when a new quad loses its area.
    bool step() {
        SubdivisionScratch& s = s_;
        const std::vector<Vec2>& points = s.points;
        const uint32_t vertex_count = static_cast<uint32_t>(points.size());
        const uint32_t face_count = s.faces.size();

        // a. face points
        s.face_points.resize(face_count);
        for (uint32_t f = 0; f < face_count; ++f) {
            Vec2 sum;
            for (const uint32_t v : s.faces[f]) sum += points[v];
            s.face_points[f] = sum / static_cast<double>(s.faces[f].size());
        }

        // b. edges, with their faces, and the faces of each vertex
        s.edges.clear();
        // Each corner starts one side, so the corner count bounds the number of distinct edges the
        // table must take.
        s.edge_of.reset(s.faces.corners.size());
        s.face_point_sum.assign(vertex_count, Vec2{});
        s.vertex_face_count.assign(vertex_count, 0);
        for (uint32_t f = 0; f < face_count; ++f) {
            const std::span<const uint32_t> face = s.faces[f];
            for (std::size_t k = 0; k < face.size(); ++k) {
                const uint32_t v = face[k];
                const uint32_t next = face[(k + 1) % face.size()];
                bool inserted = false;
                uint32_t& index = s.edge_of.get_or_insert(edge_keys::undirected(v, next), inserted);
                if (inserted) {
                    index = static_cast<uint32_t>(s.edges.size());
                    s.edges.push_back({v, next, 0, 0, 0, false});
                }
                SubdivisionEdge& edge = s.edges[index];
                if (edge.face_count == 0) edge.f0 = f;
                if (edge.face_count == 1) edge.f1 = f;
                ++edge.face_count;
                s.face_point_sum[v] += s.face_points[f];
                ++s.vertex_face_count[v];
            }
        }
        auto edge_index = [&](uint32_t a, uint32_t b) { return s.edge_of.at(edge_keys::undirected(a, b)); };
        // Outline edges are flagged from the list, which relies on each of them being a side of
        // some face; the lookup has no answer for others.
        for (const VertexPair& side : s.boundary) s.edges[edge_index(side.first, side.second)].boundary = true;

        // The edges of each vertex, in the order they were found.
        s.edge_starts.assign(vertex_count + 1, 0);
        for (const SubdivisionEdge& edge : s.edges) {
            ++s.edge_starts[edge.a + 1];
            ++s.edge_starts[edge.b + 1];
        }
        for (uint32_t v = 0; v < vertex_count; ++v) s.edge_starts[v + 1] += s.edge_starts[v];
        s.vertex_edge_list.resize(s.edge_starts[vertex_count]);
        // A separate write cursor per vertex, because the start offsets are still needed to read
        // the lists.
        s.fill.assign(s.edge_starts.begin(), s.edge_starts.end() - 1);
        for (uint32_t e = 0; e < s.edges.size(); ++e) {
            s.vertex_edge_list[s.fill[s.edges[e].a]++] = e;
            s.vertex_edge_list[s.fill[s.edges[e].b]++] = e;
        }
        auto vertex_edges = [&](uint32_t v) {
            return std::span<const uint32_t>(s.vertex_edge_list)
                .subspan(s.edge_starts[v], s.edge_starts[v + 1] - s.edge_starts[v]);
        };

        // c. vertex points
        s.next_points.resize(vertex_count + face_count + s.edges.size());
        // New positions are computed only from the old `points`, so the order of vertices has no
        // influence on the result.
        for (uint32_t v = 0; v < vertex_count; ++v) {
            const Vec2& p = points[v];
            s.next_points[v] = p;
            // A held corner stays where it is in every step, which keeps the outline sharp there.
            if (s.held[v] != 0) continue;
            uint32_t on_boundary = 0;
            uint32_t ends[2] = {0, 0};
            for (const uint32_t e : vertex_edges(v)) {
                if (!s.edges[e].boundary) continue;
                if (on_boundary < 2) ends[on_boundary] = s.edges[e].a == v ? s.edges[e].b : s.edges[e].a;
                ++on_boundary;
            }
            if (on_boundary > 2) continue;
            if (on_boundary == 2) {
                // The boundary curve rule looks only at the two outline neighbours. A free corner
                // at (0, 0) with neighbours (1, 0) and (0, 1) moves to (0.125, 0.125), so the
                // outline shrinks at corners that are not held.
                s.next_points[v] = (points[ends[0]] + 6.0 * p + points[ends[1]]) / 8.0;
                continue;
            }
            const double m = static_cast<double>(vertex_edges(v).size());
            if (m == 0.0 || s.vertex_face_count[v] == 0) continue;
            Vec2 midpoint_sum;
            for (const uint32_t e : vertex_edges(v)) midpoint_sum += (points[s.edges[e].a] + points[s.edges[e].b]) / 2.0;
            const Vec2 r = midpoint_sum / m;
            const Vec2 q = s.face_point_sum[v] / static_cast<double>(s.vertex_face_count[v]);
            // The Catmull-Clark rule for an inner vertex with m edges, where r is the mean edge
            // midpoint and q the mean face point. With m = 4 the weights are 1/4 for p, 1/2 for r
            // and 1/4 for q.
            s.next_points[v] = ((m - 3.0) * p + 2.0 * r + q) / m;
        }

        // d. face points, then edge points
        for (uint32_t f = 0; f < face_count; ++f) s.next_points[vertex_count + f] = s.face_points[f];
        const uint32_t first_edge_point = vertex_count + face_count;
        for (std::size_t e = 0; e < s.edges.size(); ++e) {
            const SubdivisionEdge& edge = s.edges[e];
            const Vec2& a = points[edge.a];
            const Vec2& b = points[edge.b];
            // An inner edge is pulled towards its two face points; an outline edge, or one without
            // exactly two faces, uses its plain midpoint.
            const bool smooth = edge.face_count == 2 && !edge.boundary;
            s.next_points[first_edge_point + e] =
                smooth ? (a + b + s.face_points[edge.f0] + s.face_points[edge.f1]) / 4.0 : (a + b) / 2.0;
        }
        auto edge_point = [&](uint32_t a, uint32_t b) { return first_edge_point + edge_index(a, b); };

        // e. new quads
        s.next_faces.clear();
        s.next_faces.corners.reserve(4 * s.faces.corners.size());
        for (uint32_t f = 0; f < face_count; ++f) {
            const std::span<const uint32_t> face = s.faces[f];
            const std::size_t k = face.size();
            for (std::size_t i = 0; i < k; ++i) {
                const uint32_t v = face[i];
                const uint32_t prev = face[(i + k - 1) % k];
                const uint32_t next = face[(i + 1) % k];
                // Each corner of a face yields one quad, going round in the face's own direction,
                // so a well-shaped result keeps positive area.
                s.next_faces.add({v, edge_point(v, next), vertex_count + f, edge_point(prev, v)});
            }
        }

        // f. new boundary
        s.next_boundary.clear();
        for (const VertexPair& side : s.boundary) {
            const uint32_t e = edge_point(side.first, side.second);
            // Each side splits at its edge point. The second half is stored back to front, which
            // does no harm because the sides are looked up without direction.
            s.next_boundary.push_back({side.first, e});
            s.next_boundary.push_back({side.second, e});
        }
        std::swap(s.boundary, s.next_boundary);

        // g. held flags
        s.held.resize(s.next_points.size(), 0);
        // The swap exchanges contents, so the reference `points` names the new positions from here
        // on. The old ones must not be needed any more.
        std::swap(s.points, s.next_points);
        std::swap(s.faces, s.next_faces);

        // h. limit positions
        limit_positions();

        // i. every quad keeps its area
        for (uint32_t f = 0; f < s.faces.size(); ++f)
            if (!(shoelace_area(s.points, s.faces[f]) > threshold_) ||
                !(shoelace_area(s.limits, s.faces[f]) > threshold_))
                return false;
        return true;
    }

private:
    // Computes where each point would end after endless subdivision, writing to `limits` and
    // leaving `points` untouched. Needs a mesh of quads, so it can run only after the first split.
    void limit_positions() {
        SubdivisionScratch& s = s_;
        const std::size_t n = s.points.size();
        s.e_sum.assign(n, Vec2{});
        s.f_sum.assign(n, Vec2{});
        s.count.assign(n, 0);
        for (uint32_t f = 0; f < s.faces.size(); ++f) {
            const std::span<const uint32_t> quad = s.faces[f];
            for (std::size_t k = 0; k < 4; ++k) {
                const uint32_t c = quad[k];
                // Each edge neighbour is shared by two quads around an inner vertex, so adding
                // halves counts it once in full. The opposite corner belongs to one quad and is
                // added whole.
                s.e_sum[c] += (s.points[quad[(k + 1) % 4]] + s.points[quad[(k + 3) % 4]]) / 2.0;
                s.f_sum[c] += s.points[quad[(k + 2) % 4]];
                ++s.count[c];
            }
        }
        // Boundary neighbours in the order of the boundary list.
        s.boundary_count.assign(n, 0);
        // Old entries are not cleared; only the first `boundary_count` of the two slots may be
        // read.
        s.boundary_ends.resize(n);
        for (const VertexPair& side : s.boundary) {
            for (const auto& [v, other] : {side, VertexPair{side.second, side.first}}) {
                if (s.boundary_count[v] < 2) s.boundary_ends[v][s.boundary_count[v]] = other;
                ++s.boundary_count[v];
            }
        }
        // The default for points that no rule below moves: held ones, and those with a number of
        // outline sides other than 0 or 2.
        s.limits.assign(s.points.begin(), s.points.end());
        for (std::size_t v = 0; v < n; ++v) {
            if (s.held[v] != 0) continue;
            if (s.boundary_count[v] == 0) {
                if (s.count[v] == 0) continue;
                const double c = static_cast<double>(s.count[v]);
                // The weights c * c, 4c and c add up to c * (c + 5), so the result is an average.
                // With four quads that is 16 for the point, 4 for each edge neighbour and 1 for
                // each diagonal one, over 36.
                s.limits[v] = (c * c * s.points[v] + 4.0 * s.e_sum[v] + s.f_sum[v]) / (c * (c + 5.0));
            } else if (s.boundary_count[v] == 2) {
                s.limits[v] =
                    (s.points[s.boundary_ends[v][0]] + 4.0 * s.points[v] + s.points[s.boundary_ends[v][1]]) / 6.0;
            }
        }
    }

    SubdivisionScratch& s_;
    // An absolute area, scaled by the caller to the polygon's size.
    double threshold_ = 0.0;
};

}  // namespace

// `held` has one flag per polygon corner; a length mismatch or an empty polygon fails. The outline
// must have positive area in the frame, so its direction has to agree with the normal.
bool polygon_survives_subdivision(const PlaneFrame& frame, std::span<const Vec3> positions,
                                  std::span<const uint32_t> polygon, std::span<const uint8_t> held) {
    const std::size_t n = polygon.size();
    if (n == 0 || held.size() != n) return false;
    // Its contents are overwritten by each call on this thread; nothing in it may be relied on
    // between calls.
    thread_local SubdivisionScratch scratch;
    scratch.points.clear();
    for (const uint32_t v : polygon) scratch.points.push_back(plane_point(frame, positions[v]));
    const std::vector<Vec2>& points = scratch.points;
    double area = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2& a = points[i];
        const Vec2& b = points[(i + 1) % n];
        area += (a.x * b.y - a.y * b.x) / 2.0;
    }
    if (!(area > 0.0)) return false;
    scratch.held.assign(held.begin(), held.end());
    // Relative to the whole area, so the verdict does not depend on the model's scale: an area of
    // 2 gives a limit of 2e-12.
    PlanarSubdivision subdivision(scratch, 1e-12 * area);
    for (int step = 0; step < 3; ++step)
        if (!subdivision.step()) return false;
    return true;
}

namespace {

// Twice the signed area of triangle abc; its sign tells on which side of line ab the point c lies,
// and zero means on the line.
double orientation(const Vec2& a, const Vec2& b, const Vec2& c) { return cross(b - a, c - a); }

// c lies within the box of segment (a, b); with a zero orientation, on it.
bool within_box(const Vec2& a, const Vec2& b, const Vec2& c) {
    return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
           c.y <= std::max(a.y, b.y);
}

// Closed segments (p1, p2) and (q1, q2) share a point.
bool segments_meet(const Vec2& p1, const Vec2& p2, const Vec2& q1, const Vec2& q2) {
    const double d1 = orientation(q1, q2, p1);
    const double d2 = orientation(q1, q2, p2);
    const double d3 = orientation(p1, p2, q1);
    const double d4 = orientation(p1, p2, q2);
    // A proper crossing: the ends of each segment lie strictly on opposite sides of the other. The
    // diagonals (0,0)-(2,2) and (0,2)-(2,0) give values of 4 in size with opposite signs in both
    // pairs.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    // Touching and overlapping segments have an end exactly on the other's line; the box test then
    // tells whether it lies within the segment or beyond it.
    return (d1 == 0 && within_box(q1, q2, p1)) || (d2 == 0 && within_box(q1, q2, p2)) ||
           (d3 == 0 && within_box(p1, p2, q1)) || (d4 == 0 && within_box(p1, p2, q2));
}

}  // namespace

// True when no two sides touch other than at the corner they share. Fewer than three corners fail.
bool polygon_is_simple(const PlaneFrame& frame, std::span<const Vec3> positions,
                       std::span<const uint32_t> polygon) {
    const std::vector<Vec2> p = plane_coordinates(frame, positions, polygon);
    const std::size_t n = p.size();
    if (n < 3) return false;
    // Adjacent sides meet only at their shared corner unless one doubles back.
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2 d1 = p[(i + 1) % n] - p[i];
        const Vec2 d2 = p[(i + 2) % n] - p[(i + 1) % n];
        // A zero cross product with a dot product of zero or less means the path turns straight
        // back or a side has no length. A straight-through corner has a positive dot product and
        // passes.
        if (cross(d1, d2) == 0.0 && dot(d1, d2) <= 0.0) return false;
    }
    // Other pairs of sides, among those whose x ranges overlap.
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    auto low_x = [&](uint32_t i) { return std::fmin(p[i].x, p[(i + 1) % n].x); };
    auto high_x = [&](uint32_t i) { return std::fmax(p[i].x, p[(i + 1) % n].x); };
    // Sorted by left end, so the inner loop can stop at the first side that starts beyond the
    // current one's right end. The index breaks ties to give a strict order.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const double la = low_x(a);
        const double lb = low_x(b);
        if (total_less(la, lb)) return true;
        if (total_less(lb, la)) return false;
        return a < b;
    });
    for (std::size_t s = 0; s < n; ++s) {
        const uint32_t i = order[s];
        const double reach = high_x(i);
        for (std::size_t t = s + 1; t < n && low_x(order[t]) <= reach; ++t) {
            const uint32_t j = order[t];
            const std::size_t gap = i > j ? i - j : j - i;
            // Neighbouring sides share a corner and would always meet; the loop above has dealt
            // with them. With five corners, sides 0 and 4 have gap 4 = n - 1 and are neighbours
            // too.
            if (gap == 1 || gap == n - 1) continue;
            if (segments_meet(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return false;
        }
    }
    return true;
}

namespace {

// Tells whether corner g keeps an edge that leaves the polygon, leaving out edges already
// dissolved or inside it. A vertex beyond the lists counts as having none.
bool has_other_neighbour(const NeighbourLists& map, uint32_t g, uint32_t prev, uint32_t next,
                         const EdgeKeySet& dissolved_edges, const EdgeKeySet& interior_edges) {
    if (g >= map.size()) return false;
    for (const uint32_t d : map[g])
        if (d != prev && d != next && !dissolved_edges.contains(g, d) && !interior_edges.contains(g, d))
            return true;
    return false;
}

}  // namespace

bool check_merged_polygon(const MergeCheckContext& context, const PlaneFrame& frame,
                          std::span<const uint32_t> polygon, const EdgeKeySet& dissolved_edges,
                          const EdgeKeySet& interior_edges) {
    // The cheap test settles a good outline at once; neither the held flags nor the stored
    // verdicts are needed then.
    if (polygon_is_acceptable(frame, context.positions, polygon, context.tolerance)) return true;
    const std::size_t n = polygon.size();
    std::vector<uint8_t> held(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t g = polygon[i];
        const uint32_t prev = polygon[(i + n - 1) % n];
        const uint32_t next = polygon[(i + 1) % n];
        // A corner is held if a line edge still leaves it, or if nothing but the polygon's own two
        // sides is left there. Take corner 7 between 3 and 9, with 12 as a further neighbour in
        // the full lists only: it is free, but once edge (7, 12) is dissolved it is held.
        held[i] = has_other_neighbour(*context.line_neighbours, g, prev, next, dissolved_edges, interior_edges) ||
                  !has_other_neighbour(*context.all_neighbours, g, prev, next, dissolved_edges, interior_edges);
    }
    // The corners followed by their flags, since the same outline can get another verdict when its
    // held corners change. Frame and positions are not part of the key, so a store of verdicts is
    // valid only while these stay the same for an outline.
    std::vector<uint32_t> key;
    if (context.verdicts != nullptr) {
        key.reserve(2 * n);
        key.assign(polygon.begin(), polygon.end());
        for (const uint8_t h : held) key.push_back(h);
        if (const bool* known = context.verdicts->find(key)) return *known;
    }
    const std::vector<uint8_t> all_held(n, 1);
    // The outline has to survive both with its actual flags and with every corner fixed. The
    // crossing test is needed as well, since areas alone don't compare sides with one another.
    const bool verdict = polygon_survives_subdivision(frame, context.positions, polygon, held) &&
                         polygon_survives_subdivision(frame, context.positions, polygon, all_held) &&
                         polygon_is_simple(frame, context.positions, polygon);
    if (context.verdicts != nullptr) context.verdicts->insert(std::move(key), verdict);
    return verdict;
}

// A null pointer means not yet tested, which keeps it apart from a stored verdict of false.
const bool* SubdivisionVerdicts::find(const std::vector<uint32_t>& key) const {
    const auto it = verdicts_.find(key);
    return it == verdicts_.end() ? nullptr : &it->second;
}

// Each step mixes in the previous hash, so the order of the entries counts; starting from the
// length separates keys of different sizes.
std::size_t SubdivisionVerdicts::KeyHash::operator()(const std::vector<uint32_t>& key) const {
    uint64_t h = key.size();
    for (const uint32_t k : key) h = edge_keys::mix(h ^ k);
    return static_cast<std::size_t>(h);
}

// Chains directed edges end to start. (4,7), (7,9), (9,4) give the loop 4, 7, 9, beginning at the
// first edge given. Returns nothing unless one loop uses up all the edges.
std::optional<std::vector<uint32_t>> single_boundary_loop(std::span<const VertexPair> edges) {
    if (edges.empty()) return std::nullopt;
    edge_keys::KeyTable<uint32_t> next_of(edges.size());
    for (const VertexPair& edge : edges) {
        bool inserted = false;
        uint32_t& next = next_of.get_or_insert(edge.first, inserted);
        // Two edges leaving one vertex mean the outline touches itself there, so the way on would
        // be ambiguous.
        if (!inserted) return std::nullopt;
        next = edge.second;
    }
    const uint32_t start = edges.front().first;
    std::vector<uint32_t> loop{start};
    uint32_t current = start;
    for (std::size_t steps = 1;; ++steps) {
        const uint32_t* next = next_of.find(current);
        if (next == nullptr) return std::nullopt;
        if (*next == start) break;
        // Stops a walk caught in a cycle that misses the start: with (5,6), (6,7), (7,6) it would
        // circle between 6 and 7 for ever.
        if (steps >= edges.size()) return std::nullopt;
        loop.push_back(*next);
        current = *next;
    }
    // A shorter loop means edges were left over, as with the outline of a hole: two separate
    // triangles give 3 corners for 6 edges. Two opposite edges close as well but enclose nothing.
    if (loop.size() != edges.size() || loop.size() < 3) return std::nullopt;
    return loop;
}

}  // namespace quorvane

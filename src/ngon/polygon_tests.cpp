#include "ngon/polygon_tests.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "math/numbers.hpp"

namespace quorvane {

PlaneFrame plane_frame(const Vec3& normal, const Vec3& origin) {
    const Vec3& n = normal;
    double s = std::signbit(n.z) ? -1.0 : 1.0;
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

Vec2 plane_point(const PlaneFrame& frame, const Vec3& p) {
    const Vec3 d = p - frame.origin;
    return {dot(frame.first_axis, d), dot(frame.second_axis, d)};
}

std::vector<Vec2> plane_coordinates(const PlaneFrame& frame, std::span<const Vec3> positions,
                                    std::span<const uint32_t> polygon) {
    std::vector<Vec2> points;
    points.reserve(polygon.size());
    for (const uint32_t v : polygon) points.push_back(plane_point(frame, positions[v]));
    return points;
}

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
        const double turn = std::atan2(d1.x * d2.y - d1.y * d2.x, d1.x * d2.x + d1.y * d2.y);
        if (turn < -tolerance) return false;
        fan[j] = (p0.x - c.x) * (p1.y - c.y) - (p1.x - c.x) * (p0.y - c.y);
        total += turn;
        inward += -std::min(turn, 0.0);
    }
    if (!(inward <= 2.0 * tolerance)) return false;
    if (!(std::abs(total - 2.0 * std::numbers::pi) < 0.5)) return false;
    double fan_sum = 0.0;
    for (const double f : fan) fan_sum += f;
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

struct SubdivisionEdge {
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t face_count = 0;
    uint32_t f0 = 0;
    uint32_t f1 = 0;
};

// Three Catmull-Clark steps of one planar polygon with its outline as a
// boundary; each step's quads are tested at their points and at the limit
// positions of those points.
class PlanarSubdivision {
public:
    PlanarSubdivision(std::vector<Vec2> points, std::vector<uint8_t> held, double threshold)
        : points_(std::move(points)), held_(std::move(held)), threshold_(threshold) {
        const uint32_t n = static_cast<uint32_t>(points_.size());
        std::vector<uint32_t> face(n);
        for (uint32_t i = 0; i < n; ++i) face[i] = i;
        faces_.push_back(std::move(face));
        for (uint32_t i = 0; i < n; ++i) add_boundary(i, (i + 1) % n);
    }

    // One step; false when a new quad loses its area.
    bool step() {
        const uint32_t vertex_count = static_cast<uint32_t>(points_.size());
        const uint32_t face_count = static_cast<uint32_t>(faces_.size());

        // a. face points
        std::vector<Vec2> face_points(face_count);
        for (uint32_t f = 0; f < face_count; ++f) {
            Vec2 sum;
            for (const uint32_t v : faces_[f]) sum += points_[v];
            face_points[f] = sum / static_cast<double>(faces_[f].size());
        }

        // b. edges, with their faces, and the edges and faces of each vertex
        std::vector<SubdivisionEdge> edges;
        edge_keys::KeyTable<uint32_t> edge_of(vertex_count + face_count * 4);
        std::vector<std::vector<uint32_t>> vertex_edges(vertex_count);
        std::vector<Vec2> face_point_sum(vertex_count);
        std::vector<uint32_t> vertex_face_count(vertex_count, 0);
        for (uint32_t f = 0; f < face_count; ++f) {
            const std::vector<uint32_t>& face = faces_[f];
            for (std::size_t k = 0; k < face.size(); ++k) {
                const uint32_t v = face[k];
                const uint32_t next = face[(k + 1) % face.size()];
                bool inserted = false;
                uint32_t& index = edge_of.get_or_insert(edge_keys::undirected(v, next), inserted);
                if (inserted) {
                    index = static_cast<uint32_t>(edges.size());
                    edges.push_back({v, next, 0, 0, 0});
                    vertex_edges[v].push_back(index);
                    vertex_edges[next].push_back(index);
                }
                SubdivisionEdge& edge = edges[index];
                if (edge.face_count == 0) edge.f0 = f;
                if (edge.face_count == 1) edge.f1 = f;
                ++edge.face_count;
                face_point_sum[v] += face_points[f];
                ++vertex_face_count[v];
            }
        }

        // c. vertex points
        std::vector<Vec2> next_points(vertex_count + face_count + edges.size());
        for (uint32_t v = 0; v < vertex_count; ++v) {
            const Vec2& p = points_[v];
            next_points[v] = p;
            if (held_[v] != 0) continue;
            uint32_t on_boundary = 0;
            uint32_t ends[2] = {0, 0};
            for (const uint32_t e : vertex_edges[v]) {
                if (!boundary_.contains(edge_keys::undirected(edges[e].a, edges[e].b))) continue;
                if (on_boundary < 2) ends[on_boundary] = edges[e].a == v ? edges[e].b : edges[e].a;
                ++on_boundary;
            }
            if (on_boundary > 2) continue;
            if (on_boundary == 2) {
                next_points[v] = (points_[ends[0]] + 6.0 * p + points_[ends[1]]) / 8.0;
                continue;
            }
            const double m = static_cast<double>(vertex_edges[v].size());
            if (m == 0.0 || vertex_face_count[v] == 0) continue;
            Vec2 midpoint_sum;
            for (const uint32_t e : vertex_edges[v])
                midpoint_sum += (points_[edges[e].a] + points_[edges[e].b]) / 2.0;
            const Vec2 r = midpoint_sum / m;
            const Vec2 q = face_point_sum[v] / static_cast<double>(vertex_face_count[v]);
            next_points[v] = ((m - 3.0) * p + 2.0 * r + q) / m;
        }

        // d. face points, then edge points
        for (uint32_t f = 0; f < face_count; ++f) next_points[vertex_count + f] = face_points[f];
        const uint32_t first_edge_point = vertex_count + face_count;
        for (std::size_t e = 0; e < edges.size(); ++e) {
            const SubdivisionEdge& edge = edges[e];
            const Vec2& a = points_[edge.a];
            const Vec2& b = points_[edge.b];
            const bool smooth =
                edge.face_count == 2 && !boundary_.contains(edge_keys::undirected(edge.a, edge.b));
            next_points[first_edge_point + e] =
                smooth ? (a + b + face_points[edge.f0] + face_points[edge.f1]) / 4.0 : (a + b) / 2.0;
        }
        auto edge_point = [&](uint32_t a, uint32_t b) {
            return first_edge_point + *edge_of.find(edge_keys::undirected(a, b));
        };

        // e. new quads
        std::vector<std::vector<uint32_t>> next_faces;
        next_faces.reserve(4 * face_count);
        for (uint32_t f = 0; f < face_count; ++f) {
            const std::vector<uint32_t>& face = faces_[f];
            const std::size_t k = face.size();
            for (std::size_t i = 0; i < k; ++i) {
                const uint32_t v = face[i];
                const uint32_t prev = face[(i + k - 1) % k];
                const uint32_t next = face[(i + 1) % k];
                next_faces.push_back({v, edge_point(v, next), vertex_count + f, edge_point(prev, v)});
            }
        }

        // f. new boundary
        std::vector<VertexPair> old_boundary = std::move(boundary_list_);
        boundary_ = {};
        boundary_list_.clear();
        for (const VertexPair& side : old_boundary) {
            const uint32_t e = edge_point(side.first, side.second);
            add_boundary(side.first, e);
            add_boundary(side.second, e);
        }

        // g. held flags
        held_.resize(next_points.size(), 0);
        points_ = std::move(next_points);
        faces_ = std::move(next_faces);

        // h. limit positions
        const std::vector<Vec2> limits = limit_positions();

        // i. every quad keeps its area
        for (const std::vector<uint32_t>& quad : faces_)
            if (!(shoelace_area(points_, quad) > threshold_) || !(shoelace_area(limits, quad) > threshold_))
                return false;
        return true;
    }

private:
    void add_boundary(uint32_t a, uint32_t b) {
        if (boundary_.insert(edge_keys::undirected(a, b))) boundary_list_.push_back({a, b});
    }

    std::vector<Vec2> limit_positions() const {
        const std::size_t n = points_.size();
        std::vector<Vec2> e_sum(n);
        std::vector<Vec2> f_sum(n);
        std::vector<uint32_t> count(n, 0);
        for (const std::vector<uint32_t>& quad : faces_) {
            for (std::size_t k = 0; k < 4; ++k) {
                const uint32_t c = quad[k];
                e_sum[c] += (points_[quad[(k + 1) % 4]] + points_[quad[(k + 3) % 4]]) / 2.0;
                f_sum[c] += points_[quad[(k + 2) % 4]];
                ++count[c];
            }
        }
        // Boundary neighbours in the order of the boundary list.
        std::vector<uint32_t> boundary_count(n, 0);
        std::vector<std::array<uint32_t, 2>> boundary_ends(n);
        for (const VertexPair& side : boundary_list_) {
            for (const auto& [v, other] : {side, VertexPair{side.second, side.first}}) {
                if (boundary_count[v] < 2) boundary_ends[v][boundary_count[v]] = other;
                ++boundary_count[v];
            }
        }
        std::vector<Vec2> limits(points_);
        for (std::size_t v = 0; v < n; ++v) {
            if (held_[v] != 0) continue;
            if (boundary_count[v] == 0) {
                if (count[v] == 0) continue;
                const double c = static_cast<double>(count[v]);
                limits[v] = (c * c * points_[v] + 4.0 * e_sum[v] + f_sum[v]) / (c * (c + 5.0));
            } else if (boundary_count[v] == 2) {
                limits[v] =
                    (points_[boundary_ends[v][0]] + 4.0 * points_[v] + points_[boundary_ends[v][1]]) / 6.0;
            }
        }
        return limits;
    }

    std::vector<Vec2> points_;
    std::vector<uint8_t> held_;
    std::vector<std::vector<uint32_t>> faces_;
    edge_keys::KeySet boundary_;
    std::vector<VertexPair> boundary_list_;
    double threshold_ = 0.0;
};

}  // namespace

bool polygon_survives_subdivision(const PlaneFrame& frame, std::span<const Vec3> positions,
                                  std::span<const uint32_t> polygon, std::span<const uint8_t> held) {
    std::vector<Vec2> points = plane_coordinates(frame, positions, polygon);
    const std::size_t n = points.size();
    if (n == 0 || held.size() != n) return false;
    double area = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2& a = points[i];
        const Vec2& b = points[(i + 1) % n];
        area += (a.x * b.y - a.y * b.x) / 2.0;
    }
    if (!(area > 0.0)) return false;
    PlanarSubdivision subdivision(std::move(points), std::vector<uint8_t>(held.begin(), held.end()),
                                  1e-12 * area);
    for (int step = 0; step < 3; ++step)
        if (!subdivision.step()) return false;
    return true;
}

namespace {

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
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    return (d1 == 0 && within_box(q1, q2, p1)) || (d2 == 0 && within_box(q1, q2, p2)) ||
           (d3 == 0 && within_box(p1, p2, q1)) || (d4 == 0 && within_box(p1, p2, q2));
}

}  // namespace

bool polygon_is_simple(const PlaneFrame& frame, std::span<const Vec3> positions,
                       std::span<const uint32_t> polygon) {
    const std::vector<Vec2> p = plane_coordinates(frame, positions, polygon);
    const std::size_t n = p.size();
    if (n < 3) return false;
    // Adjacent sides meet only at their shared corner unless one doubles back.
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2 d1 = p[(i + 1) % n] - p[i];
        const Vec2 d2 = p[(i + 2) % n] - p[(i + 1) % n];
        if (cross(d1, d2) == 0.0 && dot(d1, d2) <= 0.0) return false;
    }
    // Other pairs of sides, among those whose x ranges overlap.
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    auto low_x = [&](uint32_t i) { return std::fmin(p[i].x, p[(i + 1) % n].x); };
    auto high_x = [&](uint32_t i) { return std::fmax(p[i].x, p[(i + 1) % n].x); };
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
            if (gap == 1 || gap == n - 1) continue;
            if (segments_meet(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return false;
        }
    }
    return true;
}

namespace {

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
    if (polygon_is_acceptable(frame, context.positions, polygon, context.tolerance)) return true;
    const std::size_t n = polygon.size();
    std::vector<uint8_t> held(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t g = polygon[i];
        const uint32_t prev = polygon[(i + n - 1) % n];
        const uint32_t next = polygon[(i + 1) % n];
        held[i] = has_other_neighbour(*context.line_neighbours, g, prev, next, dissolved_edges, interior_edges) ||
                  !has_other_neighbour(*context.all_neighbours, g, prev, next, dissolved_edges, interior_edges);
    }
    if (!polygon_survives_subdivision(frame, context.positions, polygon, held)) return false;
    const std::vector<uint8_t> all_held(n, 1);
    if (!polygon_survives_subdivision(frame, context.positions, polygon, all_held)) return false;
    return polygon_is_simple(frame, context.positions, polygon);
}

std::optional<std::vector<uint32_t>> single_boundary_loop(std::span<const VertexPair> edges) {
    if (edges.empty()) return std::nullopt;
    edge_keys::KeyTable<uint32_t> next_of(edges.size());
    for (const VertexPair& edge : edges) {
        bool inserted = false;
        uint32_t& next = next_of.get_or_insert(edge.first, inserted);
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
        if (steps >= edges.size()) return std::nullopt;
        loop.push_back(*next);
        current = *next;
    }
    if (loop.size() != edges.size() || loop.size() < 3) return std::nullopt;
    return loop;
}

}  // namespace quorvane

// Building a parametrization problem: frames, cut graph, combed directions,
// targets and the triangles set aside; and the line edges seen per triangle.
#include "parametrization/problem.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/internal_failure.hpp"
#include "core/types.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/topology.hpp"

namespace quorvane {

namespace {

// Unit vector of b - a, the zero vector when the length is zero or not finite.
Vec3 unit_or_zero(const Vec3& a, const Vec3& b) {
    const Vec3 d = b - a;
    const double length = norm(d);
    if (!(std::isfinite(length) && length > 0.0)) return {};
    return d / length;
}

// The line edges of a surface as a set of (smaller, larger) vertex keys, with
// a flag per vertex at the end of one.
struct LineEdgeSet {
    edge_keys::KeyTable<uint8_t> edges;
    std::vector<uint8_t> end_vertex;

    bool contains(uint32_t a, uint32_t b) const { return edges.find(edge_keys::undirected(a, b)) != nullptr; }
};

LineEdgeSet line_edge_set(const WorkSurface& surface) {
    LineEdgeSet set{edge_keys::KeyTable<uint8_t>(surface.hard_edges.size()),
                    std::vector<uint8_t>(surface.mesh.positions.size(), 0)};
    for (const VertexPair& e : surface.hard_edges) {
        set.edges[edge_keys::undirected(e.first, e.second)] = 1;
        if (e.first < set.end_vertex.size()) set.end_vertex[e.first] = 1;
        if (e.second < set.end_vertex.size()) set.end_vertex[e.second] = 1;
    }
    return set;
}

double size_factor(const WorkSurface& surface, uint32_t v) {
    return v < surface.size_factors.size() ? surface.size_factors[v] : 1.0;
}

constexpr double kObtuseLimit = 2.443460952792061;  // 140 degrees
constexpr double kAnchorShare = 1e-3;               // weight of an anchoring set-aside triangle, per unit area


Vec3 half_edge_vector(const TriMesh& mesh, uint32_t h) {
    const Triangle& tri = mesh.triangles[h / 3];
    return mesh.positions[tri[(h % 3 + 1) % 3]] - mesh.positions[tri[h % 3]];
}

// The map step of a line edge entry of border half-edge h, as the signs of
// its (du, dv) in the frame of its triangle: along d1 when it keeps v, along
// d2 when it keeps u.
std::array<int, 2> entry_step(const ParamProblem& problem, uint32_t h, const LineEdge& entry) {
    const Vec3 e = half_edge_vector(problem.surface->mesh, h);
    const auto& d = problem.directions[h / 3];
    if (entry.axis == 1) return {dot(e, d[0]) >= 0.0 ? 1 : -1, 0};
    return {0, dot(e, d[1]) >= 0.0 ? 1 : -1};
}

double cross_alignment(const ParamProblem& problem, uint32_t h) {
    const Vec3 e = unit_or_zero({}, half_edge_vector(problem.surface->mesh, h));
    const auto& d = problem.directions[h / 3];
    return std::fmax(std::abs(dot(e, d[0])), std::abs(dot(e, d[1])));
}

// Where the border turns sharply inwards (a convex corner of the surface), a
// cross field that follows both of its edges with the same arm would have the
// map hold both on one grid line, running there and back: the corner would
// close to an angle of zero, which the map cannot give without folding the
// triangles of its fan. The edge of such a pair that lies farther from the
// cross holds the other coordinate, so that the corner opens to a quarter turn.
// This holds for a corner inside one triangle too: setting that triangle aside
// is not enough, as the triangle beyond its third side still folds.
void open_closed_border_corners(const ParamProblem& problem, std::vector<LineEdge>& entries) {
    const std::vector<uint32_t>& opposite = problem.topology.opposite;
    const TriMesh& mesh = problem.surface->mesh;
    if (opposite.size() != 3 * mesh.triangles.size()) return;
    std::vector<uint32_t> entry_of(opposite.size(), kNone);
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const uint64_t h = 3 * entries[i].triangle + entries[i].corner;
        if (opposite[h] == kNone) entry_of[h] = i;
    }
    std::vector<uint32_t> turned;
    for (uint32_t h = 0; h < opposite.size(); ++h) {
        if (entry_of[h] == kNone) continue;
        // The next border half-edge, through the fan at the end of h, with the
        // quarter turns of the cuts crossed on the way.
        uint32_t turns = 0;
        uint32_t g = next_half_edge(h);
        for (std::size_t guard = 0; opposite[g] != kNone && guard < opposite.size(); ++guard) {
            if (problem.cut.cut[g]) turns += problem.cut.seam_turn[g];
            g = next_half_edge(opposite[g]);
        }
        if (opposite[g] != kNone || g == h || entry_of[g] == kNone) continue;
        // The step of h carried into the frame of g's triangle: R (u, v) = (v, -u).
        std::array<int, 2> before = entry_step(problem, h, entries[entry_of[h]]);
        for (uint32_t k = 0; k < (turns & 3u); ++k) before = {before[1], -before[0]};
        const std::array<int, 2> after = entry_step(problem, g, entries[entry_of[g]]);
        if (before[0] != -after[0] || before[1] != -after[1]) continue;
        const double turn = dot(cross(half_edge_vector(mesh, h), half_edge_vector(mesh, g)), problem.frames.normal[h / 3]);
        if (!(turn > 0.0)) continue;
        turned.push_back(cross_alignment(problem, h) < cross_alignment(problem, g) ? entry_of[h] : entry_of[g]);
    }
    std::sort(turned.begin(), turned.end());
    turned.erase(std::unique(turned.begin(), turned.end()), turned.end());
    for (const uint32_t i : turned) entries[i].axis ^= 1;
}

}  // namespace

std::vector<LineEdge> line_edges_by_axis(const ParamProblem& problem) {
    const WorkSurface& surface = *problem.surface;
    const TriMesh& mesh = surface.mesh;
    std::vector<LineEdge> out;
    if (surface.hard_edges.empty()) return out;
    const LineEdgeSet lines = line_edge_set(surface);
    const std::vector<uint32_t>& opposite = problem.topology.opposite;
    const bool borders_known = opposite.size() == 3 * mesh.triangles.size();
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t a = tri[c];
            const uint32_t b = tri[(c + 1) % 3];
            if (!lines.contains(a, b)) continue;
            const Vec3 e = unit_or_zero(mesh.positions[a], mesh.positions[b]);
            const double along_d1 = std::abs(dot(e, problem.directions[t][0]));
            const double along_d2 = std::abs(dot(e, problem.directions[t][1]));
            // A border edge is held even where it runs across the cross: the
            // layout walls every border edge, so one left free would lie off
            // the grid lines of the map.
            const bool border = borders_known && opposite[3 * t + c] == kNone;
            if (std::fmax(along_d1, along_d2) >= 0.95 || border)
                out.push_back({t, c, static_cast<uint8_t>(along_d1 > along_d2 ? 1 : 0)});
        }
    }
    open_closed_border_corners(problem, out);
    return out;
}

uint64_t cut_edge_count(const ParamProblem& problem) {
    uint64_t cut_half_edges = 0;
    for (uint8_t c : problem.cut.cut) cut_half_edges += c;
    return cut_half_edges / 2;
}

namespace {

// build_param_problem once the edge length is checked, on the framed mesh of
// the surface's mesh.
Result<ParamProblem> pose_param_problem(const WorkSurface& surface, const CrossField& cross_field, double edge_length,
                                        const FramedMesh& framed) {
    const TriMesh& mesh = surface.mesh;
    const std::size_t triangle_count = mesh.triangles.size();
    if (cross_field.angles.size() != triangle_count)
        throw InternalFailure("build_param_problem: the cross field does not fit the work mesh");

    ParamProblem problem;
    problem.surface = &surface;

    // Slivers far below the mean area take no part in the energy.
    std::vector<double> area = framed.frames.area;
    double area_sum = 0.0;
    for (double a : area) area_sum += a;
    const double mean_area = area_sum / static_cast<double>(triangle_count);
    for (double& a : area)
        if (a < 1e-9 * mean_area) a = 0.0;

    problem.cut = cut_to_disk(surface, framed, cross_field);

    // Combed cross directions and targets.
    problem.directions.resize(triangle_count);
    problem.targets.resize(triangle_count);
    const TriangleFrames& frames = framed.frames;
    for (std::size_t t = 0; t < triangle_count; ++t) {
        const double angle = cross_field.angles[t] + problem.cut.triangle_turn[t] * (std::numbers::pi / 2.0);
        const Vec3 d1 = std::cos(angle) * frames.x_axis[t] + std::sin(angle) * frames.y_axis[t];
        const Vec3 d2 = cross(frames.normal[t], d1);
        problem.directions[t] = {d1, d2};
        const Triangle& tri = mesh.triangles[t];
        const double log_mean = (std::log(size_factor(surface, tri[0])) + std::log(size_factor(surface, tri[1])) +
                                 std::log(size_factor(surface, tri[2]))) / 3.0;
        const double scale = (1.0 / edge_length) / std::exp(log_mean);
        for (int c = 0; c < 3; ++c) {
            const Vec3& p = mesh.positions[tri[c]];
            problem.targets[t][c] = {dot(p, d1) * scale, dot(p, d2) * scale};
        }
    }
    problem.variable_count = 2 * problem.cut.class_count;
    problem.topology = framed.topology;
    problem.frames.area = std::move(area);
    problem.frames.normal = frames.normal;
    problem.frames.neighbour = frames.neighbour;

    // Set-aside rules. (a) Two line edges of one triangle holding one axis.
    std::vector<uint8_t> aside(triangle_count, 0);
    {
        std::vector<std::array<uint8_t, 2>> per_axis(triangle_count, {0, 0});
        for (const LineEdge& entry : line_edges_by_axis(problem)) {
            uint8_t& count = per_axis[entry.triangle][entry.axis];
            if (count < 2) ++count;
            if (count >= 2) aside[entry.triangle] = 1;
        }
    }
    if (!surface.hard_edges.empty()) {
        const LineEdgeSet lines = line_edge_set(surface);
        for (std::size_t t = 0; t < triangle_count; ++t) {
            const Triangle& tri = mesh.triangles[t];
            const Vec3* p[3] = {&mesh.positions[tri[0]], &mesh.positions[tri[1]], &mesh.positions[tri[2]]};
            bool on_line[3];
            for (int c = 0; c < 3; ++c) on_line[c] = lines.contains(tri[c], tri[(c + 1) % 3]);
            // (b) Bent over 120 degrees between two line edges.
            for (int c = 0; c < 3; ++c) {
                const int c1 = (c + 1) % 3;
                const int c2 = (c + 2) % 3;
                if (!on_line[c] || !on_line[c1]) continue;
                if (dot(unit_or_zero(*p[c], *p[c1]), unit_or_zero(*p[c1], *p[c2])) > 0.5) aside[t] = 1;
            }
            // (c) Obtuse over 140 degrees, lying on line edges.
            const bool all_ends = lines.end_vertex[tri[0]] && lines.end_vertex[tri[1]] && lines.end_vertex[tri[2]];
            if (!all_ends || !(on_line[0] || on_line[1] || on_line[2])) continue;
            double largest = 0.0;
            for (int c = 0; c < 3; ++c) {
                const Vec3 u = unit_or_zero(*p[c], *p[(c + 1) % 3]);
                const Vec3 w = unit_or_zero(*p[c], *p[(c + 2) % 3]);
                largest = std::fmax(largest, std::acos(std::clamp(dot(u, w), -1.0, 1.0)));
            }
            if (largest > kObtuseLimit) aside[t] = 1;
        }
    }
    // Corner classes held only by set-aside triangles get the weak weight of
    // the set-aside triangles around them (slivers excepted: they have no
    // shape to follow).
    std::vector<uint8_t> weighted(problem.cut.class_count, 0);
    for (std::size_t t = 0; t < triangle_count; ++t) {
        if (aside[t] || !(problem.frames.area[t] > 0.0)) continue;
        for (int c = 0; c < 3; ++c) weighted[problem.cut.corner_class[3 * t + c]] = 1;
    }
    problem.anchor_weights.assign(triangle_count, 0.0);
    for (std::size_t t = 0; t < triangle_count; ++t) {
        if (!aside[t] || !(problem.frames.area[t] > 0.0)) continue;
        bool orphan = false;
        for (int c = 0; c < 3; ++c) orphan = orphan || weighted[problem.cut.corner_class[3 * t + c]] == 0;
        if (orphan) problem.anchor_weights[t] = kAnchorShare * problem.frames.area[t];
    }
    for (std::size_t t = 0; t < triangle_count; ++t)
        if (aside[t]) problem.frames.area[t] = 0.0;
    return problem;
}

bool edge_length_is_positive(double edge_length) { return std::isfinite(edge_length) && edge_length > 0.0; }

LibraryError edge_length_error(double edge_length) {
    return LibraryError::invalid_parameters("edge length " + format_number(edge_length) + " is not positive");
}

}  // namespace

Result<ParamProblem> build_param_problem(const WorkSurface& surface, const CrossField& cross_field, double edge_length) {
    if (!edge_length_is_positive(edge_length)) return fail(edge_length_error(edge_length));
    const Result<FramedMesh> framed = build_framed_mesh(surface.mesh);
    if (!framed) return fail(framed.error());
    return pose_param_problem(surface, cross_field, edge_length, *framed);
}

Result<ParamProblem> build_param_problem(const WorkSurface& surface, const CrossField& cross_field, double edge_length,
                                         const FramedMesh& framed_mesh) {
    if (!edge_length_is_positive(edge_length)) return fail(edge_length_error(edge_length));
    return pose_param_problem(surface, cross_field, edge_length, framed_mesh);
}

}  // namespace quorvane

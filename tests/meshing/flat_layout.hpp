// Hand-made layouts on a flat, plane-mapped work surface, for the patch
// meshing tests and the quantization and meshing benchmark: a square grid
// scaled to a rectangle, its map by plane coordinates, traces of straight
// segments with their crossings, and a layout of rows and columns of
// rectangles whose grid lines are single traces.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "parametrization/parametrization.hpp"
#include "preprocess/work_surface.hpp"
#include "support/shapes.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane::testing {

// nx x ny squares stretched over [0, width] x [0, height].
inline WorkSurface flat_surface(int nx, int ny, double width, double height) {
    TriMesh mesh = square_grid(nx, ny, 1.0);
    for (Vec3& p : mesh.positions) p = {p.x * width / nx, p.y * height / ny, 0.0};
    WorkSurface surface;
    surface.mesh = std::move(mesh);
    return surface;
}

inline Parametrization plane_map(const TriMesh& mesh) {
    Parametrization map;
    for (const Triangle& t : mesh.triangles)
        for (const uint32_t v : t) map.uv.push_back({mesh.positions[v].x, mesh.positions[v].y});
    map.cut.cut.assign(map.uv.size(), 0);
    map.cut.seam_turn.assign(map.uv.size(), 0);
    return map;
}

// The passages of the straight segment a -> b (along axis direction d) through
// the triangles of a plane-mapped mesh, in order along it.
inline TMeshTrace trace_segment(const TriMesh& mesh, Vec2 a, Vec2 b, uint8_t d) {
    const Vec2 ab = b - a;
    const double length = std::hypot(ab.x, ab.y);
    std::vector<Crossing> pieces;
    const double x0 = std::min(a.x, b.x) - 1e-9, x1 = std::max(a.x, b.x) + 1e-9;
    const double y0 = std::min(a.y, b.y) - 1e-9, y1 = std::max(a.y, b.y) + 1e-9;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const auto& tri = mesh.triangles[t];
        const Vec3& p0 = mesh.positions[tri[0]];
        const Vec3& p1 = mesh.positions[tri[1]];
        const Vec3& p2 = mesh.positions[tri[2]];
        if (std::max({p0.x, p1.x, p2.x}) < x0 || std::min({p0.x, p1.x, p2.x}) > x1 ||
            std::max({p0.y, p1.y, p2.y}) < y0 || std::min({p0.y, p1.y, p2.y}) > y1)
            continue;
        double lo = 0.0;
        double hi = 1.0;
        for (int e = 0; e < 3; ++e) {
            const Vec3& p = mesh.positions[tri[e]];
            const Vec3& q = mesh.positions[tri[(e + 1) % 3]];
            // Left of edge pq: cross(q - p, x - p) >= 0, linear along the segment.
            const auto side = [&](Vec2 x) { return (q.x - p.x) * (x.y - p.y) - (q.y - p.y) * (x.x - p.x); };
            const double f0 = side(a);
            const double f1 = side(b);
            constexpr double eps = 1e-12;
            if (f0 < -eps && f1 < -eps) hi = -1.0;
            else if (f0 < -eps) lo = std::max(lo, (-eps - f0) / (f1 - f0));
            else if (f1 < -eps) hi = std::min(hi, (-eps - f0) / (f1 - f0));
        }
        if (hi - lo > 1e-9) pieces.push_back({a + lo * ab, (hi - lo) * length, lo * length, t, d});
    }
    std::sort(pieces.begin(), pieces.end(), [](const Crossing& x, const Crossing& y) { return x.position < y.position; });
    TMeshTrace trace;
    trace.crossings = std::move(pieces);
    return trace;
}

// Rectangles in columns of the given widths and rows of the given heights,
// starting at the origin. Node (c, r) is number r (C + 1) + c; the horizontal
// arc from (c, r) comes first, arcs in rows, then the vertical arcs; every
// grid line is one trace (rows first), on which an arc's span is its extent.
// Patch (c, r) walks left side, bottom, right side, top, so side 0 is its
// bottom. Border corners are corner nodes, all other nodes junctions.
inline TMesh grid_layout(const TriMesh& mesh, const std::vector<double>& widths, const std::vector<double>& heights) {
    const uint32_t C = static_cast<uint32_t>(widths.size());
    const uint32_t R = static_cast<uint32_t>(heights.size());
    std::vector<double> xs(C + 1, 0.0), ys(R + 1, 0.0);
    for (uint32_t c = 0; c < C; ++c) xs[c + 1] = xs[c] + widths[c];
    for (uint32_t r = 0; r < R; ++r) ys[r + 1] = ys[r] + heights[r];
    const auto node = [&](uint32_t c, uint32_t r) { return r * (C + 1) + c; };
    const auto horizontal = [&](uint32_t c, uint32_t r) { return r * C + c; };
    const auto vertical = [&](uint32_t c, uint32_t r) { return (R + 1) * C + c * R + r; };

    TMesh t;
    t.nodes.resize(std::size_t{C + 1} * (R + 1));
    for (uint32_t r = 0; r <= R; ++r)
        for (uint32_t c = 0; c <= C; ++c) {
            TMeshNode& n = t.nodes[node(c, r)];
            n.at = {xs[c], ys[r], 0.0};
            const bool corner = (c == 0 || c == C) && (r == 0 || r == R);
            n.kind = corner ? kCornerNode : kJunctionNode;
        }
    t.arcs.resize(std::size_t{R + 1} * C + std::size_t{C + 1} * R);
    const auto add_arc = [&](uint32_t a, uint32_t from, uint32_t to, double s0, double s1, uint32_t trace, bool border) {
        TMeshArc& arc = t.arcs[a];
        arc.nodes = {from, to};
        arc.span = {s0, s1};
        arc.length = s1 - s0;
        arc.trace = trace;
        arc.border = border ? 1 : 0;
        t.nodes[from].halves.push_back(2 * a);
        t.nodes[to].halves.push_back(2 * a + 1);
    };
    for (uint32_t r = 0; r <= R; ++r) {
        t.traces.push_back(trace_segment(mesh, {xs[0], ys[r]}, {xs[C], ys[r]}, 0));
        for (uint32_t c = 0; c < C; ++c)
            add_arc(horizontal(c, r), node(c, r), node(c + 1, r), xs[c], xs[c + 1], r, r == 0 || r == R);
    }
    for (uint32_t c = 0; c <= C; ++c) {
        t.traces.push_back(trace_segment(mesh, {xs[c], ys[0]}, {xs[c], ys[R]}, 1));
        for (uint32_t r = 0; r < R; ++r)
            add_arc(vertical(c, r), node(c, r), node(c, r + 1), ys[r], ys[r + 1], R + 1 + c, c == 0 || c == C);
    }
    for (uint32_t r = 0; r < R; ++r)
        for (uint32_t c = 0; c < C; ++c) {
            TMeshPatch patch;
            patch.tag = 1;
            patch.boundary = {2 * vertical(c, r) + 1, 2 * horizontal(c, r), 2 * vertical(c + 1, r),
                              2 * horizontal(c, r + 1) + 1};
            patch.corners.assign(4, 1);
            patch.side_lengths = {widths[c], heights[r], widths[c], heights[r]};
            const uint32_t p = static_cast<uint32_t>(t.patches.size());
            for (const uint32_t h : patch.boundary) t.arcs[h / 2].patches[h & 1u] = p;
            t.patches.push_back(std::move(patch));
        }
    t.node_count = t.nodes.size();
    t.arc_count = t.arcs.size();
    t.patch_count = t.rectangle_count = t.patches.size();
    t.layout_euler = static_cast<int64_t>(t.nodes.size()) - static_cast<int64_t>(t.arcs.size()) +
                     static_cast<int64_t>(t.patches.size());
    return t;
}

}  // namespace quorvane::testing

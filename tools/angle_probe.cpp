// angle_probe: where the small angles of a triangles-method result sit.
// Remeshes an OBJ file through the C interface and sorts every triangle whose
// smallest angle is below a bound by what surrounds it: the corner at the
// small angle on a hard edge, at a hard-edge corner (hard-edge degree other
// than 0 and 2), on the border; the shape (needle or cap, largest angle above
// 120 degrees); the valences of the corners.
//
//   angle_probe IN.obj [COUNT [BOUND_DEGREES [SETTINGS]]]
//
// With PROBE_DISTANCE set it also prints the farthest output centroid from the
// input and the farthest input vertex from the output, with their places.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "quorvane.h"
#include "spatial/bvh.hpp"
#include "support/obj.hpp"

using namespace quorvane;

// Runs in one pass from command line to printout: the mesh is flattened to float arrays, remeshed,
// and the result copied out into local vectors that everything later reads. Per-vertex and
// per-edge tables (hard-edge degree, valence, border) are filled first, because the triangle loop
// classifies each corner through them. That loop adds to the tally and collects one text line per
// small triangle. The optional distance part compares both surfaces, and the sorted report comes
// last.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IN.obj [COUNT [BOUND_DEGREES [SETTINGS]]]\n", argv[0]);
        return 2;
    }
    // Stays text because it is only pasted into the settings string.
    const std::string count = argc > 2 ? argv[2] : "5000";
    // Text that is not a number gives 0 here, and then no triangle counts as small.
    const double bound = argc > 3 ? std::atof(argv[3]) : 15.0;
    const std::string extra = argc > 4 ? argv[4] : "";
    const auto mesh = testing::read_obj(argv[1]);
    if (!mesh) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<float> positions;
    for (const Vec3& p : mesh->positions) {
        positions.push_back(static_cast<float>(p.x));
        positions.push_back(static_cast<float>(p.y));
        positions.push_back(static_cast<float>(p.z));
    }
    std::vector<uint32_t> triangles;
    for (const Triangle& t : mesh->triangles) triangles.insert(triangles.end(), t.begin(), t.end());
    // The extra settings start on their own line after the two fixed ones, so with no arguments
    // the text is "method = triangles", then "quads = 5000".
    const std::string settings = "method = triangles\nquads = " + count + "\n" + extra;
    QuorvaneResult* r = quorvane_remesh(positions.data(), positions.size() / 3, triangles.data(), triangles.size() / 3,
                                        nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                        nullptr, 0, "organic", settings.c_str(), nullptr, nullptr);
    if (!quorvane_result_ok(r)) {
        std::fprintf(stderr, "%s\n", quorvane_result_error(r));
        return 1;
    }
    // Each buffer is sized from its count before the copy call fills it. After the free below,
    // only these copies are used.
    std::vector<float> out(3 * quorvane_result_vertex_count(r));
    quorvane_result_copy_positions(r, out.data());
    std::vector<uint32_t> sizes(quorvane_result_face_count(r));
    std::vector<uint32_t> corners(quorvane_result_corner_count(r));
    quorvane_result_copy_faces(r, sizes.data(), corners.data());
    std::vector<uint32_t> hard(2 * quorvane_result_hard_edge_count(r));
    quorvane_result_copy_hard_edges(r, hard.data());
    quorvane_result_free(r);

    const std::size_t n = out.size() / 3;
    std::vector<Vec3> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = {out[3 * i], out[3 * i + 1], out[3 * i + 2]};
    std::vector<Triangle> tris;
    // c is the offset of face f in corners and moves on by the size of the face just visited, also
    // when that face is skipped. With sizes 4, 3 the first face is passed over and the second is
    // read from corners 4, 5 and 6.
    for (std::size_t f = 0, c = 0; f < sizes.size(); c += sizes[f++])
        if (sizes[f] == 3) tris.push_back({corners[c], corners[c + 1], corners[c + 2]});
    std::vector<int> hard_degree(n, 0), valence(n, 0), incident(n, 0);
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    // The array holds vertex pairs, so a vertex gains one for each hard edge that ends at it.
    for (std::size_t i = 0; i < hard.size(); i += 2) {
        ++hard_degree[hard[i]];
        ++hard_degree[hard[i + 1]];
    }
    for (const Triangle& t : tris)
        for (int k = 0; k < 3; ++k) {
            ++incident[t[k]];
            const uint32_t a = t[k], b = t[(k + 1) % 3];
            // The smaller index goes first, so both neighbours of an edge count under one key:
            // triangles (0, 1, 2) and (2, 1, 3) together give edge (1, 2) a count of 2.
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    std::map<std::pair<uint32_t, uint32_t>, int> hard_set;
    for (std::size_t i = 0; i < hard.size(); i += 2) hard_set[{std::min(hard[i], hard[i + 1]), std::max(hard[i], hard[i + 1])}] = 1;
    auto is_hard = [&](uint32_t a, uint32_t b) { return hard_set.count({std::min(a, b), std::max(a, b)}) > 0; };
    std::vector<int> border(n, 0);
    // Each distinct edge adds one to the valence of its two ends, however many triangles share it.
    // An edge used by a single triangle puts both ends on the border.
    for (const auto& [e, c] : edges) {
        ++valence[e.first];
        ++valence[e.second];
        if (c == 1) border[e.first] = border[e.second] = 1;
    }
    auto angle = [&](uint32_t at, uint32_t x, uint32_t y) {
        const Vec3 u = normalize_or_zero(p[x] - p[at]), w = normalize_or_zero(p[y] - p[at]);
        // Rounding can push the dot product of two unit vectors just past 1, where acos would
        // return NaN; the clamp prevents that.
        return std::acos(std::clamp(dot(u, w), -1.0, 1.0)) * 180.0 / std::numbers::pi;
    };
    auto kind_of = [&](uint32_t x) {
        // A degree of 1, where a hard line ends, counts as a corner just like 3 or more.
        std::string s = hard_degree[x] == 0 ? "free" : hard_degree[x] == 2 ? "line" : "corner";
        if (border[x]) s += "+border";
        return s;
    };
    std::map<std::string, int> tally;
    int small = 0;
    double worst = 180.0;
    std::vector<std::pair<double, std::string>> lines;
    int below_30 = 0;
    for (const Triangle& t : tris) {
        double a[3];
        for (int k = 0; k < 3; ++k) a[k] = angle(t[k], t[(k + 1) % 3], t[(k + 2) % 3]);
        // Counts angles, not triangles, and does so before the bound is applied; the report
        // therefore divides by three times the triangle count.
        for (int k = 0; k < 3; ++k) below_30 += a[k] < 30.0 ? 1 : 0;
        const int k = static_cast<int>(std::min_element(a, a + 3) - a);
        const double lo = a[k], hi = *std::max_element(a, a + 3);
        worst = std::fmin(worst, lo);
        // An angle equal to the bound is skipped, and the negated test also drops a NaN.
        if (!(lo < bound)) continue;
        ++small;
        const uint32_t v = t[k];
        auto kind = [&](uint32_t x) {
            std::string s = hard_degree[x] == 0 ? "free" : hard_degree[x] == 2 ? "line" : "corner";
            if (border[x]) s += "+border";
            return s;
        };
        int near_feature = 0;
        for (int j = 0; j < 3; ++j) near_feature += hard_degree[t[j]] > 0 ? 1 : 0;
        // Interior corners with valence 5 to 7 are taken as ordinary. Border corners are left out,
        // since their fan of triangles is open and a low valence there says little.
        int odd_valence = 0;
        for (int j = 0; j < 3; ++j)
            if (!border[t[j]] && (valence[t[j]] <= 4 || valence[t[j]] >= 8)) ++odd_valence;
        // The long edge faces the largest angle; which sides are hard edges.
        const int big = static_cast<int>(std::max_element(a, a + 3) - a);
        std::string sides;
        for (int j = 0; j < 3; ++j) {
            // The side opposite the largest angle comes first, then the other two in winding
            // order. With big = 1 the sides are 2-0, 0-1 and 1-2, so "H--" means that only the
            // long side is hard.
            const uint32_t x = t[(big + 1 + j) % 3], y = t[(big + 2 + j) % 3];
            sides += is_hard(x, y) ? 'H' : '-';
        }
        // Each small triangle adds one to a single label in each of the six groups, so the counts
        // within a group add up to small.
        ++tally["sides long,next,next " + sides];
        ++tally["at " + kind(v)];
        // Angles of 10, 20 and 150 degrees make a cap; 10, 80 and 90 make a needle.
        ++tally[std::string(hi > 120.0 ? "cap" : "needle")];
        ++tally["corners on features " + std::to_string(near_feature)];
        ++tally["corners of valence <=4 or >=8: " + std::to_string(odd_valence)];
        ++tally["valence at small angle " + std::to_string(valence[v])];
        char line[256];
        // Output beyond the buffer is cut off rather than written past its end.
        std::snprintf(line, sizeof line, "%6.2f at %u (%s, val %d) others %s val %d, %s val %d; largest %.1f sides %s", lo, v,
                      kind(v).c_str(), valence[v], kind(t[(k + 1) % 3]).c_str(), valence[t[(k + 1) % 3]],
                      kind(t[(k + 2) % 3]).c_str(), valence[t[(k + 2) % 3]], hi, sides.c_str());
        lines.emplace_back(lo, line);
    }
    if (std::getenv("PROBE_DISTANCE")) {
        // The farthest sample each way: output corners and centroids to the
        // input, input vertices to the output.
        std::vector<BvhTriangle> in_items, out_items;
        for (const Triangle& t : mesh->triangles)
            in_items.push_back({mesh->positions[t[0]], mesh->positions[t[1]], mesh->positions[t[2]]});
        for (const Triangle& t : tris) out_items.push_back({p[t[0]], p[t[1]], p[t[2]]});
        // Each surface gets its own tree because the search runs both ways: a part of the input
        // that the output lost shows up only when input vertices are measured against the output.
        const Bvh in_bvh = build_bvh(in_items), out_bvh = build_bvh(out_items);
        double worst_out = 0.0, worst_in = 0.0;
        Vec3 at_out, at_in;
        std::string what;
        for (const Triangle& t : tris) {
            const Vec3 c = (p[t[0]] + p[t[1]] + p[t[2]]) * (1.0 / 3.0);
            const ClosestPointHit h = bvh_closest_point(in_bvh, c);
            // The strict comparison keeps the first of equally far places.
            if (h.found && std::sqrt(h.squared_distance) > worst_out) {
                worst_out = std::sqrt(h.squared_distance);
                at_out = c;
                what = kind_of(t[0]) + "/" + kind_of(t[1]) + "/" + kind_of(t[2]);
            }
        }
        for (const Vec3& q : mesh->positions) {
            const ClosestPointHit h = bvh_closest_point(out_bvh, q);
            if (h.found && std::sqrt(h.squared_distance) > worst_in) {
                worst_in = std::sqrt(h.squared_distance);
                at_in = q;
            }
        }
        std::printf("farthest output centroid %.5f at (%.3f %.3f %.3f) corners %s; farthest input vertex %.5f at (%.3f %.3f %.3f)\n",
                    worst_out, at_out.x, at_out.y, at_out.z, what.c_str(), worst_in, at_in.x, at_in.y, at_in.z);
    }
    // Orders by angle, then by text, so the 25 lines printed at the end are the worst triangles.
    std::sort(lines.begin(), lines.end());
    // The lower limit of 1 avoids dividing by zero when there are no triangles; the smallest angle
    // then prints as its starting value, 180. With 200 triangles and 30 angles below 30 degrees,
    // the share is 30 of 600, or 5 %.
    std::printf("triangles %zu, smallest %.2f, angles below 30: %.3f %%, triangles below %.1f: %d\n", tris.size(),
                worst, 100.0 * below_30 / std::max<double>(1.0, 3.0 * tris.size()), bound, small);
    // The map is ordered by label, which keeps the lines of one group together.
    for (const auto& [label, c] : tally) std::printf("  %-40s %d\n", label.c_str(), c);
    for (std::size_t i = 0; i < std::min<std::size_t>(lines.size(), 25); ++i) std::printf("  %s\n", lines[i].second.c_str());
    return 0;
}

/*
 * Computes the per-vertex data of a triangle mesh (normals, areas, curvature frames, bend) and
 * packs it with the mesh and its hard edges into one record, and tests such a record for broken
 * list rules. Normals and areas come first because the curvature estimate, its smoothing and the
 * principal directions read them; the mesh is moved into the record last. The checker stops at its
 * first fault and returns it as text, and its later tests lean on the earlier ones, so their order
 * matters. The builder runs it on its own result in an assertion.
 */
#include "preprocess/work_surface.hpp"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <limits>

#include "curvature/curvature.hpp"
#include "geometry/vertex_geometry.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/topology.hpp"

namespace quorvane {

namespace {

// Reached once the smoothing radius is about 20 mean edges, since 20 squared is 400; beyond that
// the radius no longer adds work.
constexpr uint64_t kMaxSmoothingRounds = 400;

// An empty mesh gives infinity, so a tenth of it never undercuts a finite length scale.
double bounding_box_diagonal(const std::vector<Vec3>& positions) {
    if (positions.empty()) return std::numeric_limits<double>::infinity();
    Vec3 lo = positions[0];
    Vec3 hi = positions[0];
    for (const Vec3& p : positions) {
        lo = vmin(lo, p);
        hi = vmax(hi, p);
    }
    return norm(hi - lo);
}

std::string edge_text(const VertexPair& e) {
    std::string text = "(";
    text += format_count(e.first);
    text += ", ";
    text += format_count(e.second);
    text += ")";
    return text;
}

// Whether `sub` is a subsequence of `list` with entries equal as stored.
template <class Sub, class List, class Project>
std::optional<std::size_t> first_not_in_order(const Sub& sub, const List& list, Project project) {
    // Gives the index of the first entry of `sub` without a match, or none. Taking the earliest
    // match is enough, since it leaves the most of `list` for later entries. With sub (b, a) and
    // list (a, b, c), b matches at 1, the search for a starts at 2 and fails, and the result is 1.
    std::size_t at = 0;
    for (std::size_t i = 0; i < sub.size(); ++i) {
        while (at < list.size() && project(list[at]) != sub[i]) ++at;
        if (at == list.size()) return i;
        // Step past the match, so that a repeated entry needs a second copy in `list`.
        ++at;
    }
    return std::nullopt;
}

// The keys drop the orientation of the edges; the sort is what `holds` needs for its binary
// search.
std::vector<uint64_t> sorted_keys(const std::vector<VertexPair>& edges) {
    std::vector<uint64_t> keys;
    keys.reserve(edges.size());
    for (const auto& [a, b] : edges) keys.push_back(edge_keys::undirected(a, b));
    edge_keys::sort_keys(keys);
    return keys;
}

bool holds(const std::vector<uint64_t>& keys, const VertexPair& e) {
    return std::binary_search(keys.begin(), keys.end(), edge_keys::undirected(e.first, e.second));
}

}  // namespace

// Diagonal 10, mean edge 0.1 and length scale 0.5 give r = min(1, 0.5) = 0.5, x = 5 and 25 rounds;
// with length scale 5 the diagonal limits r to 1, which gives 100 rounds.
uint64_t curvature_smoothing_rounds(double diagonal, double mean_edge, std::optional<double> length_scale) {
    if (!length_scale) return 0;
    const double tenth = 0.1 * diagonal;
    // A NaN tenth of the diagonal leaves the length scale; a NaN length scale gives 0 rounds.
    const double r = tenth < *length_scale ? tenth : *length_scale;
    // A radius of zero or below smooths nothing (squaring would turn a
    // negative length scale into many rounds).
    if (!(r > 0.0)) return 0;
    // The ratio is squared because repeated averaging over neighbours spreads like diffusion, with
    // the square root of the number of rounds. The cap is applied after the conversion to an
    // integer, so a huge ratio must saturate there first.
    const double x = r / mean_edge;
    return std::min(saturate_u64(std::round(x * x)), kMaxSmoothingRounds);
}

WorkSurface build_work_surface(TriMesh mesh, std::vector<VertexPair> hard_edges,
                               std::optional<double> length_scale) {
    WorkSurface surface;
    surface.vertex_normals = vertex_normals(mesh);
    surface.vertex_areas = vertex_areas(mesh);
    const MeshTopology topology = build_topology(mesh);
    const double mean = edge_length_stats(mesh).mean;
    const double diagonal = bounding_box_diagonal(mesh.positions);
    const uint64_t rounds = curvature_smoothing_rounds(diagonal, mean, length_scale);

    {
        std::vector<CurvatureTensor> tensors =
            vertex_curvature_tensors(mesh, surface.vertex_normals, surface.vertex_areas);
        tensors = smooth_curvature_tensors(std::move(tensors), topology.neighbours, surface.vertex_normals,
                                           surface.vertex_areas, rounds);
        CurvatureFrames frames = principal_curvatures(tensors, surface.vertex_normals);
        // Must run before the moves below empty `frames`. The scale is the curvature of a sphere
        // whose diameter is the diagonal; the DBL_MIN floor keeps it finite when all vertices
        // coincide.
        surface.bend = curvature_bend(frames, 2.0 / std::fmax(diagonal, DBL_MIN));
        surface.k1 = std::move(frames.k1);
        surface.k2 = std::move(frames.k2);
        surface.d1 = std::move(frames.d1);
        surface.d2 = std::move(frames.d2);
    }
    // Reads the vertex count, so it has to stay above the move of `mesh`.
    surface.size_factors.assign(mesh.positions.size(), 1.0);
    surface.mesh = std::move(mesh);
    surface.hard_edges = std::move(hard_edges);
    // The order of the hard edges is not asked here because they are kept as the caller gave them.
    assert(!check_work_surface_lists(surface, WorkSurfaceCheck{.sorted_hard_edges = false, .curves = {}}));
    return surface;
}

std::optional<std::string> check_work_surface_lists(const WorkSurface& s, const WorkSurfaceCheck& check) {
    const std::size_t n = s.mesh.positions.size();
    auto per_vertex = [&](std::size_t size, const char* name) -> std::optional<std::string> {
        if (size == n) return std::nullopt;
        return std::string(name) + " has " + format_count(size) + " entries for " + format_count(n) + " vertices";
    };
    // Lengths are tested first because the bend loop below indexes up to `n` and would run past
    // the end of a short list.
    for (const auto& [size, name] :
         {std::pair{s.vertex_normals.size(), "vertex_normals"}, std::pair{s.vertex_areas.size(), "vertex_areas"},
          std::pair{s.k1.size(), "k1"}, std::pair{s.k2.size(), "k2"}, std::pair{s.d1.size(), "d1"},
          std::pair{s.d2.size(), "d2"}, std::pair{s.bend.size(), "bend"},
          std::pair{s.size_factors.size(), "size_factors"}}) {
        if (auto fault = per_vertex(size, name)) return fault;
    }
    if (s.segment_curves.size() != s.curve_segments.size())
        return "segment_curves has " + format_count(s.segment_curves.size()) + " entries for " +
               format_count(s.curve_segments.size()) + " curve segments";
    for (std::size_t v = 0; v < n; ++v) {
        // Written as a negated range test so that a NaN bend is reported too.
        if (!(s.bend[v] >= 0.0 && s.bend[v] <= 1.0))
            return "bend of vertex " + format_count(v) + " is " + format_number(s.bend[v]);
    }
    for (const PrescribedSingularity& p : s.prescribed_singularities) {
        if (p.vertex >= n) return "prescribed singularity at missing vertex " + format_count(p.vertex);
    }

    // Hard edges: edges of the mesh, sorted when asked.
    std::vector<uint64_t> mesh_edges;
    mesh_edges.reserve(3 * s.mesh.triangles.size());
    for (const Triangle& t : s.mesh.triangles)
        for (int c = 0; c < 3; ++c) mesh_edges.push_back(edge_keys::undirected(t[c], t[(c + 1) % 3]));
    edge_keys::sort_keys(mesh_edges);
    for (std::size_t i = 0; i < s.hard_edges.size(); ++i) {
        const VertexPair& e = s.hard_edges[i];
        // The index tests come before the lookup, so a key is only made from two distinct existing
        // vertices. Keys are undirected, so either orientation of a mesh edge is accepted.
        if (e.first >= n || e.second >= n || e.first == e.second ||
            !std::binary_search(mesh_edges.begin(), mesh_edges.end(), edge_keys::undirected(e.first, e.second)))
            return "hard edge " + format_count(i) + " " + edge_text(e) + " is not an edge of the mesh";
        // The comparison is strict, so the same pair twice in a row is a fault as well.
        if (check.sorted_hard_edges && i > 0 && !(s.hard_edges[i - 1] < e))
            return "hard edge " + format_count(i) + " " + edge_text(e) + " breaks the ascending order";
    }

    // Each filtered list keeps the order and orientation of the list it comes from.
    auto same = [](const VertexPair& e) { return e; };
    // Plain pairs without the curve index, so that the subsequence test below can treat curve
    // edges like the other lists.
    std::vector<VertexPair> curve_edge_pairs;
    curve_edge_pairs.reserve(s.curve_edges.size());
    for (const CurveEdge& r : s.curve_edges) curve_edge_pairs.push_back(r.edge);
    struct Rule {
        const std::vector<VertexPair>* sub;
        const char* sub_name;
        const std::vector<VertexPair>* list;
        const char* list_name;
    };
    // Being a subsequence carries through the chain, so every list here also follows `hard_edges`,
    // whose entries were found in the mesh above; none needs its own mesh test.
    const Rule rules[] = {
        {&s.uncreased_edges, "uncreased_edges", &s.hard_edges, "hard_edges"},
        {&s.angle_edges, "angle_edges", &s.uncreased_edges, "uncreased_edges"},
        {&curve_edge_pairs, "curve_edges", &s.uncreased_edges, "uncreased_edges"},
        {&s.locked_curve_edges, "locked_curve_edges", &curve_edge_pairs, "curve_edges"},
        {&s.sharp_curve_edges, "sharp_curve_edges", &curve_edge_pairs, "curve_edges"},
    };
    for (const Rule& rule : rules) {
        if (auto i = first_not_in_order(*rule.sub, *rule.list, same))
            return std::string(rule.sub_name) + " entry " + format_count(*i) + " " + edge_text((*rule.sub)[*i]) +
                   " is not in " + rule.list_name + " in the same order and orientation";
    }

    const std::vector<uint64_t> angle_keys = sorted_keys(s.angle_edges);
    for (std::size_t i = 0; i < s.curve_edges.size(); ++i) {
        if (holds(angle_keys, s.curve_edges[i].edge))
            return "curve_edges entry " + format_count(i) + " " + edge_text(s.curve_edges[i].edge) +
                   " is also an angle edge";
    }
    // Holds one way only: segments without any curve edges pass, as when a curve runs along input
    // hard edges.
    if (s.curve_segments.empty() &&
        !(s.curve_edges.empty() && s.locked_curve_edges.empty() && s.sharp_curve_edges.empty()))
        return std::string("curve edge lists are filled without curve segments");

    // Stricter than the subsequence rules, which let a missing entry through. If curve edges e0,
    // e1, e2 belong to curves 0, 1, 0 and only curve 0 is locked, the locked list must be e0, e2;
    // e0 alone passes above and fails here.
    if (!check.curves.empty()) {
        std::vector<VertexPair> locked;
        std::vector<VertexPair> sharp;
        for (const CurveEdge& r : s.curve_edges) {
            // Guards the indexing below; such an edge joins neither expected list, so finding it
            // in a stored one is reported as a mismatch.
            if (r.curve >= check.curves.size()) continue;
            if (curve_is_locked(check.curves[r.curve])) locked.push_back(r.edge);
            if (check.curves[r.curve].sharp != 0) sharp.push_back(r.edge);
        }
        if (locked != s.locked_curve_edges)
            return std::string("locked_curve_edges are not the curve edges of the locked curves");
        if (sharp != s.sharp_curve_edges)
            return std::string("sharp_curve_edges are not the curve edges of the sharp curves");
    }
    return std::nullopt;
}

}  // namespace quorvane

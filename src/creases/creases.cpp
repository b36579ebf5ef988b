#include "creases/creases.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "mesh/edge_keys.hpp"
#include "parallel/pool.hpp"

namespace quorvane {

namespace {

[[noreturn]] void vertex_out_of_range(const char* what, uint64_t index, uint64_t bound) {
    throw std::logic_error(std::string("find_creases: ") + what + " names vertex " + std::to_string(index) +
                           " beyond the " + std::to_string(bound) + " positions");
}

// One side of an edge: the face's offset toward its centre, the search radius
// and the direction the surface triangles must face.
struct Side {
    Vec3 offset;
    double radius = 0.0;
    Vec3 facing;
};

Side face_side(const PolyMesh& mesh, uint32_t face, const Vec3& middle, const Vec3& along, double length) {
    const std::vector<uint32_t>& corners = mesh.faces[face];
    Vec3 centre;
    for (uint32_t v : corners) centre += mesh.positions[v];
    centre /= static_cast<double>(corners.size());
    const Vec3 to_centre = centre - middle;
    const Vec3 across = to_centre - dot(to_centre, along) * along;
    Vec3 facing;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const Vec3 a = mesh.positions[corners[i]] - centre;
        const Vec3 b = mesh.positions[corners[(i + 1) % corners.size()]] - centre;
        facing += cross(a, b);
    }
    return {across, std::max(norm(across), length), facing};
}

// The unit normal of a surface triangle; zero when it cannot be normalised.
Vec3 surface_normal(const TriMesh& surface, uint32_t t) {
    if (t >= surface.triangles.size())
        throw std::logic_error("find_creases: surface triangle " + std::to_string(t) + " beyond the " +
                               std::to_string(surface.triangles.size()) + " triangles");
    const Triangle& tri = surface.triangles[t];
    for (uint32_t v : tri)
        if (v >= surface.positions.size()) vertex_out_of_range("a surface triangle", v, surface.positions.size());
    const Vec3& p0 = surface.positions[tri[0]];
    return normalize_or_zero(cross(surface.positions[tri[1]] - p0, surface.positions[tri[2]] - p0));
}

// The angle in degrees between two normal sums; NaN when either cannot be
// normalised.
double angle_between(const Vec3& a, const Vec3& b) {
    const auto ua = try_normalize(a);
    const auto ub = try_normalize(b);
    if (!ua || !ub) return std::numeric_limits<double>::quiet_NaN();
    const double c = dot(*ua, *ub);
    if (std::isnan(c)) return c;
    return std::acos(std::clamp(c, -1.0, 1.0)) * (180.0 / std::numbers::pi);
}

// The weight of the edge (a, b) between faces f0 and f1 from the bend of the
// surface across it; 0 for no crease.
// The surface triangles the last queries found, per side and offset: a
// query starts from the last answer of its kind, which bounds the search but
// never changes its answer.
struct CreaseHints {
    uint32_t item[2][2] = {{kNone, kNone}, {kNone, kNone}};
};

double bend_weight(const CreaseParams& params, const PolyMesh& mesh, const TriMesh& surface, const Bvh& bvh,
                   uint32_t a, uint32_t b, uint32_t f0, uint32_t f1, CreaseHints& last) {
    const Vec3& pa = mesh.positions[a];
    const Vec3& pb = mesh.positions[b];
    const Vec3 middle = (pa + pb) / 2.0;
    const double length = norm(pb - pa);
    const double inverse = 1.0 / length;
    const Vec3 along = (std::isfinite(inverse) && inverse > 0.0) ? (pb - pa) * inverse : Vec3{};
    const double offsets[2] = {params.near_offset, 1.0};

    // sums[offset][side]. Neighbouring samples of one side and offset mostly
    // find the same triangle, and so do the first samples of an edge and the
    // last ones of the edge before (edges in key order share their smaller
    // end); a sample that finds nothing decides the weight at once. The near
    // samples of both sides come first: the weight rises above 0 only when
    // their bend passes the start angle, which most edges of a smooth surface
    // never do, and then the far samples are not needed.
    Vec3 sums[2][2];
    const Side sides[2] = {face_side(mesh, f0, middle, along, length), face_side(mesh, f1, middle, along, length)};
    auto sum_samples = [&](int o, int s) {
        const Side& side = sides[s];
        uint32_t& hint = last.item[s][o];
        for (uint64_t k = 1; k <= params.samples; ++k) {
            const double t = static_cast<double>(k) / static_cast<double>(params.samples + 1);
            const Vec3 p = (1.0 - t) * pa + t * pb;
            const ClosestPointHit hit =
                bvh_closest_facing_hinted(bvh, p + offsets[o] * side.offset, side.radius, surface, side.facing, hint);
            if (!hit.found) return false;
            sums[o][s] += surface_normal(surface, hit.item);
            hint = hit.item;
        }
        return true;
    };
    if (!sum_samples(0, 0) || !sum_samples(0, 1)) return 0.0;
    const double near_bend = angle_between(sums[0][0], sums[0][1]);
    if (!std::isfinite(near_bend)) return 0.0;
    const double w = (near_bend - params.start_angle) / (params.end_angle - params.start_angle);
    if (!(w > 0.0)) return 0.0;
    if (!sum_samples(1, 0) || !sum_samples(1, 1)) return 0.0;
    const double far_bend = angle_between(sums[1][0], sums[1][1]);
    if (!std::isfinite(far_bend)) return 0.0;
    if (!(near_bend >= params.sharpness_ratio * far_bend)) return 0.0;
    return std::clamp(w, 0.0, 1.0);
}

}  // namespace

std::vector<Crease> find_creases(const CreaseParams& params, const PolyMesh& mesh, const TriMesh& surface,
                                 const Bvh& surface_bvh, std::span<const VertexPair> hard_edges) {
    const uint64_t vertex_count = mesh.positions.size();

    edge_keys::KeySet hard;
    for (const auto& [a, b] : hard_edges) {
        if (a >= vertex_count) vertex_out_of_range("a hard edge", a, vertex_count);
        if (b >= vertex_count) vertex_out_of_range("a hard edge", b, vertex_count);
        hard.insert(edge_keys::undirected(a, b));
    }

    // The edge map as (edge, face) pairs sorted stably by edge: each edge's
    // faces stay in face order, a face using an edge twice listed twice.
    std::vector<edge_keys::KeyedIndex> uses;
    for (uint32_t f = 0; f < mesh.faces.size(); ++f) {
        const std::vector<uint32_t>& corners = mesh.faces[f];
        for (uint32_t v : corners)
            if (v >= vertex_count) vertex_out_of_range("a face", v, vertex_count);
        for (std::size_t i = 0; i < corners.size(); ++i)
            uses.push_back({edge_keys::undirected(corners[i], corners[(i + 1) % corners.size()]), f});
    }
    edge_keys::sort_by_key(uses, [](const edge_keys::KeyedIndex& u) { return u.key; });

    // Every edge in key order with its weight: 1 for a hard edge, the bend
    // weight for an edge between two faces (measured on the pool, each edge
    // on its own), none otherwise.
    struct EdgeEntry {
        uint64_t key;
        std::size_t use;  // its first entry in `uses`
        bool hard;
    };
    std::vector<EdgeEntry> edges;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i;
        while (j < uses.size() && uses[j].key == uses[i].key) ++j;
        const uint64_t key = uses[i].key;
        if (hard.contains(key)) edges.push_back({key, i, true});
        else if (j - i == 2) edges.push_back({key, i, false});
        i = j;
    }
    std::vector<double> weights(edges.size());
    parallel::for_ranges(0, edges.size(), 16, [&](std::size_t lo, std::size_t hi) {
        CreaseHints hints;
        for (std::size_t e = lo; e < hi; ++e) {
            const EdgeEntry& edge = edges[e];
            weights[e] = edge.hard ? 1.0
                                   : bend_weight(params, mesh, surface, surface_bvh, edge_keys::first_of(edge.key),
                                                 edge_keys::second_of(edge.key), uses[edge.use].index,
                                                 uses[edge.use + 1].index, hints);
        }
    });

    std::vector<Crease> creases;
    for (std::size_t e = 0; e < edges.size(); ++e) {
        if (!(weights[e] > 0.0)) continue;
        creases.push_back({{edge_keys::first_of(edges[e].key), edge_keys::second_of(edges[e].key)}, weights[e]});
    }
    return creases;
}

}  // namespace quorvane

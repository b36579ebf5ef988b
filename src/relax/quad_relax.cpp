#include "relax/quad_relax.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "parallel/pool.hpp"
#include "relax/vertex_kinds.hpp"

namespace quorvane {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kHalfSqrt2 = 0.7071067811865476;

// What every proposal of a pass reads: fixed for the call or rebuilt at the
// start of the pass, never written while proposals run.
struct PassState {
    const PolyMesh& mesh;
    const Bvh& surface;
    const FeatureLines* lines;
    const QuadRelaxParams& params;
    const RelaxAdjacency& adjacency;
    const std::vector<Vec3>& start;
    const std::vector<double>& cap;
    const std::vector<double>& search_radius;
    std::vector<Vec3> vertex_normal_sums;
    std::vector<Vec3> target_sums;
    std::vector<double> target_counts;
    // Per vertex, the item its last projection landed on (kNone at first):
    // it speeds up the next pass's query without changing its answer. Each
    // proposal writes only its own vertex's entry.
    std::vector<uint32_t>& hints;
};

// The square-corner targets of one quad, added to its corners' sums.
void add_rectangle_targets(std::span<const Vec3> positions, std::span<const uint32_t> face, PassState& state) {
    const Vec3& p0 = positions[face[0]];
    const Vec3& p1 = positions[face[1]];
    const Vec3& p2 = positions[face[2]];
    const Vec3& p3 = positions[face[3]];
    const auto u = try_normalize((p1 - p0) + (p2 - p3));
    const auto v = try_normalize((p3 - p0) + (p2 - p1));
    if (!u || !v) return;
    const auto d1 = try_normalize(*u + *v);
    const auto d2 = try_normalize(*u - *v);
    if (!d1 || !d2) return;
    const Vec3 U = (*d1 + *d2) * kHalfSqrt2;
    const Vec3 V = (*d1 - *d2) * kHalfSqrt2;
    const double hu = (distance(p1, p0) + distance(p2, p3)) / 4.0;
    const double hv = (distance(p3, p0) + distance(p2, p1)) / 4.0;
    const Vec3 c = (p0 + p1 + p2 + p3) / 4.0;
    const Vec3 targets[4] = {c - U * hu - V * hv, c + U * hu - V * hv, c + U * hu + V * hv, c - U * hu + V * hv};
    for (int k = 0; k < 4; ++k) {
        state.target_sums[face[k]] += targets[k];
        state.target_counts[face[k]] += 1.0;
    }
}

// The proposed new position of vertex i, or none.
std::optional<Vec3> quad_relax_vertex_step(uint32_t i, const PassState& s) {
    const RelaxVertexKind kind = s.adjacency.kinds[i];
    const double count = s.target_counts[i];
    if (kind == RelaxVertexKind::Fixed || count == 0.0) return std::nullopt;
    const std::vector<Vec3>& positions = s.mesh.positions;
    const Vec3 p = positions[i];
    Vec3 target = s.target_sums[i] / count;

    // Blend with the mean of the neighbours; a line vertex only follows the
    // neighbours that are themselves held (on a line or fixed).
    Vec3 sum;
    std::size_t counted = 0;
    for (const uint32_t j : s.adjacency.neighbours[i]) {
        if (kind == RelaxVertexKind::Line && s.adjacency.kinds[j] == RelaxVertexKind::Free) continue;
        sum += positions[j];
        ++counted;
    }
    if (counted > 0) {
        const double w = s.params.neighbour_weight;
        target = target * (1.0 - w) + (sum / static_cast<double>(counted)) * w;
    }

    // Tangential step, then the cap around the start position.
    const Vec3 normal = normalize_or_zero(s.vertex_normal_sums[i]);
    const Vec3 d = target - p;
    Vec3 moved = p + (d - normal * dot(d, normal)) * s.params.step;
    const Vec3 offset = moved - s.start[i];
    const double reach = norm(offset);
    if (reach > s.cap[i]) moved = s.start[i] + offset * (s.cap[i] / reach);

    // Back onto the line or the surface.
    if (kind == RelaxVertexKind::Line) {
        if (s.lines != nullptr) {
            const ClosestPointHit hit = bvh_closest_point_hinted(s.lines->segments, moved, s.hints[i]);
            if (hit.found) {
                s.hints[i] = hit.item;
                return hit.point;
            }
        }
        return moved;
    }
    const ClosestPointHit facing =
        bvh_closest_facing_in_list_hinted(s.surface, moved, s.search_radius[i], s.surface, normal, s.hints[i]);
    if (facing.found) {
        s.hints[i] = facing.item;
        return facing.point;
    }
    if (!s.surface.triangles.empty()) {
        const ClosestPointHit any = bvh_closest_point(s.surface, moved);
        if (any.found) return any.point;
    }
    return moved;
}

}  // namespace

VertexNeighbours faces_of_vertices(const PolyMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    VertexNeighbours lists;
    lists.offsets.assign(n + 1, 0);
    for (const auto& face : mesh.faces)
        for (const uint32_t v : face) {
            assert(v < n);
            if (v < n) ++lists.offsets[v + 1];
        }
    for (std::size_t v = 0; v < n; ++v) lists.offsets[v + 1] += lists.offsets[v];
    lists.items.resize(lists.offsets[n]);
    std::vector<uint64_t> fill(lists.offsets.begin(), lists.offsets.end() - 1);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (const uint32_t v : mesh.faces[f])
            if (v < n) lists.items[fill[v]++] = static_cast<uint32_t>(f);
    return lists;
}

Vec3 face_corner_normal(std::span<const Vec3> positions, std::span<const uint32_t> face) {
    const std::size_t k = face.size();
    if (k < 3) return {};
    Vec3 sum;
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3& c = positions[face[i]];
        const Vec3& next = positions[face[(i + 1) % k]];
        const Vec3& prev = positions[face[(i + k - 1) % k]];
        sum += cross(next - c, prev - c);
    }
    return normalize_or_zero(sum);
}

Vec3 face_reference_normal(std::span<const uint32_t> face, std::span<const Vec3> vertex_normal_sums) {
    Vec3 sum;
    for (const uint32_t v : face) sum += vertex_normal_sums[v];
    return normalize_or_zero(sum);
}

Vec3 poly_face_area_vector(std::span<const Vec3> positions, std::span<const uint32_t> face) {
    const std::size_t k = face.size();
    if (k < 3) return {};
    const Vec3& p0 = positions[face[0]];
    Vec3 sum;
    for (std::size_t i = 1; i + 1 < k; ++i) sum += cross(positions[face[i]] - p0, positions[face[i + 1]] - p0);
    return sum / 2.0;
}

double mean_neighbour_distance(uint32_t vertex, const VertexNeighbours& neighbours, std::span<const Vec3> positions) {
    const auto list = neighbours[vertex];
    if (list.empty()) return 0.0;
    double sum = 0.0;
    for (const uint32_t j : list) sum += distance(positions[vertex], positions[j]);
    return sum / static_cast<double>(list.size());
}

double worst_corner_sine(std::span<const Vec3> positions, std::span<const uint32_t> face, const Vec3& r) {
    const std::size_t k = face.size();
    double worst = kInf;
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3& c = positions[face[i]];
        const Vec3 a = positions[face[(i + 1) % k]] - c;
        const Vec3 b = positions[face[(i + k - 1) % k]] - c;
        const double lengths = norm(a) * norm(b);
        const double sine = lengths > 0.0 ? dot(cross(a, b), r) / lengths : -1.0;
        if (sine < worst) worst = sine;  // NaN never compares below
    }
    return worst;
}

FoldCheck vertex_fold_check(uint32_t vertex, const VertexNeighbours& faces_of_vertex,
                            std::span<const Vec3> reference_normals, const PolyMesh& mesh) {
    FoldCheck check{0, kInf};
    const auto faces = faces_of_vertex[vertex];
    const std::size_t examined = faces.size() < 64 ? faces.size() : 64;
    for (std::size_t j = 0; j < examined; ++j) {
        const uint32_t f = faces[j];
        const Vec3& r = reference_normals[f];
        const auto& face = mesh.faces[f];
        const double sine = worst_corner_sine(mesh.positions, face, r);
        if (sine < check.worst_sine) check.worst_sine = sine;
        if (dot(poly_face_area_vector(mesh.positions, face), r) > 0.0) check.facing |= uint64_t{1} << j;
    }
    return check;
}

void relax_passes(PolyMesh& mesh, const Bvh& surface, const FeatureLines* lines, const QuadRelaxParams& params) {
    const RelaxAdjacency adjacency = relax_adjacency(mesh, lines);
    const std::size_t n = mesh.positions.size();
    const std::size_t face_count = mesh.faces.size();
    const std::vector<Vec3> start = mesh.positions;
    std::vector<double> cap(n), search_radius(n);
    for (std::size_t v = 0; v < n; ++v) {
        const double spacing = mean_neighbour_distance(static_cast<uint32_t>(v), adjacency.neighbours, start);
        cap[v] = params.move_cap * spacing;
        search_radius[v] = 2.0 * spacing;
    }
    const VertexNeighbours faces_of_vertex = faces_of_vertices(mesh);

    std::vector<uint32_t> hints(n, kNone);
    PassState state{mesh, surface, lines, params, adjacency, start, cap, search_radius, {}, {}, {}, hints};
    std::vector<Vec3> face_normals(face_count);
    std::vector<Vec3> reference_normals(face_count);

    for (uint64_t pass = 0; pass < params.passes; ++pass) {
        for (std::size_t f = 0; f < face_count; ++f) face_normals[f] = face_corner_normal(mesh.positions, mesh.faces[f]);
        state.vertex_normal_sums.assign(n, Vec3{});
        for (std::size_t v = 0; v < n; ++v)
            for (const uint32_t f : faces_of_vertex[v]) state.vertex_normal_sums[v] += face_normals[f];
        for (std::size_t f = 0; f < face_count; ++f)
            reference_normals[f] = face_reference_normal(mesh.faces[f], state.vertex_normal_sums);

        state.target_sums.assign(n, Vec3{});
        state.target_counts.assign(n, 0.0);
        for (std::size_t f = 0; f < face_count; ++f) {
            const auto& face = mesh.faces[f];
            if (face.size() != 4 || dot(reference_normals[f], face_normals[f]) < 0.0) continue;
            add_rectangle_targets(mesh.positions, face, state);
        }

        const std::vector<std::optional<Vec3>> proposals = parallel::map_indices<std::optional<Vec3>>(
            n, [&](std::size_t i) { return quad_relax_vertex_step(static_cast<uint32_t>(i), state); }, 64);

        // Accepted one vertex after another: each is judged against the moves
        // already accepted in this pass.
        for (std::size_t i = 0; i < n; ++i) {
            if (!proposals[i]) continue;
            const auto v = static_cast<uint32_t>(i);
            const Vec3 before = mesh.positions[v];
            const FoldCheck old_check = vertex_fold_check(v, faces_of_vertex, reference_normals, mesh);
            mesh.positions[v] = *proposals[i];
            const FoldCheck new_check = vertex_fold_check(v, faces_of_vertex, reference_normals, mesh);
            const bool turned = (old_check.facing & ~new_check.facing) != 0;
            const bool thinner = new_check.worst_sine < std::fmin(old_check.worst_sine, params.min_corner_sine);
            if (turned || thinner) mesh.positions[v] = before;
        }
    }
}

}  // namespace quorvane

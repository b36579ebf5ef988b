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

// The square-corner targets of one quad's corners, in corner order; none when
// its sides give no directions.
struct RectangleTargets {
    Vec3 corners[4];
    bool found = false;
};

RectangleTargets rectangle_targets(std::span<const Vec3> positions, std::span<const uint32_t> face) {
    RectangleTargets out;
    const Vec3& p0 = positions[face[0]];
    const Vec3& p1 = positions[face[1]];
    const Vec3& p2 = positions[face[2]];
    const Vec3& p3 = positions[face[3]];
    const auto u = try_normalize((p1 - p0) + (p2 - p3));
    const auto v = try_normalize((p3 - p0) + (p2 - p1));
    if (!u || !v) return out;
    const auto d1 = try_normalize(*u + *v);
    const auto d2 = try_normalize(*u - *v);
    if (!d1 || !d2) return out;
    const Vec3 U = (*d1 + *d2) * kHalfSqrt2;
    const Vec3 V = (*d1 - *d2) * kHalfSqrt2;
    const double hu = (distance(p1, p0) + distance(p2, p3)) / 4.0;
    const double hv = (distance(p3, p0) + distance(p2, p1)) / 4.0;
    const Vec3 c = (p0 + p1 + p2 + p3) / 4.0;
    out.corners[0] = c - U * hu - V * hv;
    out.corners[1] = c + U * hu - V * hv;
    out.corners[2] = c + U * hu + V * hv;
    out.corners[3] = c - U * hu + V * hv;
    out.found = true;
    return out;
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
    if (bvh_item_count(s.surface) != 0) {
        const ClosestPointHit any = bvh_closest_point(s.surface, moved);
        if (any.found) return any.point;
    }
    return moved;
}

// The face measures below read corner positions through `at(vertex)`, so
// that one arithmetic serves the mesh's own positions and the trial positions
// of the accept step alike (the same operations give the same bits).
template <class At>
double worst_corner_sine_at(const At& at, std::span<const uint32_t> face, const Vec3& r) {
    const std::size_t k = face.size();
    double worst = kInf;
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3 c = at(face[i]);
        const Vec3 a = at(face[(i + 1) % k]) - c;
        const Vec3 b = at(face[(i + k - 1) % k]) - c;
        const double lengths = norm(a) * norm(b);
        const double sine = lengths > 0.0 ? dot(cross(a, b), r) / lengths : -1.0;
        if (sine < worst) worst = sine;  // NaN never compares below
    }
    return worst;
}

template <class At>
Vec3 poly_face_area_vector_at(const At& at, std::span<const uint32_t> face) {
    const std::size_t k = face.size();
    if (k < 3) return {};
    const Vec3 p0 = at(face[0]);
    Vec3 sum;
    for (std::size_t i = 1; i + 1 < k; ++i) sum += cross(at(face[i]) - p0, at(face[i + 1]) - p0);
    return sum / 2.0;
}

// Whether a quad is folded along both diagonals: cut along either one, its
// two triangles face away from each other.
template <class At>
bool quad_folded_at(const At& at, std::span<const uint32_t> face) {
    if (face.size() != 4) return false;
    const Vec3 a = at(face[0]);
    const Vec3 b = at(face[1]);
    const Vec3 c = at(face[2]);
    const Vec3 d = at(face[3]);
    return dot(cross(b - a, c - a), cross(c - a, d - a)) < 0.0 && dot(cross(c - b, d - b), cross(d - b, a - b)) < 0.0;
}

// A face's worst corner sine, whether it faces its reference normal and
// whether it is a quad folded along both diagonals.
struct FaceMeasure {
    double sine;
    uint8_t facing;
    uint8_t folded;
};

template <class At>
FaceMeasure face_measure_at(const At& at, std::span<const uint32_t> face, const Vec3& r) {
    const bool facing = dot(poly_face_area_vector_at(at, face), r) > 0.0;
    return {worst_corner_sine_at(at, face, r), static_cast<uint8_t>(facing ? 1 : 0),
            static_cast<uint8_t>(quad_folded_at(at, face) ? 1 : 0)};
}

template <class At>
FoldCheck vertex_fold_check_at(const At& at, uint32_t vertex, const VertexNeighbours& faces_of_vertex,
                               std::span<const Vec3> reference_normals, const PolyMesh& mesh) {
    FoldCheck check{0, kInf, 0};
    const auto faces = faces_of_vertex[vertex];
    const std::size_t examined = faces.size() < 64 ? faces.size() : 64;
    for (std::size_t j = 0; j < examined; ++j) {
        const uint32_t f = faces[j];
        const Vec3& r = reference_normals[f];
        const FaceMeasure measure = face_measure_at(at, mesh.faces[f], r);
        if (measure.sine < check.worst_sine) check.worst_sine = measure.sine;
        if (measure.facing != 0) check.facing |= uint64_t{1} << j;
        if (measure.folded != 0) check.folded |= uint64_t{1} << j;
    }
    return check;
}

// Whether moving a vertex from the position judged by `old_check` to the one
// judged by `new_check` is undone: it turns one of its faces away from its
// reference normal, folds one of its quads along both diagonals, or makes its
// worst corner thinner than both before and the least sine allowed. (A quad
// already folded along one diagonal has a reflex corner, whose sine a move
// can raise while it folds the quad along the other diagonal as well.)
bool move_refused(const FoldCheck& old_check, const FoldCheck& new_check, double min_corner_sine) {
    const bool turned = (old_check.facing & ~new_check.facing) != 0;
    const bool folded = (new_check.folded & ~old_check.folded) != 0;
    const bool thinner = new_check.worst_sine < std::fmin(old_check.worst_sine, min_corner_sine);
    return turned || folded || thinner;
}

// The serial accept walk of one pass on one thread. Each face's worst corner
// sine, facing (bit 0) and fold (bit 1) are kept for the current positions, so a vertex's check
// before its move is read from them and only the check after it is computed;
// an accepted move stores its faces' new measures.
void accept_with_face_measures(PolyMesh& mesh, const std::vector<std::optional<Vec3>>& proposals,
                               const VertexNeighbours& faces_of_vertex, std::span<const Vec3> reference_normals,
                               double min_corner_sine, std::vector<double>& face_sines,
                               std::vector<uint8_t>& face_flags) {
    const std::size_t face_count = mesh.faces.size();
    std::vector<Vec3>& positions = mesh.positions;
    const auto here = [&](uint32_t w) -> const Vec3& { return positions[w]; };
    face_sines.resize(face_count);
    face_flags.resize(face_count);
    for (std::size_t f = 0; f < face_count; ++f) {
        const FaceMeasure measure = face_measure_at(here, mesh.faces[f], reference_normals[f]);
        face_sines[f] = measure.sine;
        face_flags[f] = static_cast<uint8_t>(measure.facing | (measure.folded << 1));
    }
    FaceMeasure moved_measures[64];
    for (std::size_t i = 0; i < proposals.size(); ++i) {
        if (!proposals[i]) continue;
        const auto v = static_cast<uint32_t>(i);
        const Vec3& to = *proposals[i];
        const auto moved = [&](uint32_t w) -> const Vec3& { return w == v ? to : positions[w]; };
        const auto faces = faces_of_vertex[v];
        const std::size_t examined = faces.size() < 64 ? faces.size() : 64;
        FoldCheck old_check{0, kInf, 0}, new_check{0, kInf, 0};
        for (std::size_t j = 0; j < examined; ++j) {
            const uint32_t f = faces[j];
            if (face_sines[f] < old_check.worst_sine) old_check.worst_sine = face_sines[f];
            if (face_flags[f] & 1) old_check.facing |= uint64_t{1} << j;
            if (face_flags[f] & 2) old_check.folded |= uint64_t{1} << j;
            moved_measures[j] = face_measure_at(moved, mesh.faces[f], reference_normals[f]);
            if (moved_measures[j].sine < new_check.worst_sine) new_check.worst_sine = moved_measures[j].sine;
            if (moved_measures[j].facing != 0) new_check.facing |= uint64_t{1} << j;
            if (moved_measures[j].folded != 0) new_check.folded |= uint64_t{1} << j;
        }
        if (move_refused(old_check, new_check, min_corner_sine)) continue;
        positions[v] = to;
        for (std::size_t j = 0; j < faces.size(); ++j) {
            const uint32_t f = faces[j];
            const FaceMeasure measure =
                j < examined ? moved_measures[j] : face_measure_at(here, mesh.faces[f], reference_normals[f]);
            face_sines[f] = measure.sine;
            face_flags[f] = static_cast<uint8_t>(measure.facing | (measure.folded << 1));
        }
    }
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
    return poly_face_area_vector_at([&](uint32_t v) -> const Vec3& { return positions[v]; }, face);
}

double mean_neighbour_distance(uint32_t vertex, const VertexNeighbours& neighbours, std::span<const Vec3> positions) {
    const auto list = neighbours[vertex];
    if (list.empty()) return 0.0;
    double sum = 0.0;
    for (const uint32_t j : list) sum += distance(positions[vertex], positions[j]);
    return sum / static_cast<double>(list.size());
}

double worst_corner_sine(std::span<const Vec3> positions, std::span<const uint32_t> face, const Vec3& r) {
    return worst_corner_sine_at([&](uint32_t v) -> const Vec3& { return positions[v]; }, face, r);
}

FoldCheck vertex_fold_check(uint32_t vertex, const VertexNeighbours& faces_of_vertex,
                            std::span<const Vec3> reference_normals, const PolyMesh& mesh) {
    const std::span<const Vec3> positions = mesh.positions;
    return vertex_fold_check_at([&](uint32_t v) -> const Vec3& { return positions[v]; }, vertex, faces_of_vertex,
                                reference_normals, mesh);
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

    std::vector<RectangleTargets> face_targets(face_count);
    const bool trial_first = parallel::thread_count() > 1;
    std::vector<double> face_sines;
    std::vector<uint8_t> face_flags;

    for (uint64_t pass = 0; pass < params.passes; ++pass) {
        // Normals and targets of the pass. Every sum gathers its terms in
        // ascending face order, then corner order, whatever the thread count.
        const std::span<const Vec3> positions = mesh.positions;
        parallel::for_each_index(0, face_count, [&](std::size_t f) {
            face_normals[f] = face_corner_normal(positions, mesh.faces[f]);
        });
        state.vertex_normal_sums.assign(n, Vec3{});
        parallel::for_each_index(0, n, [&](std::size_t v) {
            Vec3 sum;
            for (const uint32_t f : faces_of_vertex[v]) sum += face_normals[f];
            state.vertex_normal_sums[v] = sum;
        });
        parallel::for_each_index(0, face_count, [&](std::size_t f) {
            const auto& face = mesh.faces[f];
            reference_normals[f] = face_reference_normal(face, state.vertex_normal_sums);
            face_targets[f] = face.size() == 4 && !(dot(reference_normals[f], face_normals[f]) < 0.0)
                                  ? rectangle_targets(positions, face)
                                  : RectangleTargets{};
        });
        state.target_sums.assign(n, Vec3{});
        state.target_counts.assign(n, 0.0);
        parallel::for_each_index(0, n, [&](std::size_t v) {
            const auto list = faces_of_vertex[v];
            Vec3 sum;
            double count = 0.0;
            for (std::size_t j = 0; j < list.size(); ++j) {
                const uint32_t f = list[j];
                if ((j > 0 && list[j - 1] == f) || !face_targets[f].found) continue;  // each face once
                for (std::size_t k = 0; k < 4; ++k) {
                    if (mesh.faces[f][k] != v) continue;
                    sum += face_targets[f].corners[k];
                    count += 1.0;
                }
            }
            state.target_sums[v] = sum;
            state.target_counts[v] = count;
        });

        const std::vector<std::optional<Vec3>> proposals = parallel::map_indices<std::optional<Vec3>>(
            n, [&](std::size_t i) { return quad_relax_vertex_step(static_cast<uint32_t>(i), state); }, 64);

        // Moves are accepted one vertex after another, each judged against
        // the moves already accepted in this pass. On one thread the walk
        // keeps every face's measures up to date. Otherwise, as nearly every
        // move is accepted, each verdict is first found on the pool as if
        // every proposal of a lower vertex had been accepted; the serial walk
        // keeps it unless a refused move of this pass touched the vertex's
        // faces, and judges again against the real positions there. All ways
        // judge the same positions with the same arithmetic.
        if (!trial_first) {
            accept_with_face_measures(mesh, proposals, faces_of_vertex, reference_normals, params.min_corner_sine,
                                      face_sines, face_flags);
            continue;
        }
        const auto trial_refused = parallel::map_indices<uint8_t>(
            n,
            [&](std::size_t i) -> uint8_t {
                if (!proposals[i]) return 0;
                const auto v = static_cast<uint32_t>(i);
                const auto trial = [&](uint32_t w) -> const Vec3& {
                    return w < v && proposals[w] ? *proposals[w] : positions[w];
                };
                const FoldCheck old_check = vertex_fold_check_at(
                    [&](uint32_t w) -> const Vec3& { return w == v ? positions[v] : trial(w); }, v,
                    faces_of_vertex, reference_normals, mesh);
                const FoldCheck new_check = vertex_fold_check_at(
                    [&](uint32_t w) -> const Vec3& { return w == v ? *proposals[v] : trial(w); }, v,
                    faces_of_vertex, reference_normals, mesh);
                return move_refused(old_check, new_check, params.min_corner_sine) ? 1 : 0;
            },
            64);
        std::vector<uint8_t> refused(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (!proposals[i]) continue;
            const auto v = static_cast<uint32_t>(i);
            bool trial_holds = true;
            for (const uint32_t f : faces_of_vertex[v]) {
                if (!trial_holds) break;
                for (const uint32_t w : mesh.faces[f]) trial_holds = trial_holds && refused[w] == 0;
            }
            bool refuse = trial_refused[i] != 0;
            if (!trial_holds) {
                const std::vector<Vec3>& now = mesh.positions;
                const FoldCheck old_check = vertex_fold_check(v, faces_of_vertex, reference_normals, mesh);
                const FoldCheck new_check = vertex_fold_check_at(
                    [&](uint32_t w) -> const Vec3& { return w == v ? *proposals[v] : now[w]; }, v, faces_of_vertex,
                    reference_normals, mesh);
                refuse = move_refused(old_check, new_check, params.min_corner_sine);
            }
            if (refuse) refused[v] = 1;
            else mesh.positions[v] = *proposals[i];
        }
    }
}

}  // namespace quorvane

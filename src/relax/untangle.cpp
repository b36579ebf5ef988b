#include "relax/untangle.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "relax/quad_relax.hpp"
#include "relax/vertex_kinds.hpp"

namespace quorvane {

namespace {

constexpr int kIterations = 160;
constexpr int kSamples = 8;
constexpr double kGoldenAngle = 2.399963;
constexpr double kSineFloor = 0.35;
constexpr double kFoldWeight = 8.0;
// A quad whose flatter split has its two triangles' normals further apart
// than about 87 degrees is pushed to open.
constexpr double kSplitCosineFloor = 0.05;
constexpr double kFlatSplit = 0.01;

// Vertices of the given faces, then two rings of faces around them; ascending.
std::vector<uint32_t> grow_vertex_rings(const PolyMesh& mesh, std::span<const uint32_t> faces) {
    std::vector<uint8_t> in_set(mesh.positions.size(), 0);
    for (const uint32_t f : faces) {
        if (f >= mesh.faces.size()) continue;
        for (const uint32_t v : mesh.faces[f]) in_set[v] = 1;
    }
    for (int ring = 0; ring < 2; ++ring) {
        std::vector<uint8_t> grown = in_set;
        for (const auto& face : mesh.faces) {
            const bool touches = std::any_of(face.begin(), face.end(), [&](uint32_t v) { return in_set[v] != 0; });
            if (touches)
                for (const uint32_t v : face) grown[v] = 1;
        }
        in_set = std::move(grown);
    }
    std::vector<uint32_t> set;
    for (std::size_t v = 0; v < in_set.size(); ++v)
        if (in_set[v]) set.push_back(static_cast<uint32_t>(v));
    return set;
}

// Duff et al.'s branchless orthonormal basis of a unit normal.
void tangent_basis(const Vec3& n, Vec3& t1, Vec3& t2) {
    const double s = std::signbit(n.z) ? -1.0 : 1.0;
    const double a = -1.0 / (s + n.z);
    const double b = n.x * n.y * a;
    t1 = {1.0 + s * n.x * n.x * a, s * b, -s * n.x};
    t2 = {b, s + n.y * n.y * a, -n.y};
}

// The cosine between the normals of the two triangles of a quad's flatter
// split: below zero when it is folded along both diagonals; 1 for a face
// that is not a quad. A split with a triangle flatter than kFlatSplit (twice
// its area against its diagonal squared) counts -1: a quad squeezed onto a
// line is no way out of a fold, and its normals are noise.
double quad_split_cosine(std::span<const Vec3> positions, std::span<const uint32_t> face) {
    if (face.size() != 4) return 1.0;
    const auto cosine = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        const Vec3 diagonal = positions[c] - positions[a];
        const Vec3 n = cross(positions[b] - positions[a], diagonal);
        const Vec3 m = cross(diagonal, positions[d] - positions[a]);
        const double least = kFlatSplit * dot(diagonal, diagonal);
        if (!(norm(n) > least && norm(m) > least)) return -1.0;
        return dot(n, m) / (norm(n) * norm(m));
    };
    return std::fmax(cosine(face[0], face[1], face[2], face[3]), cosine(face[1], face[2], face[3], face[0]));
}

Vec3 item_area_vector(const BvhTriangle& tri) { return cross(tri[1] - tri[0], tri[2] - tri[0]) / 2.0; }

class Untangler {
public:
    Untangler(PolyMesh& mesh, const Bvh& surface, const FeatureLines* lines, std::span<const uint32_t> faces,
              bool ring_centres)
        : mesh_(mesh), surface_(surface), lines_(lines), ring_centres_(ring_centres) {
        PolyMesh copy = mesh;
        adjacency_ = relax_adjacency(copy, lines);
        faces_of_vertex_ = faces_of_vertices(mesh);
        work_set_ = grow_vertex_rings(mesh, faces);
        prepare_targets();
        prepare_lines_and_spacings();
    }

    void run() {
        double phase = 0.0;
        for (int i = 0; i < kIterations; ++i) {
            const double factor = 0.15 * std::pow(0.97, i);
            for (const uint32_t v : work_set_) {
                if (search_vertex(v, factor, phase)) phase += kGoldenAngle;
            }
        }
    }

private:
    void prepare_targets() {
        const std::size_t face_count = mesh_.faces.size();
        std::vector<uint8_t> in_work(mesh_.positions.size(), 0);
        for (const uint32_t v : work_set_) in_work[v] = 1;
        targets_.assign(face_count, Vec3{});
        const bool has_surface = bvh_item_count(surface_) != 0;
        for (std::size_t f = 0; f < face_count; ++f) {
            const auto& face = mesh_.faces[f];
            if (!std::any_of(face.begin(), face.end(), [&](uint32_t v) { return in_work[v] != 0; })) continue;
            Vec3 reference;
            for (const uint32_t corner : face)
                for (const uint32_t g : faces_of_vertex_[corner])
                    reference += poly_face_area_vector(mesh_.positions, mesh_.faces[g]);
            Vec3 centre;
            for (const uint32_t corner : face) centre += mesh_.positions[corner];
            centre /= static_cast<double>(face.size());
            double reach = 0.0;
            for (const uint32_t corner : face) reach = std::fmax(reach, distance(centre, mesh_.positions[corner]));
            Vec3 target = reference;
            if (has_surface) {
                const ClosestPointHit hit = bvh_closest_facing_in_list(surface_, centre, 2.0 * reach, surface_, reference);
                if (hit.found) target = item_area_vector(bvh_item(surface_, hit.item));
            }
            targets_[f] = normalize_or_zero(target);
        }
    }

    void prepare_lines_and_spacings() {
        const std::size_t n = mesh_.positions.size();
        line_neighbours_.assign(n, {});
        if (lines_ != nullptr) {
            for (const auto& [a, b] : collect_two_face_edges(lines_->segments, mesh_)) {
                line_neighbours_[a].push_back(b);
                line_neighbours_[b].push_back(a);
            }
        }
        spacing_.assign(n, 0.0);
        for (const uint32_t v : work_set_) spacing_[v] = mean_neighbour_distance(v, adjacency_.neighbours, mesh_.positions);
    }

    // Penalty of the thin and folded corners of v's faces at the current
    // positions, and of its quads that fold over along both diagonals.
    double penalty(uint32_t v) const {
        double sum = 0.0;
        for (const uint32_t f : faces_of_vertex_[v]) {
            const double s = worst_corner_sine(mesh_.positions, mesh_.faces[f], targets_[f]);
            const double gap = std::max(0.0, kSineFloor - s);
            sum += gap * gap * (s < 0.0 ? kFoldWeight : 1.0);
            const double bend = quad_split_cosine(mesh_.positions, mesh_.faces[f]);
            const double fold = std::max(0.0, kSplitCosineFloor - bend);
            sum += fold * fold * (bend < 0.0 ? kFoldWeight : 1.0);
        }
        return sum;
    }

    bool keeps_lines(uint32_t v, const Vec3& q) const {
        for (const uint32_t u : line_neighbours_[v])
            if (!segment_follows_feature_line(lines_->segments, q, mesh_.positions[u])) return false;
        return true;
    }

    // One pattern search of vertex v; false when v was skipped (the phase
    // then stays).
    bool search_vertex(uint32_t v, double factor, double phase) {
        if (adjacency_.kinds[v] == RelaxVertexKind::Fixed || faces_of_vertex_[v].empty()) return false;
        double g = penalty(v);
        if (!(g > 0.0)) return false;
        Vec3 normal_sum;
        for (const uint32_t f : faces_of_vertex_[v]) normal_sum += targets_[f];
        const Vec3 n = normalize_or_zero(normal_sum);
        if (n == Vec3{}) return false;
        Vec3 t1, t2;
        tangent_basis(n, t1, t2);

        const Vec3 p = mesh_.positions[v];
        const bool has_surface = bvh_item_count(surface_) != 0;
        Vec3 offset;
        if (const ClosestPointHit on_surface = bvh_closest_point(surface_, p); on_surface.found)
            offset = p - on_surface.point;
        const double radius = factor * spacing_[v];
        const bool is_line = adjacency_.kinds[v] == RelaxVertexKind::Line;
        Vec3 best = p;

        for (int k = 0; k < kSamples; ++k) {
            const double theta = k * (std::numbers::pi / 4.0) + phase;
            const Vec3 c = p + (t1 * std::cos(theta) + t2 * std::sin(theta)) * radius;
            Vec3 q = p;
            if (is_line) {
                if (lines_ != nullptr) {
                    const ClosestPointHit hit = bvh_closest_point(lines_->segments, c);
                    if (hit.found) q = hit.point;
                }
            } else if (has_surface) {
                const ClosestPointHit hit = bvh_closest_facing_in_list(surface_, c, 2.0 * spacing_[v], surface_, n);
                if (hit.found) q = hit.point + offset;
            }
            if (distance(q, p) > 2.0 * radius) continue;
            mesh_.positions[v] = q;
            const double f = penalty(v);
            if (f < g && (lines_ == nullptr || keeps_lines(v, q))) {
                best = q;
                g = f;
            }
        }
        // With ring centres, the mean of v's neighbours too, taken to the
        // surface as the samples are: a vertex pushed out of its own ring (a
        // corner of its faces instead of inside them) goes back inside in one
        // move, where each small step of the samples folds its faces more.
        if (ring_centres_ && !is_line && has_surface) {
            Vec3 sum;
            std::size_t count = 0;
            for (const uint32_t u : adjacency_.neighbours[v]) {
                sum += mesh_.positions[u];
                ++count;
            }
            if (count > 0) {
                const Vec3 c = sum / static_cast<double>(count);
                const ClosestPointHit hit = bvh_closest_facing_in_list(surface_, c, 2.0 * spacing_[v], surface_, n);
                if (hit.found) {
                    const Vec3 q = hit.point + offset;
                    mesh_.positions[v] = q;
                    const double f = penalty(v);
                    if (f < g && (lines_ == nullptr || keeps_lines(v, q))) {
                        best = q;
                        g = f;
                    }
                }
            }
        }
        mesh_.positions[v] = best;
        return true;
    }

    PolyMesh& mesh_;
    const Bvh& surface_;
    const FeatureLines* lines_;
    RelaxAdjacency adjacency_;
    VertexNeighbours faces_of_vertex_;
    std::vector<uint32_t> work_set_;
    std::vector<Vec3> targets_;
    std::vector<std::vector<uint32_t>> line_neighbours_;
    std::vector<double> spacing_;
    bool ring_centres_ = false;
};

}  // namespace

void relax_with_bvh(PolyMesh& mesh, const Bvh& surface, const FeatureLines* lines, std::span<const uint32_t> faces,
                    bool ring_centres) {
    if (faces.empty()) return;
    Untangler untangler(mesh, surface, lines, faces, ring_centres);
    untangler.run();
}

}  // namespace quorvane

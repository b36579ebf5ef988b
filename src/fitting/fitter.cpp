#include "fitting/fitter.hpp"

#include <cmath>
#include <limits>

#include "parallel/pool.hpp"

namespace quorvane {

namespace {

constexpr int kPutBackPasses = 8;

// From a sample point to its closest facing input point, when there is one.
struct SampleOffset {
    bool found = false;
    Vec3 offset;
    uint32_t item = kNone;  // the surface triangle found, the next round's hint
};

// The reciprocal rule of the vertex normals: a positive normal number.
Vec3 unit_or_zero_normal_range(const Vec3& v) {
    const double r = 1.0 / norm(v);
    if (!(std::isnormal(r) && r > 0.0)) return {};
    return v * r;
}

Vec3 stencil_point(const Stencil& stencil, std::span<const Vec3> positions) {
    Vec3 p;
    for (const StencilEntry& e : stencil) p += positions[e.vertex] * e.weight;
    return p;
}

// Whether any corner that was convex at the start is not convex now, a quad
// that was not folded along both diagonals is now, or the face turned further
// than the angle whose cosine is `cos_angle`. A quad folded along both
// diagonals may keep every corner convex about its own normal, so the corners
// alone do not see it.
bool folded_or_turned(std::span<const Vec3> start, std::span<const Vec3> now, std::span<const uint32_t> face,
                      double cos_angle) {
    if (quad_folded_on_both_diagonals(now, face) && !quad_folded_on_both_diagonals(start, face)) return true;
    const Vec3 a = centroid_area_vector(start, face);
    const Vec3 b = centroid_area_vector(now, face);
    const std::vector<bool> was = convex_corner_flags(start, face, a);
    const std::vector<bool> is = convex_corner_flags(now, face, b);
    for (std::size_t i = 0; i < was.size(); ++i)
        if (was[i] && !is[i]) return true;
    return dot(a, b) < cos_angle * norm(a) * norm(b);
}

}  // namespace

FitParams fit_params_for(Fitter kind) {
    FitParams params;
    params.limit_surface = kind == Fitter::LimitSurface;
    return params;
}

void ParamsFitter::fit_mesh(PolyMesh& mesh, const TriMesh& surface, const Bvh& surface_bvh, const FeatureLines* lines,
                            double volume_fit) const {
    fit_to_surface(params_, mesh, surface, surface_bvh, lines, volume_fit);
}

std::vector<Vec3> poly_vertex_normals(const PolyMesh& mesh) {
    std::vector<Vec3> normals(mesh.positions.size());
    for (const auto& face : mesh.faces) {
        const Vec3 area = centroid_area_vector(mesh.positions, face);
        for (const uint32_t v : face) normals[v] += area;
    }
    for (Vec3& n : normals) n = unit_or_zero_normal_range(n);
    return normals;
}

Vec3 centroid_area_vector(std::span<const Vec3> positions, std::span<const uint32_t> polygon) {
    const std::size_t k = polygon.size();
    if (k == 0) return {};
    Vec3 c;
    for (const uint32_t v : polygon) c += positions[v];
    c /= static_cast<double>(k);
    Vec3 sum;
    for (std::size_t j = 0; j < k; ++j) sum += cross(positions[polygon[j]] - c, positions[polygon[(j + 1) % k]] - c);
    return sum;
}

std::vector<bool> convex_corner_flags(std::span<const Vec3> positions, std::span<const uint32_t> polygon,
                                      const Vec3& normal) {
    const std::size_t k = polygon.size();
    std::vector<bool> flags(k);
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3& p = positions[polygon[i]];
        const Vec3 next = positions[polygon[(i + 1) % k]] - p;
        const Vec3 prev = positions[polygon[(i + k - 1) % k]] - p;
        flags[i] = dot(cross(next, prev), normal) > 0.0;
    }
    return flags;
}

std::vector<FitSample> quad_sample_stencils(const PolyMesh& mesh, uint64_t samples_per_side) {
    std::vector<double> t(samples_per_side);
    for (uint64_t i = 0; i < samples_per_side; ++i)
        t[i] = (static_cast<double>(i) + 0.5) / static_cast<double>(samples_per_side);
    // Each quad's samples start at the count of samples of the quads before
    // it, so the quads can be sampled on the pool.
    const std::size_t per_quad = t.size() * t.size();
    std::vector<std::size_t> first(mesh.faces.size() + 1, 0);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        first[f + 1] = first[f] + (mesh.faces[f].size() == 4 ? per_quad : 0);
    std::vector<FitSample> samples(first.back());
    parallel::for_each_index(
        0, mesh.faces.size(),
        [&](std::size_t f) {
            const auto& q = mesh.faces[f];
            if (q.size() != 4) return;
            std::size_t s = first[f];
            for (const double x : t)
                for (const double y : t)
                    samples[s++] = {static_cast<uint32_t>(f),
                                    {{q[0], (1 - x) * (1 - y)}, {q[1], x * (1 - y)}, {q[2], x * y}, {q[3], (1 - x) * y}}};
        },
        64);
    return samples;
}

std::vector<FitSample> limit_surface_samples(const PolyMesh& mesh) {
    const auto V = static_cast<uint32_t>(mesh.positions.size());
    const SubdivisionStep first = subdivision_stencils(mesh.faces, V);
    const auto V1 = static_cast<uint32_t>(first.stencils.size());
    const SubdivisionStep second = subdivision_stencils(first.faces, V1);
    const auto V2 = static_cast<uint32_t>(second.stencils.size());

    // Limit position of every second-level point over the mesh's vertices.
    const std::vector<Stencil> limits = compose_stencils(
        compose_stencils(limit_stencils(second.faces, V2), second.stencils, V1), first.stencils, V);

    // quad_centre_stencils of the kept second-level quads, over those limits.
    std::vector<Stencil> centres;
    std::vector<uint32_t> sample_faces;
    for (std::size_t q = 0; q < second.faces.size(); ++q) {
        const uint32_t grandparent = first.parents[second.parents[q]];
        if (mesh.faces[grandparent].size() != 4) continue;
        const auto& quad = second.faces[q];
        centres.push_back({{quad[0], 0.25}, {quad[1], 0.25}, {quad[2], 0.25}, {quad[3], 0.25}});
        sample_faces.push_back(grandparent);
    }
    std::vector<Stencil> stencils = compose_stencils(centres, limits, V);
    std::vector<FitSample> samples(stencils.size());
    for (std::size_t s = 0; s < stencils.size(); ++s) samples[s] = {sample_faces[s], std::move(stencils[s])};
    return samples;
}

std::vector<QuadDiagonalFrame> quad_diagonal_frames(const PolyMesh& mesh) {
    std::vector<QuadDiagonalFrame> frames(mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& q = mesh.faces[f];
        if (q.size() != 4) continue;
        const Vec3 d0 = mesh.positions[q[2]] - mesh.positions[q[0]];
        const Vec3 d1 = mesh.positions[q[3]] - mesh.positions[q[1]];
        frames[f] = {cross(d0, d1), std::fmax(norm(d0), norm(d1))};
    }
    return frames;
}

std::vector<double> fit_move_caps(double move_cap, const VertexNeighbours& neighbours, std::span<const Vec3> positions) {
    std::vector<double> caps(positions.size(), 0.0);
    for (std::size_t v = 0; v < positions.size() && v < neighbours.size(); ++v) {
        double shortest = std::numeric_limits<double>::infinity();
        for (const uint32_t j : neighbours[v]) shortest = std::fmin(shortest, distance(positions[v], positions[j]));
        if (std::isfinite(shortest)) caps[v] = move_cap * shortest;
    }
    return caps;
}

void fit_to_surface(const FitParams& params, PolyMesh& mesh, const TriMesh& surface, const Bvh& surface_bvh,
                    const FeatureLines* lines, double volume_fit) {
    if (!(volume_fit > 0.0) || mesh.faces.empty()) return;
    const RelaxAdjacency adjacency = relax_adjacency(mesh, lines);
    const std::vector<Vec3> start = mesh.positions;
    const std::size_t n = start.size();
    const std::vector<double> caps = fit_move_caps(params.move_cap, adjacency.neighbours, start);
    const std::vector<FitSample> samples =
        params.limit_surface ? limit_surface_samples(mesh) : quad_sample_stencils(mesh, params.samples_per_side);

    std::vector<double> numerator(n), denominator(n);
    // The triangle each sample found in the round before: it only speeds up
    // the next round's query, whose answer it does not change.
    std::vector<SampleOffset> offsets(samples.size());
    // Whether a vertex moved in the round before (every vertex counts as
    // moved before the first). A sample whose stencil vertices and face
    // corners all kept their bits has the same point and facing as in the
    // round before, so it keeps the answer it had.
    std::vector<uint8_t> shifted(n, 1);
    const auto any_moved = [&](const FitSample& sample) {
        for (const StencilEntry& e : sample.stencil)
            if (shifted[e.vertex]) return true;
        for (const uint32_t v : mesh.faces[sample.face])
            if (shifted[v]) return true;
        return false;
    };
    for (uint64_t round = 0; round < params.rounds; ++round) {
        const std::vector<Vec3> normals = poly_vertex_normals(mesh);
        const std::vector<QuadDiagonalFrame> frames = quad_diagonal_frames(mesh);
        std::fill(numerator.begin(), numerator.end(), 0.0);
        std::fill(denominator.begin(), denominator.end(), 0.0);
        // The closest points are pure functions of the round's positions and
        // are looked up on the pool; the sums are then made in sample order on
        // this thread, so they do not depend on the thread count.
        offsets = parallel::map_indices<SampleOffset>(
            samples.size(),
            [&](std::size_t s) {
                const FitSample& sample = samples[s];
                if (round > 0 && !any_moved(sample)) return offsets[s];
                const Vec3 P = stencil_point(sample.stencil, mesh.positions);
                const QuadDiagonalFrame& frame = frames[sample.face];
                const ClosestPointHit hit =
                    bvh_closest_facing_hinted(surface_bvh, P, frame.longer, surface, frame.cross, offsets[s].item);
                return SampleOffset{hit.found, hit.point - P, hit.found ? hit.item : offsets[s].item};
            },
            256);
        for (std::size_t s = 0; s < samples.size(); ++s) {
            if (!offsets[s].found) continue;
            const FitSample& sample = samples[s];
            const Vec3& offset = offsets[s].offset;
            for (const StencilEntry& e : sample.stencil) {
                numerator[e.vertex] += e.weight * dot(offset, normals[e.vertex]);
                denominator[e.vertex] += e.weight;
            }
        }
        std::fill(shifted.begin(), shifted.end(), 0);
        for (std::size_t v = 0; v < n; ++v) {
            if (adjacency.kinds[v] != RelaxVertexKind::Free || !(denominator[v] > 0.0)) continue;
            Vec3 moved = mesh.positions[v] + normals[v] * (numerator[v] / denominator[v]);
            const Vec3 away = moved - start[v];
            const double reach = norm(away);
            if (reach > caps[v]) moved = start[v] + away * (caps[v] / reach);
            shifted[v] = !same_bits(moved, mesh.positions[v]);
            mesh.positions[v] = moved;
        }
    }

    if (volume_fit < 1.0)
        for (std::size_t v = 0; v < n; ++v) mesh.positions[v] = start[v] + (mesh.positions[v] - start[v]) * volume_fit;

    // Put back what the fit folded or turned too far; a restored vertex can
    // turn a neighbouring face, which the next pass restores in turn.
    const double cos_angle = std::cos(params.angle);
    std::vector<uint8_t> marked(n);
    for (int pass = 0; pass < kPutBackPasses; ++pass) {
        std::fill(marked.begin(), marked.end(), 0);
        bool any = false;
        for (const auto& face : mesh.faces) {
            if (!folded_or_turned(start, mesh.positions, face, cos_angle)) continue;
            for (const uint32_t v : face) marked[v] = 1;
            any = true;
        }
        if (!any) break;
        for (std::size_t v = 0; v < n; ++v)
            if (marked[v]) mesh.positions[v] = start[v];
    }
}

}  // namespace quorvane

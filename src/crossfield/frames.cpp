/*
 * Measures a triangle mesh for cross fields and then bends the result through potentials on the
 * vertices. Axes and areas come first, since transports and weights compare the two triangles
 * beside an edge. Size factors and prescribed singularities then take the same route: each becomes
 * one number per vertex, whose differences along the edges, divided by the weights, are added to
 * the size terms. For size factors that number is a logarithm; for singularities it is the
 * solution of a sparse linear system.
 */
#include "crossfield/frames.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "linalg/sparse.hpp"
#include "math/numbers.hpp"
#include "parallel/pool.hpp"

namespace quorvane {
namespace {

constexpr std::size_t kGrain = 2048;

// Whether every size factor is exactly 1.0 (a NaN is not).
bool all_unit_sizes(std::span<const double> factors) {
    // An empty list counts as all ones, so a surface without factors gets no size terms from them.
    return std::all_of(factors.begin(), factors.end(), [](double s) { return s == 1.0; });
}

// Adds 2 (phi[start] - phi[end]) / weight to the size term of every interior
// half-edge with a positive weight. Written as a difference so that the terms
// of a half-edge and its opposite are exact negatives.
void add_potential_turns(TriangleFrames& frames, const TriMesh& mesh, std::span<const double> phi) {
    parallel::for_each_index(
        0, frames.neighbour.size(),
        [&](std::size_t h) {
            const double w = frames.weight[h];
            if (frames.neighbour[h] == kNone || !(w > 0.0)) return;
            const auto [a, b] = half_edge_endpoints(mesh, static_cast<uint32_t>(h));
            frames.size_term[h] += 2.0 * (phi[a] - phi[b]) / w;
        },
        kGrain);
}

bool all_finite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

TriangleFrames build_triangle_frames(const TriMesh& mesh, std::span<const uint32_t> opposite) {
    const std::size_t tri_count = mesh.triangles.size();
    const std::size_t half_edges = 3 * tri_count;
    if (opposite.size() != half_edges) detail::index_out_of_range("triangle frames: opposite list", opposite.size(), half_edges);
    detail::check_triangle_indices(mesh, "triangle frames");

    TriangleFrames frames;
    frames.x_axis.resize(tri_count);
    frames.y_axis.resize(tri_count);
    frames.normal.resize(tri_count);
    frames.area.resize(tri_count);
    frames.neighbour.assign(half_edges, kNone);
    frames.transport.assign(half_edges, 0.0);
    frames.weight.assign(half_edges, 0.0);
    frames.size_term.assign(half_edges, 0.0);

    parallel::for_each_index(
        0, tri_count,
        [&](std::size_t t) {
            const auto [pa, pb, pc] = triangle_corners(mesh, static_cast<uint32_t>(t));
            const Vec3 e1 = pb - pa;
            const Vec3 e2 = pc - pa;
            // Half the cross product has the triangle's area as its length: a right angle with
            // legs 3 and 4 gives 6.
            const Vec3 n = cross(e1, e2) / 2.0;
            frames.area[t] = norm(n);
            const Vec3 unit = normalize_or_zero(n);
            frames.normal[t] = unit;
            // Corners on one line have no normal but can still have a first edge; zeroing the axis
            // keeps a frame either complete or wholly zero.
            frames.x_axis[t] = (unit.x == 0.0 && unit.y == 0.0 && unit.z == 0.0) ? Vec3{} : normalize_or_zero(e1);
            frames.y_axis[t] = cross(unit, frames.x_axis[t]);
        },
        kGrain);

    parallel::for_each_index(
        0, half_edges,
        [&](std::size_t hi) {
            const uint32_t h = static_cast<uint32_t>(hi);
            const uint32_t o = opposite[h];
            if (o == kNone) return;
            detail::check_index(o, half_edges, "triangle frames: opposite half-edge");
            const uint32_t f = h / 3;
            const uint32_t g = o / 3;
            frames.neighbour[h] = g;
            const auto [start, end] = half_edge_endpoints(mesh, h);
            const Vec3 e = mesh.positions[end] - mesh.positions[start];
            // Each interior edge once, from its lower half-edge; the other side
            // gets the exact negation.
            if (h < o) {
                // Both angles measure the same edge vector, so their difference is the turn
                // between the frames. A frame of zeros contributes atan2(0, 0), which is 0.
                const double alpha_g = std::atan2(dot(e, frames.y_axis[g]), dot(e, frames.x_axis[g]));
                const double alpha_f = std::atan2(dot(e, frames.y_axis[f]), dot(e, frames.x_axis[f]));
                const double d = alpha_g - alpha_f;
                // Wraps the difference to at most half a turn: 170 degrees less -170 is 340, which
                // becomes -20.
                const double t = std::atan2(std::sin(d), std::cos(d));
                frames.transport[h] = t;
                // The iteration of o skips this branch, so with mutual opposites no other
                // iteration writes either entry.
                frames.transport[o] = -t;
            }
            // If either side has no area the weight stays 0, and the potential steps skip the
            // edge. Two equilateral triangles of side 1 give 3 / 0.866, about 3.46.
            if (frames.area[f] > 0.0 && frames.area[g] > 0.0)
                frames.weight[h] = 3.0 * dot(e, e) / (frames.area[f] + frames.area[g]);
        },
        kGrain);
    return frames;
}

Result<FramedMesh> build_framed_mesh(const TriMesh& mesh) {
    if (mesh.triangles.empty()) return fail(LibraryError::invalid_mesh("work mesh has no triangles"));
    MeshTopology topology = build_topology(mesh);
    if (topology.bad_edges != 0)
        return fail(LibraryError::invalid_mesh("work mesh has " + format_count(topology.bad_edges) +
                                               " non-manifold or inconsistently oriented edges"));
    TriangleFrames frames = build_triangle_frames(mesh, topology.opposite);
    return FramedMesh{std::move(topology), std::move(frames)};
}

VertexAngleDefects vertex_angle_defects(const TriMesh& mesh, const TriangleFrames& frames) {
    detail::check_triangle_indices(mesh, "vertex angle defects");
    VertexAngleDefects out;
    out.defect.assign(mesh.positions.size(), 2.0 * std::numbers::pi);
    out.border.assign(mesh.positions.size(), 0);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        for (uint32_t c = 0; c < 3; ++c) {
            const Vec3& p = mesh.positions[tri[c]];
            const Vec3 u = normalize_or_zero(mesh.positions[tri[(c + 1) % 3]] - p);
            const Vec3 w = normalize_or_zero(mesh.positions[tri[(c + 2) % 3]] - p);
            // Rounding can push the dot product of two unit vectors just past 1, where acos gives
            // NaN, hence the clamp. Three right angles at a cube corner leave a defect of pi/2.
            out.defect[tri[c]] -= std::acos(std::clamp(dot(u, w), -1.0, 1.0));
            // Half-edge 3t + c runs from corner c to the next one, so a missing neighbour puts
            // both ends on the border.
            if (frames.neighbour[3 * t + c] == kNone) {
                out.border[tri[c]] = 1;
                out.border[tri[(c + 1) % 3]] = 1;
            }
        }
    }
    return out;
}

// Solves for a potential whose size terms, summed over the half-edges leaving an interior vertex,
// match that vertex's target up to the small regularisation. Triangle angles cancel round such a
// vertex, so with only these size terms and no remainder on the edges, its turns and transports
// sum to minus the target. Adding the defect then leaves the wanted index times pi/2. On failure
// the frames are unchanged, since only the last step writes to them.
Status apply_prescribed_singularities(TriangleFrames& frames, const WorkSurface& surface,
                                      std::span<const PrescribedSingularity> prescribed) {
    const TriMesh& mesh = surface.mesh;
    const std::size_t n = mesh.positions.size();
    const VertexAngleDefects defects = vertex_angle_defects(mesh, frames);

    std::vector<double> vertex_area(n, 0.0);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t)
        for (const uint32_t v : mesh.triangles[t]) vertex_area[v] += frames.area[t] / 3.0;

    std::vector<double> target(n, 0.0);
    std::vector<uint8_t> fixed(n, 0);
    double fixed_sum = 0.0;
    for (const PrescribedSingularity& p : prescribed) {
        detail::check_index(p.vertex, n, "prescribed singularity");
        // A cube corner with defect pi/2 and index 1 gets target 0; a flat vertex given the same
        // index gets -pi/2.
        target[p.vertex] = defects.defect[p.vertex] - p.index * (std::numbers::pi / 2.0);
        fixed[p.vertex] = 1;
        fixed_sum += target[p.vertex];
    }
    double free_area = 0.0;
    for (std::size_t v = 0; v < n; ++v)
        if (!fixed[v]) free_area += vertex_area[v];
    // The free vertices take the opposite of the fixed sum: if that is -pi/2, a vertex with a
    // tenth of the free area gets pi/20. Edge differences cancel over the whole mesh, so the
    // targets have to balance.
    for (std::size_t v = 0; v < n; ++v)
        if (!fixed[v]) target[v] = -fixed_sum * vertex_area[v] / free_area;
    double total_area = 0.0;
    for (const double g : vertex_area) total_area += g;
    const double mean_area = total_area / static_cast<double>(n);

    // Without free area or without any area the targets or the regularisation
    // are divisions by zero; the solve would then give no usable turns.
    if (!all_finite(target) || !(mean_area > 0.0) || !std::isfinite(mean_area))
        return fail(LibraryError::numerical("the prescribed singularities cannot be spread over the surface"));

    SparseSystem system;
    system.dimension = n;
    system.triplets.reserve(n + 4 * frames.neighbour.size());
    for (std::size_t k = 0; k < n; ++k) {
        // Adding a constant to the potential changes no edge difference, so without this tiny
        // diagonal the matrix would be singular. The constant drops out again when the size terms
        // are formed.
        const double d = 1e-9 * vertex_area[k] / mean_area;
        if (d != 0.0) system.triplets.push_back({k, k, d});
    }
    for (uint32_t h = 0; h < frames.neighbour.size(); ++h) {
        const double w = frames.weight[h];
        if (frames.neighbour[h] == kNone || !(w > 0.0)) continue;
        const auto [a, b] = half_edge_endpoints(mesh, h);
        const double inv = 1.0 / w;
        if (inv != 0.0) {
            // Both half-edges of an edge pass here, so the repeated entries add up to a coupling
            // of 2 / w, the factor add_potential_turns applies to the solution.
            system.triplets.push_back({a, a, inv});
            system.triplets.push_back({b, b, inv});
        }
        if (-inv != 0.0) {
            system.triplets.push_back({a, b, -inv});
            system.triplets.push_back({b, a, -inv});
        }
    }
    Result<CholeskyFactor> factor = factor_sparse(system);
    if (!factor) return fail(std::move(factor.error()));
    const std::vector<double> u = cholesky_solve_vec(*factor, target);
    if (!all_finite(u))
        return fail(LibraryError::numerical("the prescribed-singularity solve gave a value that is not finite"));
    add_potential_turns(frames, mesh, u);
    return {};
}

Result<FramedMesh> surface_frames(const WorkSurface& surface) {
    Result<FramedMesh> framed = build_framed_mesh(surface.mesh);
    if (!framed) return framed;
    TriangleFrames& frames = framed->frames;
    const std::span<const double> factors = surface.size_factors;
    if (!all_unit_sizes(factors)) {
        // Passes when there are at least as many factors as vertices: 8 vertices need 8 factors or
        // more.
        detail::check_index(surface.mesh.positions.size(), factors.size() + 1, "surface frames: size factors");
        // A factor that is not a finite positive number has no logarithm: the
        // size terms would be NaN or infinite and the field meaningless.
        std::vector<double> phi(factors.size());
        for (std::size_t v = 0; v < factors.size(); ++v) {
            const double s = factors[v];
            if (!(s > 0.0) || !std::isfinite(s))
                return fail(LibraryError::numerical("the size factor of vertex " + format_count(v) +
                                                    " is not a finite positive number"));
            // Only ratios of factors count. Across an edge of weight 3.46, factors 2 and 1 give 2
            // * 0.693 / 3.46, a turn of about 0.4 radians.
            phi[v] = std::log(s);
        }
        add_potential_turns(frames, surface.mesh, phi);
    }
    if (!surface.prescribed_singularities.empty()) {
        // The solve reads weights and defects but no size terms, so its turns simply add to those
        // of the size factors.
        Status applied = apply_prescribed_singularities(frames, surface, surface.prescribed_singularities);
        if (!applied) return fail(std::move(applied.error()));
    }
    // Finite potentials can still overflow when divided by a very small weight.
    if (!all_finite(frames.size_term))
        return fail(LibraryError::numerical("the size terms of the cross field are not finite"));
    return framed;
}

}  // namespace quorvane

/*
 * Wraps an ordinary remesh so that its result comes out mirrored. On the way in, the caller's
 * weights, face groups and edge records are restated for the cut mesh. On the way out, the weld
 * returns maps through which the edge lists, creases and face groups follow the new mesh, while
 * poles go back to the caller's triangles through the split's triangle map. The weld therefore has
 * to come before the other results are carried over, and the statistics come last.
 */
#include "symmetry/mirror_run.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "math/barycentric.hpp"
#include "remesher/methods.hpp"
#include "spatial/bvh.hpp"
#include "symmetry/mirror_check.hpp"
#include "symmetry/split.hpp"
#include "symmetry/weld.hpp"

namespace quorvane {

namespace {

// The pole placed on triangle t of the caller's mesh at the point of t nearest
// `query`.
PoleRecord pole_on_triangle(PoleRecord pole, const TriMesh& mesh, uint32_t t, const Vec3& query) {
    // The pole is a copy, so the fields not set here keep the values of the pole it came from.
    const auto [a, b, c] = triangle_corners(mesh, t);
    pole.triangle = t;
    pole.point = closest_point_on_triangle(query, a, b, c);
    pole.barycentric = barycentric_weights(pole.point, a, b, c);
    return pole;
}

}  // namespace

std::vector<PoleRecord> mirror_pole_records(std::span<const PoleRecord> poles, const TriMesh& mesh,
                                            const MirrorSplit& split, SymmetryAxis axis, double eps) {
    std::vector<PoleRecord> kept;
    std::vector<PoleRecord> images;
    // Leaves before the hierarchy is built, which only mirrored poles need.
    if (poles.empty()) return kept;
    const Bvh bvh = build_tri_mesh_bvh(mesh);
    for (const PoleRecord& pole : poles) {
        // With eps = 0.001, a pole at -0.5 is dropped, one at 0.0005 is kept once, and one at 0.5
        // is kept and also mirrored to -0.5.
        const double c = axis_coordinate(pole.point, axis);
        if (c < -eps) continue;
        detail::check_index(pole.triangle, split.triangle_map.size(), "mirror_pole_records");
        // A kept pole finds its caller's triangle by lookup, since the cut recorded where each
        // piece came from. Its mirror image has no such record and needs the closest-point search
        // below.
        kept.push_back(pole_on_triangle(pole, mesh, split.triangle_map[pole.triangle], pole.point));
        if (c <= eps) continue;
        const Vec3 image = mirror_point(pole.point, axis);
        const ClosestPointHit hit = bvh_closest_point(bvh, image);
        if (!hit.found) continue;
        PoleRecord mirrored = pole_on_triangle(pole, mesh, hit.item, image);
        mirrored.asked_pole.reset();
        images.push_back(mirrored);
    }
    kept.insert(kept.end(), images.begin(), images.end());
    return kept;
}

Result<PieceMesh> symmetric_remesh(const Settings& settings, const TriMesh& mesh, const RemeshInputs& inputs,
                                   ProgressSink& sink) {
    assert(settings.symmetry);
    const SymmetryAxis axis = *settings.symmetry;
    if (auto ok = check_symmetry(mesh, axis, kSymmetryCheckTolerance); !ok) return fail(std::move(ok.error()));

    const double diagonal = mesh_diagonal(mesh);
    const double eps = kPlaneToleranceShare * diagonal;
    const MirrorSplit split = split_at_mirror_plane(mesh, axis, eps);

    // The inner inputs only view these two vectors through spans, so both must stay alive and
    // unchanged until the inner run has returned.
    std::vector<double> weights;
    std::vector<uint32_t> groups;
    RemeshInputs inner = inputs;
    if (inputs.weights) {
        weights = split_vertex_values(split, *inputs.weights);
        inner.weights = std::span<const double>(weights);
    }
    if (inputs.face_groups) {
        groups = gather_triangle_values(split.triangle_map, *inputs.face_groups);
        inner.face_groups = std::span<const uint32_t>(groups);
    }
    // The caller's edges are matched to mesh edges by the exact positions of
    // their ends, so they are restated for the cut mesh before the plane edges
    // are added.
    std::vector<EdgeRecord> edges = split_edge_records(mesh, split, inputs.edge_records);
    edges.insert(edges.end(), split.plane_edges.begin(), split.plane_edges.end());
    // The plane edges reach the inner run twice: among the edge records and, on their own, as the
    // edges to be held.
    inner.edge_records = edges;
    inner.held_edge_records = split.plane_edges;

    Settings plain = settings;
    plain.symmetry.reset();
    Result<PieceMesh> result = run_named_method(plain, split.mesh, inner, sink);
    if (!result) return result;
    PieceMesh& outcome = *result;

    // A vertex is never moved onto the plane farther than the distance that
    // counts as off the plane; such vertices stay and are counted instead.
    const auto far_distance = [&](std::size_t faces) {
        // The limit shrinks with the square root of the face count, as the edge length of evenly
        // sized faces does: diagonal 10 with 400 faces gives 0.3. Taking at least one face avoids
        // a division by zero.
        return 0.6 * diagonal / std::sqrt(static_cast<double>(std::max<std::size_t>(faces, 1)));
    };
    auto [welded, maps] = symmetry_seam(outcome.mesh, axis, eps, far_distance(outcome.mesh.faces.size()));

    outcome.hard_edges = mirror_hard_edges(maps, outcome.hard_edges);
    outcome.curve_edges = mirror_hard_edges(maps, outcome.curve_edges);
    outcome.sharp_curve_edges = mirror_hard_edges(maps, outcome.sharp_curve_edges);
    outcome.curve_edge_ids = mirror_curve_edges(maps, outcome.curve_edge_ids);
    outcome.creases = mirror_creases(maps, outcome.creases);
    // An empty list stays empty. Otherwise a second vector is filled, because the old values are
    // still being read by source face while the new ones are written in welded order.
    if (!outcome.face_groups.empty()) {
        std::vector<uint32_t> mapped;
        mapped.reserve(maps.face_sources.size());
        for (const uint32_t f : maps.face_sources) {
            detail::check_index(f, outcome.face_groups.size(), "symmetric_remesh");
            mapped.push_back(outcome.face_groups[f]);
        }
        outcome.face_groups = std::move(mapped);
    }
    outcome.poles = mirror_pole_records(outcome.poles, mesh, split, axis, eps);

    // Worked out again from the welded face count, so it can differ from the limit given to the
    // seam. Snaps beyond it are added to the vertices that the seam left where they were.
    const double far = far_distance(welded.faces.size());
    outcome.off_the_plane =
        maps.left_off_plane +
        static_cast<uint64_t>(std::count_if(maps.snap_distances.begin(), maps.snap_distances.end(),
                                            [far](double d) { return d > far; }));
    outcome.mesh = std::move(welded);
    // Must follow the move above, since the statistics describe the welded mesh.
    outcome.stats = poly_mesh_stats(outcome.mesh);
    return result;
}

}  // namespace quorvane

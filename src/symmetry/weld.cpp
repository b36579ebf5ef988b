/*
 * Makes a mesh exactly symmetric in two passes that fill one MirrorMaps. The first picks faces by
 * side, renumbers their vertices and pulls stray ones onto the plane; the second takes over that
 * half and appends its reflection. Since vertices and faces are added behind the half, its indices
 * stay valid in the welded mesh. The record functions read the finished maps, so they come after
 * symmetry_seam.
 */
#include "symmetry/weld.hpp"

#include <algorithm>
#include <cmath>

#include "symmetry/mirror_check.hpp"

namespace quorvane {

namespace {

struct Half {
    PolyMesh mesh;
    std::vector<uint32_t> sources;
};

Half keep_positive_side(const PolyMesh& result, SymmetryAxis axis, double snap_limit, MirrorMaps& maps) {
    const std::size_t n = result.positions.size();
    for (const auto& face : result.faces)
        for (const uint32_t v : face) detail::check_index(v, n, "symmetry_seam");

    std::vector<uint8_t> face_kept(result.faces.size(), 0);
    std::vector<uint8_t> used_by_kept(n, 0);
    std::vector<uint8_t> used_by_dropped(n, 0);
    for (std::size_t f = 0; f < result.faces.size(); ++f) {
        const auto& face = result.faces[f];
        double sum = 0.0;
        for (const uint32_t v : face) sum += axis_coordinate(result.positions[v], axis);
        // The mean decides, so a kept face may straddle the plane: corner coordinates -1, -1, 2, 2
        // give 0.5, and the corners at -1 are left to the snap below. A mean of exactly 0 keeps
        // the face; an empty face is dropped before the division.
        face_kept[f] = !face.empty() && sum / static_cast<double>(face.size()) >= 0.0 ? 1 : 0;
        for (const uint32_t v : face) (face_kept[f] ? used_by_kept : used_by_dropped)[v] = 1;
    }

    Half half;
    maps.kept_vertices.assign(n, kNone);
    for (uint32_t v = 0; v < n; ++v) {
        if (!used_by_kept[v]) continue;
        maps.kept_vertices[v] = static_cast<uint32_t>(half.mesh.positions.size());
        Vec3 p = result.positions[v];
        const double c = axis_coordinate(p, axis);
        double moved = 0.0;
        // A vertex shared with a dropped face lies on the cut, so it has to reach the plane from
        // the positive side too, or a gap would open between the halves.
        if (used_by_dropped[v] || c < 0.0) {
            if (std::fabs(c) <= snap_limit) {
                moved = std::fabs(c);
                set_axis_coordinate(p, axis, 0.0);
            } else {
                ++maps.left_off_plane;
            }
        }
        half.mesh.positions.push_back(p);
        maps.snap_distances.push_back(moved);
    }

    for (uint32_t f = 0; f < result.faces.size(); ++f) {
        if (!face_kept[f]) continue;
        std::vector<uint32_t> face;
        face.reserve(result.faces[f].size());
        bool in_plane = true;
        for (const uint32_t v : result.faces[f]) {
            const uint32_t k = maps.kept_vertices[v];
            face.push_back(k);
            // The exact comparison works because the snap writes 0.0. A face flattened into the
            // plane would coincide with its own image.
            if (axis_coordinate(half.mesh.positions[k], axis) != 0.0) in_plane = false;
        }
        if (in_plane) continue;
        half.mesh.faces.push_back(std::move(face));
        half.sources.push_back(f);
    }
    return half;
}

PolyMesh mirror_and_weld(Half& half, SymmetryAxis axis, double eps, MirrorMaps& maps) {
    const EdgeUseCounts counts = edge_use_counts(half.mesh);
    const std::size_t n = half.mesh.positions.size();
    std::vector<uint8_t> on_plane(n, 0);
    for (const EdgeUse& e : counts) {
        // Only ends of border edges, those with a single use, are welded; an inner vertex within
        // eps of the plane gets an image of its own.
        if (e.uses != 1) continue;
        for (const uint32_t v : {e.smaller, e.larger})
            if (std::fabs(axis_coordinate(half.mesh.positions[v], axis)) <= eps) on_plane[v] = 1;
    }

    PolyMesh welded;
    welded.positions = std::move(half.mesh.positions);
    welded.positions.reserve(2 * n);
    maps.mirror_vertices.assign(n, kNone);
    for (uint32_t v = 0; v < n; ++v)
        if (on_plane[v]) {
            set_axis_coordinate(welded.positions[v], axis, 0.0);
            maps.mirror_vertices[v] = v;
        }
    for (uint32_t v = 0; v < n; ++v) {
        if (on_plane[v]) continue;
        // Images are numbered from n on in vertex order: with n = 5 and vertices 1 and 3 on the
        // plane, 0, 2 and 4 get 5, 6 and 7.
        maps.mirror_vertices[v] = static_cast<uint32_t>(welded.positions.size());
        welded.positions.push_back(mirror_point(welded.positions[v], axis));
    }

    const std::size_t kept = half.mesh.faces.size();
    welded.faces = std::move(half.mesh.faces);
    welded.faces.reserve(2 * kept);
    for (std::size_t f = 0; f < kept; ++f) {
        // A reflection flips orientation, so the corners are read backwards. With 1 and 2 on the
        // plane and 5 the image of 0, face 0 1 2 gives 2 1 5, which runs the shared edge the
        // opposite way, as consistent winding needs.
        std::vector<uint32_t> image(welded.faces[f].rbegin(), welded.faces[f].rend());
        for (uint32_t& v : image) v = maps.mirror_vertices[v];
        welded.faces.push_back(std::move(image));
    }
    return welded;
}

template <class Record, class EdgeOf>
std::vector<Record> mirror_records(const MirrorMaps& maps, std::span<const Record> records, EdgeOf edge_of) {
    std::vector<Record> out;
    EdgeKeySet seen;
    for (const Record& record : records) {
        const VertexPair e = edge_of(record);
        detail::check_index(std::max(e.first, e.second), maps.kept_vertices.size(), "mirror of edge records");
        const uint32_t a = maps.kept_vertices[e.first];
        const uint32_t b = maps.kept_vertices[e.second];
        if (a == kNone || b == kNone) continue;
        const VertexPair candidates[2] = {{a, b}, {maps.mirror_vertices[a], maps.mirror_vertices[b]}};
        // For an edge in the plane both candidates are the same pair, so the second insert fails
        // and the record comes out once.
        for (const VertexPair& c : candidates) {
            if (!maps.edges.contains(c.first, c.second) || !seen.insert(c.first, c.second)) continue;
            Record copy = record;
            edge_of(copy) = c;
            out.push_back(copy);
        }
    }
    return out;
}

}  // namespace

std::pair<PolyMesh, MirrorMaps> symmetry_seam(const PolyMesh& result, SymmetryAxis axis, double eps,
                                              double snap_limit) {
    MirrorMaps maps;
    Half half = keep_positive_side(result, axis, snap_limit, maps);
    std::vector<uint32_t> sources = std::move(half.sources);
    PolyMesh welded = mirror_and_weld(half, axis, eps, maps);

    // Kept vertices of the result point at their welded index, which is their
    // index in the half.
    for (const auto& face : welded.faces)
        for (std::size_t k = 0; k < face.size(); ++k)
            maps.edges.insert(face[k], face[(k + 1) % face.size()]);
    // Images follow the kept faces in the same order, so the list is simply repeated: 0, 2, 5
    // becomes 0, 2, 5, 0, 2, 5.
    maps.face_sources = sources;
    maps.face_sources.insert(maps.face_sources.end(), sources.begin(), sources.end());
    return {std::move(welded), std::move(maps)};
}

std::vector<VertexPair> mirror_hard_edges(const MirrorMaps& maps, std::span<const VertexPair> records) {
    return mirror_records(maps, records, [](auto& r) -> auto& { return r; });
}

std::vector<CurveEdgeId> mirror_curve_edges(const MirrorMaps& maps, std::span<const CurveEdgeId> records) {
    return mirror_records(maps, records, [](auto& r) -> auto& { return r.edge; });
}

std::vector<Crease> mirror_creases(const MirrorMaps& maps, std::span<const Crease> records) {
    return mirror_records(maps, records, [](auto& r) -> auto& { return r.edge; });
}

}  // namespace quorvane

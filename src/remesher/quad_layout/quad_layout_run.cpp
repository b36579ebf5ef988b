/*
 * Wraps the pieces driver for a whole mesh: it checks the inputs, repairs and orients a copy of
 * the mesh, carries weights and groups onto that copy, meshes it with remesh_pieces and then
 * annotates the result. Two meshes stay in play: the repaired copy is what gets meshed and what
 * the groups index, while the caller's mesh is the surface the pole records refer to. The edge
 * census and the group lookup work on the finished output, so they run last.
 */
#include "remesher/quad_layout/quad_layout_run.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/settings_text.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/orientation.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/repair.hpp"
#include "remesher/runs/group_borders.hpp"
#include "remesher/runs/relaxation_chain.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

namespace {

LibraryError count_mismatch(std::size_t length, const char* what, std::size_t n, const char* of) {
    return LibraryError::invalid_parameters(format_count(length) + " " + what + " for " + format_count(n) + " " +
                                            of);
}

// Per vertex of a polygon mesh: the number of distinct edges at it (32 bits,
// so that a vertex of hundreds of edges is not mistaken for a regular one) and
// whether one of them is a border edge.
struct EdgeCensus {
    std::vector<uint32_t> edge_count;
    std::vector<uint8_t> boundary;
};

// Each side of a face adds one undirected key, and after sorting the equal keys of one edge stand
// together. A run of length 1 is a border edge. Two quads with a common side give 8 keys but 7
// distinct edges, and each end of the common side counts 3.
EdgeCensus edge_census(const PolyMesh& mesh) {
    std::vector<uint64_t> keys;
    for (const auto& face : mesh.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            keys.push_back(edge_keys::undirected(face[i], face[(i + 1) % face.size()]));
    edge_keys::sort_keys(keys);

    EdgeCensus census;
    census.edge_count.assign(mesh.positions.size(), 0);
    census.boundary.assign(mesh.positions.size(), 0);
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        const uint32_t a = edge_keys::first_of(keys[i]);
        const uint32_t b = edge_keys::second_of(keys[i]);
        detail::check_index(a, census.edge_count.size(), "edge_census");
        detail::check_index(b, census.edge_count.size(), "edge_census");
        for (const uint32_t v : {a, b}) {
            // Stops at the largest value, since wrapping to 0 would make the vertex look unused.
            if (census.edge_count[v] != UINT32_MAX) ++census.edge_count[v];
            if (j - i == 1) census.boundary[v] = 1;
        }
        i = j;
    }
    return census;
}

std::vector<PoleRecord> output_poles(const PolyMesh& mesh, const TriMesh& caller_mesh,
                                     std::span<const AskedPole> poles, double match_radius) {
    const EdgeCensus census = edge_census(mesh);
    std::vector<PoleRecord> records;
    std::optional<Bvh> bvh;
    for (uint32_t v = 0; v < mesh.positions.size(); ++v) {
        const uint32_t count = census.edge_count[v];
        // A vertex without edges belongs to no face, and four edges is the regular case inside a
        // quad mesh. On a border other counts are normal, so border vertices are left out.
        if (count == 0 || count == 4 || census.boundary[v] != 0) continue;
        // Built at the first irregular vertex, so a fully regular mesh does not pay for it.
        if (!bvh) bvh = build_tri_mesh_bvh(caller_mesh);
        if (auto record = pole_record(mesh.positions[v], *bvh, caller_mesh, poles, count, match_radius))
            records.push_back(std::move(*record));
    }
    return records;
}

// The face group of every output face (the group of the work triangle nearest
// its centroid) and the number of faces with a corner sample in another group.
void assign_face_groups(PieceMesh& result, const TriMesh& work_mesh, std::span<const uint32_t> groups) {
    const Bvh bvh = build_tri_mesh_bvh(work_mesh);
    const auto group_of = [&](const Vec3& point) -> uint32_t {
        const ClosestPointHit hit = bvh_closest_point(bvh, point);
        if (!hit.found || hit.item >= groups.size()) return 0;
        return groups[hit.item];
    };
    // Samples sit four fifths of the way from the centroid to each corner, because a corner itself
    // may lie right on a group border, where the nearest triangle can be of either group. With the
    // centroid at 0 and a corner at 10 the sample is at 8.
    constexpr double kCorner = 0.8;
    constexpr double kCentre = 1.0 - kCorner;
    result.face_groups.reserve(result.face_groups.size() + result.mesh.faces.size());
    for (const auto& face : result.mesh.faces) {
        Vec3 c;
        for (const uint32_t v : face) c += result.mesh.positions[v];
        if (!face.empty()) c /= static_cast<double>(face.size());
        const uint32_t g = group_of(c);
        for (const uint32_t v : face)
            if (group_of(kCorner * result.mesh.positions[v] + kCentre * c) != g) {
                ++result.faces_across_groups;
                break;
            }
        result.face_groups.push_back(g);
    }
}

}  // namespace

Result<PieceMesh> quad_layout_run(const QuadLayoutParams& params, const TriMesh& mesh, const RemeshInputs& inputs,
                                  const Settings& settings, ProgressSink& sink, const PieceRunner& runner,
                                  uint64_t threads) {
    if (auto valid = validate_settings(settings); !valid) return fail(valid.error());
    if (auto valid = validate_tri_mesh(mesh); !valid) return fail(valid.error());
    const std::size_t n = mesh.positions.size();
    const std::size_t t = mesh.triangles.size();
    // The lengths are checked before the copying below, which indexes weights and groups by origin
    // without a check of its own.
    if (inputs.weights && inputs.weights->size() != n)
        return fail(count_mismatch(inputs.weights->size(), "weights painted", n, "vertices"));
    if (inputs.face_groups && inputs.face_groups->size() != t)
        return fail(count_mismatch(inputs.face_groups->size(), "groups", t, "triangles"));

    const std::optional<RepairedTriMesh> repair = repair_tri_mesh(mesh);
    // The pieces face as the cleaned copy that preprocessing builds their
    // work surfaces from: the relaxation, the fit and the fold counts project
    // the quads onto a piece by facing, and a patch left reversed there would
    // send them to the nearest sheet facing their way. A consistent mesh is
    // left as it is.
    TriMesh work_mesh = repair ? repair->mesh : mesh;
    orient_components(work_mesh);
    std::vector<double> weights;
    std::vector<uint32_t> groups;
    if (inputs.weights) {
        if (repair) {
            // Entry i of vertex_origin is the caller's vertex behind repaired vertex i, so origins
            // 0, 1, 1 give the weights w0, w1, w1, and both copies of a split vertex keep the same
            // paint.
            weights.reserve(repair->vertex_origin.size());
            for (const uint32_t v : repair->vertex_origin) weights.push_back((*inputs.weights)[v]);
        } else {
            weights.assign(inputs.weights->begin(), inputs.weights->end());
        }
    }
    if (inputs.face_groups) {
        if (repair) {
            groups.reserve(repair->triangle_origin.size());
            for (const uint32_t k : repair->triangle_origin) groups.push_back((*inputs.face_groups)[k]);
        } else {
            groups.assign(inputs.face_groups->begin(), inputs.face_groups->end());
        }
    }

    std::vector<EdgeRecord> edge_records(inputs.edge_records.begin(), inputs.edge_records.end());
    if (inputs.face_groups) {
        // Takes the carried groups, not the caller's, since these match the triangle indices of
        // the repaired mesh.
        std::vector<EdgeRecord> borders = group_border_records(work_mesh, groups);
        edge_records.insert(edge_records.end(), borders.begin(), borders.end());
    }
    // The face groups themselves are not handed on; the driver gets them only as border edges
    // among the edge records.
    RemeshInputs driver_inputs;
    driver_inputs.curves = inputs.curves;
    driver_inputs.held_edge_records = inputs.held_edge_records;
    driver_inputs.poles = inputs.poles;
    driver_inputs.edge_records = edge_records;
    // A view into the local vector, which must stay alive and unchanged until remesh_pieces
    // returns.
    if (inputs.weights) driver_inputs.weights = std::span<const double>(weights);

    auto result = remesh_pieces(params, work_mesh, driver_inputs, settings, sink, runner, threads);
    if (!result) return result;
    if (repair) {
        result->welded_vertices = repair->welded_vertices;
        result->edges_taken_apart = repair->edges_taken_apart;
    }
    // The match radius is two target edges, so 1.0 for an edge length of 0.5.
    result->poles = output_poles(result->mesh, mesh, inputs.poles, 2.0 * result->target_edge_length);
    if (inputs.face_groups) assign_face_groups(*result, work_mesh, groups);
    return result;
}

}  // namespace quorvane

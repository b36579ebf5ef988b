#include "remesher/runs/relaxation_chain.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "fitting/fitter.hpp"
#include "math/barycentric.hpp"
#include "math/disjoint_sets.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "metrics/distance.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "relax/untangle.hpp"

namespace quorvane {

namespace {

constexpr double kCos10Degrees = 0.984807753012208;
// Untanglings of final_relax at most: a region kept in one round may leave
// its neighbours a better start in the next.
constexpr int kFinalRelaxRounds = 3;

// How many face sides use each edge key of the mesh, and the keys in order of
// first use.
struct EdgeUses {
    edge_keys::KeyTable<uint32_t> counts;
    std::vector<uint64_t> keys;
};

EdgeUses edge_uses(const PolyMesh& mesh) {
    std::size_t sides = 0;
    for (const auto& face : mesh.faces) sides += face.size();
    EdgeUses uses{edge_keys::KeyTable<uint32_t>(sides), {}};
    for (const auto& face : mesh.faces)
        for (std::size_t i = 0; i < face.size(); ++i) {
            const uint64_t key = edge_keys::undirected(face[i], face[(i + 1) % face.size()]);
            bool inserted = false;
            uint32_t& count = uses.counts.get_or_insert(key, inserted);
            if (inserted) uses.keys.push_back(key);
            ++count;
        }
    return uses;
}

// The segment items of a list of point pairs.
Bvh segment_bvh(std::span<const CurveSegment> segments) {
    std::vector<BvhTriangle> items;
    items.reserve(segments.size());
    for (const CurveSegment& s : segments) items.push_back({s.start, s.end, s.end});
    return build_bvh(std::move(items));
}

bool within(const Bvh& bvh, const Vec3& p, double reach) {
    const ClosestPointHit hit = bvh_closest_point(bvh, p);
    return hit.found && hit.squared_distance <= reach * reach;
}

// The faces that face away from the surface and the quads folded along both
// diagonals, ascending and each once; the flipped faces alone, ascending; and
// per face whether it is a quad folded along both diagonals.
struct FaceFaults {
    std::vector<uint32_t> faces;
    std::vector<uint32_t> flipped;
    std::vector<uint8_t> folded;
};

FaceFaults face_faults(const PolyMesh& mesh, const TriMesh& surface, const Bvh& surface_bvh) {
    FaceFaults out;
    out.flipped = flipped_faces(surface, surface_bvh, mesh);
    out.folded.assign(mesh.faces.size(), 0);
    std::size_t next = 0;
    for (uint32_t f = 0; f < mesh.faces.size(); ++f) {
        const bool is_flipped = next < out.flipped.size() && out.flipped[next] == f;
        if (is_flipped) ++next;
        out.folded[f] = quad_folded_on_both_diagonals(mesh.positions, mesh.faces[f]) ? 1 : 0;
        if (is_flipped || out.folded[f]) out.faces.push_back(f);
    }
    return out;
}

// Whether face f's area vector points away from the normal of the surface
// triangle closest to its centroid.
bool faces_away_from_closest(const PolyMesh& mesh, std::size_t f, const TriMesh& surface, const Bvh& surface_bvh) {
    const auto& face = mesh.faces[f];
    if (face.size() < 3) return false;
    Vec3 centre;
    for (const uint32_t v : face) centre += mesh.positions[v];
    centre /= static_cast<double>(face.size());
    const ClosestPointHit hit = bvh_closest_point(surface_bvh, centre);
    if (!hit.found || hit.item >= surface.triangles.size()) return false;
    Vec3 area;
    const Vec3& o = mesh.positions[face[0]];
    for (std::size_t k = 1; k + 1 < face.size(); ++k)
        area += cross(mesh.positions[face[k]] - o, mesh.positions[face[k + 1]] - o);
    return dot(area, triangle_area_vector(surface, hit.item)) < 0.0;
}

}  // namespace

std::optional<FeatureLines> build_feature_lines(const WorkSurface& work, double edge_length,
                                                const OutputVertexLists* vertex_lists) {
    if (work.hard_edges.empty()) return std::nullopt;
    double smallest = 1.0;
    for (const double f : work.size_factors) smallest = std::fmin(smallest, f);  // NaN entries are skipped
    FeatureLines lines;
    lines.snap_radius = 0.35 * smallest * edge_length;
    const std::span<const Vec3> positions = work.mesh.positions;
    lines.segments = build_bvh(feature_segment_items(work.hard_edges, positions));
    const OrientationConstraints constraints =
        build_orientation_constraints(positions, work.vertex_normals, work.hard_edges);
    lines.corners =
        build_bvh(feature_corner_items(constraints, positions, 0, static_cast<uint32_t>(positions.size())));
    if (vertex_lists) {
        lines.line_vertices = vertex_lists->kept_on_lines;
        lines.fixed_vertices = vertex_lists->held_fixed;
    }
    return lines;
}

Result<RelaxationResult> relaxation_chain(PolyMesh& mesh, const TriMesh& surface, const WorkSurface& work,
                                          double edge_length, const OutputVertexLists* vertex_lists,
                                          const RelaxStep& step, double volume_fit, Fitter fitter,
                                          ProgressSink& sink) {
    RelaxationResult out;
    out.lines = build_feature_lines(work, edge_length, vertex_lists);
    const FeatureLines* lines = out.lines ? &*out.lines : nullptr;
    if (auto ok = sink.progress("relaxation"); !ok) return fail(ok.error());
    const Bvh surface_bvh = build_tri_mesh_bvh(surface);
    step.relax(mesh, surface_bvh, lines);
    if (volume_fit > 0.0) {
        if (sink.wants_records()) sink.record("relaxation/quads", RecordValue(RecordValue::Polygons{mesh}));
        if (auto ok = sink.progress("fitting"); !ok) return fail(ok.error());
        fit_to_surface(fit_params_for(fitter), mesh, surface, surface_bvh, lines, volume_fit);
    }
    out.edges = result_hard_edges_and_creases(mesh, surface, work, surface_bvh, lines);
    return out;
}

EdgeSets result_hard_edges_and_creases(const PolyMesh& mesh, const TriMesh& surface, const WorkSurface& work,
                                       const Bvh& surface_bvh, const FeatureLines* lines) {
    EdgeSets out;
    std::vector<VertexPair> along;
    if (lines) along = collect_two_face_edges(lines->segments, mesh);
    if (work.curve_edges.empty()) {
        out.hard_edges = std::move(along);
    } else {
        const Bvh features = build_bvh(feature_segment_items(work.hard_edges, work.mesh.positions));
        EdgeKeySet curve;
        edge_keys::KeyTable<uint32_t> curve_ids(work.curve_edges.size());
        for (const CurveEdge& e : work.curve_edges) {
            curve.insert(e.edge.first, e.edge.second);
            bool inserted = false;
            uint32_t& id = curve_ids.get_or_insert(edge_keys::undirected(e.edge.first, e.edge.second), inserted);
            if (inserted) id = e.curve;
        }
        const EdgeKeySet sharp = edge_key_set(work.sharp_curve_edges);
        const EdgeKeySet angle = edge_key_set(work.angle_edges);
        for (const VertexPair& edge : along) {
            const Vec3 mid = (mesh.positions[edge.first] + mesh.positions[edge.second]) * 0.5;
            const ClosestPointHit hit = bvh_closest_point(features, mid);
            if (!hit.found || hit.item >= work.hard_edges.size()) {
                out.hard_edges.push_back(edge);
                continue;
            }
            const auto [a, b] = work.hard_edges[hit.item];
            if (const uint32_t* id = curve_ids.find(edge_keys::undirected(a, b)))
                out.curve_edge_ids.push_back({edge, *id});
            if (sharp.contains(a, b)) {
                out.sharp_curve_edges.push_back(edge);
                out.hard_edges.push_back(edge);
            } else if (angle.contains(a, b)) {
                out.hard_edges.push_back(edge);
            } else if (curve.contains(a, b)) {
                out.curve_edges.push_back(edge);
            } else {
                out.hard_edges.push_back(edge);
            }
        }
    }
    out.creases = find_creases(CreaseParams{}, mesh, surface, surface_bvh, out.hard_edges);
    return out;
}

namespace {

// What one untangling of final_relax did.
enum class RoundOutcome : uint8_t { no_faults, unchanged, changed };

// One untangling of final_relax, the searches trying ring centres or not.
RoundOutcome final_relax_round(PolyMesh& mesh, const TriMesh& surface, const Bvh& surface_bvh,
                               const FeatureLines* lines, bool ring_centres) {
    const FaceFaults before = face_faults(mesh, surface, surface_bvh);
    if (before.faces.empty()) return RoundOutcome::no_faults;
    PolyMesh copy = mesh;
    relax_with_bvh(copy, surface_bvh, lines, before.faces, ring_centres);
    const FaceFaults after = face_faults(copy, surface, surface_bvh);

    // The vertices the untangling moved, and the faces with a moved corner:
    // a face's faults depend on its own corners only, so every other face has
    // the same faults before and after and is left out of the counts.
    const std::size_t n = mesh.positions.size();
    std::vector<uint8_t> moved(n, 0);
    for (std::size_t v = 0; v < n; ++v) moved[v] = same_bits(mesh.positions[v], copy.positions[v]) ? 0 : 1;
    const std::size_t face_count = mesh.faces.size();
    std::vector<uint8_t> touched(face_count, 0);
    for (std::size_t f = 0; f < face_count; ++f)
        touched[f] = std::ranges::any_of(mesh.faces[f], [&](uint32_t v) { return moved[v] != 0; }) ? 1 : 0;

    // Per touched face, before and after: flipped, folded, and facing away
    // from the closest surface triangle. The last is no fault the untangling
    // works on (on a thin part the closest triangle may lie on the far side),
    // but the untangling must not make more of them.
    const auto flags = [&](const PolyMesh& m, const FaceFaults& faults) {
        std::vector<std::array<uint8_t, 3>> out(face_count, {0, 0, 0});
        for (const uint32_t f : faults.flipped) out[f][0] = 1;
        for (std::size_t f = 0; f < face_count; ++f) {
            if (!touched[f]) continue;
            out[f][1] = faults.folded[f];
            out[f][2] = faces_away_from_closest(m, f, surface, surface_bvh) ? 1 : 0;
        }
        return out;
    };
    const std::vector<std::array<uint8_t, 3>> was = flags(mesh, before);
    const std::vector<std::array<uint8_t, 3>> now = flags(copy, after);

    // Edges along lines that the untangled copy no longer has along lines.
    std::vector<VertexPair> lost;
    if (lines) {
        const EdgeKeySet kept = edge_key_set(collect_two_face_edges(lines->segments, copy));
        for (const VertexPair& e : collect_two_face_edges(lines->segments, mesh))
            if (!kept.contains(e.first, e.second)) lost.push_back(e);
    }

    // Fault counts of a set of faces before and after; kept when none grows
    // and the flipped and folded faces together fall.
    struct Tally {
        std::array<std::size_t, 3> before{}, after{};
        bool spoilt = false;
        void add(const std::array<uint8_t, 3>& b, const std::array<uint8_t, 3>& a) {
            for (int k = 0; k < 3; ++k) {
                before[k] += b[k];
                after[k] += a[k];
            }
        }
        bool better() const {
            return !spoilt && after[0] <= before[0] && after[1] <= before[1] && after[2] <= before[2] &&
                   after[0] + after[1] < before[0] + before[1];
        }
    };
    Tally whole;
    whole.spoilt = !lost.empty();
    for (std::size_t f = 0; f < face_count; ++f)
        if (touched[f]) whole.add(was[f], now[f]);
    if (whole.better()) {
        mesh = std::move(copy);
        return RoundOutcome::changed;
    }

    // Otherwise region by region: the vertices the untangling moved, joined
    // through the faces they share. A face's faults depend on its own corners
    // only, so each region's faces are judged apart and a region is kept on
    // the same terms as the whole copy; one bad region (a quad squeezed onto
    // a line where sheets meet, say) no longer costs the others their mend.
    DisjointSets regions(n);
    for (const auto& face : mesh.faces) {
        uint32_t first = kNone;
        for (const uint32_t v : face) {
            if (!moved[v]) continue;
            if (first == kNone) first = v;
            else regions.unite(first, v);
        }
    }
    std::vector<Tally> tally(n);
    for (std::size_t f = 0; f < face_count; ++f) {
        const auto& face = mesh.faces[f];
        const auto corner = std::find_if(face.begin(), face.end(), [&](uint32_t v) { return moved[v] != 0; });
        if (corner != face.end()) tally[regions.find(*corner)].add(was[f], now[f]);
    }
    for (const VertexPair& e : lost) {
        if (moved[e.first]) tally[regions.find(e.first)].spoilt = true;
        if (moved[e.second]) tally[regions.find(e.second)].spoilt = true;
    }
    bool changed = false;
    for (std::size_t v = 0; v < n; ++v) {
        if (!moved[v] || !tally[regions.find(static_cast<uint32_t>(v))].better()) continue;
        mesh.positions[v] = copy.positions[v];
        changed = true;
    }
    return changed ? RoundOutcome::changed : RoundOutcome::unchanged;
}

}  // namespace

bool final_relax(PolyMesh& mesh, const TriMesh& surface, const Bvh& surface_bvh, const FeatureLines* lines) {
    bool changed = false;
    // The plain searches first; where they leave faults, the searches that
    // also try ring centres. A mesh the plain rounds mend is theirs alone.
    for (const bool ring_centres : {false, true}) {
        for (int round = 0; round < kFinalRelaxRounds; ++round) {
            const RoundOutcome outcome = final_relax_round(mesh, surface, surface_bvh, lines, ring_centres);
            if (outcome == RoundOutcome::no_faults) return changed;
            if (outcome == RoundOutcome::unchanged) break;
            changed = true;
        }
    }
    return changed;
}

void untangle_relaxed(PolyMesh& mesh, const TriMesh& surface, const WorkSurface& work, RelaxationResult& relaxation) {
    const Bvh bvh = build_tri_mesh_bvh(surface);
    const FeatureLines* lines = relaxation.lines ? &*relaxation.lines : nullptr;
    if (final_relax(mesh, surface, bvh, lines))
        relaxation.edges = result_hard_edges_and_creases(mesh, surface, work, bvh, lines);
}

bool hard_edge_broken(const PolyMesh& mesh, const WorkSurface& work, double edge_length) {
    EdgeKeySet curve;
    for (const CurveEdge& e : work.curve_edges) curve.insert(e.edge.first, e.edge.second);
    const EdgeKeySet angle = edge_key_set(work.angle_edges);
    std::vector<CurveSegment> follow;
    const std::span<const Vec3> wp = work.mesh.positions;
    for (const auto& [a, b] : work.hard_edges) {
        if (a >= wp.size() || b >= wp.size()) continue;
        if (!curve.contains(a, b) || angle.contains(a, b)) follow.push_back({wp[a], wp[b]});
    }
    if (follow.empty()) return false;
    const Bvh to_follow = segment_bvh(follow);

    std::vector<VertexPair> followed = collect_two_face_edges(to_follow, mesh);
    {
        const EdgeUses uses = edge_uses(mesh);
        std::vector<uint64_t> open;
        for (const uint64_t key : uses.keys)
            if (*uses.counts.find(key) == 1) open.push_back(key);
        edge_keys::sort_keys(open);
        for (const uint64_t key : open) followed.push_back({edge_keys::first_of(key), edge_keys::second_of(key)});
    }
    const double reach = 1e-4 * edge_length;
    std::erase_if(followed, [&](const VertexPair& e) {
        return !(within(to_follow, mesh.positions[e.first], reach) && within(to_follow, mesh.positions[e.second], reach));
    });

    // Followed edges that leave one vertex in nearly the same direction double back.
    std::vector<std::vector<Vec3>> directions(mesh.positions.size());
    for (const auto& [a, b] : followed) {
        const Vec3 d = mesh.positions[b] - mesh.positions[a];
        if (const auto u = try_normalize(d)) {
            directions[a].push_back(*u);
            directions[b].push_back(-*u);
        }
    }
    for (const std::vector<Vec3>& at : directions)
        for (std::size_t i = 0; i < at.size(); ++i)
            for (std::size_t j = i + 1; j < at.size(); ++j)
                if (dot(at[i], at[j]) > kCos10Degrees) return true;

    std::vector<CurveSegment> output;
    output.reserve(followed.size());
    for (const auto& [a, b] : followed) output.push_back({mesh.positions[a], mesh.positions[b]});
    const Bvh followed_bvh = segment_bvh(output);
    const double cover = 0.25 * edge_length;
    for (const CurveSegment& s : follow) {
        const ClosestPointHit hit = bvh_closest_point(followed_bvh, (s.start + s.end) * 0.5);
        if (!hit.found || hit.squared_distance > cover * cover) return true;
    }
    return false;
}

std::vector<uint32_t> curves_without_edges(const PolyMesh& mesh, const WorkSurface& work, double edge_length) {
    const std::size_t n = std::min(work.curve_segments.size(), work.segment_curves.size());
    std::map<uint32_t, std::vector<CurveSegment>> groups;
    for (std::size_t i = 0; i < n; ++i) groups[work.segment_curves[i]].push_back(work.curve_segments[i]);
    std::vector<uint32_t> out;
    const double reach = 0.1 * edge_length;
    std::vector<uint8_t> marked(mesh.positions.size());
    for (const auto& [id, segments] : groups) {
        const Bvh bvh = segment_bvh(segments);
        for (std::size_t v = 0; v < mesh.positions.size(); ++v) marked[v] = within(bvh, mesh.positions[v], reach);
        bool has_edge = false;
        for (const auto& face : mesh.faces) {
            for (std::size_t i = 0; i < face.size() && !has_edge; ++i)
                has_edge = marked[face[i]] && marked[face[(i + 1) % face.size()]];
            if (has_edge) break;
        }
        if (!has_edge) out.push_back(id);
    }
    return out;  // ascending: the groups are walked in curve order
}

uint64_t flipped_faces_near_curves(const PolyMesh& mesh, const TriMesh& surface,
                                   std::span<const CurveSegment> segments, double edge_length) {
    if (segments.empty()) return 0;
    const Bvh curve = segment_bvh(segments);
    const Bvh surface_bvh = build_tri_mesh_bvh(surface);
    const double reach = 2.0 * edge_length;
    uint64_t count = 0;
    for (const uint32_t f : flipped_faces(surface, surface_bvh, mesh)) {
        const auto& face = mesh.faces[f];
        if (std::any_of(face.begin(), face.end(), [&](uint32_t v) { return within(curve, mesh.positions[v], reach); }))
            ++count;
    }
    return count;
}

void store_edge_sets(EdgeSets&& edges, PieceMesh& outcome) {
    outcome.hard_edges = std::move(edges.hard_edges);
    outcome.creases = std::move(edges.creases);
    outcome.curve_edges = std::move(edges.curve_edges);
    outcome.sharp_curve_edges = std::move(edges.sharp_curve_edges);
    outcome.curve_edge_ids = std::move(edges.curve_edge_ids);
}

std::optional<PoleRecord> pole_record(const Vec3& position, const Bvh& mesh_bvh, const TriMesh& mesh,
                                      std::span<const AskedPole> poles, uint32_t edge_count, double match_radius) {
    const ClosestPointHit hit = bvh_closest_point(mesh_bvh, position);
    if (!hit.found || hit.item >= mesh.triangles.size()) return std::nullopt;
    PoleRecord record;
    std::optional<double> nearest;
    for (std::size_t i = 0; i < poles.size(); ++i) {
        if (poles[i].valence != edge_count) continue;
        const double d = distance(poles[i].position, position);
        if (!(d <= match_radius)) continue;
        if (!nearest || total_less(d, *nearest)) {
            nearest = d;
            record.asked_pole = static_cast<uint32_t>(i);
        }
    }
    const auto [a, b, c] = triangle_corners(mesh, hit.item);
    record.barycentric = barycentric_weights(hit.point, a, b, c);
    record.point = hit.point;
    record.triangle = hit.item;
    record.valence = static_cast<uint8_t>(std::min<uint32_t>(edge_count, 255));
    return record;
}

}  // namespace quorvane

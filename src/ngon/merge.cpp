/*
 * Joins neighbouring faces that lie in one plane into larger polygons, then renumbers the vertices
 * still in use. The constructor copies the faces, indexes their directed sides and floods them
 * into groups bounded by feature edges, bad edges and the mesh border. Each group is first tried
 * as a single polygon; if that fails, faces are joined in pairs and vertices left between two
 * sides are dropped. Once all groups are done, merged faces are checked again against the
 * resulting neighbourhoods, and a group with a failing face goes back to its input faces. Edge
 * sets and side tables are shared by these stages, so their order matters.
 */
#include "ngon/merge.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "mesh/edge_keys.hpp"

namespace quorvane {

namespace {

using Face = std::vector<uint32_t>;

// Lists collect a neighbour once per visited side, so their sizes count distinct neighbours after
// this call and not before.
void sort_unique(NeighbourLists& lists) {
    for (std::vector<uint32_t>& list : lists) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
}

void add_neighbours(NeighbourLists& lists, uint32_t a, uint32_t b) {
    lists[a].push_back(b);
    lists[b].push_back(a);
}

// The directed sides of a face as keys.
edge_keys::KeySet directed_sides(const Face& face) {
    edge_keys::KeySet sides;
    for (std::size_t k = 0; k < face.size(); ++k) sides.insert(edge_keys::directed(face[k], face[(k + 1) % face.size()]));
    return sides;
}

// `n` plus the fan cross products (c(k-1) - c0) x (ck - c0), k = 2 .. n-1, of
// one face, added one by one.
Vec3 add_fan_normal(Vec3 n, const std::vector<Vec3>& positions, const Face& face) {
    // Starting at 2 lets a face with fewer than three corners add nothing. For a flat face the sum
    // is as long as twice its area, so large faces weigh more in a group's normal.
    for (std::size_t k = 2; k < face.size(); ++k) {
        const Vec3& c0 = positions[face[0]];
        n += cross(positions[face[k - 1]] - c0, positions[face[k]] - c0);
    }
    return n;
}

// Faces keep their input index throughout: a merge writes the outline into one of the faces and
// clears alive_ for the others, which is what allows a group to be restored from mesh_. The input
// mesh is held by reference and must outlive the merger. context_ points at members of this
// object, so a copied merger would still read the lists of the one it came from.
class FlatFaceMerger {
public:
    FlatFaceMerger(const NgonParams& params, const PolyMesh& mesh, std::span<const WeightedEdge> weighted_edges,
                   std::span<const VertexPair> held_edges, std::span<const uint32_t> face_groups)
        : mesh_(mesh), faces_(mesh.faces) {
        const std::size_t face_count = faces_.size();
        const std::size_t vertex_count = mesh.positions.size();
        alive_.assign(face_count, 1);
        merged_.assign(face_count, 0);
        bent_.assign(face_count, 0);
        group_of_.assign(face_count, kUnassigned);
        angle_tolerance_ = params.angle_tolerance * kDegreesToRadians;

        // 1. tolerance
        if (mesh.positions.empty()) {
            tolerance_ = INFINITY;
        } else {
            Vec3 low{INFINITY, INFINITY, INFINITY};
            Vec3 high{-INFINITY, -INFINITY, -INFINITY};
            for (const Vec3& p : mesh.positions) {
                low = vmin(low, p);
                high = vmax(high, p);
            }
            // The flatness tolerance grows with the model: a box of 3 by 4 by 0 has diagonal 5, so
            // a factor of 0.001 allows a distance of 0.005.
            tolerance_ = params.distance_factor * norm(high - low);
        }

        // 2. directed edges and bad edges
        std::size_t corners = 0;
        for (const Face& face : faces_) corners += face.size();
        face_of_side_ = edge_keys::KeyTable<uint32_t>(corners);
        for (uint32_t f = 0; f < face_count; ++f) {
            const Face& face = faces_[f];
            for (std::size_t k = 0; k < face.size(); ++k) {
                const uint32_t a = face[k];
                const uint32_t b = face[(k + 1) % face.size()];
                bool inserted = false;
                uint32_t& owner = face_of_side_.get_or_insert(edge_keys::directed(a, b), inserted);
                // A directed side found twice means that two faces run the same way along the edge
                // or that more than two meet there. No single face lies across such an edge, so it
                // is treated as a border in all later steps; the table keeps the last face.
                if (!inserted) bad_.insert(a, b);
                owner = f;
            }
        }

        // 3. feature and kept edges
        auto in_range = [&](uint32_t a, uint32_t b) { return a < vertex_count && b < vertex_count; };
        NeighbourLists feature_neighbours(vertex_count);
        for (const WeightedEdge& edge : weighted_edges) {
            if (!in_range(edge.a, edge.b)) continue;
            // Every weighted edge in range is kept, whatever its weight, but it becomes a feature
            // edge from feature_weight upwards. Feature edges split groups, while kept edges stay
            // inside a group and just may not be dissolved. With a threshold of 1, an edge of
            // weight 0.4 is kept without separating the planes on its two sides.
            kept_.insert(edge.a, edge.b);
            if (edge.weight >= params.feature_weight && feature_.insert(edge.a, edge.b))
                add_neighbours(feature_neighbours, edge.a, edge.b);
        }
        for (const VertexPair& edge : held_edges)
            if (in_range(edge.first, edge.second)) kept_.insert(edge.first, edge.second);
        // Face groups count when there is exactly one entry per face; a list of another length,
        // such as an empty one, is ignored.
        if (face_groups.size() == face_count) {
            for (uint32_t f = 0; f < face_count; ++f) {
                const Face& face = faces_[f];
                for (std::size_t k = 0; k < face.size(); ++k) {
                    const uint32_t a = face[k];
                    const uint32_t b = face[(k + 1) % face.size()];
                    if (bad_.contains(a, b)) continue;
                    const uint32_t other = face_of(b, a);
                    if (other != kNone && face_groups[other] != face_groups[f]) kept_.insert(a, b);
                }
            }
        }

        // 4. merge groups
        for (uint32_t seed = 0; seed < face_count; ++seed) {
            if (group_of_[seed] != kUnassigned) continue;
            const uint64_t id = groups_.size();
            // This makes a list with the single element seed, not the two values 1 and seed. Seeds
            // ascend, so the front of a group is its lowest face index.
            groups_.emplace_back(1, seed);
            group_of_[seed] = id;
            // The group doubles as the queue of a breadth-first flood, so its size is read again
            // on each turn. Faces are marked when pushed, which keeps them from entering twice.
            for (std::size_t head = 0; head < groups_[id].size(); ++head) {
                const Face& face = faces_[groups_[id][head]];
                for (std::size_t k = 0; k < face.size(); ++k) {
                    const uint32_t a = face[k];
                    const uint32_t b = face[(k + 1) % face.size()];
                    if (feature_.contains(a, b) || bad_.contains(a, b)) continue;
                    const uint32_t other = face_of(b, a);
                    if (other == kNone || group_of_[other] != kUnassigned) continue;
                    group_of_[other] = id;
                    groups_[id].push_back(other);
                }
            }
        }
        frames_.assign(groups_.size(), std::nullopt);

        // 5. line and all neighbours
        line_neighbours_.assign(vertex_count, {});
        all_neighbours_.assign(vertex_count, {});
        for (const Face& face : faces_) {
            for (std::size_t k = 0; k < face.size(); ++k) {
                const uint32_t a = face[k];
                const uint32_t b = face[(k + 1) % face.size()];
                add_neighbours(all_neighbours_, a, b);
                // Line neighbours are joined by edges that no merge can dissolve: bad edges, mesh
                // borders and feature edges.
                if (bad_.contains(a, b) || face_of(b, a) == kNone || feature_.contains(a, b))
                    add_neighbours(line_neighbours_, a, b);
            }
        }
        sort_unique(feature_neighbours);
        sort_unique(line_neighbours_);
        sort_unique(all_neighbours_);
        context_ = {mesh.positions, angle_tolerance_, &line_neighbours_, &all_neighbours_, &verdicts_};

        // 6. bend flags
        for (uint32_t f = 0; f < face_count; ++f) {
            for (const uint32_t v : faces_[f]) {
                const std::vector<uint32_t>& ends = feature_neighbours[v];
                // A vertex where exactly two feature edges meet lies along a feature line; ends
                // and junctions are passed over. The size is meaningful because the lists were
                // made unique above.
                if (ends.size() != 2) continue;
                const Vec3 d1 = mesh.positions[v] - mesh.positions[ends[0]];
                const Vec3 d2 = mesh.positions[ends[1]] - mesh.positions[v];
                const double c = dot(d1, d2) / std::sqrt(squared_norm(d1) * squared_norm(d2));
                // d1 runs into v and d2 out of it, so a straight line turns by 0 degrees and a
                // square corner by 90. Clamping keeps rounding from pushing the cosine outside the
                // range of acos. A zero-length edge gives NaN, which fails the comparison and
                // leaves the face unbent.
                const double turn = std::acos(std::isnan(c) ? c : std::clamp(c, -1.0, 1.0));
                if (turn > angle_tolerance_) {
                    bent_[f] = 1;
                    break;
                }
            }
        }
    }

    NgonMerge run() {
        // All groups are merged before the final check, since a face's neighbour lists also depend
        // on what happened in the groups around it.
        for (uint64_t g = 0; g < groups_.size(); ++g) merge_group(g);
        final_check();
        return output();
    }

private:
    static constexpr uint64_t kUnassigned = ~uint64_t{0};

    // The face holding the directed side (a, b), or kNone.
    uint32_t face_of(uint32_t a, uint32_t b) const {
        // Sides dissolved by try_pair stay in the table with the value kNone, so they read the
        // same as sides that were never entered.
        const uint32_t* f = face_of_side_.find(edge_keys::directed(a, b));
        return f == nullptr ? kNone : *f;
    }

    bool kept_key(uint64_t key) const { return kept_.contains(edge_keys::first_of(key), edge_keys::second_of(key)); }

    void merge_group(uint64_t g) {
        const std::vector<uint32_t>& group = groups_[g];
        if (group.size() < 2) return;
        const std::vector<Vec3>& positions = mesh_.positions;

        // 7.1-7.4 plane of the group
        Vec3 sum;
        for (const uint32_t f : group) sum = add_fan_normal(sum, positions, faces_[f]);
        const std::optional<Vec3> normal = try_normalize(sum);
        if (!normal) return;
        Vec3 origin;
        std::size_t corners = 0;
        for (const uint32_t f : group) {
            for (const uint32_t v : faces_[f]) origin += positions[v];
            corners += faces_[f].size();
        }
        // The origin is the mean over face corners, not over distinct vertices: for two quads
        // sharing an edge, the two shared vertices count twice among the eight corners.
        origin /= static_cast<double>(corners);
        // One vertex beyond the tolerance, or one face without a positive area along the group
        // normal, leaves the whole group unmerged. The negated comparisons also turn away NaN.
        for (const uint32_t f : group) {
            for (const uint32_t v : faces_[f])
                if (!(std::abs(dot(positions[v] - origin, *normal)) <= tolerance_)) return;
            if (!(dot(add_fan_normal({}, positions, faces_[f]), *normal) > 0.0)) return;
        }
        frames_[g] = plane_frame(*normal, origin);
        const PlaneFrame& frame = *frames_[g];
        // Emptied for each group, so nothing stored under one group's plane carries over to the
        // next.
        verdicts_.clear();

        // 7.5 the whole group as one polygon
        std::vector<VertexPair> boundary;
        EdgeKeySet interior;
        bool refused = false;
        // Sides without a partner in the group form the outline, and the rest are interior. Two
        // quads sharing one edge give six outline sides and one interior edge. A kept interior
        // edge rules out the single polygon, yet pairs elsewhere in the group may still merge.
        for (const uint32_t f : group) {
            const Face& face = faces_[f];
            for (std::size_t k = 0; k < face.size(); ++k) {
                const uint32_t a = face[k];
                const uint32_t b = face[(k + 1) % face.size()];
                const uint32_t other = face_of(b, a);
                if (bad_.contains(a, b) || other == kNone || group_of_[other] != g) {
                    boundary.push_back({a, b});
                    continue;
                }
                interior.insert(a, b);
                if (kept_.contains(a, b)) refused = true;
            }
        }
        if (!refused) {
            const std::optional<std::vector<uint32_t>> outline = single_boundary_loop(boundary);
            if (outline && check_merged_polygon(context_, frame, *outline, dissolved_, interior)) {
                faces_[group.front()] = *outline;
                merged_[group.front()] = 1;
                for (std::size_t i = 1; i < group.size(); ++i) alive_[group[i]] = 0;
                return;
            }
        }

        // 7.6 pairs, then straight-through vertices
        pair_merges(g, frame);
        remove_vertices(g, frame);
    }

    // Merges w with the face across its side k when the union passes; true
    // when it did.
    bool try_pair(uint64_t g, const PlaneFrame& frame, uint32_t w, std::size_t k) {
        const Face& face = faces_[w];
        const uint32_t a = face[k];
        const uint32_t b = face[(k + 1) % face.size()];
        if (kept_.contains(a, b) || bad_.contains(a, b)) return false;
        const uint32_t nb = face_of(b, a);
        if (nb == kNone || nb == w || alive_[nb] == 0 || group_of_[nb] != g || bent_[nb] != 0) return false;

        const Face& other = faces_[nb];
        const edge_keys::KeySet w_sides = directed_sides(face);
        const edge_keys::KeySet nb_sides = directed_sides(other);
        // All sides common to both faces dissolve together, so one kept edge among them refuses
        // the pair. For w = 0 1 2 3 and nb = 2 1 4 5, the shared edge is 1-2 and the remaining
        // sides close into 0 1 4 5 2 3.
        EdgeKeySet shared;
        std::vector<VertexPair> outline_sides;
        for (std::size_t i = 0; i < face.size(); ++i) {
            const uint32_t x = face[i];
            const uint32_t y = face[(i + 1) % face.size()];
            if (nb_sides.contains(edge_keys::directed(y, x))) {
                if (kept_.contains(x, y)) return false;
                shared.insert(x, y);
            } else {
                outline_sides.push_back({x, y});
            }
        }
        for (std::size_t i = 0; i < other.size(); ++i) {
            const uint32_t x = other[i];
            const uint32_t y = other[(i + 1) % other.size()];
            if (!w_sides.contains(edge_keys::directed(y, x))) outline_sides.push_back({x, y});
        }
        std::optional<std::vector<uint32_t>> outline = single_boundary_loop(outline_sides);
        // Nothing has been changed up to this point, so a refused pair leaves the faces and the
        // side table as they were.
        if (!outline || !check_merged_polygon(context_, frame, *outline, dissolved_, shared)) return false;

        // The neighbour's sides must pass to w first: the next loop recognises a shared side by w
        // then owning both directions, and clears both. The new outline is stored last because
        // face refers to the old corners that these loops read.
        for (std::size_t i = 0; i < other.size(); ++i)
            face_of_side_[edge_keys::directed(other[i], other[(i + 1) % other.size()])] = w;
        for (std::size_t i = 0; i < face.size(); ++i) {
            const uint32_t x = face[i];
            const uint32_t y = face[(i + 1) % face.size()];
            if (face_of(y, x) != w) continue;
            face_of_side_[edge_keys::directed(x, y)] = kNone;
            face_of_side_[edge_keys::directed(y, x)] = kNone;
            dissolved_.insert(x, y);
        }
        alive_[nb] = 0;
        faces_[w] = std::move(*outline);
        merged_[w] = 1;
        return true;
    }

    void pair_merges(uint64_t g, const PlaneFrame& frame) {
        const std::vector<uint32_t>& group = groups_[g];
        // Passes repeat because a merge changes an outline and can make a union possible that was
        // refused before. Each success retires one face, so the loop ends.
        for (bool merged_any = true; merged_any;) {
            merged_any = false;
            for (const uint32_t w : group) {
                if (bent_[w] != 0 || alive_[w] == 0) continue;
                for (std::size_t k = 0; k < faces_[w].size(); ++k) {
                    if (!try_pair(g, frame, w, k)) continue;
                    merged_any = true;
                    k = static_cast<std::size_t>(-1);  // scan the new outline from its first corner
                }
            }
        }
    }

    void remove_vertices(uint64_t g, const PlaneFrame& frame) {
        const std::vector<uint32_t>& group = groups_[g];
        // Each live face of the group adds a side's key at both of its ends. The ordered map
        // visits vertices by ascending index, which fixes the result when removing one vertex
        // affects whether the next can go.
        std::map<uint32_t, std::vector<uint64_t>> sides_at;
        for (const uint32_t f : group) {
            if (alive_[f] == 0) continue;
            const Face& face = faces_[f];
            for (std::size_t k = 0; k < face.size(); ++k) {
                const uint32_t a = face[k];
                const uint32_t b = face[(k + 1) % face.size()];
                const uint64_t key = edge_keys::undirected(a, b);
                sides_at[a].push_back(key);
                sides_at[b].push_back(key);
            }
        }
        const EdgeKeySet no_interior;
        std::vector<uint32_t> concerned;
        std::vector<Face> shortened;
        for (auto& [v, keys] : sides_at) {
            if (keys.size() != 4) continue;
            std::sort(keys.begin(), keys.end());
            // Four entries must form two different edges used twice each: vertex 7 between 3 and 9
            // holds 3-7, 3-7, 7-9, 7-9. A vertex on the group's border has sides with a single
            // entry there and stays.
            if (keys[0] != keys[1] || keys[2] != keys[3] || keys[0] == keys[2]) continue;
            if (kept_key(keys[0]) || kept_key(keys[2])) continue;
            concerned.clear();
            shortened.clear();
            bool ok = true;
            // Each face around v must pass without it before any is changed; otherwise one face
            // could lose the vertex while its neighbour kept it. A triangle refuses, since two
            // corners would remain.
            for (const uint32_t f : group) {
                if (alive_[f] == 0 || std::find(faces_[f].begin(), faces_[f].end(), v) == faces_[f].end()) continue;
                Face without;
                for (const uint32_t c : faces_[f])
                    if (c != v) without.push_back(c);
                if (without.size() < 3 || !check_merged_polygon(context_, frame, without, dissolved_, no_interior)) {
                    ok = false;
                    break;
                }
                concerned.push_back(f);
                shortened.push_back(std::move(without));
            }
            if (!ok) continue;
            for (std::size_t i = 0; i < concerned.size(); ++i) faces_[concerned[i]] = std::move(shortened[i]);
        }
    }

    // Whether a merged face still passes with the final neighbour lists.
    bool face_passes(uint32_t f, const NeighbourLists& line, const NeighbourLists& all) const {
        const std::optional<PlaneFrame>& frame = frames_[group_of_[f]];
        if (!frame) return false;
        const Face& face = faces_[f];
        if (polygon_is_acceptable(*frame, mesh_.positions, face, angle_tolerance_)) return true;
        const std::size_t n = face.size();
        auto other_than = [](const std::vector<uint32_t>& list, uint32_t p, uint32_t s) {
            for (const uint32_t d : list)
                if (d != p && d != s) return true;
            return false;
        };
        std::vector<uint8_t> held(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t v = face[i];
            const uint32_t p = face[(i + n - 1) % n];
            const uint32_t s = face[(i + 1) % n];
            // A corner is held when a line leaves it other than along this face, or when it has no
            // neighbours besides the two in this face. For corner 5 between 4 and 6, a line list
            // of 4, 6, 9 holds it, and so does a full list of just 4 and 6.
            held[i] = other_than(line[v], p, s) || !other_than(all[v], p, s);
        }
        return polygon_survives_subdivision(*frame, mesh_.positions, face, held) &&
               polygon_is_simple(*frame, mesh_.positions, face);
    }

    void final_check() {
        const std::size_t vertex_count = mesh_.positions.size();
        // The lists are rebuilt each round because restoring one group changes the neighbours of
        // others. A restored group is not merged again, so each further round has fewer merged
        // faces and the loop ends.
        for (;;) {
            NeighbourLists line = line_neighbours_;
            NeighbourLists all(vertex_count);
            for (uint32_t f = 0; f < faces_.size(); ++f) {
                if (alive_[f] == 0) continue;
                const Face& face = faces_[f];
                for (std::size_t k = 0; k < face.size(); ++k) {
                    const uint32_t a = face[k];
                    const uint32_t b = face[(k + 1) % face.size()];
                    add_neighbours(all, a, b);
                    if (merged_[f] != 0) add_neighbours(line, a, b);
                }
            }
            sort_unique(line);
            sort_unique(all);
            // Failures are gathered first, so all faces of a round are judged against the same
            // lists. The whole group is restored, because an outline covers the area of faces that
            // were retired.
            std::vector<uint8_t> undo(groups_.size(), 0);
            bool any = false;
            for (uint32_t f = 0; f < faces_.size(); ++f) {
                if (alive_[f] == 0 || merged_[f] == 0 || face_passes(f, line, all)) continue;
                undo[group_of_[f]] = 1;
                any = true;
            }
            if (!any) return;
            for (uint64_t g = 0; g < groups_.size(); ++g) {
                if (undo[g] == 0) continue;
                // The side table and dissolved_ are not rolled back; neither the later rounds nor
                // the output read them.
                for (const uint32_t f : groups_[g]) {
                    faces_[f] = mesh_.faces[f];
                    alive_[f] = 1;
                    merged_[f] = 0;
                }
            }
        }
    }

    NgonMerge output() const {
        NgonMerge out;
        out.vertex_map.assign(mesh_.positions.size(), kNone);
        for (uint32_t f = 0; f < faces_.size(); ++f) {
            if (alive_[f] == 0) continue;
            Face face;
            face.reserve(faces_[f].size());
            for (const uint32_t v : faces_[f]) {
                // Vertices are numbered at first use: if the first live face is 7 2 9, they become
                // 0, 1 and 2. Vertices that no live face uses keep kNone and their positions are
                // dropped.
                if (out.vertex_map[v] == kNone) {
                    out.vertex_map[v] = static_cast<uint32_t>(out.mesh.positions.size());
                    out.mesh.positions.push_back(mesh_.positions[v]);
                }
                face.push_back(out.vertex_map[v]);
            }
            out.mesh.faces.push_back(std::move(face));
            out.face_origins.push_back(f);
            out.merged.push_back(merged_[f]);
        }
        return out;
    }

    const PolyMesh& mesh_;
    std::vector<Face> faces_;
    std::vector<uint8_t> alive_;
    std::vector<uint8_t> merged_;
    std::vector<uint8_t> bent_;
    std::vector<uint64_t> group_of_;
    std::vector<std::vector<uint32_t>> groups_;
    std::vector<std::optional<PlaneFrame>> frames_;
    edge_keys::KeyTable<uint32_t> face_of_side_;
    EdgeKeySet bad_;
    EdgeKeySet feature_;
    EdgeKeySet kept_;
    // Filled by try_pair and handed to the polygon checks of later pairs, vertex removals and
    // groups.
    EdgeKeySet dissolved_;
    NeighbourLists line_neighbours_;
    NeighbourLists all_neighbours_;
    SubdivisionVerdicts verdicts_;
    MergeCheckContext context_;
    double tolerance_ = 0.0;
    double angle_tolerance_ = 0.0;
};

}  // namespace

NgonMerge merge_ngons(const NgonParams& params, const PolyMesh& mesh, std::span<const WeightedEdge> weighted_edges,
                      std::span<const VertexPair> held_edges, std::span<const uint32_t> face_groups) {
    FlatFaceMerger merger(params, mesh, weighted_edges, held_edges, face_groups);
    return merger.run();
}

}  // namespace quorvane

/*
 * Counts the edges of a polygon mesh and rewrites its face lists in plain index arithmetic. Edge
 * uses come from sorting one packed key per face side and measuring the runs, and the statistics,
 * the boundary loops and the valence-two pass all read that sorted list. The in-place operations
 * build or mark a new face list first and replace the old one afterwards, because indices into the
 * old list are still in use. Removing back-to-back faces and dissolving vertices both end in
 * compaction, so vertex indices held from before such a call may no longer match.
 */
#include "mesh/poly_mesh.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>
#include <unordered_map>

#include "core/types.hpp"
#include "math/disjoint_sets.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"

namespace quorvane {

namespace {

using Face = std::vector<uint32_t>;

// The position of vertex v. A corner beyond the positions breaks the contract of
// every operation here; release builds read it as a point with no coordinates
// instead of reading outside the array.
Vec3 position_of(const PolyMesh& mesh, uint32_t v) {
    assert(v < mesh.positions.size() && "a face names a vertex beyond the positions");
    if (v >= mesh.positions.size()) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan, nan};
    }
    return mesh.positions[v];
}

// Guards the code that is about to index a per-vertex array: debug builds stop here, release
// builds get false and pass over that corner.
bool in_range(const PolyMesh& mesh, uint32_t v) {
    assert(v < mesh.positions.size() && "a face names a vertex beyond the positions");
    return v < mesh.positions.size();
}

// The total is also the number of face sides, shared ones counted once per face, which makes it an
// upper bound for distinct edges when tables are sized.
std::size_t corner_count(const PolyMesh& mesh) {
    std::size_t corners = 0;
    for (const Face& f : mesh.faces) corners += f.size();
    return corners;
}

// Drops the faces with no corners, keeping the order of the others.
void erase_empty_faces(PolyMesh& mesh) {
    std::erase_if(mesh.faces, [](const Face& f) { return f.empty(); });
}

// Fans an even face of k >= 6 corners into (k - 2) / 2 quads from the corner
// whose fan diagonals are shortest in sum (lowest corner on equal sums, compared
// in the IEEE total order). A corner with a diagonal that is already an edge of
// the mesh (in `edges`) is passed over while another is left: that edge would
// get two more faces. The chosen diagonals join `edges`.
void append_fan_quads(const PolyMesh& mesh, const Face& face, std::vector<Face>& out, EdgeKeySet& edges) {
    const std::size_t k = face.size();
    // Fan diagonals from corner c end at odd offsets 3, 5, ... k - 3, so a hexagon has one (offset
    // 3) and an octagon two (3 and 5). Offsets 1 and k - 1 are sides of the face itself.
    const auto sharing = [&](std::size_t c) {
        for (std::size_t d = 3; d + 3 <= k; d += 2)
            if (edges.contains(face[c], face[(c + d) % k])) return true;
        return false;
    };
    std::size_t best = 0;
    double best_sum = 0.0;
    bool found = false;
    // The first round considers corners without an already used diagonal; the second accepts any
    // corner, so a face where each corner has such a diagonal is still split.
    for (const bool any : {false, true}) {
        for (std::size_t c = 0; c < k; ++c) {
            if (!any && sharing(c)) continue;
            const Vec3 pc = position_of(mesh, face[c]);
            double sum = 0.0;
            for (std::size_t d = 3; d + 3 <= k; d += 2) sum += distance(pc, position_of(mesh, face[(c + d) % k]));
            // The `found` flag lets the first candidate in, since best_sum starts at 0 and no real
            // sum would be less. The strict comparison then keeps the lower corner on a tie.
            if (!found || total_less(sum, best_sum)) {
                best = c;
                best_sum = sum;
                found = true;
            }
        }
        if (found) break;
    }
    auto at = [&](std::size_t i) { return face[(best + i) % k]; };
    for (std::size_t d = 3; d + 3 <= k; d += 2) edges.insert(at(0), at(d));
    // With k = 6 and best = 0 this gives (0, 1, 2, 3) and (0, 3, 4, 5): consecutive quads share
    // one diagonal and keep the direction of the face.
    for (std::size_t d = 1; d + 1 < k; d += 2) out.push_back({at(0), at(d), at(d + 1), at(d + 2)});
}

// True when q, read backwards from its first p[0], gives p.
bool is_reverse_of(const Face& q, const Face& p) {
    // p must have a corner, since p[0] is read, and q must be as long as p; the caller compares
    // faces with equal sorted corners, which ensures the latter.
    const std::size_t k = p.size();
    const auto first = std::find(q.begin(), q.end(), p[0]);
    if (first == q.end()) return false;
    const std::size_t s = static_cast<std::size_t>(first - q.begin());
    for (std::size_t t = 0; t < k; ++t) {
        // Adding k before subtracting t keeps the unsigned index from wrapping. For p = (5, 6, 7)
        // and q = (5, 7, 6), s is 0 and t = 1, 2 read q[2] = 6 and q[1] = 7, so q is the reverse.
        if (q[(s + k - t) % k] != p[t]) return false;
    }
    return true;
}

}  // namespace

uint32_t EdgeUseCounts::uses(uint32_t a, uint32_t b) const {
    const uint32_t lo = std::min(a, b);
    const uint32_t hi = std::max(a, b);
    // The binary search orders by the pair (smaller, larger), with hi captured beside the key lo.
    // It depends on `entries` staying in that order, so code that edits the list must keep it
    // sorted.
    const auto it = std::lower_bound(entries.begin(), entries.end(), lo, [hi](const EdgeUse& e, uint32_t key) {
        return e.smaller < key || (e.smaller == key && e.larger < hi);
    });
    if (it == entries.end() || it->smaller != lo || it->larger != hi) return 0;
    return it->uses;
}

EdgeUseCounts edge_use_counts(const PolyMesh& mesh) {
    std::vector<uint64_t> keys;
    keys.reserve(corner_count(mesh));
    for (const Face& f : mesh.faces) {
        const std::size_t k = f.size();
        for (std::size_t i = 0; i < k; ++i) keys.push_back(edge_keys::undirected(f[i], f[(i + 1) % k]));
    }
    // Sorting puts the sides of one edge next to each other, so a run length is its use count, and
    // leaves the entries in the order the lookup in uses() needs.
    edge_keys::sort_keys(keys);

    EdgeUseCounts counts;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        const uint64_t run = j - i;
        // A run too long for 32 bits is stored as kNone instead of being cut down by the cast to a
        // small, wrong count.
        counts.entries.push_back({edge_keys::first_of(keys[i]), edge_keys::second_of(keys[i]),
                                  run > kNone ? kNone : static_cast<uint32_t>(run)});
        i = j;
    }
    return counts;
}

uint64_t boundary_loop_count(const PolyMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    // Union-find over the vertices: uniting the two ends of each boundary edge leaves one set per
    // connected group of boundary edges.
    DisjointSets loops(n);
    std::vector<uint8_t> on_border(n, 0);
    for (const EdgeUse& e : edge_use_counts(mesh)) {
        if (e.uses != 1 || !in_range(mesh, e.smaller) || !in_range(mesh, e.larger)) continue;
        loops.unite(e.smaller, e.larger);
        on_border[e.smaller] = on_border[e.larger] = 1;
    }
    uint64_t count = 0;
    // Each set has one root, the vertex that find returns for itself, so counting roots counts
    // loops. Vertices off the border are roots of their own single sets, which is why on_border is
    // tested as well.
    for (uint32_t v = 0; v < n; ++v)
        if (on_border[v] && loops.find(v) == v) ++count;
    return count;
}

PolyMeshStats poly_mesh_stats(const PolyMesh& mesh) {
    PolyMeshStats stats;
    const std::size_t n = mesh.positions.size();
    stats.vertices = n;
    stats.faces = mesh.faces.size();

    const EdgeUseCounts counts = edge_use_counts(mesh);
    stats.edges = counts.size();
    std::vector<std::size_t> valence(n, 0);
    std::vector<uint8_t> on_boundary(n, 0);
    for (const EdgeUse& e : counts) {
        const bool a_ok = in_range(mesh, e.smaller);
        const bool b_ok = in_range(mesh, e.larger);
        if (a_ok) ++valence[e.smaller];
        if (b_ok) ++valence[e.larger];
        // An edge with exactly two uses is the ordinary interior case and adds to neither counter.
        if (e.uses == 1) {
            ++stats.boundary_edges;
            if (a_ok) on_boundary[e.smaller] = 1;
            if (b_ok) on_boundary[e.larger] = 1;
        } else if (e.uses >= 3) {
            ++stats.non_manifold_edges;
        }
    }

    for (const Face& f : mesh.faces) {
        if (f.size() == 3) {
            ++stats.triangles;
        } else if (f.size() == 4) {
            ++stats.quads;
        } else {
            ++stats.other_faces;
        }
    }

    for (std::size_t v = 0; v < n; ++v) {
        // Valence 0 means no face uses the vertex. A vertex on an edge with three or more uses
        // still counts as interior here, because a single use is what sets on_boundary.
        if (valence[v] == 0 || on_boundary[v]) continue;
        ++stats.valence_histogram[valence[v]];
        if (valence[v] != 4) ++stats.irregular_vertices;
    }
    return stats;
}

bool quad_folded_on_both_diagonals(std::span<const Vec3> positions, std::span<const uint32_t> face) {
    // The corner indices are not checked against the positions, so the caller must pass a face
    // whose corners are all in range.
    if (face.size() != 4) return false;
    const Vec3& a = positions[face[0]];
    const Vec3& b = positions[face[1]];
    const Vec3& c = positions[face[2]];
    const Vec3& d = positions[face[3]];
    // Cut along ac, the triangles are abc and acd; along bd, bcd and bda. The flat dart (0,0),
    // (2,0), (0.5,0.5), (0,2) has normals 1 and 1 across ac but -2 and 4 across bd, so it is not
    // reported: one cut is still good. A triangle without area gives a product of 0, which does
    // not count as a fold.
    const bool across_ac = dot(cross(b - a, c - a), cross(c - a, d - a)) < 0.0;
    const bool across_bd = dot(cross(c - b, d - b), cross(d - b, a - b)) < 0.0;
    return across_ac && across_bd;
}

TriMesh fan_triangulate(const PolyMesh& mesh) {
    TriMesh tri;
    tri.positions = mesh.positions;
    std::size_t count = 0;
    // A face of k corners gives k - 2 triangles; the size test keeps the unsigned subtraction from
    // wrapping for faces with no corner or one.
    for (const Face& f : mesh.faces) count += f.size() >= 3 ? f.size() - 2 : 0;
    tri.triangles.reserve(count);
    for (const Face& f : mesh.faces) {
        for (std::size_t j = 1; j + 1 < f.size(); ++j) tri.triangles.push_back({f[0], f[j], f[j + 1]});
    }
    return tri;
}

PolyMesh split_polygons_into_quads(const PolyMesh& mesh) {
    PolyMesh out;
    const std::size_t corners = corner_count(mesh);
    // Upper bound for the output: at most one new midpoint per side and one centroid per face. A
    // lone triangle ends with 3 + 3 + 1 = 7 positions.
    out.positions.reserve(mesh.positions.size() + corners + mesh.faces.size());
    out.positions = mesh.positions;
    out.faces.reserve(corners);

    edge_keys::KeyTable<uint32_t> midpoints(corners);
    std::vector<uint32_t> mid;
    for (const Face& f : mesh.faces) {
        const std::size_t k = f.size();
        if (k == 0) continue;  // no corners: no quads and no centroid
        mid.resize(k);
        for (std::size_t i = 0; i < k; ++i) {
            const uint32_t a = f[i];
            const uint32_t b = f[(i + 1) % k];
            bool made = false;
            // The undirected key makes two faces that run a side in opposite directions find the
            // same midpoint; `made` tells the first visit, which has to create the position.
            uint32_t& m = midpoints.get_or_insert(edge_keys::undirected(a, b), made);
            if (made) {
                m = static_cast<uint32_t>(out.positions.size());
                out.positions.push_back((position_of(mesh, a) + position_of(mesh, b)) * 0.5);
            }
            mid[i] = m;
        }
        Vec3 centroid{};
        for (uint32_t v : f) centroid += position_of(mesh, v);
        centroid /= static_cast<double>(k);
        const uint32_t g = static_cast<uint32_t>(out.positions.size());
        out.positions.push_back(centroid);
        // Each quad keeps the direction of its face. For a triangle they are (f0, m0, g, m2), (f1,
        // m1, g, m0) and (f2, m2, g, m1); adding k - 1 instead of subtracting 1 avoids wrapping at
        // i = 0.
        for (std::size_t i = 0; i < k; ++i) out.faces.push_back({f[i], mid[i], g, mid[(i + k - 1) % k]});
    }
    return out;
}

std::size_t quadrangulate_polygons(PolyMesh& mesh) {
    const std::size_t face_count = mesh.faces.size();

    // Directed sides of odd faces; a later face replaces an earlier one.
    edge_keys::KeyTable<uint32_t> side_face(corner_count(mesh));
    for (std::size_t p = 0; p < face_count; ++p) {
        const Face& f = mesh.faces[p];
        const std::size_t k = f.size();
        // Even faces are not entered, so a partner found through the map is an odd face. Joining
        // two odd faces gives k + m - 2 corners, which is even.
        if (k % 2 == 0) continue;
        for (std::size_t i = 0; i < k; ++i) side_face[edge_keys::directed(f[i], f[(i + 1) % k])] = static_cast<uint32_t>(p);
    }

    std::vector<uint8_t> paired(face_count, 0);
    std::vector<Face> merged_faces;
    Face merged;
    Face sorted;
    for (std::size_t p = 0; p < face_count; ++p) {
        const Face& fp = mesh.faces[p];
        const std::size_t k = fp.size();
        if (k % 2 == 0 || paired[p]) continue;
        for (std::size_t i = 0; i < k; ++i) {
            const uint32_t a = fp[i];
            const uint32_t b = fp[(i + 1) % k];
            const uint32_t* partner = side_face.find(edge_keys::directed(b, a));
            // The next side is tried while the face across this one is absent, is p itself or
            // already belongs to a pair. The pairing is greedy, so face order and corner order
            // decide who joins whom.
            if (partner == nullptr || *partner == p || paired[*partner]) continue;
            const uint32_t q = *partner;
            const Face& fq = mesh.faces[q];
            const std::size_t m = fq.size();
            std::size_t j = 0;
            while (j < m && !(fq[j] == b && fq[(j + 1) % m] == a)) ++j;
            assert(j < m && "the side map names a face without that side");
            if (j == m) break;

            merged.clear();
            // The loop starts at b, goes round p to a, then adds the corners of q other than a and
            // b, so the shared side disappears. Triangles (0, 1, 2) and (1, 0, 3) share 0-1 and
            // become (1, 2, 0, 3).
            for (std::size_t s = 1; s <= k; ++s) merged.push_back(fp[(i + s) % k]);
            for (std::size_t s = 2; s + 1 <= m; ++s) merged.push_back(fq[(j + s) % m]);
            sorted = merged;
            std::sort(sorted.begin(), sorted.end());
            // A vertex found twice means the two faces meet in more than the shared side, and the
            // joined outline would touch itself; both then stay unpaired.
            if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
                paired[p] = 1;
                paired[q] = 1;
                merged_faces.push_back(merged);
            }
            // One join is tried per turn: after a rejected one the remaining sides of p are not
            // searched, though a later face may still take p as its partner.
            break;
        }
    }

    std::vector<Face> joined;
    joined.reserve(face_count);
    for (std::size_t p = 0; p < face_count; ++p) {
        // The faces are moved out here, so the old list must not be read from this point on; the
        // fan step below takes nothing but positions from the mesh.
        if (!paired[p]) joined.push_back(std::move(mesh.faces[p]));
    }
    for (Face& f : merged_faces) joined.push_back(std::move(f));

    // The edges of all joined faces are gathered before the first fan, so a diagonal is also
    // tested against sides of faces that come later. Sides that pairing removed are absent unless
    // another face still has them.
    EdgeKeySet edges;
    for (const Face& f : joined)
        for (std::size_t i = 0; i < f.size(); ++i) edges.insert(f[i], f[(i + 1) % f.size()]);
    std::vector<Face> result;
    result.reserve(joined.size());
    for (Face& f : joined) {
        // Odd faces without a partner and two-corner faces pass through unchanged, and they are
        // what the returned count reports.
        if (f.size() >= 6 && f.size() % 2 == 0) {
            append_fan_quads(mesh, f, result, edges);
        } else {
            result.push_back(std::move(f));
        }
    }
    mesh.faces = std::move(result);
    return static_cast<std::size_t>(
        std::count_if(mesh.faces.begin(), mesh.faces.end(), [](const Face& f) { return f.size() != 4; }));
}

std::size_t remove_duplicate_faces(PolyMesh& mesh) {
    const std::size_t face_count = mesh.faces.size();

    // Every face's corners sorted ascending, in one buffer: a face and its
    // reverse have the same sorted corners.
    std::vector<std::size_t> start(face_count + 1, 0);
    // Running offsets: face sizes 3 and 4 give starts 0, 3, 7, and face p owns the corners from
    // start[p] up to start[p + 1].
    for (std::size_t p = 0; p < face_count; ++p) start[p + 1] = start[p] + mesh.faces[p].size();
    std::vector<uint32_t> sorted_corners(start[face_count]);
    std::vector<edge_keys::KeyedIndex> order(face_count);
    for (std::size_t p = 0; p < face_count; ++p) {
        const auto first = sorted_corners.begin() + static_cast<std::ptrdiff_t>(start[p]);
        std::copy(mesh.faces[p].begin(), mesh.faces[p].end(), first);
        std::sort(first, first + static_cast<std::ptrdiff_t>(mesh.faces[p].size()));
        // Hashing the sorted corners lets one integer sort bring candidate faces together. Equal
        // corner lists always hash alike; unequal ones may collide, so the hash alone never
        // decides that two faces match.
        uint64_t h = 0x9E3779B97F4A7C15ull ^ mesh.faces[p].size();
        for (std::size_t c = start[p]; c < start[p + 1]; ++c) {
            h = (h ^ sorted_corners[c]) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 29;
        }
        order[p] = {h, static_cast<uint32_t>(p)};
    }
    auto corners_of = [&](uint32_t p) {
        return std::span<const uint32_t>(sorted_corners.data() + start[p], start[p + 1] - start[p]);
    };
    auto less_corners = [&](const edge_keys::KeyedIndex& x, const edge_keys::KeyedIndex& y) {
        const auto a = corners_of(x.index);
        const auto b = corners_of(y.index);
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    };
    auto same_corners = [&](uint32_t x, uint32_t y) { return std::ranges::equal(corners_of(x), corners_of(y)); };

    // Faces with the same sorted corners, in index order: each face meets the
    // last one kept before it, and a back-to-back pair removes both, so a third
    // copy starts afresh. Groups are independent of each other.
    edge_keys::sort_by_key(order, [](const edge_keys::KeyedIndex& e) { return e.key; });
    std::vector<uint8_t> removed(face_count, 0);
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < face_count;) {
        std::size_t j = i + 1;
        while (j < face_count && order[j].key == order[i].key) ++j;
        // Equal hashes of different corner lists are split apart here.
        if (j - i > 1) std::stable_sort(order.begin() + i, order.begin() + j, less_corners);
        for (std::size_t g = i; g < j;) {
            std::size_t e = g + 1;
            while (e < j && same_corners(order[e].index, order[g].index)) ++e;
            // Holds the latest face of the group still without a reverse partner, or kNone right
            // after a pair.
            uint32_t stored = kNone;
            for (std::size_t t = g; t < e; ++t) {
                const uint32_t p = order[t].index;
                const Face& fp = mesh.faces[p];
                // For the faces A, A, reversed A, the second A replaces the first as `stored` and
                // the third face removes it, so one pair goes and the first A stays. Four-corner
                // faces with the same vertices in another order, such as (0, 1, 2, 3) and (0, 2,
                // 1, 3), are not reverses and both stay.
                if (stored != kNone && !fp.empty() && is_reverse_of(mesh.faces[stored], fp)) {
                    removed[p] = 1;
                    removed[stored] = 1;
                    ++pairs;
                    stored = kNone;
                } else {
                    stored = p;
                }
            }
            g = e;
        }
        i = j;
    }
    // Without a pair the mesh is left exactly as it was, unused vertices included.
    if (pairs == 0) return 0;

    std::vector<Face> kept;
    kept.reserve(face_count - 2 * pairs);
    for (std::size_t p = 0; p < face_count; ++p) {
        if (!removed[p]) kept.push_back(std::move(mesh.faces[p]));
    }
    mesh.faces = std::move(kept);
    compact_poly_mesh(mesh);
    return pairs;
}

std::size_t dissolve_valence_two_vertices(PolyMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    std::size_t dissolved = 0;
    std::vector<uint32_t> valence(n);
    std::vector<uint8_t> eligible(n);
    std::vector<uint32_t> offsets(n + 1);
    std::vector<uint32_t> face_of_corner;
    std::vector<uint8_t> touched;
    // Each round recounts from the current faces, because removing a corner changes the edges and
    // can make further vertices fit the conditions.
    for (;;) {
        // Valence and eligibility: every edge at the vertex has two uses.
        std::fill(valence.begin(), valence.end(), 0);
        std::fill(eligible.begin(), eligible.end(), 1);
        for (const EdgeUse& e : edge_use_counts(mesh)) {
            for (uint32_t v : {e.smaller, e.larger}) {
                if (!in_range(mesh, v)) continue;
                ++valence[v];
                // One boundary edge or one edge with three or more uses is enough to keep the
                // vertex.
                if (e.uses != 2) eligible[v] = 0;
            }
        }

        // The faces at every vertex, one entry per corner, in face order.
        std::fill(offsets.begin(), offsets.end(), 0);
        for (const Face& f : mesh.faces) {
            for (uint32_t v : f) {
                if (in_range(mesh, v)) ++offsets[v + 1];
            }
        }
        // Turns the counts into start positions: 2, 1 and 3 corners give offsets 0, 2, 3, 6, and
        // the entries of v run from offsets[v] up to offsets[v + 1].
        std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
        face_of_corner.assign(offsets[n], 0);
        {
            // A separate write cursor per vertex, so that `offsets` itself survives for the
            // lookups below.
            std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
            for (std::size_t fi = 0; fi < mesh.faces.size(); ++fi) {
                for (uint32_t v : mesh.faces[fi]) {
                    // Must accept the same corners as the counting loop above, or entries would
                    // spill into the next vertex's range.
                    if (v < n) face_of_corner[fill[v]++] = static_cast<uint32_t>(fi);
                }
            }
        }

        touched.assign(mesh.faces.size(), 0);
        std::size_t this_pass = 0;
        for (uint32_t v = 0; v < n; ++v) {
            if (offsets[v + 1] - offsets[v] != 2 || valence[v] != 2 || !eligible[v]) continue;
            const uint32_t f1 = face_of_corner[offsets[v]];
            const uint32_t f2 = face_of_corner[offsets[v] + 1];
            // The valences and face lists date from the start of the pass and no longer describe a
            // face already changed in it, so other vertices on that face wait for the next pass.
            if (touched[f1] || touched[f2]) continue;
            // Two triangles would both be emptied, taking the surface there away instead of
            // simplifying it.
            if (mesh.faces[f1].size() == 3 && mesh.faces[f2].size() == 3) continue;
            touched[f1] = 1;
            touched[f2] = 1;
            for (uint32_t f : {f1, f2}) {
                Face& face = mesh.faces[f];
                // A triangle without v would be a two-corner sliver, so it goes entirely, and the
                // side that the other face gains between v's neighbours takes the place of the
                // triangle's third side. It is cleared rather than erased because face_of_corner
                // still refers to faces by index until the pass ends.
                if (face.size() == 3) {
                    face.clear();
                } else {
                    std::erase(face, v);
                }
            }
            ++this_pass;
        }
        // Each pass that continues has removed corners, so the loop ends.
        if (this_pass == 0) break;
        dissolved += this_pass;
        erase_empty_faces(mesh);
    }
    // Runs even when nothing was dissolved, so vertices may be renumbered although the result is
    // 0.
    compact_poly_mesh(mesh);
    return dissolved;
}

void compact_poly_mesh(PolyMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    // kNone marks a vertex not met yet. Faces (5, 2, 7) and (7, 2, 9) become (0, 1, 2) and (2, 1,
    // 3) with four positions kept.
    std::vector<uint32_t> new_index(n, kNone);
    std::vector<Vec3> positions;
    positions.reserve(n);
    // Corners beyond the positions break the contract; release builds give each
    // such vertex a new index of its own, with no coordinates.
    std::unordered_map<uint32_t, uint32_t> beyond;
    for (Face& f : mesh.faces) {
        for (uint32_t& v : f) {
            uint32_t* slot = nullptr;
            if (in_range(mesh, v)) {
                slot = &new_index[v];
            } else {
                slot = &beyond.try_emplace(v, kNone).first->second;
            }
            if (*slot == kNone) {
                *slot = static_cast<uint32_t>(positions.size());
                // Reads the old position array through the old index, so it has to come before v
                // is overwritten and before the new array replaces the old one at the end.
                positions.push_back(position_of(mesh, v));
            }
            v = *slot;
        }
    }
    mesh.positions = std::move(positions);
}

}  // namespace quorvane

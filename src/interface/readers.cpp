/*
 * Turns the raw arrays of the C boundary into the library's own types and writes results back as
 * floats. The mesh, pole, weight and edge readers return an error text on bad input, while the
 * plain triple, row and pair readers check nothing but null and leave ranges to their caller. Hard
 * edges take a longer path: the pairs are checked, gathered into a neighbour graph, walked into
 * chains and at last given positions as curves. Except for the face groups, which stay a view,
 * results own their data.
 */
#include "interface/readers.hpp"

#include <algorithm>
#include <cmath>

#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"

namespace quorvane {
namespace {

// Reads three consecutive floats; widening to double is exact, so infinities and NaNs survive for
// later finiteness tests.
Vec3 widen_point(const float* values) {
    return {static_cast<double>(values[0]), static_cast<double>(values[1]), static_cast<double>(values[2])};
}

// Position of `value` in a sorted list that holds it.
size_t position_in(const std::vector<uint32_t>& sorted, uint32_t value) {
    // Binary search without a membership test: a value not in the list would silently give the
    // place where it would be inserted.
    return static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

// The given pairs as neighbour lists over the vertices they name, in compact
// form: vertex i of `vertices` (ascending) has the neighbours
// neighbours[offsets[i] .. offsets[i+1]) in the order the pairs list them.
struct PairGraph {
    std::vector<uint32_t> vertices;
    // One entry more than vertices: starts at 0 and ends at twice the number of pairs.
    std::vector<uint64_t> offsets;
    // A pair given twice is listed twice here, although it has a single entry in keys.
    std::vector<uint32_t> neighbours;
    std::vector<uint64_t> keys;  // distinct undirected edges, ascending
    // Set to 1 once a chain has taken the edge, which keeps an edge from landing in two chains.
    std::vector<uint8_t> used;        // per edge key

    // Counts list entries, not distinct neighbours, so a repeated pair raises it.
    uint64_t degree(size_t local) const { return offsets[local + 1] - offsets[local]; }
    std::span<const uint32_t> list(size_t local) const {
        return {neighbours.data() + offsets[local], neighbours.data() + offsets[local + 1]};
    }
    // Both directions of an edge find the same key and so share one used flag. The edge must be
    // among the given pairs.
    size_t edge_index(uint32_t a, uint32_t b) const {
        const uint64_t key = edge_keys::undirected(a, b);
        return static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
    }
};

// Builds the lists by counting, summing and filling. The pairs (7,2) and (2,9) give vertices
// {2,7,9}, degrees 2, 1, 1 and offsets {0,2,3,4}; the neighbours become 7, 9 for vertex 2, then 2
// for vertex 7 and 2 for vertex 9.
PairGraph build_pair_graph(const uint32_t* pairs, uint64_t pair_count) {
    PairGraph g;
    const size_t entries = static_cast<size_t>(pair_count) * 2;
    g.vertices.assign(pairs, pairs + entries);
    std::sort(g.vertices.begin(), g.vertices.end());
    g.vertices.erase(std::unique(g.vertices.begin(), g.vertices.end()), g.vertices.end());

    g.offsets.assign(g.vertices.size() + 1, 0);
    std::vector<uint32_t> local(entries);
    for (size_t i = 0; i < entries; ++i) {
        local[i] = static_cast<uint32_t>(position_in(g.vertices, pairs[i]));
        // Counted one slot further on, so that the running sum below turns counts into start
        // positions in place.
        ++g.offsets[local[i] + 1];
    }
    for (size_t v = 0; v < g.vertices.size(); ++v) g.offsets[v + 1] += g.offsets[v];
    // A separate write cursor per vertex; advancing the offsets themselves would destroy the list
    // starts.
    std::vector<uint64_t> fill(g.offsets.begin(), g.offsets.end() - 1);
    g.neighbours.resize(entries);
    g.keys.reserve(static_cast<size_t>(pair_count));
    for (size_t p = 0; p < pair_count; ++p) {
        const uint32_t a = pairs[2 * p];
        const uint32_t b = pairs[2 * p + 1];
        g.neighbours[fill[local[2 * p]]++] = b;
        g.neighbours[fill[local[2 * p + 1]]++] = a;
        g.keys.push_back(edge_keys::undirected(a, b));
    }
    std::sort(g.keys.begin(), g.keys.end());
    // Repeats collapse here, so a doubled pair is still walked once.
    g.keys.erase(std::unique(g.keys.begin(), g.keys.end()), g.keys.end());
    g.used.assign(g.keys.size(), 0);
    return g;
}

// Walks one chain from start vertex s over its unused edge to w.
HardEdgeChain walk_chain(PairGraph& g, uint32_t s, uint32_t w) {
    HardEdgeChain chain;
    // Marked before the walk begins, so the first edge cannot be taken again from its far end.
    g.used[g.edge_index(s, w)] = 1;
    chain.vertices = {s, w};
    uint32_t previous = s;
    uint32_t current = w;
    for (;;) {
        // A chain ends back at its start or at any vertex that is not on
        // exactly two pairs. Testing this before scanning gives the same chains
        // and keeps a junction of many pairs from being scanned once per chain.
        const size_t local = position_in(g.vertices, current);
        // The test against s is what stops a loop made entirely of degree-two vertices, where the
        // degree test alone would let the walk run through its start.
        if (current == s || g.degree(local) != 2) break;
        bool found = false;
        uint32_t next = 0;
        for (const uint32_t x : g.list(local)) {
            // Skips the way back as well as edges already taken by another chain.
            if (x != previous && !g.used[g.edge_index(current, x)]) {
                next = x;
                found = true;
                break;
            }
        }
        // Reached when both entries of a degree-two vertex name the same neighbour: the pair (1,2)
        // given twice yields the open chain {1,2}.
        if (!found) break;
        g.used[g.edge_index(current, next)] = 1;
        chain.vertices.push_back(next);
        previous = current;
        current = next;
    }
    // The repeated start is dropped and the flag stands for the closing edge: a walk 0, 1, 2, 0 is
    // stored as {0,1,2}, closed.
    if (chain.vertices.size() >= 3 && chain.vertices.back() == s) {
        chain.vertices.pop_back();
        chain.closed = true;
    }
    return chain;
}

}  // namespace

// Without a corner map the triangle entries are vertex indices; with one they are corner indices,
// looked up to find the vertex. The first bad entry refuses the whole mesh.
ReadResult<TriMesh> read_triangle_mesh(const float* positions, uint64_t vertex_count, const uint32_t* triangles,
                                       uint64_t triangle_count, const uint32_t* corner_map, uint64_t corner_count) {
    // A null array is accepted when its count is zero, so an empty mesh can be read.
    if ((!positions && vertex_count > 0) || (!triangles && triangle_count > 0))
        return std::unexpected(std::string("the mesh arrays are missing"));
    // Vertices and half-edges are numbered with 32-bit indices, the largest
    // value meaning "none": larger meshes are refused before anything is read.
    if (vertex_count > kMostVertices) {
        return std::unexpected("a mesh of " + format_count(vertex_count) + " vertices is too large (at most " +
                               format_count(kMostVertices) + ")");
    }
    if (triangle_count > kMostTriangles) {
        return std::unexpected("a mesh of " + format_count(triangle_count) + " triangles is too large (at most " +
                               format_count(kMostTriangles) + ")");
    }

    TriMesh mesh;
    mesh.triangles.reserve(static_cast<size_t>(triangle_count));
    for (uint64_t t = 0; t < triangle_count; ++t) {
        Triangle tri{};
        for (int c = 0; c < 3; ++c) {
            const uint32_t entry = triangles[3 * t + c];
            if (corner_map) {
                // Must precede the lookup, which would otherwise read past the end of the corner
                // map.
                if (entry >= corner_count) {
                    return std::unexpected("a triangle names corner " + format_count(entry) + ", of " +
                                           format_count(corner_count) + " corners");
                }
                tri[c] = corner_map[entry];
            } else {
                tri[c] = entry;
            }
        }
        for (int c = 0; c < 3; ++c) {
            // Tested after the lookup, so indices that come out of the corner map are held to the
            // same range as direct ones.
            if (tri[c] >= vertex_count) {
                return std::unexpected("a triangle names vertex " + format_count(tri[c]) + ", of " +
                                       format_count(vertex_count) + " vertices");
            }
        }
        mesh.triangles.push_back(tri);
    }
    // Copied last, so a mesh with a bad index is refused without copying its points.
    mesh.positions = read_point_triples(positions, vertex_count);
    return mesh;
}

// All counts and indices are checked before anything is copied, because the slicing of corners
// into faces relies on them. Creases are optional: with a count of zero their arrays may be null.
ReadResult<PolyMeshWithCreases> read_poly_mesh_with_creases(const float* positions, uint64_t vertex_count,
                                                            const uint32_t* face_sizes, uint64_t face_count,
                                                            const uint32_t* corners, uint64_t corner_count,
                                                            const uint32_t* crease_pairs, const float* crease_values,
                                                            uint64_t crease_count) {
    if ((!positions && vertex_count > 0) || (!face_sizes && face_count > 0) || (!corners && corner_count > 0))
        return std::unexpected(std::string("the mesh arrays are missing"));
    if (crease_count > 0 && (!crease_pairs || !crease_values))
        return std::unexpected(std::string("the crease arrays are missing"));
    // Vertices and faces are numbered with 32-bit indices below kNone.
    if (vertex_count > kMostVertices) {
        return std::unexpected("a mesh of " + format_count(vertex_count) + " vertices is too large (at most " +
                               format_count(kMostVertices) + ")");
    }
    if (face_count > kMostVertices) {
        return std::unexpected("a mesh of " + format_count(face_count) + " faces is too large (at most " +
                               format_count(kMostVertices) + ")");
    }
    // The sum cannot overflow: the face count is below 2^32 by the test above, and so is each
    // size.
    uint64_t total = 0;
    for (uint64_t f = 0; f < face_count; ++f) total += face_sizes[f];
    if (total != corner_count) {
        return std::unexpected("the faces have " + format_count(total) + " corners in all, and " +
                               format_count(corner_count) + " are given");
    }
    for (uint64_t k = 0; k < corner_count; ++k) {
        if (corners[k] >= vertex_count) {
            return std::unexpected("vertex " + format_count(corners[k]) + " is named, of " +
                                   format_count(vertex_count) + " vertices");
        }
    }
    // Two vertex indices per crease, hence twice the count.
    for (uint64_t k = 0; k < 2 * crease_count; ++k) {
        if (crease_pairs[k] >= vertex_count) {
            return std::unexpected("vertex " + format_count(crease_pairs[k]) + " is named, of " +
                                   format_count(vertex_count) + " vertices");
        }
    }
    // The face tests need three corners: a face of fewer has no side, area or
    // normal to judge.
    for (uint64_t f = 0; f < face_count; ++f) {
        if (face_sizes[f] < 3) {
            return std::unexpected("face " + format_count(f) + " has " + format_count(face_sizes[f]) +
                                   " corners, fewer than 3");
        }
    }
    PolyMeshWithCreases read;
    read.mesh.positions = read_point_triples(positions, vertex_count);
    for (std::size_t v = 0; v < read.mesh.positions.size(); ++v) {
        if (!is_finite(read.mesh.positions[v]))
            return std::unexpected(LibraryError::invalid_mesh("vertex " + format_count(v) + " is not finite").text());
    }
    read.mesh.faces.reserve(static_cast<std::size_t>(face_count));
    uint64_t next = 0;
    for (uint64_t f = 0; f < face_count; ++f) {
        // Each face takes the next run of corners: sizes 4 and 3 take corners 0 to 3 and then 4 to
        // 6. The total checked above keeps the last run inside the array.
        read.mesh.faces.emplace_back(corners + next, corners + next + face_sizes[f]);
        next += face_sizes[f];
    }
    read.creases = read_weighted_pairs(crease_pairs, crease_values, crease_count);
    return read;
}

// Points of all curves lie end to end, and no total is passed in, so the points array must hold as
// many as the per-curve counts add up to. Missing points or counts mean no curves, not an error.
std::vector<CurveRecord> read_curves(const float* points, const uint32_t* points_per_curve, const uint8_t* options,
                                     uint64_t curve_count) {
    std::vector<CurveRecord> curves;
    if (!points || !points_per_curve || curve_count == 0) return curves;
    curves.reserve(static_cast<size_t>(curve_count));
    uint64_t next = 0;  // first point of the current curve
    for (uint64_t i = 0; i < curve_count; ++i) {
        CurveRecord curve;
        // Three floats per point: if the first curve has 4 points, the second starts at float 12.
        curve.points = read_point_triples(points + 3 * next, points_per_curve[i]);
        next += points_per_curve[i];
        // Bit 0 is closed, bit 1 sharp and bit 2 unlocked, so 5 gives a closed, unlocked curve
        // that is not sharp. Without options all three are off.
        const uint8_t bits = options ? options[i] : 0;
        curve.closed = bits & 1u;
        curve.sharp = (bits >> 1) & 1u;
        curve.unlocked = (bits >> 2) & 1u;
        curves.push_back(std::move(curve));
    }
    return curves;
}

// Missing arrays give an empty list, while one unsupported valence fails the whole call.
ReadResult<std::vector<AskedPole>> read_poles(const float* positions, const uint8_t* valences, uint64_t pole_count) {
    std::vector<AskedPole> poles;
    if (!positions || !valences || pole_count == 0) return poles;
    poles.reserve(static_cast<size_t>(pole_count));
    for (uint64_t i = 0; i < pole_count; ++i) {
        if (valences[i] != 3 && valences[i] != 5) {
            return std::unexpected("a pole of valence " + format_count(valences[i]) +
                                   ": only 3 and 5 can be placed");
        }
        poles.push_back({widen_point(positions + 3 * i), valences[i]});
    }
    return poles;
}

// Has three outcomes: no array gives a success holding nothing, a good array a success holding the
// weights, and a non-finite weight an error. Callers must test both layers.
ReadResult<std::optional<std::vector<double>>> read_painted_weights(const float* weights, uint64_t vertex_count) {
    if (!weights) return std::optional<std::vector<double>>();
    std::vector<double> widened(static_cast<size_t>(vertex_count));
    for (uint64_t v = 0; v < vertex_count; ++v) {
        widened[v] = static_cast<double>(weights[v]);
        if (!std::isfinite(widened[v])) {
            return std::unexpected("painted weight " + format_number(widened[v]) + " of vertex " + format_count(v) +
                                   " is not finite");
        }
    }
    return std::optional<std::vector<double>>(std::move(widened));
}

// Returns a view of the caller's array, which must therefore outlive the result.
std::optional<std::span<const uint32_t>> read_face_groups(const uint32_t* groups, uint64_t triangle_count) {
    if (!groups) return std::nullopt;
    return std::span<const uint32_t>(groups, static_cast<size_t>(triangle_count));
}

// Splits the edges into chains so that each distinct edge falls in exactly one, whatever order or
// direction the pairs come in.
ReadResult<std::vector<HardEdgeChain>> chain_hard_edges(const uint32_t* pairs, uint64_t pair_count,
                                                        uint64_t vertex_count) {
    std::vector<HardEdgeChain> chains;
    if (!pairs || pair_count == 0) return chains;
    for (uint64_t p = 0; p < pair_count; ++p) {
        const uint32_t a = pairs[2 * p];
        const uint32_t b = pairs[2 * p + 1];
        // An edge from a vertex to itself is refused along with indices out of range.
        if (a == b || a >= vertex_count || b >= vertex_count) {
            return std::unexpected("edge (" + format_count(a) + ", " + format_count(b) +
                                   ") is not an edge of a mesh of " + format_count(vertex_count) + " vertices");
        }
    }

    PairGraph g = build_pair_graph(pairs, pair_count);
    std::vector<uint32_t> sorted_neighbours;
    // Chains start first at ends and junctions, then, for the loops left, at
    // the smallest vertex of each.
    for (const bool at_degree_two : {false, true}) {
        for (size_t local = 0; local < g.vertices.size(); ++local) {
            // The first pass takes vertices of degree other than two, which uses up the open
            // chains; edges still unused in the second pass belong to loops. The pairs (0,1),
            // (1,2), (2,0) are all left to that pass, which starts at 0.
            if ((g.degree(local) == 2) != at_degree_two) continue;
            const uint32_t s = g.vertices[local];
            const auto list = g.list(local);
            sorted_neighbours.assign(list.begin(), list.end());
            // Neighbours are stored in the order of the input, so sorting them makes the chains
            // independent of it.
            std::sort(sorted_neighbours.begin(), sorted_neighbours.end());
            for (const uint32_t w : sorted_neighbours) {
                // An edge is seen from both of its ends, and a loop's start also sees the edge by
                // which the walk came back.
                if (g.used[g.edge_index(s, w)]) continue;
                chains.push_back(walk_chain(g, s, w));
            }
        }
    }
    return chains;
}

ReadResult<std::vector<CurveRecord>> read_hard_edge_curves(const uint32_t* pairs, uint64_t pair_count,
                                                           const TriMesh& mesh) {
    // Passing the number of positions as the vertex count is what makes the unchecked position
    // lookups below stay in range.
    auto chains = chain_hard_edges(pairs, pair_count, mesh.positions.size());
    if (!chains) return std::unexpected(std::move(chains.error()));
    std::vector<CurveRecord> curves;
    curves.reserve(chains->size());
    for (const HardEdgeChain& chain : *chains) {
        CurveRecord curve;
        curve.points.reserve(chain.vertices.size());
        for (const uint32_t v : chain.vertices) curve.points.push_back(mesh.positions[v]);
        curve.closed = chain.closed ? 1 : 0;
        curve.sharp = 1;
        curve.unlocked = 1;
        curves.push_back(std::move(curve));
    }
    return curves;
}

// A null array gives an empty list whatever the count, so the result's size can differ from it.
std::vector<Vec3> read_point_triples(const float* values, uint64_t count) {
    std::vector<Vec3> points;
    if (!values) return points;
    points.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) points.push_back(widen_point(values + 3 * i));
    return points;
}

std::vector<Triangle> read_index_triples(const uint32_t* values, uint64_t count) {
    std::vector<Triangle> triangles;
    if (!values) return triangles;
    triangles.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) triangles.push_back({values[3 * i], values[3 * i + 1], values[3 * i + 2]});
    return triangles;
}

// Cuts a flat array into rows of equal width: with width 4, row 2 holds entries 8 to 11.
std::vector<std::vector<uint32_t>> read_index_rows(const uint32_t* values, uint64_t count, uint32_t width) {
    std::vector<std::vector<uint32_t>> rows;
    if (!values) return rows;
    rows.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) rows.emplace_back(values + i * width, values + (i + 1) * width);
    return rows;
}

std::vector<UvTriple> read_texture_triples(const float* values, uint64_t count) {
    std::vector<UvTriple> triples;
    if (!values) return triples;
    triples.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        // Six floats per triangle, a pair for each of its three corners in order.
        const float* v = values + 6 * i;
        triples.push_back({{{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}}});
    }
    return triples;
}

// Pair i and value i form one record, kept in input order; repeated pairs are not merged.
std::vector<WeightedPair> read_weighted_pairs(const uint32_t* pairs, const float* values, uint64_t count) {
    std::vector<WeightedPair> records;
    if (!pairs || !values) return records;
    records.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i)
        records.push_back({{pairs[2 * i], pairs[2 * i + 1]}, static_cast<double>(values[i])});
    return records;
}

// The caller's buffer needs room for three floats per point. Each coordinate is rounded to float,
// and a null buffer means the output is not wanted.
void narrow_points(std::span<const Vec3> points, float* out) {
    if (!out) return;
    for (const Vec3& p : points) {
        *out++ = static_cast<float>(p.x);
        *out++ = static_cast<float>(p.y);
        *out++ = static_cast<float>(p.z);
    }
}

// Writes one float per value, in order, under the same null rule as narrow_points.
void narrow_values(std::span<const double> values, float* out) {
    if (!out) return;
    for (const double v : values) *out++ = static_cast<float>(v);
}

// The null test comes first so that a missing array with a nonzero count is not read.
std::vector<uint8_t> copy_bytes(const uint8_t* bytes, uint64_t count) {
    if (!bytes) return {};
    return std::vector<uint8_t>(bytes, bytes + count);
}

}  // namespace quorvane

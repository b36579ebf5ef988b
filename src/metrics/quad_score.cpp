/*
 * Builds half-edge arrays for a polygon mesh, chains its edges into lines that run straight across
 * regular vertices, and returns the share of line edges lying on lines that come back beside
 * themselves. The half-edge arrays come first, because tracing and stepping index straight into
 * them. Tracing then flags the corners of non-quads, walks each line both ways from a starting
 * edge, and looks sideways across the quads for the same line. The score needs no more than the
 * edge counts and spiral flags left by that trace.
 */
#include "metrics/quad_score.hpp"

#include <cassert>
#include <cstddef>

#include "core/types.hpp"
#include "mesh/edge_keys.hpp"

namespace quorvane {

PolyHalfEdges build_poly_half_edges(const PolyMesh& mesh) {
    PolyHalfEdges he;
    std::size_t corners = 0;
    for (const auto& f : mesh.faces) corners += f.size();
    // Half-edge indices must stay below kNone, since that value marks a missing half-edge.
    assert(corners < kNone && "too many face corners for 32-bit half-edge indices");
    he.origin.reserve(corners);
    he.next.reserve(corners);
    he.face.reserve(corners);
    for (std::size_t fi = 0; fi < mesh.faces.size(); ++fi) {
        const auto& f = mesh.faces[fi];
        const uint32_t first = static_cast<uint32_t>(he.origin.size());
        const std::size_t n = f.size();
        for (std::size_t k = 0; k < n; ++k) {
            he.origin.push_back(f[k]);
            // The modulo closes the loop: a quad whose first half-edge is 8 links 8, 9, 10, 11 and
            // back to 8.
            he.next.push_back(first + static_cast<uint32_t>((k + 1) % n));
            he.face.push_back(static_cast<uint32_t>(fi));
        }
    }
    const std::size_t count = he.origin.size();
    // Sides sorted by undirected key, stably, so that every edge's half-edges
    // follow each other in index order. Per edge, the first half-edge of each
    // direction is the opposite of every half-edge running the other way; the
    // runs also give the edge list with its uses.
    std::vector<edge_keys::KeyedIndex> sides(count);
    for (std::size_t h = 0; h < count; ++h) {
        sides[h] = {edge_keys::undirected(he.origin[h], he.origin[he.next[h]]), static_cast<uint32_t>(h)};
    }
    edge_keys::sort_by_key(sides, [](const edge_keys::KeyedIndex& s) { return s.key; });

    const std::size_t nv = mesh.positions.size();
    he.opposite.assign(count, kNone);
    he.degree.assign(nv, 0);
    he.boundary.assign(nv, 0);
    he.irregular.assign(nv, 0);
    for (std::size_t i = 0; i < count;) {
        const uint64_t key = sides[i].key;
        std::size_t j = i;
        uint32_t first_up = kNone;    // smaller -> larger (or a side from a vertex to itself)
        uint32_t first_down = kNone;  // larger -> smaller
        uint64_t up = 0;
        uint64_t down = 0;
        const uint32_t lo = edge_keys::first_of(key);
        const uint32_t hi = edge_keys::second_of(key);
        for (; j < count && sides[j].key == key; ++j) {
            const uint32_t h = sides[j].index;
            if (he.origin[h] == lo) {
                if (up++ == 0) first_up = h;
            } else {
                if (down++ == 0) first_down = h;
            }
        }
        // Opposites need a second pass because the first half-edge of each direction is known once
        // the whole run has been read. With half-edges 2 and 9 going up and 5 going down, 2 and 9
        // both get 5 while 5 gets 2, so the relation is not symmetric on an edge with more than
        // two uses.
        for (std::size_t t = i; t < j; ++t) {
            const uint32_t h = sides[t].index;
            if (lo == hi) {
                he.opposite[h] = first_up;
            } else {
                he.opposite[h] = he.origin[h] == lo ? first_down : first_up;
            }
        }
        const uint64_t run = j - i;
        const uint32_t uses = run > kNone ? kNone : static_cast<uint32_t>(run);
        he.edges.push_back({lo, hi, uses});

        assert(lo < nv && hi < nv && "a face names a vertex beyond the positions");
        // Counting once per run gives distinct edges, however many faces use them; an edge from a
        // vertex to itself adds two.
        if (lo < nv) ++he.degree[lo];
        if (hi < nv) ++he.degree[hi];
        if (uses == 1) {
            if (lo < nv) he.boundary[lo] = 1;
            if (hi < nv) he.boundary[hi] = 1;
        } else if (uses == 2 && (up == 2 || down == 2)) {
            ++he.misoriented_edges;
        }
        i = j;
    }

    // Outgoing half-edges per vertex: how many, and the last in index order.
    std::vector<uint32_t> outgoing(nv, 0);
    std::vector<uint32_t> last_out(nv, kNone);
    for (std::size_t h = 0; h < count; ++h) {
        const uint32_t v = he.origin[h];
        if (v >= nv) continue;
        ++outgoing[v];
        last_out[v] = static_cast<uint32_t>(h);
    }

    // Inside a vertex whose outgoing half-edges form one cycle, walking from one
    // of them through opposite and next visits each exactly once.
    for (std::size_t v = 0; v < nv; ++v) {
        if (outgoing[v] == 0 || he.boundary[v]) continue;
        const uint32_t b = last_out[v];
        uint32_t k = 1;
        uint32_t x = b;
        // The opposite of an outgoing half-edge runs into v, and its next one leaves v again, so
        // each step turns to the neighbouring face. Where two closed fans of four quads touch at
        // v, the walk returns after 4 of 8 half-edges and v is irregular. The limit on k ends a
        // walk that enters a cycle without b, which edges with more than two uses can cause.
        for (;;) {
            if (he.opposite[x] == kNone || k > outgoing[v]) break;
            x = he.next[he.opposite[x]];
            if (x == b) break;
            ++k;
        }
        he.irregular[v] = k != outgoing[v] ? 1 : 0;
    }
    return he;
}

uint32_t grid_line_step(const PolyHalfEdges& he, uint32_t h, std::span<const uint8_t> non_quad_corner) {
    assert(h < he.next.size() && "half-edge beyond the mesh");
    if (h >= he.next.size()) return kNone;
    // x leaves v beside h; crossing to its opposite and taking next leaves v one edge further
    // round. That is the second of four edges counted from h, hence the one straight ahead.
    const uint32_t x = he.next[h];
    const uint32_t v = he.origin[x];
    if (v >= he.degree.size() || v >= non_quad_corner.size()) return kNone;
    if (he.degree[v] != 4 || he.boundary[v] != 0 || non_quad_corner[v] != 0 || he.irregular[v] != 0) return kNone;
    if (he.opposite[x] == kNone) return kNone;
    return he.next[he.opposite[x]];
}

GridLines trace_grid_lines(const PolyHalfEdges& he, const PolyMesh& mesh) {
    GridLines g;
    const std::size_t count = he.origin.size();
    const std::size_t nv = mesh.positions.size();

    g.quad.resize(mesh.faces.size());
    std::vector<uint8_t> non_quad_corner(nv, 0);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const std::size_t n = mesh.faces[f].size();
        g.quad[f] = n == 4 ? 1 : 0;
        if (n == 4 || n == 0) continue;
        for (uint32_t v : mesh.faces[f]) {
            if (v < nv) non_quad_corner[v] = 1;
        }
    }
    auto is_quad = [&](uint32_t h) { return h != kNone && g.quad[he.face[h]] != 0; };

    g.line.assign(count, kNone);
    g.forward.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        // The first edge must lie between two quads. Later edges need no such test, because a step
        // passes through vertices that touch quads alone.
        if (g.line[i] != kNone || !is_quad(static_cast<uint32_t>(i)) || !is_quad(he.opposite[i])) continue;
        const uint32_t L = static_cast<uint32_t>(g.lines.size());
        GridLine line;

        // Follows the line from h, marking both half-edges of every edge; the
        // half-edge that runs in the line's direction is h going forward and
        // its opposite going backward.
        auto follow = [&](uint32_t h, bool forward) {
            for (;;) {
                if (g.line[h] == L) {
                    line.closed = 1;
                    return;
                }
                if (g.line[h] != kNone) return;
                const uint32_t o = he.opposite[h];
                assert(o != kNone && "a line edge without its opposite half-edge");
                g.line[h] = L;
                if (o != kNone) g.line[o] = L;
                if (forward) {
                    g.forward[h] = 1;
                } else if (o != kNone) {
                    g.forward[o] = 1;
                }
                ++line.edges;
                const uint32_t s = grid_line_step(he, h, non_quad_corner);
                if (s == kNone) return;
                h = s;
            }
        };

        follow(static_cast<uint32_t>(i), true);
        if (!line.closed) {
            // The backward walk begins one step beyond edge i, which the forward walk has already
            // counted and marked; starting on i itself would report the line as closed. If i is
            // the third of five edges, forward counts three and backward two.
            const uint32_t s = grid_line_step(he, he.opposite[i], non_quad_corner);
            if (s != kNone) follow(s, false);
        }
        g.lines.push_back(line);
    }

    // A line spirals when, crossing at most four quads from one of its edges, it
    // meets itself on an edge that runs the same way.
    g.spiral.assign(g.lines.size(), 0);
    for (std::size_t j = 0; j < count; ++j) {
        const uint32_t L = g.line[j];
        if (L == kNone || !is_quad(static_cast<uint32_t>(j))) continue;
        // Two next steps reach the far side of the quad, which runs against j, so its opposite e
        // runs alongside j. Equal forward flags on e and j therefore mean the line passes both
        // edges in the same direction. The first meeting decides for j, even when the line runs
        // the other way there.
        uint32_t k = he.next[he.next[j]];
        uint32_t e = he.opposite[k];
        bool found = false;
        for (int look = 1; look <= 4; ++look) {
            if (g.line[k] == L) {
                found = true;
                break;
            }
            if (look == 4 || !is_quad(e)) break;
            k = he.next[he.next[e]];
            e = he.opposite[k];
        }
        if (found && e != kNone && g.forward[e] == g.forward[j]) g.spiral[L] = 1;
    }
    return g;
}

double quad_mesh_composition(const PolyHalfEdges& he, const PolyMesh& mesh) {
    assert(he.misoriented_edges == 0 && "the spiral share needs consistently oriented edges");
    const GridLines g = trace_grid_lines(he, mesh);
    uint64_t total = 0;
    for (const GridLine& line : g.lines) total += line.edges;
    // Dividing by 1 when there are no line edges avoids 0/0. With lines of 6 and 10 edges where
    // the first spirals, the share is 6/16 = 0.375.
    const double w = total == 0 ? 1.0 : static_cast<double>(total);
    double share = 0.0;
    for (std::size_t l = 0; l < g.lines.size(); ++l) {
        if (g.spiral[l]) share += static_cast<double>(g.lines[l].edges) / w;
    }
    return share;
}

}  // namespace quorvane

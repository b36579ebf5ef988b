// Linear conditions of a parametrization problem (seams, pins, line edges) and
// the quantities the integer-grid map makes whole.
#include <algorithm>
#include <utility>

#include "core/types.hpp"
#include "math/disjoint_sets.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/topology.hpp"
#include "parametrization/problem.hpp"

namespace quorvane {

namespace {


// Turns the cut graph of a parametrization problem into sparse linear rows over one flat vector of
// unknowns, where corner class k owns variable 2k for u and 2k + 1 for v. Seam rows come from
// transition_rows, taken at both ends of a cut edge and subtracted so that the unknown translation
// drops out; two pins per connected piece then remove its free shift. Line rows hold one
// coordinate equal along an edge. integer_quantities lists expressions without a target value,
// because the rounding loop picks the whole number from the current solution.
uint64_t u_of(const ParamProblem& problem, uint32_t corner) { return 2 * uint64_t{problem.cut.corner_class[corner]}; }

// Terms of `a` minus those of `b`, normalised.
std::vector<LinearTerm> difference(const std::vector<LinearTerm>& a, const std::vector<LinearTerm>& b) {
    std::vector<LinearTerm> terms = a;
    for (const LinearTerm& t : b) terms.push_back({t.variable, -t.coefficient});
    return normalize_terms(std::move(terms));
}

}  // namespace

// Sorting by variable puts equal variables side by side, so one pass can sum them. For example
// {(5, 1), (2, 1), (5, -1)} becomes {(2, 1)}. The result can be empty when everything cancels.
std::vector<LinearTerm> normalize_terms(std::vector<LinearTerm> terms) {
    // A stable sort keeps terms of one variable in input order, so their floating-point sum is
    // added up in a fixed order.
    std::stable_sort(terms.begin(), terms.end(),
                     [](const LinearTerm& x, const LinearTerm& y) { return x.variable < y.variable; });
    std::vector<LinearTerm> out;
    out.reserve(terms.size());
    for (const LinearTerm& t : terms) {
        if (!out.empty() && out.back().variable == t.variable) out.back().coefficient += t.coefficient;
        else out.push_back(t);
    }
    // The exact test is enough for the rows built here: their coefficients are 1 or -1, so
    // opposite terms cancel to exactly 0.
    std::erase_if(out, [](const LinearTerm& t) { return t.coefficient == 0.0; });
    return out;
}

// Rows for x_b - R^c x_a, with c the seam turn of h, a a corner on the side of h and b the corner
// at the same vertex across the edge. Their value is the translation of the seam. For c = 1, R x_a
// is (v_a, -u_a), so the rows read u_b - v_a and v_b + u_a.
std::array<std::vector<LinearTerm>, 2> transition_rows(const ParamProblem& problem, uint32_t h, uint32_t a, uint32_t b) {
    const uint64_t ua = u_of(problem, a);
    const uint64_t va = ua + 1;
    const uint64_t ub = u_of(problem, b);
    const uint64_t vb = ub + 1;
    // R^c (u, v): (u, v), (v, -u), (-u, -v), (-v, u); the rows hold -R^c x_a.
    static constexpr struct {
        bool u_from_v;  // the u of R^c x_a is taken from v of a
        double u_sign;
        double v_sign;  // the v of R^c x_a is taken from the other coordinate of a
    } kTurns[4] = {{false, 1.0, 1.0}, {true, 1.0, -1.0}, {false, -1.0, -1.0}, {true, -1.0, 1.0}};
    const auto& turn = kTurns[problem.cut.seam_turn[h] & 3u];
    // The sign is flipped because the rows subtract R^c x_a. Normalising below matters when a and
    // b lie in one class, where both terms can name the same variable.
    std::vector<LinearTerm> u_row{{ub, 1.0}, {turn.u_from_v ? va : ua, -turn.u_sign}};
    std::vector<LinearTerm> v_row{{vb, 1.0}, {turn.u_from_v ? ua : va, -turn.v_sign}};
    return {normalize_terms(std::move(u_row)), normalize_terms(std::move(v_row))};
}

// The two ends of a cut edge must see the same translation, so the rows at the start minus the
// rows at the end equal 0 for u and for v.
std::vector<LinearCondition> seam_conditions(const ParamProblem& problem) {
    const std::vector<uint32_t>& opposite = problem.topology.opposite;
    const std::size_t half_edges = opposite.size();
    std::vector<LinearCondition> out;
    for (uint32_t h = 0; h < half_edges; ++h) {
        const uint32_t o = opposite[h];
        // Each cut edge is handled once, from its smaller half-edge; the larger one would only
        // restate the same condition.
        if (!problem.cut.cut[h] || o == kNone || o <= h) continue;
        // Half-edges run in opposite directions, so the start of h meets the start of next(o), and
        // the end of h meets the start of o.
        const auto start = transition_rows(problem, h, h, next_half_edge(o));
        const auto end = transition_rows(problem, h, next_half_edge(h), o);
        out.push_back({difference(start[0], end[0]), 0.0});
        out.push_back({difference(start[1], end[1]), 0.0});
    }

    // One pinned class per connected piece, at the corner 0 of its first triangle.
    const std::size_t triangle_count = half_edges / 3;
    std::vector<uint8_t> visited(triangle_count, 0);
    std::vector<uint32_t> stack;
    for (uint32_t s = 0; s < triangle_count; ++s) {
        if (visited[s]) continue;
        // Shifting a whole piece by a constant leaves the seam differences unchanged, so without
        // these two pins the piece could slide freely.
        const uint64_t u = u_of(problem, 3 * s);
        out.push_back({{{u, 1.0}}, 0.0});
        out.push_back({{{u + 1, 1.0}}, 0.0});
        visited[s] = 1;
        stack.push_back(s);
        while (!stack.empty()) {
            const uint32_t f = stack.back();
            stack.pop_back();
            // The flood ignores cut flags and crosses seams too. Pieces are those of the mesh, and
            // a second pin on a piece would add a constraint the seams do not call for.
            for (uint32_t h = 3 * f; h < 3 * f + 3; ++h) {
                const uint32_t o = opposite[h];
                if (o == kNone || visited[o / 3]) continue;
                visited[o / 3] = 1;
                stack.push_back(o / 3);
            }
        }
    }
    return out;
}

LineConditions line_conditions(const ParamProblem& problem) {
    LineConditions out;
    for (const LineEdge& entry : line_edges_by_axis(problem)) {
        const auto t = static_cast<uint32_t>(entry.triangle);
        const auto c = static_cast<uint32_t>(entry.corner);
        // The axis is added to the index of u, so 0 selects u and 1 selects v.
        const uint64_t a = u_of(problem, 3 * t + c) + entry.axis;
        const uint64_t b = u_of(problem, 3 * t + (c + 1) % 3) + entry.axis;
        out.conditions.push_back({normalize_terms({{a, 1.0}, {b, -1.0}}), 0.0});
        // One end is enough: the condition above makes the other end equal to it.
        out.quantities.push_back({{{a, 1.0}}});
    }
    return out;
}

// Collects both coordinates of each singular corner class, then the translation of each group of
// cut edges that touches no singular vertex.
std::vector<LinearQuantity> integer_quantities(const ParamProblem& problem, const CrossField& cross_field) {
    const TriMesh& mesh = problem.surface->mesh;
    const std::vector<uint32_t>& opposite = problem.topology.opposite;
    const std::size_t half_edges = opposite.size();
    auto vertex_of = [&](uint32_t corner) { return mesh.triangles[corner / 3][corner % 3]; };
    auto singular = [&](uint32_t corner) { return cross_field.indices[vertex_of(corner)] != 0; };
    std::vector<LinearQuantity> out;

    // Coordinates of every class at a singular vertex, once each.
    std::vector<uint8_t> seen(problem.cut.class_count, 0);
    for (uint32_t j = 0; j < half_edges; ++j) {
        if (!singular(j)) continue;
        const uint32_t k = problem.cut.corner_class[j];
        if (seen[k]) continue;
        seen[k] = 1;
        out.push_back({{{2 * uint64_t{k}, 1.0}}});
        out.push_back({{{2 * uint64_t{k} + 1, 1.0}}});
    }

    // Cut edges grouped into seams: edges meeting at a vertex with the same two
    // classes on their sides share one translation.
    std::vector<uint32_t> lower;
    for (uint32_t h = 0; h < half_edges; ++h)
        if (problem.cut.cut[h] && opposite[h] != kNone && h < opposite[h]) lower.push_back(h);
    DisjointSets groups(lower.size());
    // At most two class pairs per cut edge, one for each end.
    edge_keys::KeyTable<uint32_t> position_of_pair(2 * lower.size());
    for (uint32_t l = 0; l < lower.size(); ++l) {
        const uint32_t h = lower[l];
        const uint32_t o = opposite[h];
        const std::pair<uint32_t, uint32_t> ends[2] = {
            {problem.cut.corner_class[h], problem.cut.corner_class[next_half_edge(o)]},
            {problem.cut.corner_class[next_half_edge(h)], problem.cut.corner_class[o]}};
        for (const auto& [x, y] : ends) {
            bool inserted = false;
            // The key is undirected, so a pair matches whichever side of the seam the lower
            // half-edge lies on. The first edge with a pair stores its position, and later ones
            // join that edge's group.
            uint32_t& position = position_of_pair.get_or_insert(edge_keys::undirected(x, y), inserted);
            if (inserted) position = l;
            else groups.unite(l, position);
        }
    }
    std::vector<uint8_t> marked(lower.size(), 0);
    for (uint32_t l = 0; l < lower.size(); ++l) {
        const uint32_t h = lower[l];
        // A group touching a singular vertex needs no entry of its own: both classes there are
        // already made whole, and quarter turns map whole pairs to whole pairs, so x_b - R^c x_a
        // is whole as well.
        if (singular(h) || singular(next_half_edge(h))) marked[groups.find(l)] = 1;
    }
    // Only the root speaks for its group, and marks were set on roots, so marked[l] is meaningful
    // here.
    for (uint32_t l = 0; l < lower.size(); ++l) {
        if (groups.find(l) != l || marked[l]) continue;
        const uint32_t h = lower[l];
        // The start of the edge suffices, since the seam conditions force the same translation at
        // its end.
        auto rows = transition_rows(problem, h, h, next_half_edge(opposite[h]));
        out.push_back({std::move(rows[0])});
        out.push_back({std::move(rows[1])});
    }
    return out;
}

}  // namespace quorvane

/*
 * Builds a stack of ever coarser levels by greedy pairing. Each round scores the adjacent pairs of
 * the last level, matches vertices best score first, carries unmatched ones over alone, and folds
 * areas, positions, normals, neighbour weights and constraints into the new groups. The pairs are
 * stored as the coarser level's children, the link by which a field can later be handed down.
 * Rounds end when no pair forms or the level cap is reached.
 */
#include "field/hierarchy.hpp"

#include <algorithm>
#include <tuple>

#include "core/types.hpp"
#include "math/numbers.hpp"

namespace quorvane {

HierarchyLevel make_level(std::vector<Vec3> positions, std::vector<Vec3> normals, std::vector<double> areas,
                          LevelAdjacency adjacency, OrientationConstraints constraints) {
    HierarchyLevel level;
    level.orientation.assign(positions.size(), Vec3{});
    // The copy must come before the move in the next step, or the position field would start from
    // a moved-from vector.
    level.position_field = positions;
    level.positions = std::move(positions);
    level.normals = std::move(normals);
    level.areas = std::move(areas);
    level.adjacency = std::move(adjacency);
    level.constraints = std::move(constraints);
    return level;
}

// An offset is pushed after each row, so an empty row repeats the one before: rows of 2, 0 and 1
// entries give offsets 0, 2, 2, 3.
LevelAdjacency nested_to_csr(const std::vector<std::vector<std::pair<double, uint32_t>>>& rows) {
    LevelAdjacency a;
    a.offsets.reserve(rows.size() + 1);
    a.offsets.push_back(0);
    for (const auto& row : rows) {
        a.entries.insert(a.entries.end(), row.begin(), row.end());
        a.offsets.push_back(static_cast<uint32_t>(a.entries.size()));
    }
    return a;
}

namespace {

// The cap matters where pairing is slow: in a star the centre can pair with just one leaf, so a
// level loses a single vertex.
inline constexpr std::size_t kMostLevels = 64;

// The next coarser level of `fine`, or nothing when no pair can be formed.
bool coarsen(const HierarchyLevel& fine, HierarchyLevel& out) {
    const uint32_t n = static_cast<uint32_t>(fine.size());
    if (n < 2) return false;
    struct Candidate {
        double score;
        uint32_t j, k;
    };
    std::vector<Candidate> candidates;
    for (uint32_t j = 0; j < n; ++j)
        for (const auto& [w, k] : fine.adjacency.row(j)) {
            if (k <= j || k >= n) continue;
            const double aj = fine.areas[j], ak = fine.areas[k];
            // The ratio is at least 1 for positive areas, so unequal neighbours with aligned
            // normals pair first: areas 4 and 1 with parallel normals score 4, equal areas score
            // 1. Opposed normals make the score negative and come last.
            const double ratio = aj > ak ? aj / ak : ak / aj;
            candidates.push_back({ratio * dot(fine.normals[j], fine.normals[k]), j, k});
        }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // The swapped arguments sort by descending score; ties go to the lower indices.
        if (total_less(b.score, a.score)) return true;
        if (total_less(a.score, b.score)) return false;
        return std::tie(a.j, a.k) < std::tie(b.j, b.k);
    });
    std::vector<uint32_t> map(n, kNone);
    std::vector<std::array<uint32_t, 2>> pairs;
    for (const Candidate& c : candidates) {
        // With scores 3 for 1-2, 2 for 0-1 and 1 for 2-3, only 1-2 is taken; 0 and 3 go on alone,
        // and four vertices become three.
        if (map[c.j] != kNone || map[c.k] != kNone) continue;
        map[c.j] = map[c.k] = static_cast<uint32_t>(pairs.size());
        pairs.push_back({c.j, c.k});
    }
    // This test must precede the adding of singles, which alone would just copy the level and keep
    // build_hierarchy running to its cap.
    if (pairs.empty()) return false;
    for (uint32_t v = 0; v < n; ++v)
        if (map[v] == kNone) {
            map[v] = static_cast<uint32_t>(pairs.size());
            pairs.push_back({v, kNone});
        }

    const std::size_t m = pairs.size();
    std::vector<Vec3> positions(m), normals(m);
    std::vector<double> areas(m);
    std::vector<std::vector<std::pair<double, uint32_t>>> rows(m);
    for (std::size_t c = 0; c < m; ++c) {
        const uint32_t a = pairs[c][0], b = pairs[c][1];
        const bool two = b != kNone;
        const double aa = fine.areas[a], ab = two ? fine.areas[b] : 0.0;
        const double area = aa + ab;
        areas[c] = area;
        // Without any area the weighted mean would divide by zero, so the midpoint stands in.
        if (two)
            positions[c] = area > 0.0 ? (aa * fine.positions[a] + ab * fine.positions[b]) / area
                                      : 0.5 * (fine.positions[a] + fine.positions[b]);
        else
            positions[c] = area > 0.0 ? (aa * fine.positions[a]) / area : fine.positions[a];
        const Vec3 s = two ? aa * fine.normals[a] + ab * fine.normals[b] : aa * fine.normals[a];
        // Opposed normals of equal area cancel, and zero areas leave no sum; the first child's
        // normal then serves.
        normals[c] = try_normalize(s).value_or(fine.normals[a]);
        auto& row = rows[c];
        for (uint32_t child : {a, b}) {
            if (child == kNone) continue;
            for (const auto& [w, k] : fine.adjacency.row(child)) {
                // An edge inside the group would become a self-loop, so it is dropped.
                if (k >= n || map[k] == c) continue;
                row.emplace_back(w, map[k]);
            }
        }
        // Sorting brings entries for the same group together for the merge below: one unit edge
        // from each child to group 5 becomes a single entry of weight 2. Since `kept` never passes
        // `i`, the row can be compacted in place.
        std::sort(row.begin(), row.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (kept > 0 && row[kept - 1].second == row[i].second)
                row[kept - 1].first += row[i].first;
            else
                row[kept++] = row[i];
        }
        row.resize(kept);
    }
    // Has to run before the next statement moves positions and normals away.
    OrientationConstraints constraints =
        coarsen_constraints(fine.constraints, pairs, fine.normals, positions, normals);
    out = make_level(std::move(positions), std::move(normals), std::move(areas), nested_to_csr(rows),
                     std::move(constraints));
    out.children = std::move(pairs);
    return true;
}

}  // namespace

VertexHierarchy build_hierarchy(HierarchyLevel level0) {
    VertexHierarchy h;
    h.push_back(std::move(level0));
    while (h.size() < kMostLevels) {
        HierarchyLevel next;
        // The result goes into a separate object and is pushed only after the call, because
        // growing `h` could invalidate the reference to its last level.
        if (!coarsen(h.back(), next)) break;
        h.push_back(std::move(next));
    }
    return h;
}

}  // namespace quorvane

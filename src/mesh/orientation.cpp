#include "mesh/orientation.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mesh/edge_keys.hpp"

namespace quorvane {

namespace {

constexpr uint32_t next_corner(uint32_t c) { return c == 2 ? 0 : c + 1; }

}  // namespace

uint64_t orient_components(TriMesh& mesh) {
    const uint32_t count = static_cast<uint32_t>(mesh.triangles.size());
    if (count == 0) return 0;

    // Half-edges sorted by undirected key: runs of exactly two are the edges
    // the walk crosses; any other run makes its triangles part of an open piece.
    std::vector<uint32_t> sides(3 * std::size_t{count});
    for (uint32_t h = 0; h < sides.size(); ++h) sides[h] = h;
    auto key_of = [&](uint32_t h) {
        const Triangle& t = mesh.triangles[h / 3];
        return edge_keys::undirected(t[h % 3], t[next_corner(h % 3)]);
    };
    edge_keys::sort_by_key(sides, key_of);
    std::vector<uint32_t> across(sides.size(), kNone);  // per half-edge: its partner on a two-triangle edge
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i + 1;
        const uint64_t key = key_of(sides[i]);
        while (j < sides.size() && key_of(sides[j]) == key) ++j;
        if (j - i == 2 && sides[i] / 3 != sides[i + 1] / 3) {
            across[sides[i]] = sides[i + 1];
            across[sides[i + 1]] = sides[i];
        }
        i = j;
    }
    auto start_of = [&](uint32_t h, bool flipped) {
        const Triangle& t = mesh.triangles[h / 3];
        // A flipped triangle runs each of its edges the other way.
        return flipped ? t[next_corner(h % 3)] : t[h % 3];
    };

    std::vector<uint8_t> flip(count, 0), seen(count, 0);
    std::vector<uint32_t> piece, stack;
    uint64_t flipped = 0;
    for (uint32_t seed = 0; seed < count; ++seed) {
        if (seen[seed]) continue;
        piece.clear();
        stack.assign(1, seed);
        seen[seed] = 1;
        bool closed = true;
        bool any_flip = false;
        while (!stack.empty()) {
            const uint32_t t = stack.back();
            stack.pop_back();
            piece.push_back(t);
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t h = 3 * t + c;
                const uint32_t o = across[h];
                if (o == kNone) {
                    closed = false;
                    continue;
                }
                const uint32_t u = o / 3;
                if (seen[u]) continue;
                seen[u] = 1;
                // Oriented alike, the two run the shared edge opposite ways.
                flip[u] = start_of(o, false) == start_of(h, flip[t]) ? 1 : 0;
                any_flip = any_flip || flip[u];
                stack.push_back(u);
            }
        }
        if (!any_flip) continue;

        // Which of the two orientations the piece keeps.
        double kept_area = 0.0, flipped_area = 0.0, volume = 0.0;
        for (const uint32_t t : piece) {
            const Triangle& tri = mesh.triangles[t];
            const Vec3 &p = mesh.positions[tri[0]], &q = mesh.positions[tri[1]], &r = mesh.positions[tri[2]];
            const double area = norm(triangle_area_vector(mesh, t));
            const double v = dot(p, cross(q, r)) / 6.0;
            (flip[t] ? flipped_area : kept_area) += area;
            volume += flip[t] ? -v : v;
        }
        const bool invert = closed ? volume < 0.0 : flipped_area > kept_area;
        for (const uint32_t t : piece) {
            if ((flip[t] != 0) == invert) continue;
            std::swap(mesh.triangles[t][1], mesh.triangles[t][2]);
            ++flipped;
        }
    }
    return flipped;
}

}  // namespace quorvane

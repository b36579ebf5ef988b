#include "remesher/runs/group_borders.hpp"

#include <algorithm>

#include "mesh/edge_keys.hpp"

namespace quorvane {

std::vector<EdgeRecord> group_border_records(const TriMesh& mesh, std::span<const uint32_t> groups) {
    // Per edge: 1 after its first use, 2 when a second triangle of another
    // group joined (3 for the same group), and two more for every further use,
    // so that only state 2 means "two triangles of different groups".
    struct EdgeState {
        uint32_t state = 0;
        uint32_t group = 0;
    };
    const std::size_t walked = std::min(mesh.triangles.size(), groups.size());
    edge_keys::KeyTable<EdgeState> states(3 * walked);
    std::vector<uint64_t> keys;
    for (std::size_t t = 0; t < walked; ++t) {
        const Triangle& tri = mesh.triangles[t];
        for (int c = 0; c < 3; ++c) {
            const uint64_t key = edge_keys::undirected(tri[c], tri[(c + 1) % 3]);
            bool inserted = false;
            EdgeState& entry = states.get_or_insert(key, inserted);
            if (inserted) {
                entry = {1, groups[t]};
                keys.push_back(key);
            } else if (entry.state == 1) {
                entry.state = entry.group != groups[t] ? 2 : 3;
            } else {
                entry.state += 2;
            }
        }
    }
    std::vector<uint64_t> borders;
    for (uint64_t key : keys)
        if (states.find(key)->state == 2) borders.push_back(key);
    edge_keys::sort_keys(borders);
    std::vector<EdgeRecord> records;
    records.reserve(borders.size());
    for (uint64_t key : borders) {
        const uint32_t a = edge_keys::first_of(key);
        const uint32_t b = edge_keys::second_of(key);
        detail::check_index(std::max(a, b), mesh.positions.size(), "group_border_records");
        records.push_back(EdgeRecord{{mesh.positions[a], mesh.positions[b]}});
    }
    return records;
}

}  // namespace quorvane

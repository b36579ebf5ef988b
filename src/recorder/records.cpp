/*
 * Builds the point lists and slash-joined keys for layers; each function returns a new value,
 * which the caller must keep alive while a record call views it.
 */
#include "recorder/records.hpp"

#include <stdexcept>

namespace quorvane {

std::vector<Polyline> edge_segments(std::span<const std::pair<uint32_t, uint32_t>> edges,
                                    std::span<const Vec3> positions) {
    std::vector<Polyline> lines;
    lines.reserve(edges.size());
    for (const auto& [a, b] : edges) {
        // Both ends are checked before either position is read, so one bad edge throws and the
        // caller gets no partial list.
        if (a >= positions.size() || b >= positions.size())
            throw std::logic_error("edge segments: edge (" + std::to_string(a) + ", " + std::to_string(b) +
                                   ") names a vertex beyond the " + std::to_string(positions.size()) + " positions");
        lines.push_back({positions[a], positions[b]});
    }
    return lines;
}

Polyline triangle_outline(const Vec3& p0, const Vec3& p1, const Vec3& p2) { return {p0, p1, p2, p0}; }

std::string layer_key(std::string_view prefix, std::string_view layer) {
    std::string key;
    key.reserve(prefix.size() + 1 + layer.size());
    key += prefix;
    key += '/';
    key += layer;
    return key;
}

}  // namespace quorvane

/*
 * Numbers a rectangle's sides in one cyclic walk that starts just past its first corner and counts
 * the corners passed.
 */
#include "tmesh/tmesh.hpp"

namespace quorvane {

std::optional<std::vector<uint8_t>> patch_boundary_sides(const TMeshPatch& patch) {
    if (patch.tag != 1) return std::nullopt;
    const std::size_t n = patch.corners.size();
    std::size_t first = n;
    for (std::size_t i = 0; i < n; ++i)
        if (patch.corners[i] == 1) {
            first = i;
            break;
        }
    if (first == n) return std::nullopt;
    std::vector<uint8_t> sides(n);
    uint8_t side = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // Corners {2,1,1,2,1,1} give first = 1, visiting order 2,3,4,5,0,1 and sides
        // {3,3,0,1,1,2}.
        const std::size_t pos = (first + 1 + j) % n;
        sides[pos] = side;
        // Counted after the assignment, so a corner stays on the side it closes.
        if (patch.corners[pos] == 1) ++side;
    }
    return sides;
}

}  // namespace quorvane

/*
 * Copies pole records into separate flat buffers, testing each pointer on its own so that a caller
 * may ask for just some of them.
 */
#include "interface/result_copies.hpp"

#include "interface/readers.hpp"

namespace quorvane {

int32_t asked_pole_answer(const PoleRecord& pole) {
    return pole.asked_pole ? static_cast<int32_t>(*pole.asked_pole) : -1;
}

void copy_pole_records(std::span<const PoleRecord> poles, uint32_t* triangles, float* barycentric, float* points,
                       uint8_t* valences, int32_t* asked) {
    for (std::size_t i = 0; i < poles.size(); ++i) {
        const PoleRecord& pole = poles[i];
        if (triangles != nullptr) triangles[i] = pole.triangle;
        // Record i fills places 3i to 3i + 2, so record 2 lands in 6, 7 and 8; the points below
        // use the same layout.
        if (barycentric != nullptr)
            for (int k = 0; k < 3; ++k) barycentric[3 * i + k] = static_cast<float>(pole.barycentric[k]);
        if (points != nullptr) narrow_points(std::span<const Vec3>(&pole.point, 1), points + 3 * i);
        if (valences != nullptr) valences[i] = pole.valence;
        if (asked != nullptr) asked[i] = asked_pole_answer(pole);
    }
}

}  // namespace quorvane

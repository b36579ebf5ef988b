/*
 * Copies three hand-made pole records into flat arrays and compares each array whole, first with
 * all the buffers given and then with just the last one.
 */
#include "interface/result_copies.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane {
namespace {

// Pole records as the caller receives them: every field in record order, an
// unanswered pole as -1, null buffers skipped.
TEST(CopyPoleRecords, EveryFieldInOrderAndUnansweredPolesAsMinusOne) {
    const std::vector<PoleRecord> poles = {
        {std::nullopt, {0.25, 0.25, 0.5}, {1, 2, 3}, 7, 5},
        {2u, {1, 0, 0}, {-1, 0.5, 0}, 0, 3},
        {0u, {0, 1, 0}, {0, 0, 9}, 4, 3},
    };
    // The buffers start with values that differ from what is expected in every slot, so an entry
    // the copy leaves unwritten is noticed. Barycentrics and points take three floats per record.
    std::vector<uint32_t> triangles(3, 99);
    std::vector<float> barycentric(9, -9), points(9, -9);
    std::vector<uint8_t> valences(3, 0);
    std::vector<int32_t> asked(3, 42);
    copy_pole_records(poles, triangles.data(), barycentric.data(), points.data(), valences.data(), asked.data());
    EXPECT_EQ(triangles, (std::vector<uint32_t>{7, 0, 4}));
    // Exact comparison holds because these values convert from double to float without rounding.
    EXPECT_EQ(barycentric, (std::vector<float>{0.25f, 0.25f, 0.5f, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(points, (std::vector<float>{1, 2, 3, -1, 0.5f, 0, 0, 0, 9}));
    EXPECT_EQ(valences, (std::vector<uint8_t>{5, 3, 3}));
    EXPECT_EQ(asked, (std::vector<int32_t>{-1, 2, 0}));

    std::vector<int32_t> only_asked(3, 42);
    copy_pole_records(poles, nullptr, nullptr, nullptr, nullptr, only_asked.data());
    EXPECT_EQ(only_asked, (std::vector<int32_t>{-1, 2, 0}));
}

}  // namespace
}  // namespace quorvane

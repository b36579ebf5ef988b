#include "mesh/edge_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "math/splitmix.hpp"

namespace quorvane {
namespace {

struct Keyed {
    uint64_t key;
    uint32_t order;  // position before sorting, to see that equal keys keep it
    bool operator==(const Keyed&) const = default;
};

// The radix sort gives what a stable comparison sort gives, whatever the list
// size (comparison sort, 8-bit and 16-bit digits) and whichever digits the
// keys share.
TEST(SortByKey, MatchesAStableSortOverSizesAndKeyShapes) {
    struct Case {
        std::string name;
        std::size_t size;
        uint64_t mask;    // random bits kept
        uint64_t offset;  // added to every key
    };
    const std::vector<Case> cases{
        {"short list", 300, ~uint64_t{0}, 0},
        {"edge keys of a small mesh", 5000, 0x000003FF000003FFull, 0},
        {"few distinct keys", 5000, 0x7, 0},
        {"only the top digit differs", 3000, 0xFF00000000000000ull, 12345},
        {"all keys equal", 2000, 0, 77},
        {"full keys, 8-bit digits", 65536, ~uint64_t{0}, 0},
        {"full keys, 16-bit digits", 70000, ~uint64_t{0}, 0},
        {"edge keys of a large mesh", 90000, 0x0001FFFF0001FFFFull, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitMix64 random{c.size};
        std::vector<Keyed> items(c.size);
        for (uint32_t i = 0; i < c.size; ++i) items[i] = {(random.next() & c.mask) + c.offset, i};
        std::vector<Keyed> expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
        edge_keys::sort_by_key(items, [](const Keyed& k) { return k.key; });
        EXPECT_TRUE(items == expected);
    }
}

}  // namespace
}  // namespace quorvane

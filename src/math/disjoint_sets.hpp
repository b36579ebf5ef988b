// Union-find over 32-bit indices, used to group corners, vertices and records.
// The root of a class is always its smallest member, so the classes and their
// roots never depend on the order of the unions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane {

class DisjointSets {
public:
    explicit DisjointSets(std::size_t count) : parent_(count) {
        for (std::size_t i = 0; i < count; ++i) parent_[i] = static_cast<uint32_t>(i);
    }

    // The root of x's class (path halving).
    uint32_t find(uint32_t x) {
        while (parent_[x] != x) {
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }

    // Joins the classes of a and b under the smaller root.
    void unite(uint32_t a, uint32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (a < b) parent_[b] = a;
        else parent_[a] = b;
    }

private:
    std::vector<uint32_t> parent_;
};

}  // namespace quorvane

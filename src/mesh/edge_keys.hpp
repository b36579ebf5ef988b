// Vertex pairs packed into 64-bit keys, a linear-time sort of such keys and a
// small open-addressing table keyed by them. Internal helpers of the polygon
// mesh operations and the quad-mesh measures, which count and look up edges on
// every call; nothing here is iterated in hash order, so no result depends on
// the table layout.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::edge_keys {

// The directed pair (a, b) as one key; keys compare as (a, b) lexicographically.
constexpr uint64_t directed(uint32_t a, uint32_t b) {
    return (static_cast<uint64_t>(a) << 32) | static_cast<uint64_t>(b);
}

// The undirected edge {a, b} as the key of (smaller, larger).
constexpr uint64_t undirected(uint32_t a, uint32_t b) {
    return a < b ? directed(a, b) : directed(b, a);
}

constexpr uint32_t first_of(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
constexpr uint32_t second_of(uint64_t key) { return static_cast<uint32_t>(key); }

// Sorts items by a 64-bit key, ascending and stable (items with equal keys keep
// their order): least-significant-digit radix sort over 16-bit digits, skipping
// digits that every key shares; short lists use std::stable_sort.
template <class T, class KeyOf>
void sort_by_key(std::vector<T>& items, KeyOf key_of) {
    const std::size_t n = items.size();
    if (n < 512) {
        std::stable_sort(items.begin(), items.end(),
                         [&](const T& x, const T& y) { return key_of(x) < key_of(y); });
        return;
    }
    constexpr int kBits = 16;
    constexpr uint64_t kMask = (uint64_t{1} << kBits) - 1;
    std::vector<T> scratch(n);
    std::vector<std::size_t> counts(std::size_t{1} << kBits);
    for (int shift = 0; shift < 64; shift += kBits) {
        auto digit = [&](const T& item) { return static_cast<std::size_t>((key_of(item) >> shift) & kMask); };
        std::fill(counts.begin(), counts.end(), 0);
        for (const T& item : items) ++counts[digit(item)];
        if (counts[digit(items[0])] == n) continue;  // every key shares this digit
        std::size_t sum = 0;
        for (std::size_t& c : counts) {
            const std::size_t here = c;
            c = sum;
            sum += here;
        }
        for (const T& item : items) scratch[counts[digit(item)]++] = item;
        items.swap(scratch);
    }
}

inline void sort_keys(std::vector<uint64_t>& keys) {
    sort_by_key(keys, [](uint64_t k) { return k; });
}

// A 64-bit key with the index of the item it belongs to.
struct KeyedIndex {
    uint64_t key = 0;
    uint32_t index = 0;
};

// Open-addressing map from a 64-bit key to a value V, with linear probing. It is
// only looked up and updated; it is never iterated.
template <class V>
class KeyTable {
public:
    explicit KeyTable(std::size_t expected_entries = 0) { reset_capacity(expected_entries); }

    // The value under `key`, default-constructed and inserted when absent;
    // `inserted` tells which.
    V& get_or_insert(uint64_t key, bool& inserted) {
        if (2 * (size_ + 1) > keys_.size()) grow();
        std::size_t slot = find_slot(key);
        inserted = !used_[slot];
        if (inserted) {
            used_[slot] = 1;
            keys_[slot] = key;
            values_[slot] = V{};
            ++size_;
        }
        return values_[slot];
    }

    V& operator[](uint64_t key) {
        bool inserted = false;
        return get_or_insert(key, inserted);
    }

    // The value under `key`, or null when absent.
    const V* find(uint64_t key) const {
        const std::size_t slot = find_slot(key);
        return used_[slot] ? &values_[slot] : nullptr;
    }

    std::size_t size() const { return size_; }

private:
    static uint64_t mix(uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::size_t find_slot(uint64_t key) const {
        const std::size_t mask = keys_.size() - 1;
        std::size_t slot = static_cast<std::size_t>(mix(key)) & mask;
        while (used_[slot] && keys_[slot] != key) slot = (slot + 1) & mask;
        return slot;
    }

    void reset_capacity(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected + 2) capacity *= 2;
        keys_.assign(capacity, 0);
        values_.assign(capacity, V{});
        used_.assign(capacity, 0);
        size_ = 0;
    }

    void grow() {
        std::vector<uint64_t> old_keys = std::move(keys_);
        std::vector<V> old_values = std::move(values_);
        std::vector<uint8_t> old_used = std::move(used_);
        reset_capacity(old_keys.size());
        for (std::size_t i = 0; i < old_keys.size(); ++i) {
            if (!old_used[i]) continue;
            const std::size_t slot = find_slot(old_keys[i]);
            used_[slot] = 1;
            keys_[slot] = old_keys[i];
            values_[slot] = std::move(old_values[i]);
            ++size_;
        }
    }

    std::vector<uint64_t> keys_;
    std::vector<V> values_;
    std::vector<uint8_t> used_;
    std::size_t size_ = 0;
};

}  // namespace quorvane::edge_keys

// Vertex pairs packed into 64-bit keys, a linear-time sort of such keys, and
// the one family of open-addressing tables keyed by them: KeyTable (key to
// value), KeySet (keys, with removal) and EdgeKeySet (undirected edges over a
// KeySet). Every module that counts, marks or looks up edges uses these;
// where a caller walks a table it does so in table order and sorts what it
// collects before any result depends on it.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/types.hpp"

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
// their order): least-significant-digit radix sort, skipping digits that every
// key shares; short lists use std::stable_sort. Lists of up to 2^16 items take
// 8-bit digits, so that a pass costs about the list rather than its counts.
template <class T, class KeyOf>
void sort_by_key(std::vector<T>& items, KeyOf key_of) {
    const std::size_t n = items.size();
    if (n < 512) {
        std::stable_sort(items.begin(), items.end(),
                         [&](const T& x, const T& y) { return key_of(x) < key_of(y); });
        return;
    }
    // Bits in which some two keys differ: a digit without any is skipped.
    const uint64_t first = key_of(items[0]);
    uint64_t differ = 0;
    for (const T& item : items) differ |= key_of(item) ^ first;
    if (differ == 0) return;
    const int bits = n <= (std::size_t{1} << 16) ? 8 : 16;
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    std::vector<T> scratch(n);
    std::vector<std::size_t> counts(std::size_t{1} << bits);
    for (int shift = 0; shift < 64; shift += bits) {
        if (((differ >> shift) & mask) == 0) continue;  // every key shares this digit
        auto digit = [&](const T& item) { return static_cast<std::size_t>((key_of(item) >> shift) & mask); };
        std::fill(counts.begin(), counts.end(), 0);
        for (const T& item : items) ++counts[digit(item)];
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

// The bit mixer of the tables (splitmix64's finaliser).
constexpr uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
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
    bool empty() const { return size_ == 0; }

    // Calls f(key, value) for every entry, in table order.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (used_[i]) f(keys_[i], values_[i]);
    }

private:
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

// A set of 64-bit keys in an open table with linear probing and removal
// marks. Every key but the two largest values may be stored (no key made of
// two vertex indices is one of them). for_each visits the keys in table
// order, which callers sort before any result depends on it.
class KeySet {
public:
    KeySet() = default;

    // Inserts `key`; false when it was there already.
    bool insert(uint64_t key) {
        // Keep at most half of the slots taken (live or removed).
        if (2 * (size_ + removed_ + 1) > slots_.size()) {
            std::size_t capacity = 16;
            while (capacity < 4 * (size_ + 1)) capacity *= 2;
            rehash(capacity);
        }
        const std::size_t mask = slots_.size() - 1;
        std::size_t reuse = slots_.size();
        for (std::size_t slot = static_cast<std::size_t>(mix(key)) & mask;; slot = (slot + 1) & mask) {
            const uint64_t here = slots_[slot];
            if (here == key) return false;
            if (here == kRemoved && reuse == slots_.size()) reuse = slot;
            if (here == kEmpty) {
                if (reuse != slots_.size()) {
                    slots_[reuse] = key;
                    --removed_;
                } else {
                    slots_[slot] = key;
                }
                ++size_;
                return true;
            }
        }
    }

    // Removes `key`; false when it was not there.
    bool erase(uint64_t key) {
        if (size_ == 0) return false;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = static_cast<std::size_t>(mix(key)) & mask;; slot = (slot + 1) & mask) {
            const uint64_t here = slots_[slot];
            if (here == key) {
                slots_[slot] = kRemoved;
                --size_;
                ++removed_;
                return true;
            }
            if (here == kEmpty) return false;
        }
    }

    bool contains(uint64_t key) const {
        if (size_ == 0) return false;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = static_cast<std::size_t>(mix(key)) & mask;; slot = (slot + 1) & mask) {
            const uint64_t here = slots_[slot];
            if (here == key) return true;
            if (here == kEmpty) return false;
        }
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Calls f(key) for every key, in table order.
    template <class F>
    void for_each(F&& f) const {
        for (const uint64_t key : slots_)
            if (key != kEmpty && key != kRemoved) f(key);
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    static constexpr uint64_t kRemoved = ~uint64_t{0} - 1;

    void rehash(std::size_t capacity) {
        std::vector<uint64_t> old = std::move(slots_);
        slots_.assign(capacity, kEmpty);
        removed_ = 0;
        const std::size_t mask = capacity - 1;
        for (const uint64_t key : old) {
            if (key == kEmpty || key == kRemoved) continue;
            std::size_t slot = static_cast<std::size_t>(mix(key)) & mask;
            while (slots_[slot] != kEmpty) slot = (slot + 1) & mask;
            slots_[slot] = key;
        }
    }

    std::vector<uint64_t> slots_;
    std::size_t size_ = 0;
    std::size_t removed_ = 0;
};

}  // namespace quorvane::edge_keys

namespace quorvane {

// A set of undirected vertex pairs, stored as their (smaller, larger) keys in
// a KeySet. It answers membership; for_each visits the pairs in table order,
// which callers sort before any result depends on it.
class EdgeKeySet {
public:
    EdgeKeySet() = default;

    // Inserts {a, b}; false when it was there already.
    bool insert(uint32_t a, uint32_t b) { return keys_.insert(edge_keys::undirected(a, b)); }
    // Removes {a, b}; false when it was not there.
    bool erase(uint32_t a, uint32_t b) { return keys_.erase(edge_keys::undirected(a, b)); }
    bool contains(uint32_t a, uint32_t b) const { return keys_.contains(edge_keys::undirected(a, b)); }
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }

    // Calls f(a, b) with a < b for every pair, in table order.
    template <class F>
    void for_each(F&& f) const {
        keys_.for_each([&](uint64_t key) { f(edge_keys::first_of(key), edge_keys::second_of(key)); });
    }

private:
    edge_keys::KeySet keys_;
};

// The set of the edges of `pairs` (either order).
inline EdgeKeySet edge_key_set(std::span<const VertexPair> pairs) {
    EdgeKeySet set;
    for (const VertexPair& pair : pairs) set.insert(pair.first, pair.second);
    return set;
}

}  // namespace quorvane

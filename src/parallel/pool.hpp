// The process-wide data-parallel pool. Every data-parallel loop of the library
// goes through these few functions, which own the oneTBB calls: the pool is made
// on first use (its worker count from QUORVANE_POOL_THREADS when that is a
// positive whole number, else the hardware threads the process may run on),
// small ranges run serially, and an exception thrown by a task reaches the
// caller after the join.
//
// Determinism: ranges are cut into chunks whose bounds depend only on the range
// and the grain, never on the number of threads, and ordered reductions combine
// chunk results in chunk order. Building with QUORVANE_SERIAL_LOOPS makes every
// loop serial, for chasing races.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvane::parallel {

// Number of threads that a parallel loop started here may use (at least 1).
std::size_t thread_count();

// Runs `body` with the pool limited to `threads` threads (for tests and
// benchmarks that compare thread counts). Nested loops inside use that limit.
void with_thread_count(std::size_t threads, const std::function<void()>& body);

namespace detail {
// Runs chunk(c) for every chunk c in [0, chunks) on the pool; rethrows the first
// exception (by chunk order) on the calling thread once all chunks ended.
void run_chunks(std::size_t chunks, const std::function<void(std::size_t)>& chunk);
// Runs both tasks, possibly at once; rethrows as above (the first task's first).
void run_two(const std::function<void()>& a, const std::function<void()>& b);
}  // namespace detail

// Calls body(lo, hi) over consecutive sub-ranges of [begin, end) of at most
// `grain` indices each. Ranges of at most `grain` indices run on the caller.
template <class Body>
void for_ranges(std::size_t begin, std::size_t end, std::size_t grain, Body&& body) {
    if (end <= begin) return;
    if (grain == 0) grain = 1;
    const std::size_t n = end - begin;
    const std::size_t chunks = (n + grain - 1) / grain;
    if (chunks <= 1) {
        body(begin, end);
        return;
    }
    detail::run_chunks(chunks, [&](std::size_t c) {
        const std::size_t lo = begin + c * grain;
        const std::size_t hi = lo + grain < end ? lo + grain : end;
        body(lo, hi);
    });
}

// Calls body(i) for every i in [begin, end).
template <class Body>
void for_each_index(std::size_t begin, std::size_t end, Body&& body, std::size_t grain = 256) {
    for_ranges(begin, end, grain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) body(i);
    });
}

// Collects f(i) for i in [0, n) into a vector in index order.
template <class T, class F>
std::vector<T> map_indices(std::size_t n, F&& f, std::size_t grain = 256) {
    std::vector<T> out(n);
    for_ranges(0, n, grain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) out[i] = f(i);
    });
    return out;
}

// Ordered reduction: partial = chunk_fn(lo, hi) per chunk of `grain` indices,
// then the partials are folded left to right with combine(acc, partial), so
// the result never depends on the thread count.
template <class T, class ChunkFn, class Combine>
T reduce_ordered(std::size_t begin, std::size_t end, std::size_t grain, T init, ChunkFn&& chunk_fn,
                 Combine&& combine) {
    if (end <= begin) return init;
    if (grain == 0) grain = 1;
    const std::size_t chunks = (end - begin + grain - 1) / grain;
    std::vector<T> partial(chunks, init);
    for_ranges(0, chunks, 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t c = lo; c < hi; ++c) {
            const std::size_t a = begin + c * grain;
            const std::size_t b = a + grain < end ? a + grain : end;
            partial[c] = chunk_fn(a, b);
        }
    });
    T acc = std::move(init);
    for (auto& p : partial) acc = combine(std::move(acc), std::move(p));
    return acc;
}

// Ordered gathering: chunk_fn(lo, hi, out) appends to an empty list per chunk
// of `grain` indices, and the lists are joined in chunk order, so the result
// never depends on the thread count. The elements are moved into the joined
// list and each chunk's list is freed as soon as it is joined, so that the
// elements are never held twice.
template <class T, class ChunkFn>
std::vector<T> concat_ordered(std::size_t begin, std::size_t end, std::size_t grain, ChunkFn&& chunk_fn) {
    if (end <= begin) return {};
    if (grain == 0) grain = 1;
    const std::size_t chunks = (end - begin + grain - 1) / grain;
    std::vector<std::vector<T>> parts(chunks);
    for_ranges(0, chunks, 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t c = lo; c < hi; ++c) {
            const std::size_t a = begin + c * grain;
            chunk_fn(a, a + grain < end ? a + grain : end, parts[c]);
        }
    });
    if (chunks == 1) return std::move(parts[0]);
    std::size_t total = 0;
    for (const auto& part : parts) total += part.size();
    std::vector<T> all;
    all.reserve(total);
    for (auto& part : parts) {
        all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        std::vector<T>().swap(part);
    }
    return all;
}

// Sorts `values` ascending by operator<: runs of `grain` values sorted on the
// pool, then merged pairwise on the pool, run widths doubling (on a pool of
// one thread, std::sort). For values
// ordered totally whose equal ones are alike (integer keys), the result is
// std::sort's, for any number of threads.
template <class T>
void sort_values(std::vector<T>& values, std::size_t grain = 16384) {
    const std::size_t n = values.size();
    if (grain == 0) grain = 1;
    if (n <= grain || thread_count() < 2) {
        std::sort(values.begin(), values.end());
        return;
    }
    const auto at = [](std::vector<T>& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
    for_ranges(0, (n + grain - 1) / grain, 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t r = lo; r < hi; ++r)
            std::sort(at(values, r * grain), at(values, std::min(n, (r + 1) * grain)));
    });
    std::vector<T> merged(n);
    for (std::size_t width = grain; width < n; width *= 2) {
        for_ranges(0, (n + 2 * width - 1) / (2 * width), 1, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t pair = lo; pair < hi; ++pair) {
                const std::size_t a = pair * 2 * width;
                const std::size_t m = std::min(n, a + width);
                const std::size_t b = std::min(n, a + 2 * width);
                std::merge(at(values, a), at(values, m), at(values, m), at(values, b), at(merged, a));
            }
        });
        values.swap(merged);
    }
}

// Scratch objects for the tasks of one loop, in place of thread-local ones that
// would stay allocated (often one entry per mesh element per pool thread) after
// the run: a task takes one for its length and hands it back when the lease
// ends, so at most as many exist as tasks ran at once, and all are freed with
// the pool. A taken object holds whatever an earlier task left in it.
template <class T>
class ScratchPool {
public:
    class Lease {
    public:
        Lease(ScratchPool& pool, std::unique_ptr<T> item) : pool_(&pool), item_(std::move(item)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { pool_->give_back(std::move(item_)); }
        T& operator*() const { return *item_; }
        T* operator->() const { return item_.get(); }

    private:
        ScratchPool* pool_;
        std::unique_ptr<T> item_;
    };

    // Frees the objects not lent out.
    void clear() {
        std::vector<std::unique_ptr<T>> freed;
        const std::lock_guard<std::mutex> lock(mutex_);
        freed.swap(free_);
    }

    Lease take() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<T> item = std::move(free_.back());
                free_.pop_back();
                return Lease(*this, std::move(item));
            }
        }
        return Lease(*this, std::make_unique<T>());
    }

private:
    // Out of memory for the free list, the object is simply freed.
    void give_back(std::unique_ptr<T> item) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        try {
            free_.push_back(std::move(item));
        } catch (...) {
        }
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> free_;
};

// Fork-join of two tasks.
template <class A, class B>
void fork_join(A&& a, B&& b) {
    detail::run_two(std::function<void()>(std::forward<A>(a)), std::function<void()>(std::forward<B>(b)));
}

}  // namespace quorvane::parallel

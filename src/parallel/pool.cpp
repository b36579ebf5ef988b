#include "parallel/pool.hpp"

#include "core/stop_flag.hpp"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace quorvane::parallel {
namespace {

std::size_t configured_threads() {
    if (const char* env = std::getenv("QUORVANE_POOL_THREADS")) {
        unsigned long long v = 0;
        const char* end = env + std::strlen(env);
        const auto r = std::from_chars(env, end, v);
        if (r.ec == std::errc() && r.ptr == end && v > 0 && v <= 4096) return static_cast<std::size_t>(v);
    }
    // The hardware threads this process may run on: under an affinity mask
    // (taskset, a container's CPU set) fewer than the machine has. A pool
    // asked for more than that gets no more workers, and oneTBB says so on
    // the host's standard error.
    const int hw = tbb::info::default_concurrency();
    return hw < 1 ? 1 : static_cast<std::size_t>(hw);
}

// The process-wide arena, made on first use.
tbb::task_arena& global_arena() {
    static tbb::task_arena arena(static_cast<int>(configured_threads()));
    return arena;
}

// How deep the calling thread is inside one of the pool's arenas (the
// process-wide one, or one of with_thread_count) or inside a task of theirs.
// oneTBB's own thread index cannot say this: once an arena call returns, the
// calling thread stays attached to oneTBB's implicit arena, whose index is no
// longer "outside", and loops run there would use every hardware thread.
thread_local std::size_t arena_depth = 0;

bool inside_arena() { return arena_depth > 0; }

// Marks the current thread as inside an arena for its lifetime.
class InArena {
public:
    InArena() { ++arena_depth; }
    ~InArena() { --arena_depth; }
    InArena(const InArena&) = delete;
    InArena& operator=(const InArena&) = delete;
};

// Runs f inside the pool's arena unless the caller already runs in one of
// ours (nested loops, or a limit set by with_thread_count).
template <class F>
void in_arena(F&& f) {
    if (inside_arena()) {
        f();
    } else {
        global_arena().execute([&] {
            const InArena inside;
            f();
        });
    }
}

// Keeps the exception of the lowest-numbered failing task.
class FirstError {
public:
    void keep(std::size_t order, std::exception_ptr e) {
        std::lock_guard lock(mutex_);
        if (!error_ || order < order_) {
            error_ = std::move(e);
            order_ = order;
        }
    }
    void rethrow() {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
    std::size_t order_ = 0;
};

}  // namespace

std::size_t thread_count() {
    if (inside_arena()) {
        const int n = tbb::this_task_arena::max_concurrency();
        return n < 1 ? 1 : static_cast<std::size_t>(n);
    }
    const int n = global_arena().max_concurrency();
    return n < 1 ? 1 : static_cast<std::size_t>(n);
}

void with_thread_count(std::size_t threads, const std::function<void()>& body) {
    if (threads == 0) threads = 1;
    tbb::task_arena arena(static_cast<int>(threads));
    std::exception_ptr error;
    arena.execute([&] {
        const InArena inside;
        try {
            body();
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
}

namespace detail {

void run_chunks(std::size_t chunks, const std::function<void(std::size_t)>& chunk) {
#ifdef QUORVANE_SERIAL_LOOPS
    for (std::size_t c = 0; c < chunks; ++c) chunk(c);
#else
    FirstError error;
    const std::atomic<bool>* stop_flag = current_stop_flag();
    in_arena([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              const InArena inside;  // a worker thread's nested loops stay here
                              const StopFlagScope named(stop_flag);
                              for (std::size_t c = r.begin(); c != r.end(); ++c) {
                                  try {
                                      chunk(c);
                                  } catch (...) {
                                      error.keep(c, std::current_exception());
                                  }
                              }
                          });
    });
    error.rethrow();
#endif
}

void run_two(const std::function<void()>& a, const std::function<void()>& b) {
#ifdef QUORVANE_SERIAL_LOOPS
    a();
    b();
#else
    FirstError error;
    const std::atomic<bool>* stop_flag = current_stop_flag();
    in_arena([&] {
        tbb::parallel_invoke(
            [&] {
                const InArena inside;
                const StopFlagScope named(stop_flag);
                try {
                    a();
                } catch (...) {
                    error.keep(0, std::current_exception());
                }
            },
            [&] {
                const InArena inside;
                const StopFlagScope named(stop_flag);
                try {
                    b();
                } catch (...) {
                    error.keep(1, std::current_exception());
                }
            });
    });
    error.rethrow();
#endif
}

}  // namespace detail
}  // namespace quorvane::parallel

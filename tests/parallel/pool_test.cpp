#include "parallel/pool.hpp"

#include <gtest/gtest.h>

#include "core/stop_flag.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

double ordered_sum(std::size_t threads) {
    double result = 0;
    parallel::with_thread_count(threads, [&] {
        result = parallel::reduce_ordered(
            0, 100000, 1000, 0.0,
            [](std::size_t lo, std::size_t hi) {
                double s = 0;
                for (std::size_t i = lo; i < hi; ++i) s += 1.0 / (1.0 + static_cast<double>(i));
                return s;
            },
            [](double a, double b) { return a + b; });
    });
    return result;
}

TEST(Pool, OrderedReductionIsBitIdenticalForAnyThreadCount) {
    const double one = ordered_sum(1);
    const double eight = ordered_sum(8);
    EXPECT_EQ(std::bit_cast<uint64_t>(one), std::bit_cast<uint64_t>(eight));
}

TEST(Pool, ThreadCountFollowsTheLimit) {
    EXPECT_GE(parallel::thread_count(), 1u);
    std::size_t seen = 0;
    parallel::with_thread_count(3, [&] { seen = parallel::thread_count(); });
    EXPECT_EQ(seen, 3u);
}

TEST(Pool, ExceptionInATaskReachesTheCaller) {
    EXPECT_THROW(parallel::for_each_index(0, 10000, [](std::size_t i) {
                     if (i == 7777) throw std::runtime_error("boom");
                 }, 16),
                 std::runtime_error);
    EXPECT_THROW(parallel::fork_join([] {}, [] { throw std::logic_error("b"); }), std::logic_error);
}

TEST(Pool, NestedLoopsAndOrderedCollection) {
    std::vector<std::size_t> inner(64 * 64, 0);
    parallel::for_each_index(0, 64, [&](std::size_t i) {
        parallel::for_each_index(0, 64, [&](std::size_t j) { inner[i * 64 + j] = i * 64 + j; }, 4);
    }, 1);
    for (std::size_t k = 0; k < inner.size(); ++k) ASSERT_EQ(inner[k], k);
    const auto squares = parallel::map_indices<std::size_t>(5000, [](std::size_t i) { return i * i; }, 7);
    for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
}

// Sorting on the pool gives std::sort's order for any number of threads:
// lists within one run, of whole runs, and of runs and a part (an odd
// number of runs leaves one unpaired at a merge), with repeated keys.
TEST(Pool, SortedValuesAreInStdSortOrder) {
    for (const std::size_t n : {0u, 7u, 64u, 65u, 200u, 1000u}) {
        SCOPED_TRACE(n);
        std::vector<uint64_t> values(n);
        uint64_t x = 12345;
        for (uint64_t& v : values) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            v = (x >> 40) % 97;
        }
        std::vector<uint64_t> expected = values;
        std::sort(expected.begin(), expected.end());
        for (const std::size_t threads : {1u, 4u}) {
            std::vector<uint64_t> sorted = values;
            parallel::with_thread_count(threads, [&] { parallel::sort_values(sorted, 16); });
            EXPECT_EQ(sorted, expected) << threads;
        }
    }
}

// The thread ids that run the chunks of one top-level loop of `chunks`
// chunks, each long enough for idle workers to take some.
std::set<std::thread::id> loop_thread_ids(std::size_t chunks) {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    parallel::for_each_index(0, chunks, [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
    }, 1);
    return ids;
}

// The stop flag named on the calling thread is the one every task of its
// loops (nested ones too) reads; outside the scope none is named.
TEST(Pool, LoopTasksSeeTheCallersStopFlag) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    {
        const StopFlagScope named(&stop);
        parallel::for_each_index(0, 64, [&](std::size_t) {
            if (current_stop_flag() != &stop) ++wrong;
            parallel::for_each_index(0, 8, [&](std::size_t) {
                if (current_stop_flag() != &stop) ++wrong;
            }, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }, 1);
        stop.store(true);
        EXPECT_TRUE(stop_requested());
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(current_stop_flag(), nullptr);
    EXPECT_FALSE(stop_requested());
}

// QUORVANE_POOL_THREADS=1 holds for every loop, not only the first: the ctest
// entry parallel.pool_one_thread runs this with the variable set (a process
// whose pool was made with more threads skips it).
// Scratch objects counted as they are made and freed.
struct CountedScratch {
    static inline std::atomic<int> alive{0};
    static inline std::atomic<int> made{0};
    std::vector<int> marks;
    CountedScratch() {
        ++alive;
        ++made;
    }
    ~CountedScratch() { --alive; }
};

// A pool makes no more scratch objects than tasks ran at once, hands one to
// one task at a time, and frees all of them with itself.
TEST(Pool, ScratchIsSharedByTasksAndFreedWithItsPool) {
    CountedScratch::alive = 0;
    CountedScratch::made = 0;
    std::atomic<int> clashes{0};
    {
        parallel::ScratchPool<CountedScratch> scratches;
        parallel::for_ranges(0, 4096, 8, [&](std::size_t lo, std::size_t hi) {
            const auto scratch = scratches.take();
            if (!scratch->marks.empty()) ++clashes;  // another task holds it
            scratch->marks.assign(hi - lo, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            scratch->marks.clear();
        });
        EXPECT_GE(CountedScratch::made.load(), 1);
        EXPECT_LE(CountedScratch::made.load(), static_cast<int>(parallel::thread_count()));
        EXPECT_EQ(CountedScratch::alive.load(), CountedScratch::made.load());
    }
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(CountedScratch::alive.load(), 0);
}

// Without QUORVANE_POOL_THREADS the pool has as many threads as the CPUs the
// process may run on; the suite also runs this under an affinity mask of one
// CPU, where a pool sized by the machine's count asks oneTBB for workers it
// will not get (and oneTBB says so on standard error).
TEST(PoolThreads, AsManyAsTheCpusTheProcessMayRunOn) {
    if (std::getenv("QUORVANE_POOL_THREADS") != nullptr) GTEST_SKIP() << "QUORVANE_POOL_THREADS is set";
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    EXPECT_EQ(parallel::thread_count(), static_cast<std::size_t>(CPU_COUNT(&mask)));
}

TEST(PoolOneThread, EveryTopLevelLoopRunsOnTheCallingThreadAlone) {
    if (parallel::thread_count() != 1) GTEST_SKIP() << "needs QUORVANE_POOL_THREADS=1";
    const auto first = loop_thread_ids(64);
    const auto second = loop_thread_ids(64);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(parallel::thread_count(), 1u);
    std::size_t nested = 0;
    parallel::for_each_index(0, 4, [&](std::size_t) { nested = parallel::thread_count(); }, 1);
    EXPECT_EQ(nested, 1u);
}

}  // namespace
}  // namespace quorvane

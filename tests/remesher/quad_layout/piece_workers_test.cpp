#include "remesher/quad_layout/piece_workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/internal_failure.hpp"
#include "support/recording_sink.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

TEST(PieceWorkers, ThreadCountText) {
    constexpr uint64_t kMax = UINT64_MAX;
    const struct {
        const char* text;
        std::optional<uint64_t> count;
    } cases[] = {
        {"0", 1}, {"1", 1}, {"+3", 3}, {"12", 12}, {"18446744073709551615", kMax},
        {"18446744073709551616", std::nullopt}, {"-3", std::nullopt}, {" 3", std::nullopt},
        {"3 ", std::nullopt}, {"three", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"++3", std::nullopt}, {"3x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_thread_count(c.text), c.count) << '"' << c.text << '"';
}

// The environment variable sets the count, bounded; anything unreadable
// means the hardware threads.
TEST(PieceWorkers, ThreadCountFromEnvironment) {
    const char* before = std::getenv("QUORVANE_THREADS");
    const std::string kept = before ? before : "";
    const uint64_t hardware = std::min<uint64_t>(std::max(1u, std::thread::hardware_concurrency()),
                                                 kMostWorkerThreads);
    const struct {
        const char* value;
        uint64_t count;
    } cases[] = {{"0", 1}, {"+3", 3}, {"100000", kMostWorkerThreads}, {"-3", hardware}, {"four", hardware}};
    for (const auto& c : cases) {
        setenv("QUORVANE_THREADS", c.value, 1);
        EXPECT_EQ(worker_thread_count(), c.count) << c.value;
    }
    unsetenv("QUORVANE_THREADS");
    EXPECT_EQ(worker_thread_count(), hardware);
    if (before) setenv("QUORVANE_THREADS", kept.c_str(), 1);
}

PieceMesh marked(std::size_t job) {
    PieceMesh mesh;
    mesh.work_vertices = job;
    return mesh;
}

// Runs that must stay on the calling thread: one worker, one job, or a sink
// that wants records. The caller's own sink sees every text, in order.
TEST(PieceWorkers, SequentialRunsStayOnTheCallingThread) {
    const struct {
        std::size_t jobs;
        uint64_t threads;
        bool wants_records;
    } cases[] = {{4, 1, false}, {4, 0, false}, {1, 8, false}, {4, 8, true}};
    for (const auto& c : cases) {
        testing::RecordingSink sink(c.wants_records);
        const auto caller = std::this_thread::get_id();
        bool elsewhere = false;
        const auto outcomes = run_piece_jobs(
            c.jobs,
            [&](std::size_t job, ProgressSink& s) -> Result<PieceMesh> {
                elsewhere |= std::this_thread::get_id() != caller;
                if (auto ok = s.progress("job " + std::to_string(job)); !ok) return fail(ok.error());
                return marked(job);
            },
            sink, c.threads);
        ASSERT_TRUE(outcomes);
        ASSERT_EQ(outcomes->size(), c.jobs);
        EXPECT_FALSE(elsewhere);
        std::vector<std::string> want;
        for (std::size_t j = 0; j < c.jobs; ++j) {
            EXPECT_EQ((*outcomes)[j]->work_vertices, j);
            want.push_back("job " + std::to_string(j));
        }
        EXPECT_EQ(sink.stages, want);
    }
}

// A sequential stop ends the run at once: later jobs are not run.
TEST(PieceWorkers, SequentialStopEndsAtOnce) {
    testing::RecordingSink sink(false);
    sink.stop_from = 1;
    std::vector<std::size_t> ran;
    const auto outcomes = run_piece_jobs(
        4,
        [&](std::size_t job, ProgressSink& s) -> Result<PieceMesh> {
            ran.push_back(job);
            if (auto ok = s.progress("stage"); !ok) return fail(ok.error());
            return marked(job);
        },
        sink, 1);
    ASSERT_FALSE(outcomes);
    EXPECT_EQ(outcomes.error().text(), "stopped on request");
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1}));
}

// Workers run off the calling thread, every job exactly once; outcomes come
// back in job order and every text reaches the caller on the calling thread.
TEST(PieceWorkers, ParallelJobsInJobOrder) {
    struct ThreadSink final : ProgressSink {
        bool wants_records() override { return false; }
        void record(std::string_view, const RecordValue&) override {}
        Status progress(std::string_view stage) override {
            if (std::this_thread::get_id() != caller) off_thread = true;
            texts.insert(std::string(stage));
            return {};
        }
        std::thread::id caller = std::this_thread::get_id();
        bool off_thread = false;
        std::multiset<std::string> texts;
    } sink;
    constexpr std::size_t kJobs = 12;
    std::atomic<int> on_caller{0};
    std::vector<std::atomic<int>> runs(kJobs);
    const auto outcomes = run_piece_jobs(
        kJobs,
        [&](std::size_t job, ProgressSink& s) -> Result<PieceMesh> {
            if (std::this_thread::get_id() == sink.caller) ++on_caller;
            ++runs[job];
            EXPECT_FALSE(s.wants_records());
            for (int k = 0; k < 3; ++k)
                if (auto ok = s.progress("job " + std::to_string(job)); !ok) return fail(ok.error());
            if (job == 5) return fail(LibraryError::numerical("piece five fails"));
            return marked(job);
        },
        sink, 4);
    ASSERT_TRUE(outcomes);
    ASSERT_EQ(outcomes->size(), kJobs);
    EXPECT_EQ(on_caller.load(), 0);
    EXPECT_FALSE(sink.off_thread);
    EXPECT_EQ(sink.texts.size(), 3 * kJobs);
    for (std::size_t j = 0; j < kJobs; ++j) {
        EXPECT_EQ(runs[j].load(), 1);
        EXPECT_EQ(sink.texts.count("job " + std::to_string(j)), 3u);
        if (j == 5) {
            EXPECT_EQ((*outcomes)[j].error().message, "piece five fails");
        } else {
            EXPECT_EQ((*outcomes)[j]->work_vertices, j);
        }
    }
}

// A stop asked for while pieces run: every worker's next stage fails, the run
// returns the caller's error once all have ended, and nothing reaches the
// caller after the stop.
TEST(PieceWorkers, StopWhilePiecesRun) {
    struct StoppingSink final : ProgressSink {
        bool wants_records() override { return false; }
        void record(std::string_view, const RecordValue&) override {}
        Status progress(std::string_view) override {
            if (++calls >= 3) return fail(LibraryError::stopped());
            return {};
        }
        int calls = 0;
    } sink;
    std::atomic<int> stopped_jobs{0};
    std::atomic<int> running{0};
    const auto outcomes = run_piece_jobs(
        16,
        [&](std::size_t, ProgressSink& s) -> Result<PieceMesh> {
            ++running;
            for (int k = 0; k < 200; ++k) {
                if (auto ok = s.progress("stage"); !ok) {
                    ++stopped_jobs;
                    --running;
                    return fail(ok.error());
                }
                std::this_thread::sleep_for(1ms);
            }
            --running;
            return PieceMesh{};
        },
        sink, 4);
    ASSERT_FALSE(outcomes);
    EXPECT_EQ(outcomes.error().text(), "stopped on request");
    EXPECT_EQ(running.load(), 0);  // every worker has ended
    EXPECT_EQ(sink.calls, 3);      // no text after the stop reached the caller
    EXPECT_GE(stopped_jobs.load(), 1);
}

// Workers never wait for the caller's callback: while the first forwarded
// text is held in the callback, every piece still runs to its end.
TEST(PieceWorkers, SlowCallbackDoesNotSlowPieces) {
    constexpr int kTexts = 20;
    constexpr std::size_t kJobs = 4;
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t pieces_ended = 0;
    struct HoldingSink final : ProgressSink {
        std::mutex* mutex = nullptr;
        std::condition_variable* ended = nullptr;
        std::size_t* pieces_ended = nullptr;
        bool all_ended_in_first_call = false;
        int calls = 0;
        bool wants_records() override { return false; }
        void record(std::string_view, const RecordValue&) override {}
        Status progress(std::string_view) override {
            if (calls++ == 0) {
                // Pieces that waited for this call would never end: the wait
                // then gives up after a minute and the test fails.
                std::unique_lock lock(*mutex);
                all_ended_in_first_call =
                    ended->wait_for(lock, 60s, [&] { return *pieces_ended == kJobs; });
            }
            return {};
        }
    } sink;
    sink.mutex = &mutex;
    sink.ended = &ended;
    sink.pieces_ended = &pieces_ended;
    const auto outcomes = run_piece_jobs(
        kJobs,
        [&](std::size_t, ProgressSink& s) -> Result<PieceMesh> {
            for (int k = 0; k < kTexts; ++k) (void)s.progress("stage");
            {
                const std::lock_guard lock(mutex);
                ++pieces_ended;
            }
            ended.notify_all();
            return PieceMesh{};
        },
        sink, kJobs);
    ASSERT_TRUE(outcomes);
    EXPECT_TRUE(sink.all_ended_in_first_call);
    EXPECT_EQ(sink.calls, kTexts * static_cast<int>(kJobs));
}

// An exception on a worker reaches the calling thread after every worker has
// ended; the other jobs still ran.
TEST(PieceWorkers, WorkerExceptionIsCarriedAfterTheJoin) {
    testing::RecordingSink sink(false);
    std::atomic<int> finished{0};
    try {
        (void)run_piece_jobs(
            6,
            [&](std::size_t job, ProgressSink&) -> Result<PieceMesh> {
                if (job == 0) throw std::runtime_error("index out of range");
                std::this_thread::sleep_for(5ms);
                ++finished;
                return PieceMesh{};
            },
            sink, 2);
        ADD_FAILURE() << "no exception";
    } catch (const InternalFailure& e) {
        EXPECT_EQ(std::string(e.what()), "a piece worker thread failed: index out of range");
    }
    // The worker that threw ended; the other took the remaining jobs.
    EXPECT_EQ(finished.load(), 5);
}

// A thread that cannot be started stops the workers already running and
// joins them before the run fails.
TEST(PieceWorkers, FailedThreadStartJoinsTheOthers) {
    testing::RecordingSink sink(false);
    int starts = 0;
    std::atomic<int> running{0};
    const detail::ThreadStarter starter = [&](std::function<void()> body) {
        if (++starts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    try {
        (void)detail::run_piece_jobs_with(
            8,
            [&](std::size_t, ProgressSink& s) -> Result<PieceMesh> {
                ++running;
                for (int k = 0; k < 1000; ++k) {
                    if (auto ok = s.progress("stage"); !ok) {
                        --running;
                        return fail(ok.error());
                    }
                    std::this_thread::sleep_for(1ms);
                }
                --running;
                return PieceMesh{};
            },
            sink, 4, starter);
        ADD_FAILURE() << "no exception";
    } catch (const InternalFailure& e) {
        EXPECT_EQ(std::string(e.what()), "a piece worker thread could not be started");
    }
    EXPECT_EQ(running.load(), 0);
    EXPECT_TRUE(sink.stages.empty());
}

}  // namespace
}  // namespace quorvane

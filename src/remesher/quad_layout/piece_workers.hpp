// The runner of the jobs of a quad-layout run: the pieces of a model meshed
// one after another on the calling thread, or on worker threads that take
// jobs from a shared counter and store each outcome in the job's own slot.
// The caller's sink stays on the calling thread: workers send their stage
// texts over a channel and the calling thread hands them on; when the
// caller's progress fails (a stop request) it keeps that error and raises a
// stop flag that makes every worker's next progress fail too. Also the
// worker-thread count read from QUORVANE_THREADS, which the height bake uses
// as well. Used by the pieces driver (remesher/quad_layout/pieces.hpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "recorder/sink.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

// More worker threads than this are never started, whatever QUORVANE_THREADS
// asks for.
inline constexpr uint64_t kMostWorkerThreads = 256;

// The value of QUORVANE_THREADS read as a count: an optional leading plus
// sign, then digits only, within 64 bits; 0 counts as 1. None for any other
// text (empty, a lone sign, a minus sign, blanks, letters, overflow).
std::optional<uint64_t> parse_thread_count(std::string_view text);

// QUORVANE_THREADS when it reads as a count, else the hardware threads (1
// when the system cannot tell); at least 1 and at most kMostWorkerThreads.
uint64_t worker_thread_count();

// An unbounded channel of texts from many senders to one receiver. The
// receiver's `receive` waits for the next text and answers none once every
// sender is released and the queue is empty.
class ProgressChannel {
public:
    // Registers one more sender; every call is matched by one release_sender.
    void add_sender();
    void release_sender();
    // Never blocks.
    void send(std::string text);
    std::optional<std::string> receive();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    uint64_t senders_ = 0;
};

// The sink of a worker thread: wants no records (they are dropped), and
// sends a copy of every stage text to the calling thread; fails with Stopped
// once the run's stop flag is set.
class WorkerSink final : public ProgressSink {
public:
    WorkerSink(ProgressChannel& channel, const std::atomic<bool>& stop) : channel_(channel), stop_(stop) {}
    bool wants_records() override { return false; }
    void record(std::string_view, const RecordValue&) override {}
    Status progress(std::string_view stage) override;

private:
    ProgressChannel& channel_;
    const std::atomic<bool>& stop_;
};

// The work of job i with the sink it reports through. It may run on several
// threads at once, each with a different job.
using PieceJobFunction = std::function<Result<PieceMesh>(std::size_t job, ProgressSink& sink)>;

// Runs `job_count` jobs with min(threads, job_count) workers. Sequentially on
// the calling thread, with the caller's sink, when fewer than two workers
// would run or the sink wants records: a Stopped outcome then ends the run
// at once. Otherwise on worker threads: after every worker has ended, the
// error the caller's progress answered ends the run when there was one, and
// an exception on a worker is carried to the calling thread (a worker that
// failed, or one that could not be started, is an internal failure of the
// run). The outcomes come in job order; a job that was never run reads as
// Stopped.
Result<std::vector<Result<PieceMesh>>> run_piece_jobs(std::size_t job_count, const PieceJobFunction& job,
                                                      ProgressSink& sink, uint64_t threads);

namespace detail {

// Starts one thread running `body`; throws std::system_error when it cannot.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// run_piece_jobs with threads started by `start` (tests make it fail).
Result<std::vector<Result<PieceMesh>>> run_piece_jobs_with(std::size_t job_count, const PieceJobFunction& job,
                                                           ProgressSink& sink, uint64_t threads,
                                                           const ThreadStarter& start);

}  // namespace detail

}  // namespace quorvane

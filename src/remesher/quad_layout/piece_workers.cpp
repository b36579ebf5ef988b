/*
 * Runs a list of piece jobs either one after another on the calling thread or on several worker
 * threads, and returns the outcomes in job order. Workers draw job numbers from one atomic
 * counter, put each outcome in that job's slot and send stage texts through a channel. Meanwhile
 * the calling thread drains the channel into the caller's sink until every sender is released,
 * then joins the workers before it reads failures or slots. A failed progress call or a failed
 * thread start raises the shared stop flag, which makes the workers' later progress calls fail.
 */
#include "remesher/quad_layout/piece_workers.hpp"

#include "core/stop_flag.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "core/internal_failure.hpp"

namespace quorvane {

// Only one plus sign is taken off, so "+8" gives 8 while "++8" fails at the second sign.
std::optional<uint64_t> parse_thread_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because the unsigned product would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 still fits 64 bits and a 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return std::max<uint64_t>(value, 1);
}

uint64_t worker_thread_count() {
    // Zero can mean "no usable setting" here because the parser never returns it: the text "0"
    // comes back as 1.
    uint64_t count = 0;
    const char* text = std::getenv("QUORVANE_THREADS");
    if (text != nullptr)
        if (const auto parsed = parse_thread_count(text)) count = *parsed;
    if (count == 0) count = std::max<uint64_t>(std::thread::hardware_concurrency(), 1);
    return std::min(count, kMostWorkerThreads);
}

void ProgressChannel::add_sender() {
    const std::lock_guard lock(mutex_);
    ++senders_;
}

// The receiver may be asleep on an empty queue, so it must be woken to see that the sender count
// has changed; without this the last release could leave it waiting.
void ProgressChannel::release_sender() {
    {
        const std::lock_guard lock(mutex_);
        --senders_;
    }
    ready_.notify_all();
}

void ProgressChannel::send(std::string text) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(text));
    }
    ready_.notify_one();
}

std::optional<std::string> ProgressChannel::receive() {
    std::unique_lock lock(mutex_);
    // The predicate is checked again after each wake-up, and the queue is looked at first on
    // return, so texts sent before the last release are still delivered.
    ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    return text;
}

Status WorkerSink::progress(std::string_view stage) {
    // Relaxed order is enough because the flag carries no other data with it; outcomes reach the
    // calling thread through the joins.
    if (stop_.load(std::memory_order_relaxed)) return fail(LibraryError::stopped());
    channel_.send(std::string(stage));
    return {};
}

namespace {

// Everything the workers of one run share.
struct WorkerPool {
    std::size_t job_count = 0;
    const PieceJobFunction* job = nullptr;
    ProgressChannel channel;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> next_job{0};
    std::vector<std::mutex> slot_locks;
    std::vector<std::optional<Result<PieceMesh>>> slots;
    // Each worker writes only its own entry, and the entries are read after the joins, so they
    // need no lock.
    std::vector<std::exception_ptr> failures;  // per worker

    explicit WorkerPool(std::size_t jobs, std::size_t workers)
        : job_count(jobs), slot_locks(jobs), slots(jobs), failures(workers) {}
};

// Releases one sender of the channel when it goes out of scope, however the
// worker ends: otherwise the calling thread would wait for it for ever.
struct SenderGuard {
    ProgressChannel& channel;
    ~SenderGuard() { channel.release_sender(); }
};

void worker_loop(WorkerPool& pool, std::size_t worker) {
    // Declared outside the try block so that the sender is released after the catch block has
    // stored the exception.
    SenderGuard sender{pool.channel};
    try {
        WorkerSink sink(pool.channel, pool.stop);
        // The long stages of the jobs poll the run's stop between their steps.
        const StopFlagScope named(&pool.stop);
        for (;;) {
            // The atomic increment hands each job number to exactly one worker. The loop does not
            // look at the stop flag, so remaining jobs are still taken and find out through their
            // progress calls.
            const uint64_t i = pool.next_job.fetch_add(1);
            if (i >= pool.job_count) return;
            Result<PieceMesh> outcome = (*pool.job)(static_cast<std::size_t>(i), sink);
            const std::lock_guard lock(pool.slot_locks[i]);
            pool.slots[i] = std::move(outcome);
        }
    } catch (...) {
        // An exception must not leave a thread's function, as that would terminate the process.
        // This worker takes no more jobs, while the others carry on with the rest.
        pool.failures[worker] = std::current_exception();
    }
}

// The failure of a worker carried to the calling thread: out of memory stays
// what it is, anything else becomes an internal failure that says a worker
// thread failed.
[[noreturn]] void rethrow_worker_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw InternalFailure(std::string("a piece worker thread failed: ") + e.what());
    } catch (...) {
        throw InternalFailure("a piece worker thread failed");
    }
}

Result<std::vector<Result<PieceMesh>>> run_sequentially(std::size_t job_count, const PieceJobFunction& job,
                                                        ProgressSink& sink) {
    std::vector<Result<PieceMesh>> outcomes;
    outcomes.reserve(job_count);
    for (std::size_t i = 0; i < job_count; ++i) {
        Result<PieceMesh> outcome = job(i, sink);
        // Only a Stopped failure cuts the run short; other failures are stored like results and
        // the next job still runs.
        if (!outcome && outcome.error().kind == ErrorKind::Stopped) return fail(std::move(outcome.error()));
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace

namespace detail {

Result<std::vector<Result<PieceMesh>>> run_piece_jobs_with(std::size_t job_count, const PieceJobFunction& job,
                                                           ProgressSink& sink, uint64_t threads,
                                                           const ThreadStarter& start) {
    const uint64_t workers = std::min<uint64_t>(threads, job_count);
    // A worker's sink drops records, so a sink that wants them forces the sequential way. With 8
    // threads and 3 jobs there are 3 workers; with 1 job or none, no thread is started.
    if (workers < 2 || sink.wants_records()) return run_sequentially(job_count, job, sink);

    WorkerPool pool(job_count, static_cast<std::size_t>(workers));
    pool.job = &job;
    std::vector<std::thread> started;
    // Room for all threads is made up front, so that no push_back has to allocate while a running
    // thread waits to be stored.
    started.reserve(static_cast<std::size_t>(workers));
    // Joins every started thread however this scope is left: a joinable
    // thread destroyed would end the host process.
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll() {
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } join_all{started};

    bool start_failed = false;
    pool.channel.add_sender();  // the calling thread's own, released before draining
    for (std::size_t w = 0; w < workers; ++w) {
        // Counted before the thread starts; if the worker counted itself, the drain below could
        // see no senders and end before that worker had begun.
        pool.channel.add_sender();
        try {
            started.push_back(start([&pool, w] { worker_loop(pool, w); }));
        } catch (...) {
            // The thread never ran, so its sender is released here; the
            // workers already running stop at their next stage.
            pool.channel.release_sender();
            pool.stop.store(true, std::memory_order_relaxed);
            start_failed = true;
            break;
        }
    }
    // Without this release the count would never reach zero and the loop below would wait for
    // ever.
    pool.channel.release_sender();

    std::optional<LibraryError> held;
    while (std::optional<std::string> text = pool.channel.receive()) {
        // Later texts are still taken off the channel but dropped, because the end of this loop is
        // what tells that the workers have finished.
        if (held || start_failed) continue;
        if (auto forwarded = sink.progress(*text); !forwarded) {
            pool.stop.store(true, std::memory_order_relaxed);
            held = std::move(forwarded.error());
        }
    }
    // The joins make everything the workers wrote visible here. JoinAll then finds nothing
    // joinable on the normal path.
    for (std::thread& t : started) t.join();

    // The order sets which problem is reported: a failed start first, then the exception of the
    // lowest-numbered worker, then the error from the caller's progress.
    if (start_failed) throw InternalFailure("a piece worker thread could not be started");
    for (const std::exception_ptr& failure : pool.failures)
        if (failure) rethrow_worker_failure(failure);
    if (held) return fail(std::move(*held));

    std::vector<Result<PieceMesh>> outcomes;
    outcomes.reserve(job_count);
    // An empty slot still produces an entry, so that entry i always belongs to job i.
    for (std::optional<Result<PieceMesh>>& slot : pool.slots)
        outcomes.push_back(slot ? std::move(*slot) : Result<PieceMesh>(fail(LibraryError::stopped())));
    return outcomes;
}

}  // namespace detail

Result<std::vector<Result<PieceMesh>>> run_piece_jobs(std::size_t job_count, const PieceJobFunction& job,
                                                      ProgressSink& sink, uint64_t threads) {
    return detail::run_piece_jobs_with(job_count, job, sink, threads,
                                       [](std::function<void()> body) { return std::thread(std::move(body)); });
}

}  // namespace quorvane

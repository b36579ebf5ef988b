#include "core/heap.hpp"

#include <condition_variable>
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace quorvane {

namespace {

#if defined(__GLIBC__)
// The thread that walks the heaps on request. Made with the first request;
// ended and joined when the library is unloaded or the process exits. A
// forked child has no such thread, only its handle, and leaves it alone.
class HeapKeeper {
public:
    ~HeapKeeper() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (started_ && owner_ == getpid()) pthread_join(thread_, nullptr);
    }

    void request() {
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        if (!started_ || owner_ != getpid()) {
            if (pthread_create(&thread_, nullptr, &HeapKeeper::serve, this) != 0) {
                // No thread to be had: the caller walks the heaps itself.
                lock.unlock();
                return_free_heap_pages();
                return;
            }
            started_ = true;
            owner_ = getpid();
        }
        pending_ = true;
        lock.unlock();
        wake_.notify_one();
    }

private:
    static void* serve(void* self) {
        auto& keeper = *static_cast<HeapKeeper*>(self);
        std::unique_lock lock(keeper.mutex_);
        while (true) {
            keeper.wake_.wait(lock, [&] { return keeper.pending_ || keeper.stopping_; });
            if (keeper.stopping_) return nullptr;
            keeper.pending_ = false;
            lock.unlock();
            return_free_heap_pages();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stopping_ = false;
    bool started_ = false;
    pid_t owner_ = 0;
    pthread_t thread_{};
};
#endif

}  // namespace

void return_free_heap_pages() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void return_free_heap_pages_soon() {
#if defined(__GLIBC__)
    static HeapKeeper keeper;
    keeper.request();
#endif
}

}  // namespace quorvane

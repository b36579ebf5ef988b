// The stop request of a run, for the stages that run long between two
// progress texts. A piece worker of a run with several pieces learns of a
// stop only when it next sends a text; it names the run's stop flag for the
// work it does on its thread, and the pool hands that name on to every loop
// the work starts, so a long stage (the seamless map's rounds, the
// quantization's jobs and draws) can poll it between its steps and end with
// the stop failure at once.
#pragma once

#include <atomic>

namespace quorvane {

// The stop flag named for the work on this thread, or none.
const std::atomic<bool>* current_stop_flag();

// Names `flag` (none allowed) for the work on this thread until the scope
// ends, then names again what was named before.
class StopFlagScope {
public:
    explicit StopFlagScope(const std::atomic<bool>* flag);
    ~StopFlagScope();
    StopFlagScope(const StopFlagScope&) = delete;
    StopFlagScope& operator=(const StopFlagScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// Whether the flag named for this thread is raised.
bool stop_requested();

}  // namespace quorvane

/*
 * Keeps a per-thread pointer to a stop flag, which scopes set and restore in nesting order.
 */
#include "core/stop_flag.hpp"

namespace quorvane {

namespace {
thread_local const std::atomic<bool>* named_flag = nullptr;
}  // namespace

const std::atomic<bool>* current_stop_flag() { return named_flag; }

StopFlagScope::StopFlagScope(const std::atomic<bool>* flag) : previous_(named_flag) { named_flag = flag; }

StopFlagScope::~StopFlagScope() { named_flag = previous_; }

bool stop_requested() {
    const std::atomic<bool>* flag = named_flag;
    // Relaxed order is enough to poll the flag; it orders no other memory.
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

}  // namespace quorvane

/*
 * A flag under mu_ paired with a condition variable: Signal sets it and wakes one waiter, and
 * WaitFor sleeps until the flag is set or time runs out, then clears it.
 */
#include "transport/auto_reset_event.h"

#include <chrono>

namespace voxhall::transport {

void AutoResetEvent::Signal() {
  {
    common::MutexLock lock(mu_);
    signaled_ = true;
  }
  cv_.notify_one();
}

void AutoResetEvent::Reset() {
  common::MutexLock lock(mu_);
  signaled_ = false;
}

WaitResult AutoResetEvent::WaitFor(std::int32_t ms) {
  std::unique_lock lock(mu_.native());
  mu_.AssertHeld();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
  while (!signaled_) {
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      mu_.AssertHeld();
      // A signal that lands just as the deadline passes still counts as signalled.
      if (!signaled_) return WaitTimeout;
      break;
    }
    mu_.AssertHeld();
  }
  signaled_ = false;
  return WaitSignaled;
}

}  // namespace voxhall::transport

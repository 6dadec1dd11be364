// A mutex that knows which thread holds it, for the lists whose operations
// require the caller to hold their lock: they assert it in debug builds.
// Usable with std::lock_guard and std::unique_lock.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

#include "common/thread_annotations.h"

namespace voxhall::common {

class CAPABILITY("mutex") OwnedMutex {
 public:
  void lock() ACQUIRE() {
    mu_.lock();
    owner_.store(std::this_thread::get_id());
  }
  void unlock() RELEASE() {
    owner_.store(std::thread::id{});
    mu_.unlock();
  }
  bool HeldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }
  bool Locked() const { return owner_.load() != std::thread::id{}; }
  // Asserts (in debug builds) that the calling thread holds the lock, and
  // tells the analysis so.
  void AssertHeld() const ASSERT_CAPABILITY(this) { assert(HeldByCurrentThread()); }

 private:
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace voxhall::common

#include "platform/freed_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>

#include <algorithm>
#include <mutex>
#endif

namespace voxhall::platform {

bool ReturnFreedMemory(std::size_t keep_bytes) {
#if defined(__GLIBC__)
  // The allocator counts the pages it gave back as free still, so the
  // measure is what was freed since the last time. Counting walks the
  // allocator's lists, as the trim does; both are cheap next to the seconds
  // between calls.
  static std::mutex mu;
  static std::size_t free_after_last = 0;
  std::lock_guard lock(mu);
  const std::size_t free_now = mallinfo2().fordblks;
  if (free_now <= free_after_last + keep_bytes) {
    free_after_last = std::min(free_after_last, free_now);
    return false;
  }
  const bool released = malloc_trim(0) != 0;
  free_after_last = mallinfo2().fordblks;
  return released;
#else
  (void)keep_bytes;
  return false;
#endif
}

}  // namespace voxhall::platform

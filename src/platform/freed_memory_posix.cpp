#include "platform/freed_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>

#include <algorithm>
#include <mutex>
#endif

namespace voxhall::platform {

bool ReturnFreedMemory(std::size_t keep_bytes) {
#if defined(__GLIBC__)
  // Judged by the memory in use, not by the free memory the allocator
  // counts: pages it gave back still count as free, and a little data left
  // at the end of a burst can pin many pages that only its later release
  // frees. Counting walks the allocator's lists, as the trim does; both are
  // cheap next to the seconds between calls.
  constexpr std::size_t kLeastDrop = 1u << 20;
  static std::mutex mu;
  static std::size_t peak_since_last = 0;
  std::lock_guard lock(mu);
  const std::size_t used = mallinfo2().uordblks;
  peak_since_last = std::max(peak_since_last, used);
  const std::size_t drop = peak_since_last - used;
  if (drop <= keep_bytes && (drop <= kLeastDrop || drop * 2 <= peak_since_last)) return false;
  const bool released = malloc_trim(0) != 0;
  peak_since_last = mallinfo2().uordblks;
  return released;
#else
  (void)keep_bytes;
  return false;
#endif
}

}  // namespace voxhall::platform

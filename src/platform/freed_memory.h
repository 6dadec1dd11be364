// Giving memory the program has freed back to the system. After a burst
// (thousands of players logging in at once queue millions of small notices)
// the allocator keeps the freed memory for reuse, and the process stays at
// its peak size for good; a server that runs for months should shrink back.
// Any thread; the work is the allocator's and takes its locks briefly.
#pragma once

#include <cstddef>

namespace voxhall::platform {

// When the memory in use has fallen from its highest point seen by these
// calls since the last one that gave memory back, by more than `keep_bytes`
// or by more than half (and at least 1 MiB), hands the allocator's free
// pages back to the system (their contents are lost, the addresses stay
// valid for the allocator to reuse). Answers whether it did. Called every
// few seconds, it follows a burst down to its end. glibc: malloc_trim; Windows: HeapCompact of the
// process heap (always false: the heap says nothing of what it kept);
// elsewhere nothing.
bool ReturnFreedMemory(std::size_t keep_bytes);

}  // namespace voxhall::platform

// Giving memory the program has freed back to the system. After a burst
// (thousands of players logging in at once queue millions of small notices)
// the allocator keeps the freed memory for reuse, and the process stays at
// its peak size for good; a server that runs for months should shrink back.
// Any thread; the work is the allocator's and takes its locks briefly.
#pragma once

#include <cstddef>

namespace voxhall::platform {

// When more than `keep_bytes` were freed since the last call that gave
// memory back, hands the allocator's free pages back to the system (their
// contents are lost, the addresses stay valid for the allocator to reuse).
// Answers whether it did. glibc: malloc_trim; Windows: HeapCompact of the
// process heap (always false: the heap says nothing of what it kept);
// elsewhere nothing.
bool ReturnFreedMemory(std::size_t keep_bytes);

}  // namespace voxhall::platform

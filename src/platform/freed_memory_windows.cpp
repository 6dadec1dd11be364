/*
 * Each call compacts the process heap; the answer stays false regardless.
 */
#include "platform/freed_memory.h"

#include <windows.h>

namespace voxhall::platform {

bool ReturnFreedMemory(std::size_t) {
  HeapCompact(GetProcessHeap(), 0);
  return false;
}

}  // namespace voxhall::platform

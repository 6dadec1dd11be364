// Memory freed after a burst of small allocations goes back to the system.
#include "platform/freed_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "support/sanitizers.h"

namespace voxhall::platform {
namespace {

// Sanitizers bring allocators of their own.
#if defined(__GLIBC__) && !defined(VOXHALL_UNDER_SANITIZER)
#define VOXHALL_GLIBC_ALLOCATOR 1
#endif

#if defined(VOXHALL_GLIBC_ALLOCATOR)
long ResidentKib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}
#endif

TEST(FreedMemoryTest, ABurstFreedAroundSurvivorsIsGivenBack) {
#if !defined(VOXHALL_GLIBC_ALLOCATOR)
  GTEST_SKIP() << "only glibc's own allocator says what it keeps";
#else
  // 64 MiB of notice-sized blocks, every 256th kept: the heap cannot shrink
  // from its top, only the free pages between the survivors can go back.
  constexpr std::size_t kBlocks = 64u << 20 >> 7;
  std::vector<std::unique_ptr<char[]>> blocks(kBlocks);
  for (auto& b : blocks) {
    b = std::make_unique<char[]>(100);
    std::memset(b.get(), 1, 100);
  }
  EXPECT_FALSE(ReturnFreedMemory(1u << 20));  // at its highest: nothing has fallen
  for (std::size_t i = 0; i < kBlocks; ++i) {
    if (i % 256 != 0) blocks[i].reset();
  }
  const long before = ResidentKib();
  EXPECT_TRUE(ReturnFreedMemory(1u << 20));
  const long after = ResidentKib();
  EXPECT_LT(after, before - 32 * 1024) << before << " KiB before, " << after << " KiB after";
  // Nothing was freed since: nothing more to give back.
  EXPECT_FALSE(ReturnFreedMemory(16u << 20));
#endif
}

}  // namespace
}  // namespace voxhall::platform

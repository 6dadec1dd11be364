// The lock on a file: a second holder is refused at once while the first
// holds it, and the lock is free again once its holder lets go or ends.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/temp_dir.h"

namespace voxhall::platform {
namespace {

TEST(FileLockTest, SecondLockIsRefusedUntilTheHolderLetsGo) {
  testing::TempDir dir;
  const std::string path = dir.File("server.db.lock");
  FileLock first;
  auto second = std::make_unique<FileLock>();
  ASSERT_EQ(first.Lock(path), FileLock::Result::Locked);
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(second->Lock(path), FileLock::Result::HeldElsewhere);
  EXPECT_FALSE(second->Held());

  first.Release();
  ASSERT_EQ(second->Lock(path), FileLock::Result::Locked);
  EXPECT_EQ(first.Lock(path), FileLock::Result::HeldElsewhere);

  // The end of the holder releases the lock as well.
  second.reset();
  EXPECT_EQ(first.Lock(path), FileLock::Result::Locked);
}

TEST(FileLockTest, LockFileThatCannotBeCreatedIsNoRefusal) {
  testing::TempDir dir;
  FileLock lock;
  EXPECT_EQ(lock.Lock(dir.File("missing-folder/server.db.lock")), FileLock::Result::Failed);
  EXPECT_FALSE(lock.Held());
}

}  // namespace
}  // namespace voxhall::platform

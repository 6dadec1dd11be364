// An exclusive lock on a file, held by this process until Release() or the
// end of the object (or of the process), so that a second process cannot
// use the same data at the same time. The lock file is created when missing,
// readable and writable by its owner only. Not waited for: a lock that
// another holder has is refused at once. A second lock of the same file
// within one process is refused as well.
// One object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace voxhall::platform {

class FileLock {
 public:
  enum class Result {
    Locked,        // this object holds the lock now
    HeldElsewhere, // another holder has it
    Failed,        // the lock file cannot be opened or created
  };

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on `path`; releases one this object held before.
  Result Lock(const std::string& path);
  // Gives the lock up; nothing when none is held.
  void Release();
  bool Held() const { return handle_ != kNoHandle; }

 private:
  // A POSIX descriptor or a Windows handle.
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

}  // namespace voxhall::platform

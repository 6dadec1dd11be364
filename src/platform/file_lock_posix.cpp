#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace voxhall::platform {

FileLock::Result FileLock::Lock(const std::string& path) {
  Release();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Result::Failed;
  // flock locks belong to the open file, so a second open in this process
  // is refused too, and the lock ends with the descriptor.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? Result::HeldElsewhere : Result::Failed;
  }
  handle_ = fd;
  return Result::Locked;
}

void FileLock::Release() {
  if (handle_ == kNoHandle) return;
  ::close(static_cast<int>(handle_));  // closing releases the lock
  handle_ = kNoHandle;
}

}  // namespace voxhall::platform

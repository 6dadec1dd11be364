#include "platform/file_lock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/windows_support.h"

namespace voxhall::platform {

FileLock::Result FileLock::Lock(const std::string& path) {
  Release();
  OwnerOnlySecurity security;
  const HANDLE file =
      CreateFileW(WideText(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.Attributes(),
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Result::Failed;
  // A byte-range lock over the whole range belongs to this handle: a second
  // handle, in this process or another, is refused, and closing the handle
  // (or the end of the process) gives it up.
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION
               ? Result::HeldElsewhere
               : Result::Failed;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return Result::Locked;
}

void FileLock::Release() {
  if (handle_ == kNoHandle) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
}

}  // namespace voxhall::platform

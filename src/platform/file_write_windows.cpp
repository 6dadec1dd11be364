#include "platform/file_write.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/windows_support.h"

namespace voxhall::platform {

namespace {

// The replacement is tried again while another program holds the file:
// about half a second in all.
constexpr int kReplaceAttempts = 20;
constexpr DWORD kReplacePauseMs = 25;

bool OwnerOnly(unsigned mode) { return (mode & 077) == 0; }

// The C library's error number for a failed open, so that callers report it
// as on POSIX.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// Held by another program: a virus scanner, a backup, an editor.
bool HeldElsewhere(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// Gives `replacement` the access list of `path` (the file it is about to
// replace), or an owner-only one for `mode` when there is no such file.
void TakeOverAccess(const std::wstring& replacement, const std::wstring& path, unsigned mode) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                         ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
    SetNamedSecurityInfoW(const_cast<wchar_t*>(replacement.c_str()), SE_FILE_OBJECT, what,
                          nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return;
  }
  // No old file: a replacement file left over from a crash keeps the access
  // it was created with, so an owner-only one is set here again.
  if (!OwnerOnly(mode)) return;
  OwnerOnlySecurity security;
  if (security.Descriptor() == nullptr) return;
  SetFileSecurityW(replacement.c_str(),
                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                   security.Descriptor());
}

}  // namespace

std::FILE* OpenCreating(const std::string& path, bool append, unsigned mode) {
  OwnerOnlySecurity security;
  const HANDLE handle = CreateFileW(
      WideText(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      OwnerOnly(mode) ? security.Attributes() : nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (append ? _O_APPEND : 0));
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, append ? "ab" : "wb");
  if (file == nullptr) _close(fd);  // closes the handle too
  return file;
}

bool SyncFile(std::FILE* file) { return _commit(_fileno(file)) == 0; }

bool ReplaceWithFile(const std::string& replacement, const std::string& path, unsigned mode,
                     std::string& reason) {
  const std::wstring from = WideText(replacement);
  const std::wstring to = WideText(path);
  TakeOverAccess(from, to, mode);
  DWORD error = 0;
  for (int attempt = 1;; ++attempt) {
    // One rename that replaces the old file: it is there until the new one
    // takes its name. Write-through returns once the change is on the disk.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    error = GetLastError();
    if (!HeldElsewhere(error) || attempt >= kReplaceAttempts) break;
    Sleep(kReplacePauseMs);
  }
  reason = SystemErrorText(error);
  return false;
}

}  // namespace voxhall::platform

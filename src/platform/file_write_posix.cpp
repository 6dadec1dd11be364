#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace voxhall::platform {

namespace fs = std::filesystem;

namespace {

// Makes a rename in `folder` durable. A failure here does not undo the
// rename, so it is not reported.
void SyncFolder(const fs::path& folder) {
  const std::string name = folder.empty() ? std::string(".") : folder.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::FILE* OpenCreating(const std::string& path, bool append, unsigned mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

bool SyncFile(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

bool ReplaceWithFile(const std::string& replacement, const std::string& path, unsigned mode,
                     std::string& reason) {
  // A replacement file left over from a crash keeps its own mode under
  // O_TRUNC, so the mode is always set here.
  std::error_code ec;
  const fs::file_status old_status = fs::status(path, ec);
  const fs::perms perms =
      !ec && fs::exists(old_status) ? old_status.permissions() : static_cast<fs::perms>(mode);
  ec.clear();
  fs::permissions(replacement, perms, fs::perm_options::replace, ec);
  ec.clear();
  fs::rename(replacement, path, ec);
  if (ec) {
    reason = ec.message();
    return false;
  }
  SyncFolder(fs::path(path).parent_path());
  return true;
}

}  // namespace voxhall::platform

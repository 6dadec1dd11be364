/*
 * Provides existence checks, whole-file reads, owner-only append opens and whole-file replacement.
 * A replacement writes ReplacementPath(path), flushes it, syncs it and closes it, and only when
 * all of these succeed does it hand the file to platform::ReplaceWithFile. On any failure the
 * temporary file is removed. The atomic g_write_limit is shared by all threads and lets tests cap
 * what WriteAll writes.
 */
#include "common/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/file_write.h"

namespace voxhall::common {

namespace fs = std::filesystem;

namespace {

// A negative value means no cap. The atomic lets a test set it while other threads write.
std::atomic<std::int64_t> g_write_limit{-1};

bool WriteAll(std::FILE* file, std::string_view bytes) {
  const std::int64_t limit = g_write_limit.load();
  // With a limit of 10 and 25 bytes, it writes 10 bytes and then fails with errno set to ENOSPC. A
  // limit equal to or above the size writes normally.
  if (limit >= 0 && static_cast<std::uint64_t>(limit) < bytes.size()) {
    std::fwrite(bytes.data(), 1, static_cast<std::size_t>(limit), file);
    errno = ENOSPC;
    return false;
  }
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::error_code ec;
  // A folder gives nullopt before any attempt to open it.
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string content;
  char buffer[64 * 1024];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return content;
}

std::FILE* OpenForAppend(const std::string& path) {
  return platform::OpenCreating(path, true, kOwnerOnlyMode);
}

bool CreateEmptyFile(const std::string& path) {
  // Any existing path counts as success and is not opened.
  if (FileExists(path)) return true;
  std::FILE* file = OpenForAppend(path);
  if (file == nullptr) return false;
  return std::fclose(file) == 0;
}

std::string ReplacementPath(const std::string& path) { return path + ".new"; }

bool ReplaceFileContents(const std::string& path, std::string_view bytes,
                         unsigned new_file_mode, std::string* reason) {
  // The first failure's errno is the reason; later steps may overwrite errno.
  int error = 0;
  const auto step = [&error](bool done) {
    // Only the first failure sets `error`. A failure that left errno at 0 is reported as EIO.
    if (!done && error == 0) error = errno != 0 ? errno : EIO;
    return done;
  };
  const std::string temp = ReplacementPath(path);
  // Cleared so that a stale errno from earlier work is not taken as this call's reason.
  errno = 0;
  std::FILE* file = platform::OpenCreating(temp, false, new_file_mode);
  if (!step(file != nullptr)) {
    if (reason) *reason = std::generic_category().message(error);
    return false;
  }
  bool ok = step(WriteAll(file, bytes));
  // The flush and the close call step before testing ok, so they still run after a failed write
  // and the file is always closed. The sync sits behind ok and is skipped once anything has
  // failed.
  ok = step(std::fflush(file) == 0) && ok;
  ok = ok && step(platform::SyncFile(file));
  ok = step(std::fclose(file) == 0) && ok;

  std::string move_reason;
  if (ok) ok = platform::ReplaceWithFile(temp, path, new_file_mode, move_reason);
  if (!ok) {
    // An errno from the write steps takes priority over the text that ReplaceWithFile reported.
    if (reason) *reason = error != 0 ? std::generic_category().message(error) : move_reason;
    std::error_code ec;
    // The error_code overload keeps removal failures from throwing.
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

void TEST_SetWriteLimit(std::int64_t bytes) { g_write_limit.store(bytes); }

}  // namespace voxhall::common

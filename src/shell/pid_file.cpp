/*
 * Writes the process id plus a newline to the pid file on construction, and removes the file on
 * destruction only if that write succeeded; an empty path turns both off.
 */
#include "shell/pid_file.h"

#include <filesystem>
#include <system_error>

#include "common/file_io.h"
#include "log/log.h"
#include "platform/process_requests.h"

namespace voxhall::shell {

PidFile::PidFile(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  const std::string text = std::to_string(platform::CurrentProcessId()) + "\n";
  written_ = common::ReplaceFileContents(path_, text, 0644);
  if (!written_) {
    log::LogFmt(log::lmtError, log::lmdAll, "SERVER", "unable to write pid file: %1", path_);
  }
}

PidFile::~PidFile() {
  if (!written_) return;
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove(path_, ec);
}

}  // namespace voxhall::shell

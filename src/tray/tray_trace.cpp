/*
 * Appends a trace line to the file named by VOXHALL_TRAY_TRACE, opening and closing it for each
 * line so every line is flushed as soon as it is written.
 */
#include "tray/tray_trace.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace voxhall::tray {

void Trace(const std::string& line) {
  const char* path = std::getenv("VOXHALL_TRAY_TRACE");
  if (path == nullptr || *path == '\0') return;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "ab"), std::fclose);
  if (!file) return;
  std::fputs((line + "\n").c_str(), file.get());
}

}  // namespace voxhall::tray

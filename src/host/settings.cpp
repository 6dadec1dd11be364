/*
 * Holds the process's two settings objects and fills in default file locations relative to a
 * working folder. Each instance is a function-local static, created on its first call.
 */
#include "host/settings.h"

#include <filesystem>

namespace voxhall::host {

Settings& ProcessSettings() {
  static Settings settings;
  return settings;
}

MainConfig& Config() {
  static MainConfig config;
  return config;
}

void ApplyPathDefaults(Settings& settings, const std::string& working_dir,
                       const std::string& installed_docs) {
  const std::filesystem::path dir(working_dir);
  auto fill = [&dir](std::string& value, const char* name) {
    // Only empty values are filled: with working_dir "/srv/vh" an empty DatabasePath becomes
    // "/srv/vh/server.db". PidPath and AdminPasswordOverride keep what they were given.
    if (value.empty()) value = (dir / name).string();
  };
  fill(settings.DatabasePath, "server.db");
  fill(settings.ConfigPath, "server.ini");
  fill(settings.LogPath, "server.log");
  std::error_code ignored;
  if (settings.HttpDocsPath.empty() && !installed_docs.empty() &&
      !std::filesystem::is_directory(dir / "httpdocs", ignored) &&
      std::filesystem::is_directory(installed_docs, ignored)) {
    settings.HttpDocsPath = installed_docs;
  }
  fill(settings.HttpDocsPath, "httpdocs");
}

std::string InstalledHttpDocs() {
#ifdef _WIN32
  return {};
#else
  std::error_code error;
  // Reads the link to the running executable; when it cannot be read, the answer is empty.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return {};
  // Two parents up from "/usr/bin/voxhall" gives "/usr", then "share/voxhall/httpdocs" is appended
  // to it.
  return (executable.parent_path().parent_path() / "share" / "voxhall" / "httpdocs").string();
#endif
}

}  // namespace voxhall::host

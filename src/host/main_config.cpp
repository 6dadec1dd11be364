#include "host/main_config.h"

#include <exception>
#include <filesystem>
#include <fstream>

#include "common/text.h"
#include "host/settings_table.h"
#include "host/version.h"
#include "log/log.h"

namespace voxhall::host {

using common::Trim;
using namespace voxhall::log;

bool ConfigFileUsable(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path, ec)) return true;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream probe(path, std::ios::binary);
  return static_cast<bool>(probe);
}

bool FlushConfig(common::IniFile& ini) {
  if (ini.Flush()) return true;
  LogFmt(lmtError, lmdAll, "SERVER", "unable to write server config file: %1 (%2)", ini.path(),
         ini.LastError());
  return false;
}

std::int64_t ReadClampedInteger(const common::IniFile& ini, std::string_view section,
                                std::string_view key, std::int64_t fallback, std::int64_t min,
                                std::int64_t max) {
  const std::int64_t value = ini.ReadInteger(section, key, fallback);
  if (value >= min && value <= max) return value;
  const std::int64_t clamped = value < min ? min : max;
  LogFmt(lmtWarning, lmdAll, "SERVER", "config value out of range: [%1] %2=%3, using %4", section,
         key, value, clamped);
  return clamped;
}

bool LoadMainConfig(const common::IniFile& ini, MainConfig& config) {
  config = MainConfig{};
  try {
    ReadSettings(MainConfigSettings(), ini, {}, config);
  } catch (const std::exception&) {
    Log(lmtError, lmdAll, "SERVER", "Start_Voxhall_Server: error in config file");
    return false;
  }
  if (Trim(config.PostURL) == Trim(MasterListDefaultURL())) config.PostURL.clear();
  return true;
}

void WriteBackMainConfig(common::IniFile& ini, const MainConfig& config) {
  WriteSettings(MainConfigSettings(), ini, {}, config);
  FlushConfig(ini);
}

}  // namespace voxhall::host

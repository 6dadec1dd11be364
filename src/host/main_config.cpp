/*
 * Loads the "Main Config" and "WebPost" settings from the configuration file, then writes all
 * sixteen keys back and flushes, so the file lists each key with its effective value. Reading
 * starts from MainConfig's defaults, and a key that is absent keeps its default. An exception
 * while reading is logged and ends the load before anything is written. The other functions check
 * a path before use, flush with logging and clamp integers to a range.
 */
#include "host/main_config.h"

#include <exception>
#include <filesystem>
#include <fstream>

#include "common/text.h"
#include "host/version.h"
#include "log/log.h"

namespace voxhall::host {

using common::CutText;
using common::Trim;
using namespace voxhall::log;

namespace {
constexpr const char* kMain = "Main Config";
constexpr const char* kWebPost = "WebPost";
}  // namespace

// A missing path counts as usable; an existing path must be a regular file that opens for reading.
// The filesystem calls report errors through ec instead of throwing.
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
  // For example, with min 1 and max 65535, a stored 70000 gives 65535 with a warning, and -5 gives
  // 1.
  const std::int64_t clamped = value < min ? min : max;
  LogFmt(lmtWarning, lmdAll, "SERVER", "config value out of range: [%1] %2=%3, using %4", section,
         key, value, clamped);
  return clamped;
}

bool LoadMainConfig(common::IniFile& ini, MainConfig& config) {
  // The config is reset first, so absent keys take the struct's defaults and nothing from an
  // earlier load remains.
  config = MainConfig{};
  try {
    config.HTTPServerPort = ini.ReadInteger(kMain, "HTTPServer Port", config.HTTPServerPort);
    config.HTTPServerEnabled =
        ini.ReadBool(kMain, "HTTPServer Enabled", config.HTTPServerEnabled);
    config.HTTPServerTLS = ini.ReadBool(kMain, "HTTPServer TLS", config.HTTPServerTLS);
    config.HTTPServerCertificate =
        Trim(ini.ReadString(kMain, "HTTPServer Certificate", config.HTTPServerCertificate));
    config.HTTPServerPrivateKey =
        Trim(ini.ReadString(kMain, "HTTPServer PrivateKey", config.HTTPServerPrivateKey));
    config.ExternalIPDetection =
        ini.ReadBool(kMain, "ExternalIPDectection", config.ExternalIPDetection);
    config.ExternalIPCheckURL =
        CutText(Trim(ini.ReadString(kMain, "ExternalIPCheckURL", config.ExternalIPCheckURL)), 255);
    config.DateTimeFormat = ini.ReadString(kMain, "DateTimeFormat", config.DateTimeFormat);
    config.TCPQueryPort = ini.ReadInteger(kMain, "TCPQueryPort", config.TCPQueryPort);
    config.BoundToIp = Trim(ini.ReadString(kMain, "BoundToIp", config.BoundToIp));
    config.AdminEmail = CutText(Trim(ini.ReadString(kWebPost, "AdminEmail", config.AdminEmail)), 255);
    config.ISPLinkURL = CutText(Trim(ini.ReadString(kWebPost, "ISPLinkURL", config.ISPLinkURL)), 255);
    config.ISPName = CutText(Trim(ini.ReadString(kWebPost, "ISPName", config.ISPName)), 29);
    config.ISPCountry = CutText(Trim(ini.ReadString(kWebPost, "ISPCountry", config.ISPCountry)), 29);
    config.WebPostEnabled = ini.ReadBool(kWebPost, "Enabled", config.WebPostEnabled);
    // PostURL is cut but not trimmed on reading; only the comparison below trims it.
    config.PostURL = CutText(ini.ReadString(kWebPost, "PostURL", config.PostURL), 255);
  } catch (const std::exception&) {
    Log(lmtError, lmdAll, "SERVER", "Start_Voxhall_Server: error in config file");
    return false;
  }

  // A PostURL equal to the built-in master-list address, ignoring surrounding spaces, is stored
  // empty, so the file keeps no copy of that address.
  if (Trim(config.PostURL) == Trim(MasterListDefaultURL())) config.PostURL.clear();

  // The values are written back after normalising, so the trimmed and cut values and an emptied
  // PostURL replace what the file held.
  ini.WriteBool(kMain, "ExternalIPDectection", config.ExternalIPDetection);
  ini.WriteString(kMain, "ExternalIPCheckURL", config.ExternalIPCheckURL);
  ini.WriteInteger(kMain, "HTTPServer Port", config.HTTPServerPort);
  ini.WriteBool(kMain, "HTTPServer Enabled", config.HTTPServerEnabled);
  ini.WriteBool(kMain, "HTTPServer TLS", config.HTTPServerTLS);
  ini.WriteString(kMain, "HTTPServer Certificate", config.HTTPServerCertificate);
  ini.WriteString(kMain, "HTTPServer PrivateKey", config.HTTPServerPrivateKey);
  ini.WriteString(kMain, "DateTimeFormat", config.DateTimeFormat);
  ini.WriteInteger(kMain, "TCPQueryPort", config.TCPQueryPort);
  ini.WriteString(kMain, "BoundToIp", config.BoundToIp);
  ini.WriteString(kWebPost, "AdminEmail", config.AdminEmail);
  ini.WriteString(kWebPost, "ISPLinkURL", config.ISPLinkURL);
  ini.WriteString(kWebPost, "ISPName", config.ISPName);
  ini.WriteString(kWebPost, "ISPCountry", config.ISPCountry);
  ini.WriteBool(kWebPost, "Enabled", config.WebPostEnabled);
  ini.WriteString(kWebPost, "PostURL", config.PostURL);
  // A failed flush is logged inside FlushConfig and does not fail the load, so the values read
  // stay in use.
  FlushConfig(ini);
  return true;
}

}  // namespace voxhall::host

#include "shell/startup.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "common/ini_file.h"
#include "host/command_line.h"
#include "host/main_config.h"
#include "host/server_list.h"
#include "host/settings.h"
#include "host/sign_in.h"
#include "host/version.h"
#include "log/log.h"
#include "masterlist/web_post.h"
#include "query/tcp_query.h"
#include "storage/server_database.h"
#include "storage/user_store.h"
#include "web/web_interface.h"

namespace voxhall::shell {

using namespace voxhall::log;
namespace fs = std::filesystem;

namespace {

// The web administration; null while it is off or could not start.
std::unique_ptr<web::WebInterface> WebInterface;

constexpr const char* kDefaultServerKey = "server_cfg Default";
constexpr const char* kPasswordAlphabet = "abcdefghijklmnopqrstuvwxyz1234567890";

// Length of the first administrator password: 36^16, about 8 * 10^24
// candidates, out of reach of a guesser limited by the network.
constexpr int kFirstPasswordLength = 16;
// Whence the administrator password comes when -adminpw= is not given, so
// that it need not show in the process list.
constexpr const char* kAdminPasswordVariable = "VOXHALL_ADMIN_PASSWORD";

// The first administrator password, drawn from the operating system's random
// source: nothing about the start (its time, say) tells it.
std::string RandomPassword() {
  std::random_device source;
  std::uniform_int_distribution<int> pick(0, 35);
  std::string password;
  for (int i = 0; i < kFirstPasswordLength; ++i) password.push_back(kPasswordAlphabet[pick(source)]);
  return password;
}

// Starts every server listed in "Servers" (keys "0", "1", ... up to the first
// empty one); with none listed, creates the default server and its
// administrator account, whose password lands in `first_password` when it was
// drawn here.
void StartServers(common::IniFile& ini, const host::Settings& settings,
                  std::string& first_password) {
  int listed = 0;
  for (;; ++listed) {
    const std::string key = ini.ReadString("Servers", std::to_string(listed), "");
    if (key.empty()) break;
    host::ServerList->StartServer(std::make_unique<host::ServerObject>(), key, -1, &ini);
    if (!settings.AdminPasswordOverride.empty()) {
      host::ServerList->SetAdminPassword(key, settings.AdminPasswordOverride);
    }
  }
  if (listed > 0) return;

  host::ServerList->StartServer(std::make_unique<host::ServerObject>(), kDefaultServerKey, -1,
                                &ini);
  ini.WriteString("Servers", "0", kDefaultServerKey);
  Log(lmtWarning, lmdInfo, "SERVER", "Default Server created");

  storage::StoredUser admin;
  admin.login_name = "admin";
  admin.nick_name = "admin";
  admin.registered_by = "Server";
  admin.privileges = host::kRightsAdministrator;
  const std::string password = settings.AdminPasswordOverride.empty()
                                   ? RandomPassword()
                                   : common::CutText(settings.AdminPasswordOverride, 29);
  admin.password = password;
  if (settings.AdminPasswordOverride.empty()) first_password = password;
  if (storage::ServerDatabase) storage::AddUser(*storage::ServerDatabase, admin, kDefaultServerKey);
  Log(lmtWarning, lmdInfo, "SERVER", "Default Administrator account created");
  LogFmt(lmtWarning, lmdInfo, "SERVER", "LoginName: admin LoginPw: %1", password);
  host::FlushConfig(ini);
}

// Serves the web administration when it is enabled and has a port. A port
// that cannot be opened is logged and the process runs on without the site.
void StartWebInterface(const host::Settings& settings) {
  host::MainConfig& config = host::Config();
  if (!config.HTTPServerEnabled || config.HTTPServerPort <= 0) return;
  WebInterface = std::make_unique<web::WebInterface>();
  if (!WebInterface->Init(config.HTTPServerPort, settings.HttpDocsPath,
                          config.BoundToIp)) {
    Log(lmtWarning, lmdImportant, "SERVER", "Start_Voxhall_Server: cant initialise WebInterface");
    WebInterface.reset();
    config.HTTPServerEnabled = false;
  }
}

}  // namespace

StartOutcome StartVoxhallServer(const std::vector<std::string>& arguments) {
  host::Settings& settings = host::ProcessSettings();

  // Paths and command line. The version and help switches end the start
  // before any file is touched.
  settings.AdminPasswordOverride.clear();
  host::CommandLineResult command_line = host::ParseCommandLine(arguments, settings);
  if (command_line.action != host::CommandLineAction::Run) {
    return {StartResult::PrintAndExit, std::move(command_line.output)};
  }
  host::ApplyPathDefaults(settings, fs::current_path().string());
  if (settings.AdminPasswordOverride.empty()) {
    if (const char* password = std::getenv(kAdminPasswordVariable)) {
      settings.AdminPasswordOverride = password;
    }
  }

  if (!ServerLog) CreateLog(settings.ConfigPath, "Debug", settings.LogPath);
  Log(lmtAll, lmdInfo, "server", "Server startup initialized");
  Log(lmtAll, lmdInfo, "server",
      "Server version: " + host::VersionNumber() + " " + host::PlatformText() + "\r\nOK");

  auto config_lock = common::IniFile::Transaction();
  if (!host::ConfigFileUsable(settings.ConfigPath)) {
    LogFmt(lmtError, lmdAll, "SERVER", "Start_Voxhall_Server: unable to open server config file: %1 ",
           settings.ConfigPath);
    return {StartResult::Failed, {}, "The configuration file cannot be opened: " + settings.ConfigPath};
  }
  auto ini = std::make_unique<common::IniFile>(settings.ConfigPath);
  if (!host::LoadMainConfig(*ini, host::Config())) {
    return {StartResult::Failed, {}, "The configuration file cannot be read: " + settings.ConfigPath};
  }

  if (!storage::OpenServerDatabase(settings.DatabasePath)) {
    return {StartResult::Failed, {}, "The database file cannot be opened: " + settings.DatabasePath};
  }

  host::ServerList = std::make_unique<host::VirtualServerList>(host::ServerEnvironment{
      settings.ConfigPath, host::Config().BoundToIp, storage::ServerDatabase.get()});
  std::string first_password;
  StartServers(*ini, settings, first_password);
  StartWebInterface(settings);

  if (host::Config().TCPQueryPort > 0) {
    query::QueryInterface = std::make_unique<query::TCPQuery>(
        host::Config().TCPQueryPort, host::Config().BoundToIp,
        query::QueryEnvironment{host::ServerList.get(), storage::ServerDatabase.get(),
                                settings.ConfigPath, {}});
  }

  // The server-list poster, last, once every server runs.
  if (host::Config().WebPostEnabled) {
    masterlist::WebPoster = std::make_unique<masterlist::WebPost>();
  }

  host::FlushConfig(*ini);
  ini.reset();
  config_lock.unlock();

  Log(lmtAll, lmdInfo, "server", "Server startup finished");
  return {StartResult::Started, {}, {}, first_password};
}

void ShutdownServer(int final_pause_ms) {
  Log(lmtAll, lmdInfo, "server", "Server shutdown initialized");
  // The administration interfaces go first: none of their commands may start
  // or restart a server or reach the database while those are being taken
  // down, and a request still being served holds them until its thread ends.
  query::QueryInterface.reset();
  WebInterface.reset();
  if (host::ServerList) host::ServerList->StopAndFreeServers("");
  storage::CloseServerDatabase();
  masterlist::WebPoster.reset();  // ends a wait at once, a post when it is done
  host::ServerList.reset();

  std::this_thread::sleep_for(std::chrono::milliseconds(final_pause_ms));
  Log(lmtAll, lmdInfo, "server", "Server shutdown finished");
  ServerLog.reset();
}

}  // namespace voxhall::shell

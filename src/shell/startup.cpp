#include "shell/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "common/ini_file.h"
#include "host/command_line.h"
#include "host/main_config.h"
#include "host/process_state.h"
#include "host/server_list.h"
#include "host/settings.h"
#include "host/sign_in.h"
#include "host/version.h"
#include "log/log.h"
#include "masterlist/web_post.h"
#include "platform/random_bytes.h"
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

PortReport Ports;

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
  platform::SystemRandom source;
  std::uniform_int_distribution<int> pick(0, 35);
  std::string password;
  for (int i = 0; i < kFirstPasswordLength; ++i) password.push_back(kPasswordAlphabet[pick(source)]);
  return password;
}

// Starts the server of section `key` and notes how that went in Ports.
void StartOneServer(common::IniFile& ini, const std::string& key) {
  host::ServerStartReport report;
  host::ServerList->StartServer(std::make_unique<host::ServerObject>(), key, -1, &ini, &report);
  Ports.voice.push_back({key, report.port, report.error});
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
    StartOneServer(ini, key);
    if (!settings.AdminPasswordOverride.empty()) {
      host::ServerList->SetAdminPassword(key, settings.AdminPasswordOverride);
    }
  }
  if (listed > 0) return;

  StartOneServer(ini, kDefaultServerKey);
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
  if (config.HTTPServerTLS && !web::WebInterface::kTlsBuilt) {
    Log(lmtWarning, lmdImportant, "SERVER",
        "HTTPServer TLS: this build has no TLS, the web administration is served over HTTP");
    config.HTTPServerTLS = false;
  }
  web::WebTls tls;
  tls.enabled = config.HTTPServerTLS;
  tls.certificate = config.HTTPServerCertificate;
  tls.private_key = config.HTTPServerPrivateKey;
  tls.own_folder = fs::absolute(settings.ConfigPath).parent_path().string();
  WebInterface = std::make_unique<web::WebInterface>(
      web::WebEnvironment{host::ServerList.get(), storage::ServerDatabase.get(), &config});
  if (!WebInterface->Init(config.HTTPServerPort, settings.HttpDocsPath,
                          config.BoundToIp, tls)) {
    Log(lmtWarning, lmdImportant, "SERVER", "Start_Voxhall_Server: cant initialise WebInterface");
    WebInterface.reset();
    config.HTTPServerEnabled = false;
    return;
  }
  config.HTTPServerFingerprint = WebInterface->OwnCertificateFingerprint();
}

}  // namespace

StartOutcome StartVoxhallServer(const std::vector<std::string>& arguments) {
  host::Settings& settings = host::ProcessSettings();
  host::ShutdownBegun.store(false, std::memory_order_relaxed);

  // Paths and command line. The version and help switches end the start
  // before any file is touched.
  settings.AdminPasswordOverride.clear();
  Ports = {};
  host::CommandLineResult command_line = host::ParseCommandLine(arguments, settings);
  for (const std::string& unknown : command_line.unknown) {
    std::fputs(("unknown option: " + unknown + "\n").c_str(), stderr);
  }
  std::fflush(stderr);
  if (command_line.action != host::CommandLineAction::Run) {
    return {StartResult::PrintAndExit, std::move(command_line.output)};
  }
  host::ApplyPathDefaults(settings, fs::current_path().string(), host::InstalledHttpDocs());
  if (settings.AdminPasswordOverride.empty()) {
    if (const char* password = std::getenv(kAdminPasswordVariable)) {
      settings.AdminPasswordOverride = password;
    }
  }

  if (!ServerLog) CreateLog(settings.ConfigPath, "Debug", settings.LogPath);
  Log(lmtAll, lmdInfo, "server", "Server startup initialized");
  Log(lmtAll, lmdInfo, "server",
      "Server version: " + host::VersionNumber() + " " + host::PlatformText() + "\r\nOK");
  for (const std::string& unknown : command_line.unknown) {
    Log(lmtWarning, lmdImportant, "SERVER", "unknown option: " + unknown);
  }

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
  host::WriteBackMainConfig(*ini, host::Config());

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
    Ports.query_port = static_cast<std::int32_t>(host::Config().TCPQueryPort);
    Ports.query_error = query::QueryInterface->StartError();
  }

  // The server-list poster, last, once every server runs.
  if (host::Config().WebPostEnabled) {
    masterlist::WebPoster = std::make_unique<masterlist::WebPost>();
  }

  host::FlushConfig(*ini);
  ini.reset();
  config_lock.unlock();

  if (host::ServerList->Count() == 0) {
    Log(lmtError, lmdAll, "SERVER", "no virtual server could be started, shutdown initiated");
    return {StartResult::NothingServes, {}, "No virtual server could be started."};
  }
  Log(lmtAll, lmdInfo, "server", "Server startup finished");
  return {StartResult::Started, {}, {}, first_password};
}

const PortReport& StartPortReport() { return Ports; }

void ShutdownServer(int final_pause_ms) {
  host::ShutdownBegun.store(true, std::memory_order_relaxed);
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

void ReloadServer() {
  // One step per resource that is renewed without a restart; each logs what
  // it did. A new step goes at the end.

  // The log, first, so that the other steps' lines land in the new file.
  if (ServerLog) {
    ServerLog->Reopen();
    Log(lmtAll, lmdInfo, "server", "log file reopened");
  }
  // The web administration's certificate and key, renewed in place.
  if (WebInterface) WebInterface->ReloadCertificate();
}

}  // namespace voxhall::shell

/*
 * Keeps the process's virtual servers in one owned vector and drives each through its life:
 * StartServer registers the object, reads and rewrites its configuration section, builds the ban,
 * player and channel lists and then starts its threads; StopServer tells the players, drains,
 * joins and stores channels; the restart and free loops combine the two. Every public operation
 * takes the recursive list lock through HeldList, so nested calls such as StartServer calling
 * RegisterServer and SaveServerConfig, or RestartServers calling StopServer and StartServer, lock
 * again without deadlocking.
 */
#include "host/server_list.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "common/class_name.h"
#include "common/date_time.h"
#include "common/text.h"
#include "host/main_config.h"
#include "host/settings_table.h"
#include "host/sign_in.h"
#include "host/version.h"
#include "log/log.h"
#include "storage/tree_db.h"
#include "storage/user_store.h"

namespace voxhall::host {

using namespace voxhall::log;

std::unique_ptr<VirtualServerList> ServerList;

namespace {

// At 1 ms per poll, a stop waits for the connections to drain for about 350 ms at most before it
// joins the threads.
constexpr std::int32_t kDrainPolls = 350;

// ServerType bit 2 is what the master-list post reports; bit 3 is never kept.
constexpr std::uint16_t kServerTypeReported = 4;
constexpr std::uint16_t kServerTypeCleared = 8;

}  // namespace

VirtualServerList::VirtualServerList(ServerEnvironment environment)
    : environment_(std::move(environment)) {}

// An empty key selects every server, so destruction stops and frees all of them.
VirtualServerList::~VirtualServerList() { StopAndFreeServers(""); }

bool VirtualServerList::RegisterServer(std::unique_ptr<ServerObject>& server) {
  HeldList lock(mu_);
  for (const auto& s : servers_) {
    // A duplicate key leaves `server` untouched, so the caller still owns the object and frees it.
    if (s->Key == server->Key) return false;
  }
  servers_.push_back(std::move(server));
  return true;
}

std::unique_ptr<ServerObject> VirtualServerList::UnregisterServer(const ServerObject* server) {
  HeldList lock(mu_);
  // Found by pointer identity, not by key; an unlisted pointer answers null and changes nothing.
  auto it = std::find_if(servers_.begin(), servers_.end(),
                         [server](const auto& s) { return s.get() == server; });
  if (it == servers_.end()) return nullptr;
  std::unique_ptr<ServerObject> out = std::move(*it);
  servers_.erase(it);
  return out;
}

void VirtualServerList::LoadServerConfig(ServerObject& server, const common::IniFile& ini,
                                         std::int32_t port) {
  protocol::ServerData& d = server.Data;
  d = protocol::ServerData{};
  d.NextPlayerId = 1;
  d.StartTime = common::Now();
  d.SectionName = server.Key;
  d.Platform = PlatformText();
  d.VersionMajor = VersionMajor;
  d.VersionMinor = VersionMinor;
  d.VersionRelease = VersionRelease;
  d.VersionBuild = VersionBuild;
  d.AllowFlaggedLogin = false;
  ApplyDefaults(ServerSettings(), d);
  // The port is placed after the defaults and before the section is read; -1 falls back to the
  // protocol default.
  d.UDPPort = port == -1 ? protocol::kDefaultUDPPort : port;
  ReadSettings(ServerSettings(), ini, server.Key, d);
}

common::IniFile* VirtualServerList::OpenConfig(common::IniFile* given,
                                               std::unique_ptr<common::IniFile>& own) {
  if (given) return given;
  if (!ConfigFileUsable(environment_.config_path)) {
    Log(lmtError, lmdAll, "SERVER", "unable to open server config file : " + environment_.config_path);
    return nullptr;
  }
  own = std::make_unique<common::IniFile>(environment_.config_path);
  return own.get();
}

bool VirtualServerList::SaveServerConfig(const std::string& key,
                                         const protocol::ServerData& settings,
                                         common::IniFile* ini) {
  HeldList lock(mu_);
  std::unique_ptr<common::IniFile> own;
  ini = OpenConfig(ini, own);
  if (!ini) return false;
  WriteSettings(ServerSettings(), *ini, key, settings);
  return FlushConfig(*ini);
}

ServerObject* VirtualServerList::StartServer(std::unique_ptr<ServerObject> owned,
                                             const std::string& key, std::int32_t port,
                                             common::IniFile* ini,
                                             ServerStartReport* report) {
  ServerStartReport ignored;
  // A null report is redirected to a local one, so the rest of the function can write to it
  // without checks.
  if (!report) report = &ignored;
  *report = {port > 0 ? port : 0, {}};
  HeldList lock(mu_);
  ServerObject* server = owned.get();
  // The key is set before registering, because RegisterServer rejects duplicates by key.
  server->Key = key;
  if (!RegisterServer(owned)) {
    Log(lmtError, lmdAll, "SERVER", "unable to register server");
    report->error = "a server with this name runs already";
    return nullptr;
  }

  std::unique_ptr<common::IniFile> own;
  ini = OpenConfig(ini, own);
  if (!ini) {
    // Unregistering hands back the object, which is dropped here and freed.
    UnregisterServer(server);
    report->error = "the configuration file cannot be opened";
    return nullptr;
  }

  LoadServerConfig(*server, *ini, port);
  protocol::ServerData& d = server->Data;
  report->port = d.UDPPort;
  LogFmt(lmtAll, lmdInfo, "server", "Starting server with port: %1", d.UDPPort);
  // Writes the section back with the defaults filled in; its result does not decide the start.
  SaveServerConfig(key, d, ini);
  // Closes a file opened only for this call before the threads start.
  own.reset();
  d.ServerType = static_cast<std::uint16_t>(
      (d.ServerType & ~(kServerTypeReported | kServerTypeCleared)) | kServerTypeReported);

  // All three lists must exist before StartThreads, which hands them to the listener.
  server->Bans = std::make_unique<protocol::BanList>(environment_.database, key);
  server->Clients = std::make_unique<protocol::ClientList>();
  server->Channels = std::make_unique<protocol::Channels>(key);
  {
    std::lock_guard<protocol::Channels> channels(*server->Channels);
    server->Channels->set_default_codec(protocol::DefaultCodec(d));
  }
  std::string error;
  if (server->StartThreads(environment_.bound_ip, environment_.database, error)) return server;

  Log(lmtError, lmdAll, "SERVER",
      "can not initialise udp communication with port " + std::to_string(d.UDPPort));
  report->error = error;
  // Joins whatever threads started and frees the lists before the object leaves the list.
  server->ReleaseParts();
  UnregisterServer(server);
  return nullptr;
}

void VirtualServerList::StopServer(ServerObject& server) {
  HeldList lock(mu_);
  // A server without a packet buffer is already stopped, so a second stop does nothing.
  if (!server.PacketBuffer()) return;
  try {
    server.ListenerThread->Terminate();
    server.ListenerThread->RemoveAllClients();
    // The listener, still running, removes each connection once its
    // departure notice has been acknowledged.
    for (std::int32_t i = 0; i < kDrainPolls && server.PacketBuffer()->ConnectionCount() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.StopThreads();
    {
      std::lock_guard<protocol::Channels> channels(*server.Channels);
      if (environment_.database) server.Channels->SaveChannels(*environment_.database);
      // Channels are stored and cleared only after the threads are joined, so no listener still
      // changes them.
      server.Channels->ClearChannels();
    }
    // Released in this order, leaving the bans for last, the reverse of their declaration.
    server.Channels.reset();
    server.Clients.reset();
    server.Bans.reset();
  } catch (const std::exception& e) {
    Log(lmtError, lmdAll, "SERVER",
        "TServerObject.Stop(" + server.Key + ") Exception: " + common::ClassName(e));
  }
}

ServerObject* VirtualServerList::FindServerByKey(std::string_view key) {
  HeldList lock(mu_);
  for (const auto& s : servers_) {
    // The first server with that key; keys are unique because RegisterServer refuses duplicates.
    if (s->Key == key) return s.get();
  }
  return nullptr;
}

ServerObject* VirtualServerList::FindServerByPort(std::int32_t port) {
  HeldList lock(mu_);
  for (const auto& s : servers_) {
    if (s->Data.UDPPort == port) return s.get();
  }
  return nullptr;
}

std::vector<ServerObject*> VirtualServerList::ListServers() {
  HeldList lock(mu_);
  std::vector<ServerObject*> out;
  for (const auto& s : servers_) out.push_back(s.get());
  return out;
}

std::size_t VirtualServerList::Count() {
  HeldList lock(mu_);
  return servers_.size();
}

void VirtualServerList::RestartServers(std::string_view key) {
  HeldList lock(mu_);
  // Walks backwards: a restarted server is appended at the end, so the indices still to visit stay
  // valid. With [A, B, C], restarting all gives [A, B, C], then [A, C, B], then [C, B, A]. A
  // server whose start fails is not put back.
  for (std::size_t i = servers_.size(); i-- > 0;) {
    ServerObject* server = servers_[i].get();
    if (!key.empty() && server->Key != key) continue;
    StopServer(*server);
    std::unique_ptr<ServerObject> owned = UnregisterServer(server);
    const std::string server_key = owned->Key;
    StartServer(std::move(owned), server_key, -1, nullptr);
    if (!key.empty()) break;
  }
}

void VirtualServerList::StopAndFreeServers(std::string_view key) {
  HeldList lock(mu_);
  // Walks backwards so that erasing entry i does not shift the entries that are still to be
  // visited.
  for (std::size_t i = servers_.size(); i-- > 0;) {
    ServerObject* server = servers_[i].get();
    if (!key.empty() && server->Key != key) continue;
    StopServer(*server);
    // The object returned here is dropped, so its destructor releases whatever parts are left.
    UnregisterServer(server);
    if (!key.empty()) break;
  }
}

void VirtualServerList::SetAdminPassword(const std::string& key, std::string_view password) {
  if (!environment_.database) return;
  storage::FreeBase& db = *environment_.database;
  // An existing account keeps its other fields; only its rights and password are overwritten.
  if (auto user = storage::LoadUser(db, "admin", key, false)) {
    user->privileges = kRightsAdministrator;
    user->password = password;
    storage::SaveUser(db, *user, key);
    return;
  }
  storage::StoredUser user;
  user.privileges = kRightsAdministrator;
  user.nick_name = "admin";
  user.login_name = "admin";
  user.registered_by = "Server";
  user.password = password;
  storage::AddUser(db, user, key);
}

}  // namespace voxhall::host

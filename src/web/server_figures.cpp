/*
 * Collects one ServerFigures per virtual server for the monitoring endpoints. It merges the
 * servers loaded in the VirtualServerList with those named under "Servers" in the configuration
 * file. A loaded server is marked listed when its key is in the file. A listed server that is not
 * loaded is added with only its key, configured port and listed set. The whole merge runs under
 * the list's lock.
 */
#include "web/server_figures.h"

#include <algorithm>
#include <mutex>

#include "common/ini_file.h"
#include "host/main_config.h"
#include "host/server_front.h"
#include "host/server_list.h"
#include "protocol/server_data.h"

namespace voxhall::web {

namespace {

struct ListedServer {
  std::string key;
  std::int32_t port = 0;
};

// The sections named by "Servers" ("0", "1", ... up to the first empty one)
// with their UDP ports.
std::vector<ListedServer> ListedServers(const std::string& config_path) {
  std::vector<ListedServer> listed;
  // Returns no listed servers when the configuration file cannot be used, so Health then reports
  // no server as down.
  if (!host::ConfigFileUsable(config_path)) return listed;
  const common::IniFile ini(config_path);
  // Reads keys "0", "1", … and stops at the first missing or empty one, so a gap in the numbering
  // hides every section after it.
  for (int i = 0;; ++i) {
    std::string key = ini.ReadString("Servers", std::to_string(i), "");
    if (key.empty()) break;
    const auto port = static_cast<std::int32_t>(
        ini.ReadInteger(key, "ServerUDPPort", protocol::kDefaultUDPPort));
    listed.push_back({std::move(key), port});
  }
  return listed;
}

ServerFigures FiguresOf(host::ServerObject& server) {
  ServerFigures f;
  f.key = server.Key;
  f.port = server.Data.UDPPort;
  // A server counts as running only when it reports running and has a packet buffer. Without the
  // buffer, only its key and port are filled in.
  f.running = server.Running() && server.PacketBuffer() != nullptr;
  if (!f.running) return f;
  // All live figures come from a single Status call, so they describe the same moment.
  const host::ServerStatus status = host::ServerFront(server).Status();
  f.players = static_cast<std::int64_t>(status.players);
  f.players_max = status.data.MaxUsers;
  f.channels = static_cast<std::int64_t>(status.channels);
  f.uptime_seconds = status.uptime_seconds;
  f.packets_received = status.traffic.packets_received;
  f.packets_sent = status.traffic.packets_sent;
  f.bytes_received = status.traffic.bytes_received;
  f.bytes_sent = status.traffic.bytes_sent;
  f.counters = status.counters;
  return f;
}

}  // namespace

std::vector<ServerFigures> GatherServerFigures(host::VirtualServerList& list,
                                               const std::string& config_path) {
  // The lock is held for the whole merge, including the configuration read, so no server is added
  // or removed while the figures are taken.
  auto lock = list.Lock();
  const std::vector<ListedServer> listed = ListedServers(config_path);
  std::vector<ServerFigures> figures;
  for (host::ServerObject* server : list.ListServers()) {
    figures.push_back(FiguresOf(*server));
    // Matched by key only; a differing port does not matter.
    figures.back().listed = std::any_of(listed.begin(), listed.end(), [&](const ListedServer& l) {
      return l.key == server->Key;
    });
  }
  // Listed servers that are not loaded are added last, which lets Health name them as down.
  for (const ListedServer& l : listed) {
    const bool present = std::any_of(figures.begin(), figures.end(),
                                      [&](const ServerFigures& f) { return f.key == l.key; });
    if (present) continue;
    ServerFigures f;
    f.key = l.key;
    f.port = l.port;
    f.listed = true;
    figures.push_back(std::move(f));
  }
  return figures;
}

}  // namespace voxhall::web

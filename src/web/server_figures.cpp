#include "web/server_figures.h"

#include <algorithm>
#include <mutex>

#include "common/date_time.h"
#include "common/ini_file.h"
#include "host/main_config.h"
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
  if (!host::ConfigFileUsable(config_path)) return listed;
  const common::IniFile ini(config_path);
  for (int i = 0;; ++i) {
    std::string key = ini.ReadString("Servers", std::to_string(i), "");
    if (key.empty()) break;
    const auto port = static_cast<std::int32_t>(
        ini.ReadInteger(key, "ServerUDPPort", protocol::kDefaultUDPPort));
    listed.push_back({std::move(key), port});
  }
  return listed;
}

ServerFigures FiguresOf(host::VirtualServerList& list, host::ServerObject& server) {
  ServerFigures f;
  f.key = server.Key;
  f.port = server.Data.UDPPort;
  f.running = server.Running() && server.PacketBuffer != nullptr;
  if (!f.running) return f;
  f.players = list.ServerClientCount(server);
  f.players_max = server.Data.MaxUsers;
  if (server.Channels) {
    std::lock_guard<protocol::Channels> lock(*server.Channels);
    f.channels = static_cast<std::int64_t>(server.Channels->Count());
  }
  f.uptime_seconds = common::SecondsBetween(server.Data.StartTime, common::Now());
  const transport::BufferStats traffic = server.PacketBuffer->GetBufferStats();
  f.packets_received = traffic.packets_received;
  f.packets_sent = traffic.packets_sent;
  f.bytes_received = traffic.bytes_received;
  f.bytes_sent = traffic.bytes_sent;
  f.counters = server.PacketBuffer->Counters().Read();
  if (server.UDPServer) {
    f.counters.dropped[static_cast<std::size_t>(transport::DropReason::kTooLong)] +=
        server.UDPServer->DroppedTooLong();
  }
  return f;
}

}  // namespace

std::vector<ServerFigures> GatherServerFigures(host::VirtualServerList& list,
                                               const std::string& config_path) {
  auto lock = list.Lock();
  const std::vector<ListedServer> listed = ListedServers(config_path);
  std::vector<ServerFigures> figures;
  for (host::ServerObject* server : list.ListServers()) {
    figures.push_back(FiguresOf(list, *server));
    figures.back().listed = std::any_of(listed.begin(), listed.end(), [&](const ListedServer& l) {
      return l.key == server->Key;
    });
  }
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

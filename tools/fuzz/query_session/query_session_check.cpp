#include "query_session_check.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "common/text.h"
#include "host/server_list.h"
#include "protocol/ban_list.h"
#include "query/query_session.h"
#include "query/request.h"
#include "seeded_database.h"
#include "session_lists.h"
#include "storage/user_store.h"
#include "transport/clock.h"

namespace voxhall::query::fuzz {
namespace {

// Commands that would start servers or open the configuration file: the
// harness has neither sockets nor files to offer them.
constexpr std::string_view kSkipped[] = {"addserver", "start", "restart"};

constexpr std::uint8_t kSetupLoggedIn = 1;
constexpr std::uint8_t kSetupConnections = 2;

constexpr char kFirstKey[] = "server_cfg Default";
constexpr char kSecondKey[] = "server_cfg Second";

struct PlannedPlayer {
  std::int32_t id;
  const char* nickname;
  std::int32_t channel;
  const char* address;
};

// The query administrator and a user of the second server.
void FillDatabase(storage::FreeBase& db) {
  storage::StoredUser admin;
  admin.login_name = "admin";
  admin.password = "secret";
  admin.privileges = 9;  // super server administrator and server administrator
  storage::StoredUser bob;
  bob.login_name = "bob";
  bob.password = "pw";
  if (!storage::AddUser(db, admin, kFirstKey) || !storage::AddUser(db, bob, kSecondKey)) {
    std::abort();
  }
}

// Two virtual servers as a started server holds them (settings, bans, player
// and channel lists, packet buffer, listener), without the threads and the
// socket: the listener handles what the administrators do as events on the
// calling thread, and a stop has no workers to wait for. With `connections`
// the players have connection records, at the addresses bans look at.
class ServerWorld {
 public:
  explicit ServerWorld(bool connections) : connections_(connections) {
    static const voxhall::fuzz::ScratchFolder folder("query-session");
    voxhall::fuzz::OpenSeededDatabase(database_, folder, FillDatabase);
    Add(kFirstKey, 8767,
        {{1, "alpha", 0, "127.0.0.1"}, {2, "Beta", 1, "127.0.0.2"}, {3, "gamma", 2, "192.0.2.7"}});
    Add(kSecondKey, 8768, {{1, "alpha", 0, "127.0.0.1"}});
  }

  // The servers are freed here, not by the list, whose stop would wait for
  // connections to drain.
  ~ServerWorld() {
    for (host::ServerObject* server : servers_.ListServers()) servers_.UnregisterServer(server);
  }

  host::VirtualServerList& servers() { return servers_; }
  storage::FreeBase* database() { return &database_; }

  // Every started server's lists are consistent, and no ban in force keeps
  // out a player that has not been sent away.
  std::string Check() {
    auto lock = servers_.Lock();
    for (host::ServerObject* server : servers_.ListServers()) {
      if (!server->Clients || !server->Channels) continue;
      std::lock_guard<protocol::ClientList> players(*server->Clients);
      std::lock_guard<protocol::Channels> channels(*server->Channels);
      if (std::string f = voxhall::fuzz::CheckSessionLists(*server->Clients, *server->Channels,
                                                           *server->PacketBuffer(), connections_);
          !f.empty()) {
        return server->Key + ": " + f;
      }
      for (const auto& p : server->Clients->items()) {
        if (p->LeftAnnounced) continue;
        const auto stats = server->PacketBuffer()->GetConnectionStats(static_cast<std::uint32_t>(p->PlayerId));
        const std::string address = stats ? stats->peer_address : std::string();
        if (server->Bans->Find(protocol::ParseIPv4(address), p->NickName.str(), common::Now())) {
          return server->Key + ": a banned player is still there: " + p->NickName.str();
        }
      }
    }
    return "";
  }

 private:
  void Add(const char* key, std::int32_t port, const std::vector<PlannedPlayer>& players) {
    auto server = std::make_unique<host::ServerObject>();
    server->Key = key;
    server->Data.SectionName = key;
    server->Data.UDPPort = port;
    server->Data.StartTime = common::Now();
    server->Bans = std::make_unique<protocol::BanList>(&database_, key);
    server->Clients = std::make_unique<protocol::ClientList>();
    server->Channels = std::make_unique<protocol::Channels>(key);
    server->Voice = std::make_unique<host::VoicePath>(clock_);
    // No workers run: a stop need not wait for them.
    server->PacketBuffer()->ThreadStopped(transport::PacketBuffer::kSenderStoppedBit);
    server->PacketBuffer()->ThreadStopped(transport::PacketBuffer::kListenerStoppedBit);
    server->ListenerThread = std::make_unique<protocol::VHUDPListener>(
        server->Data, *server->PacketBuffer(), *server->Clients, *server->Channels, &database_,
        clock_);
    server->ListenerThread->SetBans(server->Bans.get());
    {
      std::lock_guard<protocol::Channels> channels(*server->Channels);
      server->Channels->CreateDefaultChannel();
      protocol::ChannelRec lobby;
      lobby.Name = "Lobby";
      lobby.Flags = protocol::kChannelFlagSubChannels;
      lobby.MaxUsers = 8;
      const std::int32_t lobby_id = server->Channels->AddChannel(std::move(lobby));
      protocol::ChannelRec sub;
      sub.Name = "Sub";
      sub.Parent = lobby_id;
      sub.MaxUsers = 8;
      server->Channels->AddChannel(std::move(sub));
    }
    {
      std::lock_guard<protocol::ClientList> lock(*server->Clients);
      for (const PlannedPlayer& planned : players) {
        auto p = std::make_unique<protocol::ClientObject>();
        p->PlayerId = planned.id;
        p->ConnectionId = 100 + planned.id;
        p->ChannelId = planned.channel;
        p->NickName = planned.nickname;
        p->LoginComplete = true;
        p->LoginTime = p->LastPacketTime = common::Now();
        server->Clients->Add(std::move(p));
        if (connections_) {
          server->PacketBuffer()->AddConnection(static_cast<std::uint32_t>(planned.id),
                                              static_cast<std::uint32_t>(100 + planned.id),
                                              planned.address,
                                              static_cast<std::uint16_t>(5000 + planned.id), 1);
        }
      }
    }
    if (!servers_.RegisterServer(server)) std::abort();
  }

  const bool connections_;
  transport::ManualClock clock_;
  storage::FreeBase database_;
  host::VirtualServerList servers_{host::ServerEnvironment{"", "", &database_}};
};

std::string CheckRequest(std::string_view line) {
  std::string param_text;
  if (MatchCommand(line, "sel", param_text)) {
    if (line.size() != 3 && param_text != line.substr(4)) return "the parameter text is not behind the name";
  }
  const std::vector<std::string> params = SplitParameters(line);
  std::string joined;
  for (const std::string& p : params) {
    if (p.empty() || p.find(' ') != std::string::npos) return "an empty or blank-holding parameter";
    if (!joined.empty()) joined += ' ';
    joined += p;
    if (const std::optional<std::int32_t> n = ParseDecimal(p)) {
      char* end = nullptr;
      const long long value = std::strtoll(p.c_str(), &end, 10);
      if (*end != '\0' || value != *n) return "a decimal number reads as another: " + p;
    }
  }
  QueryRequest request;
  request.params = params;
  if (request.JoinFrom(1) != joined) return "the parameters do not join back";
  return "";
}

// Whole CR LF lines, and one of the reply shapes: nothing, "error", one
// "ERROR, <reason>" line with a reason of at most 29 characters, or data
// lines closed by "OK".
std::string CheckReply(std::string_view reply) {
  for (std::size_t i = 0; i < reply.size(); ++i) {
    if (reply[i] == '\r' && (i + 1 == reply.size() || reply[i + 1] != '\n')) return "a bare CR in a reply";
    if (reply[i] == '\n' && (i == 0 || reply[i - 1] != '\r')) return "a bare LF in a reply";
  }
  if (reply.empty() || reply == "error\r\n") return "";
  if (!reply.ends_with("\r\n")) return "a reply without its line end";
  if (reply.starts_with("ERROR, ")) {
    const std::size_t end = reply.find("\r\n");
    if (end != reply.size() - 2) return "an error reply of more than one line";
    if (end - 7 > 29) return "an error reason longer than 29 characters";
    return "";
  }
  if (reply != "OK\r\n" && !reply.ends_with("\r\nOK\r\n")) return "a reply that does not end in OK";
  return "";
}

}  // namespace

std::string CheckQuerySession(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t setup = size > 0 ? data[0] : 0;
  const bool connections = (setup & kSetupConnections) != 0;
  ServerWorld world(connections);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  QuerySession session(QueryEnvironment{&world.servers(), world.database(), "", [] {}}, "192.0.2.1");
  session.LoggedIn = (setup & kSetupLoggedIn) != 0;
  if (session.LoggedIn) session.LoginName = "admin";

  std::size_t start = size > 0 ? 1 : 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;

    if (std::string failure = CheckRequest(line); !failure.empty()) return failure;
    bool skipped = false;
    std::string ignored;
    for (std::string_view name : kSkipped) skipped = skipped || MatchCommand(line, name, ignored);
    // A stop waits for connections to drain, which no client here acknowledges.
    if (connections) skipped = skipped || MatchCommand(line, "stop", ignored);
    if (skipped) continue;

    const bool open = session.HandleLine(line);
    if (std::string failure = CheckReply(session.TakeReply()); !failure.empty()) {
      return failure + " to: " + std::string(line);
    }
    if (std::string failure = world.Check(); !failure.empty()) {
      return failure + " after: " + std::string(line);
    }
    if (!open) break;
  }
  return "";
}

}  // namespace voxhall::query::fuzz

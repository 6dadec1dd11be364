// ServerFront: what the administration (the query interface, the web pages,
// the server-list poster) reads from and does to one virtual server, so that
// none of them reaches into its player list, channel list or packet buffer:
// a status snapshot, the player rows, the channel rows, and the actions
// (sending a server message; kicking, moving and banning players; listing
// and lifting bans). Each call takes the server's locks itself, in
// the documented order (player list, then channel list, then packet buffer;
// see host/server_list.h), and copies what it answers.
//
// Thread safety: any thread that keeps the server alive while it uses the
// front, that is, holds VirtualServerList::Lock().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/server_object.h"
#include "protocol/ban_list.h"
#include "protocol/moderation.h"
#include "protocol/server_data.h"
#include "transport/packet_buffer.h"
#include "transport/server_counters.h"

namespace voxhall::host {

// One server at one moment: plain values, safe to keep after the lock.
struct ServerStatus {
  std::string key;  // the configuration section
  // The settings of ServerSettings(), the platform, the version and the start
  // time; the listener's run-time counters are not copied.
  protocol::ServerData data;
  // Whether the server has its player and channel lists, from its start to its stop.
  bool started = false;
  std::uint32_t uptime_seconds = 0;
  std::size_t players = 0;
  std::size_t channels = 0;
  transport::BufferStats traffic;  // datagrams and bytes through the packet buffer
  // Events since the start: logins, relayed frames, drops by reason (too long
  // ones counted by the socket included). Copied without a lock.
  transport::ServerCountersValue counters;
};

struct PlayerRow {
  std::int32_t player_id = 0;
  std::int32_t channel_id = 0;
  std::uint16_t channel_privileges = 0;
  std::uint16_t privileges = 0;
  std::uint32_t player_flags = 0;
  std::string nick_name;
  std::string login_name;
  std::uint32_t seconds_online = 0;
  std::uint32_t seconds_idle = 0;  // since the player's last datagram
  // Traffic, loss, ping and address; none when the packet buffer holds no
  // connection of the player.
  std::optional<transport::ConnectionStats> connection;
};

struct ChannelRow {
  std::int32_t id = 0;
  std::uint16_t codec = 0;
  std::int32_t parent = 0;
  std::int16_t order = 0;
  std::uint16_t max_users = 0;
  std::string name;
  std::uint16_t flags = 0;
  bool has_password = false;
  std::string topic;
};

// What a ban action did: whether the ban was stored, the ban as stored (with
// its id) when it was, and the players it sent away.
struct BanOutcome {
  protocol::BanList::AddResult result = protocol::BanList::AddResult::kOk;
  protocol::Ban ban;
  std::vector<protocol::BannedPlayer> disconnected;
};

class ServerFront {
 public:
  explicit ServerFront(ServerObject& server) : server_(server) {}

  ServerStatus Status() const;
  // In the player list's order; empty while the server is stopped.
  std::vector<PlayerRow> Players() const;
  // In the channel list's order; empty while the server is stopped.
  std::vector<ChannelRow> Channels() const;

  // Sends `text` as a server message to every player. A player whose queue
  // is full misses it; answers the first such failure's text, empty when
  // every player got it.
  std::string SendServerMessage(std::string_view text);

  // Whether the server runs its listener and keeps its bans, from its start
  // to its stop: the moderation actions below need it.
  bool Moderated() const;
  // The moderation actions (protocol/moderation.h). REQUIRES: Moderated().
  // The player leaves as kicked, with `reason` as the text.
  protocol::ModerationResult Kick(std::int32_t player_id, std::string_view reason);
  // The player switches to the channel as an administrator's own switch does.
  protocol::ModerationResult Move(std::int32_t player_id, std::int32_t channel_id);
  // Stores the ban (its id is given here) and, once it is stored, kicks every
  // online player it keeps out, with its reason as the text.
  BanOutcome Ban(protocol::Ban ban);
  // The bans in force at `now`, expired ones dropped.
  std::vector<protocol::Ban> Bans(common::DateTime now);
  protocol::BanList::RemoveResult Unban(std::int32_t ban_id);

 private:
  ServerObject& server_;
};

}  // namespace voxhall::host

/*
 * Gives the front ends a read and moderation view of one virtual server. Status, Players and
 * Channels copy data out into plain rows while holding the lock of the list they read, so callers
 * never keep the server's own objects. Parts that do not exist yet are skipped, which leaves
 * defaults or empty lists. The moderation calls go straight to the listener thread and the ban
 * list, whose presence Moderated reports.
 */
#include "host/server_front.h"

#include <exception>
#include <mutex>

#include "common/date_time.h"
#include "host/settings_table.h"
#include "protocol/text_message.h"

namespace voxhall::host {

ServerStatus ServerFront::Status() const {
  ServerStatus status;
  status.key = server_.Key;
  const protocol::ServerData& d = server_.Data;
  // The settings-table fields are copied first; the identity, version and start-time fields are
  // not in that table and are set one by one below.
  CopySettings(ServerSettings(), d, status.data);
  status.data.SectionName = d.SectionName;
  status.data.Platform = d.Platform;
  status.data.VersionMajor = d.VersionMajor;
  status.data.VersionMinor = d.VersionMinor;
  status.data.VersionRelease = d.VersionRelease;
  status.data.VersionBuild = d.VersionBuild;
  status.data.StartTime = d.StartTime;
  status.uptime_seconds = common::SecondsBetween(d.StartTime, common::Now());
  // started is true only when both lists exist. Each count below is taken under its own lock, so
  // the player and channel counts can come from slightly different moments.
  status.started = server_.Clients && server_.Channels;
  if (server_.Clients) {
    std::lock_guard players(*server_.Clients);
    status.players = server_.Clients->Count();
  }
  if (server_.Channels) {
    std::lock_guard channels(*server_.Channels);
    status.channels = server_.Channels->Count();
  }
  if (server_.PacketBuffer()) {
    status.traffic = server_.PacketBuffer()->GetBufferStats();
    status.counters = server_.PacketBuffer()->Counters().Read();
  }
  if (server_.Voice) {
    // Drops of too-long voice packets are counted by the voice part, not the packet buffer, and
    // are added into the kTooLong slot of the counters read above.
    status.counters.dropped[static_cast<std::size_t>(transport::DropReason::kTooLong)] +=
        server_.Voice->DroppedTooLong();
  }
  return status;
}

std::vector<PlayerRow> ServerFront::Players() const {
  std::vector<PlayerRow> rows;
  // The packet buffer is also needed, for each row's connection statistics; without either one, an
  // empty list comes back.
  if (!server_.Clients || !server_.PacketBuffer()) return rows;
  std::lock_guard players(*server_.Clients);
  // One "now" is used for every row, so all online and idle times are measured from the same
  // instant.
  const common::DateTime now = common::Now();
  rows.reserve(server_.Clients->Count());
  for (const auto& player : server_.Clients->items()) {
    PlayerRow& row = rows.emplace_back();
    row.player_id = player->PlayerId;
    row.channel_id = player->ChannelId;
    row.channel_privileges = player->ChannelPrivileges;
    row.privileges = player->Privileges;
    row.player_flags = player->PlayerFlags;
    row.nick_name = player->NickName.str();
    row.login_name = player->LoginName.str();
    row.seconds_online = common::SecondsBetween(player->LoginTime, now);
    row.seconds_idle = common::SecondsBetween(player->LastPacketTime, now);
    row.connection =
        server_.PacketBuffer()->GetConnectionStats(static_cast<std::uint32_t>(player->PlayerId));
  }
  return rows;
}

std::vector<ChannelRow> ServerFront::Channels() const {
  std::vector<ChannelRow> rows;
  if (!server_.Channels) return rows;
  std::lock_guard channels(*server_.Channels);
  rows.reserve(server_.Channels->Count());
  for (const auto& channel : server_.Channels->items()) {
    rows.push_back(ChannelRow{.id = channel->ID,
                              .codec = channel->Codec,
                              .parent = channel->Parent,
                              .order = channel->Order,
                              .max_users = channel->MaxUsers,
                              .name = channel->Name.str(),
                              .flags = channel->Flags,
                              .has_password = !channel->Password.empty(),
                              .topic = channel->Topic.str()});
  }
  return rows;
}

std::string ServerFront::SendServerMessage(std::string_view text) {
  // An empty answer means no failure was caught; it also comes back when the lists do not exist
  // yet.
  if (!server_.Clients || !server_.PacketBuffer()) return {};
  const std::string message(text);
  // The client list stays locked for the whole broadcast, so players cannot join or leave during
  // the loop.
  std::lock_guard players(*server_.Clients);
  std::string failure;
  for (const auto& player : server_.Clients->items()) {
    try {
      server_.PacketBuffer()->Send(
          protocol::NewNotifyTextMessage(*player, message, protocol::kServerMessageKind,
                                         protocol::kServerSenderName),
          false);
    } catch (const std::exception& e) {
      // Only the first failure's text is kept, and the loop goes on so that one failed send does
      // not stop the rest.
      if (failure.empty()) failure = e.what();
    }
  }
  return failure;
}

// Kick, Move, Ban, Bans and Unban dereference the listener thread and the ban list without
// checking them, so Moderated must be true before they are called.
bool ServerFront::Moderated() const { return server_.ListenerThread && server_.Bans; }

protocol::ModerationResult ServerFront::Kick(std::int32_t player_id, std::string_view reason) {
  return protocol::KickPlayer(*server_.ListenerThread, player_id, reason);
}

protocol::ModerationResult ServerFront::Move(std::int32_t player_id, std::int32_t channel_id) {
  return protocol::MovePlayer(*server_.ListenerThread, player_id, channel_id);
}

BanOutcome ServerFront::Ban(protocol::Ban ban) {
  BanOutcome outcome;
  outcome.result = server_.Bans->Add(std::move(ban), &outcome.ban);
  // Only a newly added ban disconnects matching players; outcome.ban holds the ban as the list
  // stored it.
  if (outcome.result == protocol::BanList::AddResult::kOk) {
    outcome.disconnected = protocol::DisconnectBanned(*server_.ListenerThread, outcome.ban);
  }
  return outcome;
}

std::vector<protocol::Ban> ServerFront::Bans(common::DateTime now) {
  return server_.Bans->List(now);
}

protocol::BanList::RemoveResult ServerFront::Unban(std::int32_t ban_id) {
  return server_.Bans->Remove(ban_id);
}

}  // namespace voxhall::host

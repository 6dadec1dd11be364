// The consistency of one virtual server's player and channel lists, checked
// by the harnesses that change them (the voice session, the query session's
// moderation): answers "" when every rule holds and the broken one
// otherwise. The caller holds the player-list lock and, inside it, the
// channel-list lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>

#include "common/text.h"
#include "common/thread_annotations.h"
#include "protocol/channels.h"
#include "protocol/client_list.h"
#include "transport/packet_buffer.h"

namespace voxhall::fuzz {

// Channel ids are unique, at most one channel is the default one, and each
// sub-channel hangs below an existing top-level channel. Player ids are
// unique and not 0, nicknames unique without regard to case, every player's
// channel exists, and (when `connections` is true) so does its connection
// record. For every channel, the player count and the voice fan-out's index
// hold exactly the players whose ChannelId names it.
inline std::string CheckSessionLists(const protocol::ClientList& players,
                                     const protocol::Channels& channels,
                                     transport::PacketBuffer& buffer, bool connections)
    NO_THREAD_SAFETY_ANALYSIS {
  std::set<std::int32_t> channel_ids;
  int defaults = 0;
  for (const auto& c : channels.items()) {
    if (!channel_ids.insert(c->ID).second) return "two channels share an id";
    if (c->Flags & protocol::kChannelFlagDefault) ++defaults;
  }
  if (defaults > 1) return "more than one default channel";
  for (const auto& c : channels.items()) {
    if (c->IsTopLevel()) continue;
    const protocol::ChannelRec* parent = channels.FindChannel(c->Parent);
    if (!parent) return "a sub-channel without its parent";
    if (!parent->IsTopLevel()) return "a sub-channel below a sub-channel";
  }

  std::set<std::int32_t> player_ids;
  std::set<std::string> nicknames;
  std::map<std::int32_t, std::set<const protocol::ClientObject*>> in_channel;
  for (const auto& p : players.items()) {
    if (p->PlayerId <= 0 || !player_ids.insert(p->PlayerId).second) return "a player id twice or 0";
    if (!nicknames.insert(common::UpperCase(p->NickName.str())).second) return "a nickname twice";
    if (!channels.FindChannel(p->ChannelId)) return "a player in a channel that does not exist";
    if (players.fan_out().Find(p->PlayerId) != p.get()) return "the fan-out lost a player";
    if (connections && !buffer.HasConnection(static_cast<std::uint32_t>(p->PlayerId))) {
      return "a player without its connection";
    }
    in_channel[p->ChannelId].insert(p.get());
  }
  std::size_t indexed = 0;
  for (const auto& c : channels.items()) {
    const std::span<const protocol::ClientObject* const> listed = players.fan_out().PlayersIn(c->ID);
    const std::set<const protocol::ClientObject*> listed_set(listed.begin(), listed.end());
    if (listed_set.size() != listed.size()) return "the fan-out lists a player twice";
    if (listed_set != in_channel[c->ID]) return "the fan-out's channel index is off";
    if (players.GetPlayersInChannel(c->ID) != static_cast<int>(listed.size())) {
      return "the channel's player count is off";
    }
    indexed += listed.size();
  }
  if (indexed != players.Count()) return "the fan-out files a player under a lost channel";
  return "";
}

}  // namespace voxhall::fuzz

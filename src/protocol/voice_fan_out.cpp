/*
 * Chooses who receives a voice frame. VoiceFanOut keeps two indexes over player records it does
 * not own: by_channel_ files each player under its channel, and by_id_ maps a player id to one
 * record. Join, Switch and Leave keep them in step as players arrive, move (after ChannelId
 * changed) and go (before it changes). ToOwnChannel and ToWhisperTargets read the indexes, with
 * MaySpeakTo deciding whether the speaker may reach a channel at all.
 */
#include "protocol/voice_fan_out.h"

#include <algorithm>

#include "protocol/server_data.h"

namespace voxhall::protocol {

namespace {

constexpr std::uint16_t kMayTalkInModerated =
    kChannelPrivilegeAdmin | kChannelPrivilegeOperator | kChannelPrivilegeVoice;

// Whether `player` was filed under `channel_id`.
bool Unfile(std::unordered_map<std::int32_t, std::vector<const ClientObject*>>& index,
            std::int32_t channel_id, const ClientObject& player) {
  // Removes every occurrence of the record, and drops the channel's entry once its vector is
  // empty, so PlayersIn then finds nothing for it.
  const auto it = index.find(channel_id);
  if (it == index.end()) return false;
  const bool filed = std::erase(it->second, &player) > 0;
  if (it->second.empty()) index.erase(it);
  return filed;
}

}  // namespace

bool MaySpeakTo(const ClientObject& player, const ChannelRec& channel, const Channels& channels,
                std::uint16_t server_type) {
  // On a public server a player reaches another channel only when its own channel shares that
  // channel's parent or is one of its sub-channels. For example, a player in a sub-channel of 7
  // may speak to 7 and to 7's other sub-channels; a player whose channel is not found reaches
  // none.
  if ((server_type & kServerTypePublic) && player.ChannelId != channel.ID) {
    const ChannelRec* own = channels.FindChannel(player.ChannelId);
    if (!own || (own->Parent != channel.Parent && own->Parent != channel.ID)) return false;
  }
  // In a moderated channel voice needs channel administrator, operator or voice among the player's
  // current channel privileges, or server administration.
  if (channel.Flags & kChannelFlagModerated) {
    return (player.ChannelPrivileges & kMayTalkInModerated) ||
           (player.Privileges & kPrivilegeServerAdmin);
  }
  return true;
}

void VoiceFanOut::Join(const ClientObject& player) {
  by_channel_[player.ChannelId].push_back(&player);
  // The first player under an id keeps it, as the player list's lookup does.
  by_id_.try_emplace(player.PlayerId, &player);
}

void VoiceFanOut::Switch(const ClientObject& player, std::int32_t old_channel) {
  if (old_channel == player.ChannelId) return;
  // A record that was never filed (not in the list) stays out.
  if (Unfile(by_channel_, old_channel, player)) by_channel_[player.ChannelId].push_back(&player);
}

void VoiceFanOut::Leave(const ClientObject& player) {
  Unfile(by_channel_, player.ChannelId, player);
  const auto it = by_id_.find(player.PlayerId);
  // Only the record by_id_ points to gives up its slot. The scan then hands the slot to the first
  // other filed record with the same id, if any.
  if (it == by_id_.end() || it->second != &player) return;
  by_id_.erase(it);
  // Another player under the same id (which the player list never hands out
  // twice) takes its place.
  for (const auto& [channel, players] : by_channel_) {
    for (const ClientObject* p : players) {
      if (p->PlayerId == player.PlayerId) {
        by_id_.emplace(p->PlayerId, p);
        return;
      }
    }
  }
}

void VoiceFanOut::Clear() {
  by_channel_.clear();
  by_id_.clear();
}

// The span points into the channel's vector, so a later Join, Switch or Leave can invalidate it.
std::span<const ClientObject* const> VoiceFanOut::PlayersIn(std::int32_t channel_id) const {
  const auto it = by_channel_.find(channel_id);
  if (it == by_channel_.end()) return {};
  return it->second;
}

const ClientObject* VoiceFanOut::Find(std::int32_t player_id) const {
  // Id 0 never matches.
  if (player_id == 0) return nullptr;
  const auto it = by_id_.find(player_id);
  return it == by_id_.end() ? nullptr : it->second;
}

void VoiceFanOut::ToOwnChannel(const ClientObject& speaker, const ChannelRec* permission_channel,
                               std::uint8_t mode, const Channels& channels,
                               std::uint16_t server_type, std::vector<VoiceReceiver>& out) const {
  // permission_channel decides the right to speak and may differ from the speaker's channel.
  // Receivers are always taken from the speaker's own channel, leaving out the speaker and players
  // not logged in, each with the given mode.
  if (!speaker.LoginComplete || !permission_channel ||
      !MaySpeakTo(speaker, *permission_channel, channels, server_type)) {
    return;
  }
  const auto players = PlayersIn(speaker.ChannelId);
  out.reserve(out.size() + players.size());
  for (const ClientObject* p : players) {
    if (p != &speaker && p->LoginComplete) out.push_back({p, mode});
  }
}

void VoiceFanOut::ToWhisperTargets(const ClientObject& speaker,
                                   std::span<const WhisperTarget> targets,
                                   const Channels& channels, std::uint16_t server_type,
                                   std::vector<VoiceReceiver>& out) const {
  auto hears = [](const ClientObject& p) {
    return p.LoginComplete && (p.PlayerFlags & kPlayerFlagNoWhisper) == 0;
  };
  // A target named again with the same kind and id is left out: repeating a
  // target must not multiply the frames its players receive.
  std::vector<std::uint64_t> seen;  // sorted (kind, id) keys
  seen.reserve(targets.size());
  for (const WhisperTarget& t : targets) {
    // The kind goes in the high 32 bits and the id's bit pattern in the low; e.g. kind 1, id -1
    // gives 0x1FFFFFFFF. Deduplication is per target, so a player named directly and also inside a
    // named channel is added once for each.
    const std::uint64_t key = (std::uint64_t{t.kind} << 32) | static_cast<std::uint32_t>(t.id);
    const auto pos = std::lower_bound(seen.begin(), seen.end(), key);
    if (pos != seen.end() && *pos == key) continue;
    seen.insert(pos, key);
    if (t.kind == kWhisperTargetPlayer) {
      // The speaker never whispers to itself. A target kind other than player or channel adds
      // nobody.
      if (t.id == speaker.PlayerId) continue;
      const ClientObject* p = Find(t.id);
      if (p && hears(*p)) out.push_back({p, kWhisperTargetPlayer});
    } else if (t.kind == kWhisperTargetChannel) {
      const ChannelRec* channel = channels.FindChannel(t.id);
      if (!channel || !MaySpeakTo(speaker, *channel, channels, server_type)) continue;
      for (const ClientObject* p : PlayersIn(t.id)) {
        if (p != &speaker && hears(*p)) out.push_back({p, kWhisperTargetChannel});
      }
    }
  }
}

}  // namespace voxhall::protocol

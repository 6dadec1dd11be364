// Who hears a voice frame. The fan-out keeps, for every channel, the players
// in it and, by player id, every listed player, so that relaying a frame
// looks at the receivers only, never at the whole player list. The player
// list (client_list.h) keeps it up to date: a player is indexed when it is
// added, moved when ClientList::MoveToChannel changes its channel, and
// dropped when it is removed.
//
// The rules: modes 0 (own channel) and 2 (parent channel) reach the players
// of the speaker's own channel whose login is complete, when the speaker's
// login is complete and it may speak to its own channel (mode 0) or to that
// channel's parent (mode 2). A whisper reaches its targets in request order,
// a target named again counting once: a player target (never the speaker itself) and the players of a channel
// target the speaker may speak to; a player named as a target and also in a
// target channel hears the frame once for each; receivers with the
// no-whisper flag or an incomplete login hear nothing.
//
// Not locked itself: it is part of the player list and shares its lock; the
// decisions also read the channel list, under its lock.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "protocol/channel_rec.h"
#include "protocol/channels.h"
#include "protocol/client_object.h"

namespace voxhall::protocol {

inline constexpr std::uint8_t kVoiceToChannel = 0;
inline constexpr std::uint8_t kVoiceWhisper = 1;
inline constexpr std::uint8_t kVoiceToParentChannel = 2;
inline constexpr std::uint8_t kWhisperTargetChannel = 0;
inline constexpr std::uint8_t kWhisperTargetPlayer = 1;

struct VoiceReceiver {
  const ClientObject* player;
  std::uint8_t mode;  // the mode byte of this receiver's copy
};

struct WhisperTarget {
  std::uint8_t kind;  // kWhisperTargetChannel or kWhisperTargetPlayer
  std::int32_t id;
};

// Whether `player`'s voice may be relayed into `channel`: on a public server
// a player outside the channel must be in a sibling or a sub-channel of it;
// a moderated channel needs channel administrator, operator or voice, or
// server administrator.
bool MaySpeakTo(const ClientObject& player, const ChannelRec& channel, const Channels& channels,
                std::uint16_t server_type);

class VoiceFanOut {
 public:
  // The index. Join files `player` under its ChannelId; Switch moves it
  // from `old_channel` to its current ChannelId; Leave forgets it.
  void Join(const ClientObject& player);
  void Switch(const ClientObject& player, std::int32_t old_channel);
  void Leave(const ClientObject& player);
  void Clear();

  // The players filed under `channel_id`, in the order they came.
  std::span<const ClientObject* const> PlayersIn(std::int32_t channel_id) const;
  // The player with this id, or null.
  const ClientObject* Find(std::int32_t player_id) const;

  // Modes 0 and 2: appends the receivers of `speaker`'s frame to `out`,
  // judged against `permission_channel` (its own channel or its parent;
  // null: nobody hears it).
  void ToOwnChannel(const ClientObject& speaker, const ChannelRec* permission_channel,
                    std::uint8_t mode, const Channels& channels, std::uint16_t server_type,
                    std::vector<VoiceReceiver>& out) const;
  // A whisper to `targets`, in the order the request names them.
  void ToWhisperTargets(const ClientObject& speaker, std::span<const WhisperTarget> targets,
                        const Channels& channels, std::uint16_t server_type,
                        std::vector<VoiceReceiver>& out) const;

 private:
  std::unordered_map<std::int32_t, std::vector<const ClientObject*>> by_channel_;
  std::unordered_map<std::int32_t, const ClientObject*> by_id_;
};

}  // namespace voxhall::protocol

// What an administrator does to the players of a running virtual server from
// outside the voice protocol (the query interface, the web site): kick a
// player, move one to another channel, and disconnect the players a new ban
// keeps out. Each runs as an event of the server's listener
// (VHUDPListener::RunAction), so the players see exactly the notices of the
// voice commands that do the same.
//
// Thread safety: callable from any thread that holds none of the server's
// player-list, channel-list or packet-buffer locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ban_list.h"
#include "protocol/udp_listener.h"

namespace voxhall::protocol {

enum class ModerationResult { kOk, kPlayerNotFound, kChannelNotFound };

// The player leaves the server as a kick by a player does (left-scope notice
// with reason 2), with no acting player and `reason` as the text (cut to 29
// characters). A player already leaving is not found.
ModerationResult KickPlayer(VHUDPListener& listener, std::int32_t player_id,
                            std::string_view reason);

// The player switches to the channel as a server administrator's own switch
// does: no password or room check, the same notices.
ModerationResult MovePlayer(VHUDPListener& listener, std::int32_t player_id,
                            std::int32_t channel_id);

// A player that DisconnectBanned sent away.
struct BannedPlayer {
  std::int32_t player_id = 0;
  std::string nickname;
  std::string address;
};

// Kicks every online player `ban` keeps out (by its connection's address or
// its nickname), with the ban's reason as the text; answers them.
std::vector<BannedPlayer> DisconnectBanned(VHUDPListener& listener, const Ban& ban);

}  // namespace voxhall::protocol

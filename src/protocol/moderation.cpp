#include "protocol/moderation.h"

#include "protocol/notifications.h"
#include "protocol/player_commands.h"

namespace voxhall::protocol {

namespace {

// The player of this id that has not been announced as leaving, or null.
ClientObject* PresentPlayer(HandlerContext& ctx, std::int32_t player_id) {
  ClientObject* player = ctx.clients.GetClientObject(player_id);
  return player && !player->LeftAnnounced ? player : nullptr;
}

}  // namespace

ModerationResult KickPlayer(VHUDPListener& listener, std::int32_t player_id,
                            std::string_view reason) {
  ModerationResult result = ModerationResult::kPlayerNotFound;
  listener.RunAction("KickPlayer", [&](HandlerContext& ctx) {
    if (!PresentPlayer(ctx, player_id)) return;
    CMD_sc_NotifyPlayerLeftScope(ctx, player_id, kLeftKicked, 0, reason);
    result = ModerationResult::kOk;
  });
  return result;
}

ModerationResult MovePlayer(VHUDPListener& listener, std::int32_t player_id,
                            std::int32_t channel_id) {
  ModerationResult result = ModerationResult::kPlayerNotFound;
  listener.RunAction("MovePlayer", [&](HandlerContext& ctx) {
    ClientObject* player = PresentPlayer(ctx, player_id);
    if (!player) return;
    const ChannelRec* channel = ctx.channels.FindChannel(channel_id);
    if (!channel) {
      result = ModerationResult::kChannelNotFound;
      return;
    }
    // The notices name the moved player as the one who acts, as they do
    // when it switches itself.
    ctx.sender = player;
    result = ModerationResult::kOk;
    SwitchChannel(ctx, *channel);
  });
  return result;
}

std::vector<BannedPlayer> DisconnectBanned(VHUDPListener& listener, const Ban& ban) {
  std::vector<BannedPlayer> gone;
  listener.RunAction("DisconnectBanned", [&](HandlerContext& ctx) {
    std::vector<BannedPlayer> matching;
    for (const auto& p : ctx.clients.items()) {
      if (p->LeftAnnounced) continue;
      const auto stats = ctx.buffer.GetConnectionStats(static_cast<std::uint32_t>(p->PlayerId));
      const std::string address = stats ? stats->peer_address : std::string();
      if (ban.Matches(ParseIPv4(address), p->NickName.str())) {
        matching.push_back({p->PlayerId, p->NickName.str(), address});
      }
    }
    // Announced after the walk: a notice changes no list, but it keeps the
    // walk and the sending apart.
    for (const BannedPlayer& player : matching) {
      CMD_sc_NotifyPlayerLeftScope(ctx, player.player_id, kLeftKicked, 0, ban.reason);
      gone.push_back(player);
    }
  });
  return gone;
}

}  // namespace voxhall::protocol

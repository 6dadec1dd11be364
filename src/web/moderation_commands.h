// The moderation commands of the web administration, sent by the forms of
// the Players and Bans pages (POST only; each is in the cross-site check of
// web_commands.cpp): KICK_PLAYER (PLAYER, REASON), MOVE_PLAYER (PLAYER,
// CHANNEL), BAN_PLAYER (PLAYER, MINUTES, REASON: bans the player's address),
// ADD_BAN (TARGET: address, network or nick:NAME; MINUTES; REASON), UNBAN
// (BAN) and SEND_MESSAGE (MESSAGE, to every player). MINUTES 0 is
// permanent. Each answers with a result box and logs what it did with the
// administrator's login name and the target.
//
// Thread safety: any HTTP thread; each takes the ServerList lock and holds
// none of the server's own locks while it acts.
#pragma once

#include <string>

#include "web/web_request.h"

namespace voxhall::web {

void KickPlayerCommand(const WebRequest& request, WebResponse& response, const std::string& key);
void MovePlayerCommand(const WebRequest& request, WebResponse& response, const std::string& key);
void BanPlayerCommand(const WebRequest& request, WebResponse& response, const std::string& key);
void AddBanCommand(const WebRequest& request, WebResponse& response, const std::string& key);
void UnbanCommand(const WebRequest& request, WebResponse& response, const std::string& key);
void SendMessageCommand(const WebRequest& request, WebResponse& response, const std::string& key);

}  // namespace voxhall::web

/*
 * Carries out the moderation forms of the web administration against the administered server. Each
 * command refuses any method but POST and holds the ServerList lock for its whole run. It finds
 * the server by the session's key and stops with an error box when that server is missing or not
 * moderated. It then parses its parameters, calls the matching host::ServerFront action and maps
 * each result to an error box or a success box. Both kinds of ban go through SetBan, and every
 * success, as well as every message sent, is logged with the session's user name.
 */
#include "web/moderation_commands.h"

#include <charconv>
#include <optional>

#include "common/date_time.h"
#include "common/text.h"
#include "host/server_front.h"
#include "host/server_list.h"
#include "log/log.h"
#include "protocol/ban_list.h"
#include "protocol/moderation.h"
#include "web/moderation_pages.h"
#include "web/result_boxes.h"

namespace voxhall::web {

using namespace voxhall::log;
using protocol::ModerationResult;

namespace {

constexpr const char* kCategory = "WEBINTERFACE";
constexpr const char* kErrorTitle = "error occured";
constexpr const char* kOkTitle = "operation successfully";
constexpr const char* kPlayersPage = "players.html";
constexpr const char* kBansPage = "bans.html";
constexpr double kMinutesPerDay = 24 * 60;
constexpr std::size_t kMaxMessage = 255;

// Accepts decimal digits with an optional minus sign and nothing left over: "12" gives 12 and "-3"
// gives -3. Empty text, "+12", "12a" and values beyond 32 bits give nothing.
std::optional<std::int32_t> Number(const std::string& text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The administered server while the list's lock is held; null, after the
// error box, when it is gone or not running.
host::ServerObject* RunningServer(const std::string& key, WebResponse& response) {
  // A missing list, an unknown key and a server that is not moderated all give the same message,
  // with a link back to the index.
  host::ServerObject* server = host::ServerList ? host::ServerList->FindServerByKey(key) : nullptr;
  if (!server || !host::ServerFront(*server).Moderated()) {
    DisplayError(response, kErrorTitle, "your selected server is not running", "index.html");
    return nullptr;
  }
  return server;
}

// "web admin <login name> on <server>: <what>".
void LogAction(const WebRequest& request, const host::ServerObject& server, const std::string& what) {
  // The user name is read from the request's session, which every command here dereferences.
  Log(lmtAll, lmdInfo, kCategory,
      "web admin " + request.session->Get("username") + " on " + server.Key + ": " + what);
}

// Stores the ban, disconnects the players it keeps out, and answers.
void SetBan(const WebRequest& request, WebResponse& response, host::ServerObject& server,
            const protocol::BanTarget& target, std::int32_t minutes, std::string_view back) {
  protocol::Ban ban;
  ban.target = target;
  ban.created = common::Now();
  // Minutes are added to the creation time as a fraction of a day: 90 minutes add 90 / 1440 =
  // 0.0625. A value of 0 stores 0, which BanExpiryText shows as never.
  ban.expires = minutes == 0 ? 0 : ban.created + minutes / kMinutesPerDay;
  // The reason is trimmed and cut to 99 bytes, and the setter's name is cut to 29, so a long value
  // is shortened rather than refused.
  ban.reason = common::Trim(request.CommandParam("REASON")).substr(0, 99);
  ban.set_by = request.session->Get("username").substr(0, 29);
  const host::BanOutcome outcome = host::ServerFront(server).Ban(std::move(ban));
  // The log line and the answer use the ban the front returns, because the id is read from it.
  const protocol::Ban& added = outcome.ban;
  // A full list or a failed write ends the command with an error box and no log line.
  switch (outcome.result) {
    case protocol::BanList::AddResult::kFull:
      return DisplayError(response, kErrorTitle, "too many bans", back);
    case protocol::BanList::AddResult::kWriteFailed:
      return DisplayError(response, kErrorTitle, "unable to save ban", back);
    case protocol::BanList::AddResult::kOk:
      break;
  }
  LogAction(request, server,
            "set ban " + std::to_string(added.id) + " on " + added.target.Text() + " until " +
                BanExpiryText(added.expires) + ", reason: " + added.reason);
  for (const protocol::BannedPlayer& player : outcome.disconnected) {
    LogAction(request, server,
              "disconnected banned player " + std::to_string(player.player_id) + " (" +
                  player.nickname + ", " + player.address + ")");
  }
  DisplayOK(response, kOkTitle,
            common::Format("%1 is banned until %2", added.target.Text(), BanExpiryText(added.expires)),
            back);
}

std::optional<std::int32_t> Minutes(const WebRequest& request) {
  const std::optional<std::int32_t> minutes = Number(request.CommandParam("MINUTES"));
  // Negative minutes are refused; 0 passes and means a ban that never expires.
  if (!minutes || *minutes < 0) return std::nullopt;
  return minutes;
}

// The moderation forms post; any other method changes nothing (405).
bool RefusedUnlessPost(const WebRequest& request, WebResponse& response) {
  // Any method other than POST gets a plain-text 405 and no action, and the caller returns before
  // taking any lock.
  if (request.method == "POST") return false;
  response.status = 405;
  response.content_type = "text/plain";
  response.body = "Method Not Allowed";
  return true;
}

}  // namespace

void KickPlayerCommand(const WebRequest& request, WebResponse& response, const std::string& key) {
  if (RefusedUnlessPost(request, response)) return;
  auto lock = host::ServerList->Lock();
  host::ServerObject* server = RunningServer(key, response);
  if (!server) return;
  const std::optional<std::int32_t> player = Number(request.CommandParam("PLAYER"));
  const std::string reason = common::Trim(request.CommandParam("REASON"));
  // A player id that does not parse and any result other than kOk are both reported as player not
  // found.
  if (!player || host::ServerFront(*server).Kick(*player, reason) != ModerationResult::kOk) {
    return DisplayError(response, kErrorTitle, "player not found", kPlayersPage);
  }
  LogAction(request, *server,
            "kicked player " + std::to_string(*player) + ", reason: " + reason);
  DisplayOK(response, kOkTitle, common::Format("player %1 was kicked", std::to_string(*player)),
            kPlayersPage);
}

void MovePlayerCommand(const WebRequest& request, WebResponse& response, const std::string& key) {
  if (RefusedUnlessPost(request, response)) return;
  auto lock = host::ServerList->Lock();
  host::ServerObject* server = RunningServer(key, response);
  if (!server) return;
  const std::optional<std::int32_t> player = Number(request.CommandParam("PLAYER"));
  const std::optional<std::int32_t> channel = Number(request.CommandParam("CHANNEL"));
  // The two parameters are checked in turn, so when both are bad the answer names the player.
  if (!player) return DisplayError(response, kErrorTitle, "player not found", kPlayersPage);
  if (!channel) return DisplayError(response, kErrorTitle, "channel not found", kPlayersPage);
  // Each result of Move has its own answer; only kOk goes on to the log line and the success box.
  switch (host::ServerFront(*server).Move(*player, *channel)) {
    case ModerationResult::kPlayerNotFound:
      return DisplayError(response, kErrorTitle, "player not found", kPlayersPage);
    case ModerationResult::kChannelNotFound:
      return DisplayError(response, kErrorTitle, "channel not found", kPlayersPage);
    case ModerationResult::kOk:
      break;
  }
  LogAction(request, *server,
            "moved player " + std::to_string(*player) + " to channel " + std::to_string(*channel));
  DisplayOK(response, kOkTitle, common::Format("player %1 was moved", std::to_string(*player)),
            kPlayersPage);
}

void BanPlayerCommand(const WebRequest& request, WebResponse& response, const std::string& key) {
  if (RefusedUnlessPost(request, response)) return;
  auto lock = host::ServerList->Lock();
  host::ServerObject* server = RunningServer(key, response);
  if (!server) return;
  const std::optional<std::int32_t> id = Number(request.CommandParam("PLAYER"));
  std::optional<protocol::BanTarget> target;
  if (id) {
    // The scan runs over the whole list without stopping, so if two rows shared an id, the last
    // one with a connection would decide. A row without a connection never matches.
    for (const host::PlayerRow& player : host::ServerFront(*server).Players()) {
      if (player.player_id == *id && player.connection) {
        // The ban targets the player's peer address. When that address does not parse as a target,
        // the player is reported as not found.
        target = protocol::ParseBanTarget(player.connection->peer_address);
      }
    }
  }
  if (!target) return DisplayError(response, kErrorTitle, "player not found", kPlayersPage);
  const std::optional<std::int32_t> minutes = Minutes(request);
  if (!minutes) return DisplayError(response, kErrorTitle, "parameters invalid", kPlayersPage);
  SetBan(request, response, *server, *target, *minutes, kPlayersPage);
}

void AddBanCommand(const WebRequest& request, WebResponse& response, const std::string& key) {
  if (RefusedUnlessPost(request, response)) return;
  auto lock = host::ServerList->Lock();
  host::ServerObject* server = RunningServer(key, response);
  if (!server) return;
  const std::optional<protocol::BanTarget> target =
      protocol::ParseBanTarget(common::Trim(request.CommandParam("TARGET")));
  const std::optional<std::int32_t> minutes = Minutes(request);
  if (!target || !minutes) return DisplayError(response, kErrorTitle, "parameters invalid", kBansPage);
  SetBan(request, response, *server, *target, *minutes, kBansPage);
}

void UnbanCommand(const WebRequest& request, WebResponse& response, const std::string& key) {
  if (RefusedUnlessPost(request, response)) return;
  auto lock = host::ServerList->Lock();
  host::ServerObject* server = RunningServer(key, response);
  if (!server) return;
  const std::optional<std::int32_t> id = Number(request.CommandParam("BAN"));
  // A BAN that does not parse is treated as an unknown ban, without asking the server.
  const protocol::BanList::RemoveResult removed =
      id ? host::ServerFront(*server).Unban(*id) : protocol::BanList::RemoveResult::kNotFound;
  switch (removed) {
    case protocol::BanList::RemoveResult::kNotFound:
      return DisplayError(response, kErrorTitle, "ban not found", kBansPage);
    case protocol::BanList::RemoveResult::kWriteFailed:
      return DisplayError(response, kErrorTitle, "unable to save ban", kBansPage);
    case protocol::BanList::RemoveResult::kOk:
      break;
  }
  // This line is reached only on kOk, which needs a parsed id, so *id holds a value here.
  LogAction(request, *server, "removed ban " + std::to_string(*id));
  DisplayOK(response, kOkTitle, common::Format("ban %1 was removed", std::to_string(*id)), kBansPage);
}

void SendMessageCommand(const WebRequest& request, WebResponse& response, const std::string& key) {
  if (RefusedUnlessPost(request, response)) return;
  auto lock = host::ServerList->Lock();
  host::ServerObject* server = RunningServer(key, response);
  if (!server) return;
  // The message is trimmed, then cut to 255 bytes, so a message of only spaces ends up empty and
  // is refused.
  const std::string message = common::Trim(request.CommandParam("MESSAGE")).substr(0, kMaxMessage);
  if (message.empty()) return DisplayError(response, kErrorTitle, "the message is empty", kPlayersPage);
  // An empty failure text means the message went out; any other text is shown as the error.
  const std::string failure = host::ServerFront(*server).SendServerMessage(message);
  // The message is logged before the result is checked, so a failed send is logged too.
  LogAction(request, *server, "sent a message to every player: " + message);
  if (!failure.empty()) return DisplayError(response, kErrorTitle, failure, kPlayersPage);
  DisplayOK(response, kOkTitle, "the message was sent to every player", kPlayersPage);
}

}  // namespace voxhall::web

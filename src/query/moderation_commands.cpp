// The moderation commands: kick, move, ban, banlist and unban, on the
// players and bans of a running server. The server is the selected one, or
// without a selection the one of the port in parameter 1, behind which the
// command's own parameters follow.
//
// Each acts through the server's front (host/server_front.h), holding the
// server list's lock so that the server cannot be stopped meanwhile, and
// logs what it did with the administrator's login name.
#include <string>

#include "common/date_time.h"
#include "common/text.h"
#include "host/server_front.h"
#include "host/settings.h"
#include "log/log.h"
#include "protocol/ban_list.h"
#include "protocol/moderation.h"
#include "query/command_table.h"
#include "common/date_format.h"

namespace voxhall::query {

using namespace voxhall::log;
using protocol::ModerationResult;

namespace {

constexpr std::string_view kCategory = "TCPQUERY";
constexpr std::string_view kErrPlayerNotFound = "player not found";
constexpr std::string_view kErrParamsInvalid = "parameters invalid";
constexpr std::string_view kErrSaveBan = "unable to save ban";
// Kept as a double so that a minute count becomes a fraction of a day added to a DateTime: 90
// minutes is 0.0625.
constexpr double kMinutesPerDay = 24 * 60;

// The server a moderation command acts on, its front, and the number of its
// own first parameter.
struct Target {
  ServerObject* server = nullptr;
  std::optional<host::ServerFront> front;
  // The index of the command's own first parameter: 1 with a selected server, 2 when parameter 1
  // holds the port.
  std::size_t first = 1;
};

// Null after the error reply. REQUIRES: the server list's lock.
Target ResolveTarget(QuerySession& session, const QueryRequest& request) {
  const bool selected = session.SelectedServer.has_value();
  ServerObject* server = session.ResolveServer(request);
  if (!server) return {};
  host::ServerFront front(*server);
  // A resolved server whose front is not moderated is answered as if its port did not exist.
  if (!front.Moderated()) {
    session.ReplyError(kErrPortNotFound);
    return {};
  }
  return Target{server, front, selected ? 1u : 2u};
}

// Parameter `n` as a number; nothing after the error reply.
std::optional<std::int32_t> NumberParam(QuerySession& session, const QueryRequest& request,
                                        std::size_t n) {
  // Parameters are numbered from 1, so parameter n is present when Count() is at least n. With no
  // selection, kick therefore needs a Count() of at least 2.
  if (request.Count() < n) {
    session.ReplyError(kErrParamCount);
    return std::nullopt;
  }
  const std::optional<std::int32_t> value = ParseDecimal(request.Param(n));
  // Either failure replies once and returns nullopt, so callers only need to return.
  if (!value) session.ReplyError(kErrConvert);
  return value;
}

// "query admin <login name> on <server>: <what>".
void LogAction(const QuerySession& session, const ServerObject& server, const std::string& what) {
  Log(lmtAll, lmdInfo, kCategory,
      "query admin " + session.LoginName + " on " + server.Key + ": " + what);
}

std::string ExpiryText(common::DateTime expires) {
  // An expiry of 0 means the ban never ends. The date format is read from the configuration on
  // each call.
  return expires == 0 ? std::string("never")
                      : common::FormatDateTime(host::Config().DateTimeFormat, expires);
}

}  // namespace

void HandleKick(QuerySession& session, const QueryRequest& request) {
  auto lock = session.servers().Lock();
  Target target = ResolveTarget(session, request);
  if (!target.server) return;
  const std::optional<std::int32_t> player = NumberParam(session, request, target.first);
  if (!player) return;
  // The reason is every parameter after the player id, trimmed, and it may be empty.
  const std::string reason = common::Trim(request.JoinFrom(target.first + 1));
  // Any result other than kOk is reported as an unknown player.
  if (target.front->Kick(*player, reason) != ModerationResult::kOk) {
    return session.ReplyError(kErrPlayerNotFound);
  }
  LogAction(session, *target.server, "kicked player " + std::to_string(*player) + ", reason: " + reason);
  session.ReplyOK();
}

void HandleMove(QuerySession& session, const QueryRequest& request) {
  auto lock = session.servers().Lock();
  Target target = ResolveTarget(session, request);
  if (!target.server) return;
  const std::optional<std::int32_t> player = NumberParam(session, request, target.first);
  if (!player) return;
  // The channel id follows the player id. A failure to parse either one has already been answered
  // inside NumberParam.
  const std::optional<std::int32_t> channel = NumberParam(session, request, target.first + 1);
  if (!channel) return;
  switch (target.front->Move(*player, *channel)) {
    case ModerationResult::kPlayerNotFound:
      return session.ReplyError(kErrPlayerNotFound);
    case ModerationResult::kChannelNotFound:
      return session.ReplyError("channel not found");
    case ModerationResult::kOk:
      break;
  }
  LogAction(session, *target.server,
            "moved player " + std::to_string(*player) + " to channel " + std::to_string(*channel));
  session.ReplyOK();
}

void HandleBan(QuerySession& session, const QueryRequest& request) {
  auto lock = session.servers().Lock();
  Target target = ResolveTarget(session, request);
  if (!target.server) return;
  const std::optional<protocol::BanTarget> banned =
      protocol::ParseBanTarget(request.Param(target.first));
  const std::optional<std::int32_t> minutes = ParseDecimal(request.Param(target.first + 1));
  // One error covers a bad target, an unparsable duration and a negative duration. A duration of 0
  // minutes makes the ban permanent.
  if (!banned || !minutes || *minutes < 0) return session.ReplyError(kErrParamsInvalid);

  protocol::Ban ban;
  ban.target = *banned;
  ban.created = common::Now();
  // For example, 120 minutes sets expires to created + 120 / 1440, one twelfth of a day later.
  ban.expires = *minutes == 0 ? 0 : ban.created + *minutes / kMinutesPerDay;
  ban.reason = common::Trim(request.JoinFrom(target.first + 2));
  ban.set_by = session.LoginName;
  // ban is moved into the front here, so everything after this reads the stored copy from outcome.
  const host::BanOutcome outcome = target.front->Ban(std::move(ban));
  switch (outcome.result) {
    case protocol::BanList::AddResult::kFull:
      return session.ReplyError("too many bans");
    case protocol::BanList::AddResult::kWriteFailed:
      return session.ReplyError(kErrSaveBan);
    case protocol::BanList::AddResult::kOk:
      break;
  }
  const protocol::Ban& added = outcome.ban;
  LogAction(session, *target.server,
            "set ban " + std::to_string(added.id) + " on " + added.target.Text() + " until " +
                ExpiryText(added.expires) + ", reason: " + added.reason);
  // Each player the ban disconnected gets its own log line, after the line for the ban itself.
  for (const protocol::BannedPlayer& player : outcome.disconnected) {
    LogAction(session, *target.server,
              "disconnected banned player " + std::to_string(player.player_id) + " (" +
                  player.nickname + ", " + player.address + ")");
  }
  // The new ban's id is replied before OK; it is the number that unban takes.
  session.ReplyLine(std::to_string(added.id));
  session.ReplyOK();
}

void HandleBanList(QuerySession& session, const QueryRequest& request) {
  auto lock = session.servers().Lock();
  Target target = ResolveTarget(session, request);
  if (!target.server) return;
  // Each ban becomes one tab-separated line of id, target, expiry, setter and reason. With no
  // bans, only OK is sent.
  for (const protocol::Ban& ban : target.front->Bans(common::Now())) {
    session.ReplyLine(std::to_string(ban.id) + "\t" + ban.target.Text() + "\t" +
                      ExpiryText(ban.expires) + "\t" + ban.set_by + "\t" + ban.reason);
  }
  session.ReplyOK();
}

void HandleUnban(QuerySession& session, const QueryRequest& request) {
  auto lock = session.servers().Lock();
  Target target = ResolveTarget(session, request);
  if (!target.server) return;
  const std::optional<std::int32_t> id = NumberParam(session, request, target.first);
  if (!id) return;
  // A missing id and a failed write get different errors. In both cases nothing is logged.
  switch (target.front->Unban(*id)) {
    case protocol::BanList::RemoveResult::kNotFound:
      return session.ReplyError("ban not found");
    case protocol::BanList::RemoveResult::kWriteFailed:
      return session.ReplyError(kErrSaveBan);
    case protocol::BanList::RemoveResult::kOk:
      break;
  }
  // As in the other commands, the action is logged only after it succeeded.
  LogAction(session, *target.server, "removed ban " + std::to_string(*id));
  session.ReplyOK();
}

}  // namespace voxhall::query

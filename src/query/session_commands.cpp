// The session commands: `login` and `help` (`quit` needs no handler; the
// command table marks it as closing the connection).
#include <algorithm>
#include <string>

#include "host/process_state.h"
#include "host/sign_in.h"
#include "log/log.h"
#include "query/command_table.h"

namespace voxhall::query {

using namespace voxhall::log;

namespace {

constexpr std::string_view kCategory = "TCPQUERY";
constexpr std::size_t kHelpNameWidth = 20;

void HelpLine(QuerySession& session, const QueryCommand& command) {
  std::string line(command.name);
  line.resize(std::max(line.size(), kHelpNameWidth), ' ');
  session.ReplyLine(line + ": " + std::string(command.help));
}

}  // namespace

void HandleLogin(QuerySession& session, const QueryRequest& request) {
  // Every login attempt, even a malformed one, logs the connection out first.
  session.LoggedIn = false;
  session.LoginName.clear();
  if (request.Count() != 2) return session.ReplyError(kErrParamCount);
  if (host::AcceptsAdministrator(session.servers(), session.env().database,
                                 session.env().config_path, request.Param(1), request.Param(2))) {
    session.LoggedIn = true;
    session.LoginName = request.Param(1);
    Log(lmtAll, lmdInfo, kCategory, "query login accepted from " + session.peer_address());
    return session.ReplyOK();
  }
  // The pause makes guessing slow; the warning names the peer so that an
  // operator's tools can block it.
  host::QueryInterfaceCounters.CountLoginFailure();
  if (session.env().failed_login_pause) session.env().failed_login_pause();
  Log(lmtWarning, lmdImportant, kCategory, "invalid query login from " + session.peer_address());
  session.ReplyError("invalid login");
}

void HandleHelp(QuerySession& session, const QueryRequest&) {
  session.ReplyLine("command overview: ");
  const auto commands = QueryCommands();
  for (const QueryCommand& command : commands) {
    if (command.handler == HandleHelp) HelpLine(session, command);
  }
  for (const QueryCommand& command : commands) {
    if (command.handler != HandleHelp) HelpLine(session, command);
  }
  session.ReplyOK();
}

}  // namespace voxhall::query

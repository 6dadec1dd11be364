/*
 * Maps a requested ".vhcmd" document to a row of a fixed table and runs the row's handler only
 * after its guards pass. The lookup scans the table for the exact upper-case name, and an unknown
 * name falls to kUnknown. The guards run in order: a state-changing request from elsewhere, a
 * session not signed in, then a selected server that no longer exists. The first guard that fails
 * writes the reply and stops. A std::exception from any step is logged and swallowed, and the
 * response keeps whatever was written before the throw.
 */
#include "web/web_command_table.h"

#include <algorithm>
#include <exception>

#include "common/text.h"
#include "host/server_list.h"
#include "log/log.h"
#include "web/moderation_commands.h"
#include "web/request_origin.h"
#include "web/result_boxes.h"
#include "web/web_interface.h"

namespace voxhall::web {

namespace {

// Names must be upper case, since the lookup compares them exactly. With a duplicate name, find_if
// returns the first row.
constexpr WebCommand kCommands[] = {
    {"LOGIN.VHCMD", WebSignIn::Open, WebServer::None, WebEffect::ChangesState, Login},
    {"LOGOUT.VHCMD", WebSignIn::Open, WebServer::None, WebEffect::ChangesState, Logout},
    {"SETTINGS_SERVER.VHCMD", WebSignIn::Required, WebServer::Selected, WebEffect::ChangesState,
     SettingsServer},
    {"ASK_DELETE_CLIENT.VHCMD", WebSignIn::Required, WebServer::Selected,
     WebEffect::ChangesState, AskDeleteClient},
    {"DELETE_CLIENT.VHCMD", WebSignIn::Required, WebServer::Selected, WebEffect::ChangesState,
     DeleteClient},
    {"ADD_CLIENT.VHCMD", WebSignIn::Required, WebServer::Selected, WebEffect::ChangesState,
     AddClient},
    {"EDIT_CLIENT.VHCMD", WebSignIn::Required, WebServer::Selected, WebEffect::ChangesState,
     EditClient},
    {"KICK_PLAYER.VHCMD", WebSignIn::Required, WebServer::Selected, WebEffect::ChangesState,
     KickPlayerCommand},
    {"MOVE_PLAYER.VHCMD", WebSignIn::Required, WebServer::Selected, WebEffect::ChangesState,
     MovePlayerCommand},
    {"BAN_PLAYER.VHCMD", WebSignIn::Required, WebServer::Selected, WebEffect::ChangesState,
     BanPlayerCommand},
    {"ADD_BAN.VHCMD", WebSignIn::Required, WebServer::Selected, WebEffect::ChangesState,
     AddBanCommand},
    {"UNBAN.VHCMD", WebSignIn::Required, WebServer::Selected, WebEffect::ChangesState,
     UnbanCommand},
    {"SEND_MESSAGE.VHCMD", WebSignIn::Required, WebServer::Selected, WebEffect::ChangesState,
     SendMessageCommand},
};

// What an unknown name runs: the guards of a command on the selected server,
// then nothing.
constexpr WebCommand kUnknown{"", WebSignIn::Required, WebServer::Selected, WebEffect::ReadOnly,
                              nullptr};

constexpr const char* kCategory = "WEBINTERFACE";

const WebCommand& FindCommand(std::string_view name) {
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [name](const WebCommand& c) { return c.name == name; });
  return found == std::end(kCommands) ? kUnknown : *found;
}

void ReplyServerInvalid(WebResponse& response) {
  // This reply goes both to a session that is not signed in and to one whose server has vanished,
  // so the two look the same to the browser.
  DisplayError(response, "error occured", "your selected server is invalid", "index.html");
}

// The session's server while it still exists, empty otherwise.
std::string SelectedServerKey(const HttpSession& session) {
  const std::string server_id = session.Get("serverid");
  // A null ServerList, or a key whose server has since been removed, leaves the session with no
  // selected server.
  if (host::ServerList && host::ServerList->FindServerByKey(server_id)) return server_id;
  return {};
}

}  // namespace

std::span<const WebCommand> WebCommands() { return kCommands; }

void Progress_COMMAND(const WebRequest& request, WebResponse& response) {
  try {
    const std::string name =
        request.document.empty() ? std::string() : common::UpperCase(request.document.substr(1));
    const WebCommand& command = FindCommand(name);
    // Comes first, so a cross-site request gets 403 whatever the session's state. kUnknown is
    // ReadOnly, so an unknown name skips this check.
    if (command.effect == WebEffect::ChangesState && ComesFromElsewhere(request.origin)) {
      return SendAccessDenied(response);
    }
    // request.session must not be null, because it is dereferenced here.
    if (command.sign_in == WebSignIn::Required && !request.session->LoggedIn()) {
      return ReplyServerInvalid(response);
    }
    std::string key;
    if (command.server == WebServer::Selected) {
      key = SelectedServerKey(*request.session);
      if (key.empty()) return ReplyServerInvalid(response);
    }
    // The handler is null only for kUnknown, whose response stays untouched.
    if (command.handler) command.handler(request, response, key);
  } catch (const std::exception& e) {
    // Only std::exception is caught; any other thrown type leaves this function.
    log::LogException(kCategory, "Progress_COMMAND", e.what());
  }
}

}  // namespace voxhall::web

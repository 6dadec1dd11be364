#include "web/web_commands.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/text.h"
#include "host/process_state.h"
#include "host/server_list.h"
#include "host/settings_table.h"
#include "host/sign_in.h"
#include "log/log.h"
#include "protocol/privileges.h"
#include "storage/server_database.h"
#include "storage/user_store.h"
#include "web/check_login.h"
#include "web/moderation_commands.h"
#include "web/result_boxes.h"
#include "web/web_interface.h"

namespace voxhall::web {

using namespace voxhall::log;

namespace {

constexpr const char* kCategory = "WEBINTERFACE";
constexpr const char* kErrorTitle = "error occured";
constexpr const char* kOkTitle = "operation successfully";
constexpr const char* kIndex = "index.html";
constexpr const char* kNotSaved = "unable to save, the change was not made";

using host::kRightServerAdmin;
using host::kRightSuperServerAdmin;
constexpr std::uint16_t kServerTypeClanReported = 5;
constexpr std::uint16_t kServerTypePublicReported = 6;

// The commands that change the server, its accounts or the session (LOGIN
// also selects the server to administer). A browser may send them only from
// a page of this site: a request that says it comes from elsewhere is
// refused before anything changes (request_origin.h).
constexpr std::string_view kStateChangingCommands[] = {
    "LOGIN.VHCMD",       "LOGOUT.VHCMD",            "SETTINGS_SERVER.VHCMD", "ADD_CLIENT.VHCMD",
    "EDIT_CLIENT.VHCMD", "ASK_DELETE_CLIENT.VHCMD", "DELETE_CLIENT.VHCMD",
    "KICK_PLAYER.VHCMD", "MOVE_PLAYER.VHCMD",       "BAN_PLAYER.VHCMD",      "ADD_BAN.VHCMD",
    "UNBAN.VHCMD",       "SEND_MESSAGE.VHCMD",
};

bool ChangesState(std::string_view command) {
  return std::find(std::begin(kStateChangingCommands), std::end(kStateChangingCommands),
                   command) != std::end(kStateChangingCommands);
}

// A failed login is answered only after this pause, which slows down
// guessing on one connection.
constexpr std::chrono::seconds kFailedLoginPause{1};

void CloseAfter(WebResponse& response) { response.close_connection = true; }

void Logout(HttpSession& session, WebResponse& response) {
  {
    auto lock = session.Lock();
    for (const char* name : {"password", "username", "serverport", "serverid"}) {
      session.Remove(name);
    }
    session.Set("superadmin", "0");
    session.Set("loggedin", "0");
  }
  response.Redirect("login.html");
  CloseAfter(response);
}

void Login(const WebRequest& request, WebResponse& response) {
  HttpSession& session = *request.session;
  {
    auto lock = session.Lock();
    session.Remove("password");
    session.Remove("username");
    session.Set("serverport", "0");
    session.Set("loggedin", "0");
  }
  const std::string username = request.CommandParam("username");
  const std::string password = request.CommandParam("password");
  const std::string serverport = request.CommandParam("serverport");
  CloseAfter(response);
  if (CheckLogin(session, username, password, serverport)) {
    {
      auto lock = session.Lock();
      session.Set("password", password);
      session.Set("username", username);
      session.Set("serverport", serverport);
      session.Set("loggedin", "1");
    }
    Log(lmtAll, lmdInfo, kCategory, "web login of " + username + " from " + request.remote_address);
    response.renew_session = true;
    response.Redirect("index.html");
    return;
  }
  host::WebInterfaceCounters.CountLoginFailure();
  Log(lmtWarning, lmdImportant, kCategory, "invalid web login from " + request.remote_address);
  std::this_thread::sleep_for(kFailedLoginPause);
  response.Redirect("login.html");
}

// "1" clears `bit`, "2" sets it, anything else leaves it.
void ApplyFlag(std::uint16_t& flags, std::uint16_t bit, const std::string& value) {
  if (value == "1") flags = static_cast<std::uint16_t>(flags & ~bit);
  if (value == "2") flags = static_cast<std::uint16_t>(flags | bit);
}

void SettingsServer(const WebRequest& request, WebResponse& response, const std::string& key) {
  // Holds the configuration file and the list for the whole change.
  auto list_lock = host::ServerList->Lock();
  const host::ServerObject* running = host::ServerList->FindServerByKey(key);
  if (!running) {
    DisplayError(response, kErrorTitle, "your selected server is invalid", kIndex);
    return;
  }
  // The running server's listener reads its settings at any time, so the
  // change is made on a copy of the settings, written to its section, and
  // applied by the restart, which reads the section again.
  protocol::ServerData d;
  host::CopySettings(host::ServerSettings(), running->Data, d);
  const auto p = [&request](std::string_view name) { return request.CommandParam(name); };
  for (const host::ServerSetting& row : host::ServerSettings()) {
    if (row.form_value != host::FormValue::None) host::ApplyFormValue(row, d, p(row.form_field));
  }
  const std::string type = p("SERVERTYPE");
  if (type == "1") d.ServerType = kServerTypeClanReported;
  if (type == "2") d.ServerType = kServerTypePublicReported;
  ApplyFlag(d.ServerFlags, protocol::kServerFlagOpenRegistration, p("SERVERREGISTERTYPE"));
  ApplyFlag(d.ServerFlags, protocol::kServerFlagOpenChannelCreation,
            p("SERVERREGISTERCHANNELMODE"));

  if (!host::ServerList->SaveServerConfig(key, d, nullptr)) {
    DisplayError(response, kErrorTitle, kNotSaved, kIndex);
    return;
  }
  host::ServerList->RestartServers(key);
  DisplayOK(response, kOkTitle, "server config was changed and will be restarted now", kIndex);
}

void AskDeleteClient(const WebRequest& request, WebResponse& response) {
  const std::string client = request.CommandParam("CLIENT");
  request.session->Set("CLIENT_TO_DELETE", client);
  DisplayChoice(response, "please choose", common::Format("you really want do delete %1", client),
                "DELETE_CLIENT.VHCMD?client=" + PercentEncode(client), kIndex, "yes", "no");
}

void DeleteClient(const WebRequest& request, WebResponse& response, const std::string& key) {
  HttpSession& session = *request.session;
  const std::string client = session.Get("CLIENT_TO_DELETE");
  const storage::StoreResult deleted =
      storage::ServerDatabase ? storage::DeleteUser(*storage::ServerDatabase, client, key)
                              : storage::StoreResult::kRefused;
  if (deleted) {
    DisplayOK(response, kOkTitle, common::Format("user %1 deleted", client), kIndex);
  } else if (deleted.NotSaved()) {
    DisplayError(response, kErrorTitle, kNotSaved, kIndex);
  } else {
    DisplayError(response, kErrorTitle,
                 common::Format("user %1 not deleted, user was not found in database", client),
                 kIndex);
  }
  session.Remove("CLIENT_TO_DELETE");
}

void AddClient(const WebRequest& request, WebResponse& response, const std::string& key) {
  const HttpSession& session = *request.session;
  const std::string password = request.CommandParam("CLIENTPW1");
  if (password != request.CommandParam("CLIENTPW2")) {
    DisplayError(response, kErrorTitle, "the passwords dont match", kIndex);
    return;
  }
  storage::StoredUser user;
  const std::string login_name = request.CommandParam("CLIENTLOGINNAME");
  user.login_name = login_name;
  user.password = password;
  user.registered_by = session.Get("username");
  if (request.CommandParam("CLIENTSERVERADMIN") == "1") user.privileges |= kRightServerAdmin;
  if (session.Get("superadmin") == "1" && request.CommandParam("CLIENTSUPERSERVERADMIN") == "1") {
    user.privileges |= kRightSuperServerAdmin;
  }
  const storage::StoreResult added =
      storage::ServerDatabase ? storage::AddUser(*storage::ServerDatabase, user, key)
                              : storage::StoreResult::kRefused;
  if (added) {
    DisplayOK(response, kOkTitle, common::Format("the user %1 was added to server", login_name),
              kIndex);
  } else if (added.NotSaved()) {
    DisplayError(response, kErrorTitle, kNotSaved, kIndex);
  } else {
    DisplayError(response, kErrorTitle, "a user with name already exists", kIndex);
  }
}

void EditClient(const WebRequest& request, WebResponse& response, const std::string& key) {
  HttpSession& session = *request.session;
  const std::string client = request.CommandParam("CLIENT");
  std::optional<storage::StoredUser> user;
  if (storage::ServerDatabase) user = storage::LoadUser(*storage::ServerDatabase, client, key, false);
  if (!user) {
    // Nothing to edit: say so instead of reporting a change.
    DisplayError(response, kErrorTitle,
                 common::Format("user %1 not edited, user was not found in database", client),
                 kIndex);
    return;
  }
  const std::string password = request.CommandParam("CLIENTPW1");
  if (!password.empty()) {
    if (password != request.CommandParam("CLIENTPW2")) {
      DisplayError(response, kErrorTitle, "the passwords dont match", kIndex);
      return;
    }
    user->password = password;
  }
  auto set_right = [&](std::uint16_t right, bool on) {
    user->privileges = static_cast<std::uint16_t>(on ? user->privileges | right
                                                     : user->privileges & ~right);
  };
  set_right(kRightServerAdmin, request.CommandParam("CLIENTSERVERADMIN") == "1");
  if (session.Get("superadmin") == "1") {
    set_right(kRightSuperServerAdmin, request.CommandParam("CLIENTSUPERSERVERADMIN") == "1");
  }
  const storage::StoreResult saved = storage::SaveUser(*storage::ServerDatabase, *user, key);
  if (!saved) {
    const std::string text =
        saved.NotSaved()
            ? std::string(kNotSaved)
            : common::Format("user %1 not edited, user was not found in database", client);
    DisplayError(response, kErrorTitle, text, kIndex);
    return;
  }
  // The session signs in again with every request: it follows its own
  // account's new password once that is stored.
  if (!password.empty()) {
    auto lock = session.Lock();
    if (session.Get("username") == user->login_name.str()) session.Set("password", password);
  }
  DisplayOK(response, kOkTitle, common::Format("the user %1 was edited", client), kIndex);
}

}  // namespace

void Progress_COMMAND(const WebRequest& request, WebResponse& response) {
  try {
    const std::string command =
        request.document.empty() ? std::string() : common::UpperCase(request.document.substr(1));
    if (ChangesState(command) && ComesFromElsewhere(request.origin)) {
      return SendAccessDenied(response);
    }
    if (command == "LOGOUT.VHCMD") return Logout(*request.session, response);
    if (command == "LOGIN.VHCMD") return Login(request, response);

    const std::string server_id = request.session->Get("serverid");
    std::string key;
    if (host::ServerList && host::ServerList->FindServerByKey(server_id)) key = server_id;
    if (key.empty()) {
      DisplayError(response, kErrorTitle, "your selected server is invalid", kIndex);
      return;
    }
    if (command == "SETTINGS_SERVER.VHCMD") return SettingsServer(request, response, key);
    if (command == "ASK_DELETE_CLIENT.VHCMD") return AskDeleteClient(request, response);
    if (command == "DELETE_CLIENT.VHCMD") return DeleteClient(request, response, key);
    if (command == "ADD_CLIENT.VHCMD") return AddClient(request, response, key);
    if (command == "EDIT_CLIENT.VHCMD") return EditClient(request, response, key);
    if (command == "KICK_PLAYER.VHCMD") return KickPlayerCommand(request, response, key);
    if (command == "MOVE_PLAYER.VHCMD") return MovePlayerCommand(request, response, key);
    if (command == "BAN_PLAYER.VHCMD") return BanPlayerCommand(request, response, key);
    if (command == "ADD_BAN.VHCMD") return AddBanCommand(request, response, key);
    if (command == "UNBAN.VHCMD") return UnbanCommand(request, response, key);
    if (command == "SEND_MESSAGE.VHCMD") return SendMessageCommand(request, response, key);
  } catch (const std::exception& e) {
    LogException(kCategory, "Progress_COMMAND", e.what());
  }
}

}  // namespace voxhall::web

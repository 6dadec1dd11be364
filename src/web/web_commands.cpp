// The session commands (LOGIN, LOGOUT) and the commands on the administered
// server and its accounts (SETTINGS_SERVER, ASK_DELETE_CLIENT, DELETE_CLIENT,
// ADD_CLIENT, EDIT_CLIENT). Their guards and the catching of failures are
// the table's (web_command_table.cpp).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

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
#include "web/result_boxes.h"
#include "web/web_command_table.h"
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

// A failed login is answered only after this pause, which slows down
// guessing on one connection.
constexpr std::chrono::seconds kFailedLoginPause{1};

// Logout, and Login on success and on failure alike, all end the connection after replying.
void CloseAfter(WebResponse& response) { response.close_connection = true; }

}  // namespace

void Logout(const WebRequest& request, WebResponse& response, const std::string&) {
  HttpSession& session = *request.session;
  {
    // Holding the session lock keeps another request on the same session from seeing a
    // half-cleared session.
    auto lock = session.Lock();
    for (const char* name : {"password", "username", "serverport", "serverid"}) {
      session.Remove(name);
    }
    // The flags are set to "0" rather than removed, so they read as explicitly signed out.
    session.Set("superadmin", "0");
    session.Set("loggedin", "0");
  }
  response.Redirect("login.html");
  CloseAfter(response);
}

void Login(const WebRequest& request, WebResponse& response, const std::string&) {
  HttpSession& session = *request.session;
  {
    // The old credentials are dropped before the check, so a failed attempt leaves a previously
    // signed-in session signed out.
    auto lock = session.Lock();
    session.Remove("password");
    session.Remove("username");
    session.Set("serverport", "0");
    session.Set("loggedin", "0");
  }
  const std::string username = request.CommandParam("username");
  const std::string password = request.CommandParam("password");
  const std::string serverport = request.CommandParam("serverport");
  // Set before CheckLogin, so the connection is closed on both outcomes.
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
  // Blocks this HTTP thread for a second before the failure reply goes out.
  std::this_thread::sleep_for(kFailedLoginPause);
  response.Redirect("login.html");
}

namespace {

// "1" clears `bit`, "2" sets it, anything else leaves it.
void ApplyFlag(std::uint16_t& flags, std::uint16_t bit, const std::string& value) {
  // Example: flags 0x0003 and bit 0x0002 give 0x0001 for "1" and 0x0003 for "2"; an empty value
  // leaves 0x0003.
  if (value == "1") flags = static_cast<std::uint16_t>(flags & ~bit);
  if (value == "2") flags = static_cast<std::uint16_t>(flags | bit);
}

}  // namespace

void SettingsServer(const WebRequest& request, WebResponse& response, const std::string& key) {
  // Holds the configuration file and the list for the whole change.
  auto list_lock = host::ServerList->Lock();
  // The lookup runs under the list lock, so the server cannot vanish between this check and the
  // restart.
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
    // Rows marked FormValue::None are not editable from the form; every other row takes its form
    // field.
    if (row.form_value != host::FormValue::None) host::ApplyFormValue(row, d, p(row.form_field));
  }
  const std::string type = p("SERVERTYPE");
  // "1" and "2" choose a type; any other value keeps the copied type.
  if (type == "1") d.ServerType = kServerTypeClanReported;
  if (type == "2") d.ServerType = kServerTypePublicReported;
  ApplyFlag(d.ServerFlags, protocol::kServerFlagOpenRegistration, p("SERVERREGISTERTYPE"));
  ApplyFlag(d.ServerFlags, protocol::kServerFlagOpenChannelCreation,
            p("SERVERREGISTERCHANNELMODE"));

  // If the save fails, nothing is restarted and the running server keeps its old settings.
  if (!host::ServerList->SaveServerConfig(key, d, nullptr)) {
    DisplayError(response, kErrorTitle, kNotSaved, kIndex);
    return;
  }
  // The restart comes only after the section is written, because the restart reads the section
  // again.
  host::ServerList->RestartServers(key);
  DisplayOK(response, kOkTitle, "server config was changed and will be restarted now", kIndex);
}

void AskDeleteClient(const WebRequest& request, WebResponse& response, const std::string&) {
  const std::string client = request.CommandParam("CLIENT");
  // DELETE_CLIENT deletes the name stored here, not the link's `client` parameter, so it acts on
  // the name shown in the question.
  request.session->Set("CLIENT_TO_DELETE", client);
  // PercentEncode keeps a name containing '&', '?' or spaces intact inside the link.
  DisplayChoice(response, "please choose", common::Format("you really want do delete %1", client),
                "DELETE_CLIENT.VHCMD?client=" + PercentEncode(client), kIndex, "yes", "no");
}

void DeleteClient(const WebRequest& request, WebResponse& response, const std::string& key) {
  HttpSession& session = *request.session;
  const std::string client = session.Get("CLIENT_TO_DELETE");
  // Without a database, the request is treated as kRefused.
  const storage::StoreResult deleted =
      storage::ServerDatabase ? storage::DeleteUser(*storage::ServerDatabase, client, key)
                              : storage::StoreResult::kRefused;
  // A true StoreResult means success. NotSaved separates a failed write from a refusal, and a
  // refusal is reported as an unknown user.
  if (deleted) {
    DisplayOK(response, kOkTitle, common::Format("user %1 deleted", client), kIndex);
  } else if (deleted.NotSaved()) {
    DisplayError(response, kErrorTitle, kNotSaved, kIndex);
  } else {
    DisplayError(response, kErrorTitle,
                 common::Format("user %1 not deleted, user was not found in database", client),
                 kIndex);
  }
  // Cleared whatever the outcome, so each confirmation serves one deletion.
  session.Remove("CLIENT_TO_DELETE");
}

void AddClient(const WebRequest& request, WebResponse& response, const std::string& key) {
  const HttpSession& session = *request.session;
  const std::string password = request.CommandParam("CLIENTPW1");
  // A mismatch returns before anything is stored.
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
  // Only a session flagged superadmin can grant the super server admin right; the form field alone
  // is not enough.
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
    // Any refusal other than a failed write is reported as a name already taken.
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
  // An empty CLIENTPW1 keeps the stored password, and CLIENTPW2 is then not compared at all.
  if (!password.empty()) {
    if (password != request.CommandParam("CLIENTPW2")) {
      DisplayError(response, kErrorTitle, "the passwords dont match", kIndex);
      return;
    }
    user->password = password;
  }
  // Example: privileges 0x0005 with right 0x0004 give 0x0001 when off and stay 0x0005 when on.
  auto set_right = [&](std::uint16_t right, bool on) {
    user->privileges = static_cast<std::uint16_t>(on ? user->privileges | right
                                                     : user->privileges & ~right);
  };
  // An unchecked box clears the right, so the form must always carry this field or the right is
  // removed.
  set_right(kRightServerAdmin, request.CommandParam("CLIENTSERVERADMIN") == "1");
  // Without superadmin, the super server admin right stays as it is stored.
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
    // Updates only the session signed in as the edited account; other sessions keep the old
    // password.
    if (session.Get("username") == user->login_name.str()) session.Set("password", password);
  }
  DisplayOK(response, kOkTitle, common::Format("the user %1 was edited", client), kIndex);
}

}  // namespace voxhall::web

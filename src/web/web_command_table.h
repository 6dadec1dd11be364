// The web administration's commands: requests for documents whose name ends
// in ".vhcmd", sent by the site's forms and links. One row per command names
// its guards; Progress_COMMAND checks them in the row's order (changes
// state, needs sign-in, needs a selected server) before the handler runs,
// and is the one place that catches a handler's failure. A handler therefore
// checks none of them itself.
//
// Thread safety: runs on any HTTP thread. Lock order: the session lock, then
// the configuration-file lock, then the ServerList lock.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "web/web_request.h"

namespace voxhall::web {

// `server_key` is the configuration section of the session's server when the
// command needs one, empty otherwise.
using WebHandler = void (*)(const WebRequest& request, WebResponse& response,
                            const std::string& server_key);

// Whether the command runs only for a signed-in session. A session that is
// not signed in has no server: it gets the same error box.
enum class WebSignIn { Open, Required };
// Whether the command acts on the session's server, which must still exist;
// otherwise it answers "your selected server is invalid".
enum class WebServer { None, Selected };
// A command that changes the server, its accounts or the session may be sent
// only from a page of this site: a request that says it comes from elsewhere
// is refused with 403 before anything changes (request_origin.h).
enum class WebEffect { ReadOnly, ChangesState };

struct WebCommand {
  std::string_view name;  // upper case, as matched
  WebSignIn sign_in;
  WebServer server;
  WebEffect effect;
  WebHandler handler;
};

// LOGIN, LOGOUT, SETTINGS_SERVER, ASK_DELETE_CLIENT, DELETE_CLIENT,
// ADD_CLIENT, EDIT_CLIENT.
std::span<const WebCommand> WebCommands();

// Runs the command named by the request's document ("/LOGIN.vhcmd" is
// "LOGIN.VHCMD"; letter case ignored). An unknown name passes the guards of
// a signed-in command on a selected server and then changes nothing,
// leaving the response empty.
void Progress_COMMAND(const WebRequest& request, WebResponse& response);

// The session commands (web_commands.cpp): LOGIN and LOGOUT move the session
// in and out.
void Login(const WebRequest& request, WebResponse& response, const std::string& server_key);
void Logout(const WebRequest& request, WebResponse& response, const std::string& server_key);

// The commands on the administered server and its accounts (web_commands.cpp);
// each answers with a result box.
void SettingsServer(const WebRequest& request, WebResponse& response,
                    const std::string& server_key);
void AskDeleteClient(const WebRequest& request, WebResponse& response,
                     const std::string& server_key);
void DeleteClient(const WebRequest& request, WebResponse& response, const std::string& server_key);
void AddClient(const WebRequest& request, WebResponse& response, const std::string& server_key);
void EditClient(const WebRequest& request, WebResponse& response, const std::string& server_key);

}  // namespace voxhall::web

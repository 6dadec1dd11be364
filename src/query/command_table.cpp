/*
 * Holds the query commands as one constant table and hands it out as a span. The request loop and
 * help both read it, so the order of the entries is the order in which names are matched and
 * listed.
 */
#include "query/command_table.h"

namespace voxhall::query {

namespace {

// Nine entries are Open (sl, pl, cl, ver, sel, si, login, help, quit) and the other seventeen need
// a login. quit is the only entry without a handler.
constexpr QueryCommand kCommands[] = {
    {"sl", QueryGuard::Open, HandleSl, "serverlist"},
    {"pl", QueryGuard::Open, HandlePl, "playerlist"},
    {"cl", QueryGuard::Open, HandleCl, "channellist"},
    {"ver", QueryGuard::Open, HandleVer, "version"},
    {"sel", QueryGuard::Open, HandleSel, "select"},
    {"si", QueryGuard::Open, HandleSi, "server information"},
    {"msg", QueryGuard::LoggedIn, HandleMsg, "message to server"},
    {"msgall", QueryGuard::LoggedIn, HandleMsgAll, "message to all servers"},
    {"start", QueryGuard::LoggedIn, HandleStart, "start server"},
    {"stop", QueryGuard::LoggedIn, HandleStop, "stop server"},
    {"restart", QueryGuard::LoggedIn, HandleRestart, "restarts a server"},
    {"addserver", QueryGuard::LoggedIn, HandleAddServer, "adds a server"},
    {"set", QueryGuard::LoggedIn, HandleSet, "set a server variable"},
    {"login", QueryGuard::Open, HandleLogin, "login to server"},
    {"adduser", QueryGuard::LoggedIn, HandleAddUser, "adds a user to server"},
    {"deluser", QueryGuard::LoggedIn, HandleDelUser, "deletes a user from server"},
    {"changeuserpw", QueryGuard::LoggedIn, HandleChangeUserPw, "changes password of a user"},
    {"changeuserrights", QueryGuard::LoggedIn, HandleChangeUserRights, "changes rights of a user"},
    {"listuser", QueryGuard::LoggedIn, HandleListUser, "display online users of a server"},
    {"kick", QueryGuard::LoggedIn, HandleKick, "kicks a player from server"},
    {"move", QueryGuard::LoggedIn, HandleMove, "moves a player to a channel"},
    {"ban", QueryGuard::LoggedIn, HandleBan, "bans an address, network or nick:NAME"},
    {"banlist", QueryGuard::LoggedIn, HandleBanList, "lists the bans of server"},
    {"unban", QueryGuard::LoggedIn, HandleUnban, "removes a ban"},
    {"help", QueryGuard::Open, HandleHelp, "this helpfile"},
    {"quit", QueryGuard::Open, nullptr, "close connection"},
};

}  // namespace

// The span refers to a static array of 26 entries, so it stays valid for the whole program.
std::span<const QueryCommand> QueryCommands() { return kCommands; }

}  // namespace voxhall::query

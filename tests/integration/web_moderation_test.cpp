// The moderation pages and commands of the web administration through the
// real binary, with voice test clients as the players: the Players page,
// kick, move, ban by a player's address, unban, a message to every player,
// and the paging of the accounts list.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/voice_client.h"
#include "web_fixture.h"

namespace voxhall::testing {
namespace {

using namespace std::chrono_literals;

// Each box template wraps its text and target URL in brackets, so a whole redirect result compares
// as one string. The list marks expand their row templates once per channel, player, ban or
// account.
const std::map<std::string, std::string> kSite = {
    {"login.html", "login"},
    {"index.html", "index"},
    {"ok_box.html", "OK[%%OK_TEXT%%|%%OK_URL%%]"},
    {"error_box.html", "ERROR[%%ERROR_TEXT%%|%%ERROR_URL%%]"},
    {"players.html", "%!SERVERCFG_PLAYER_MANAGER_PLAYERLIST!%|pager=%!SERVERCFG_PLAYER_MANAGER_PAGER!%"},
    {"player_manager_channel.html", "<%%CHANNEL_NAME%%:%%CHANNEL_PLAYERS%%>"},
    {"player_manager_playerlist.html",
     "[%%PLAYER_ID%% %%PLAYER_NICKNAME%% %%PLAYER_LOGINNAME%% %%PLAYER_FLAGS%% "
     "%%PLAYER_ADDRESS%%]"},
    {"bans.html", "%!SERVERCFG_BAN_MANAGER_BANLIST!%"},
    {"ban_manager_banlist.html", "[%%BAN_ID%% %%BAN_TARGET%% %%BAN_EXPIRES%% %%BAN_SETBY%% %%BAN_REASON%%]"},
    {"database_client_manager.html",
     "%!SERVERCFG_DATABASE_CLIENT_MANAGER_CLIENTLIST!%|pager=%!SERVERCFG_DATABASE_CLIENT_MANAGER_PAGER!%"},
    {"database_client_manager_clientlist.html", "[%%CLIENT_LOGINNAME%%]"},
};

// LoginResultFrom signs in a fresh voice client from the given local address and returns the
// result field of the reply. The tests expect -1 while the address is banned and 1 once it may log
// in again.
std::int32_t LoginResultFrom(int port, const std::string& address, const std::string& nickname) {
  VoiceClient probe(port, {}, address);
  LoginRequest request;
  request.nickname = nickname;
  probe.SendLoginRequest(request);
  return probe.WaitFor<LoginReply>().result;
}

// Each test gets its own server and a browser already signed in as admin on server A. Members are
// built in declaration order, so server_ must stay above browser_, which reads its http_port.
class WebModerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(browser_.LoginAdmin(Port()), "index.html");
    // cookie_ is the ready-made header line for the SendRequest calls that bypass Browser.
    cookie_ = "Cookie: IDHTTPSESSIONID=" + browser_.cookie + "\r\n";
  }
  int Port() { return server_.udp_ports["server_cfg A"]; }
  // Posts the command and answers the box its redirect shows.
  std::string Box(const std::string& command, const Params& params) {
    const HttpAnswer r = browser_.Post("/" + command, params);
    // A non-redirect answer is turned into text with its status, so a failing expectation shows
    // what came back.
    if (r.status != 302) return "status " + std::to_string(r.status) + ": " + r.body;
    // The redirect's Location is relative, such as "ok_box.html?...", so a leading slash is added.
    return browser_.Get("/" + r.Header("Location")).body;
  }
  bool Logged(const std::string& line) {
    // Moderation actions are logged with the acting web account and the server name before the
    // action text.
    return server_.Log().find("web admin admin on server_cfg A: " + line) != std::string::npos;
  }

  WebServer server_{kSite};
  Browser browser_{server_.http_port};
  std::string cookie_;
};

TEST_F(WebModerationTest, ThePlayersPageShowsTheTreeAndItsFormsMoveKickBanAndUnban) {
  VoiceClient boss(Port());
  LoginRequest as_admin;
  as_admin.nickname = "Boss";
  as_admin.login_name = "admin";
  as_admin.password = kAdminPassword;
  // Boss signs in with the admin account, so the Players page shows him as a registered server
  // admin.
  boss.Login(as_admin);
  boss.Send(ChannelCreate({.name = "Lobby", .max_users = 10}));
  // Lobby's id comes from the reply and is used in the move form.
  const std::int32_t lobby = boss.WaitFor<ChannelCreated>().channel.id;
  // Anna and Ben use different loopback addresses, so banning Ben's address leaves Anna and Boss
  // connected.
  VoiceClient anna(Port(), {}, "127.0.0.2");
  anna.Login("An<na");
  VoiceClient ben(Port(), {}, "127.0.0.3");
  ben.Login("Ben");
  const std::string anna_id = std::to_string(anna.player_id());
  const std::string ben_id = std::to_string(ben.player_id());
  // The pause gives the server time to take in all three players before the page is read.
  std::this_thread::sleep_for(200ms);

  // Every player under the default channel, escaped; Lobby is empty; no
  // pager for a short list.
  const std::string page = browser_.Get("/players.html").body;
  // Anna is not registered, so her empty login name leaves two spaces before the flags "none". Her
  // address includes her client's own port.
  EXPECT_NE(page.find("[" + anna_id + " An&lt;na  none 127.0.0.2:" +
                      std::to_string(anna.local_port()) + "]"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(" Boss admin server admin, registered 127.0.0.1:"), std::string::npos) << page;
  EXPECT_NE(page.find("<Lobby:0>"), std::string::npos) << page;
  // The pager appears only for a long list.
  EXPECT_EQ(page.find("<nav"), std::string::npos) << page;

  // Refused before anything happens: a form from another site, a GET.
  EXPECT_EQ(SendRequest(server_.http_port, "POST", "/KICK_PLAYER.VHCMD",
                        cookie_ + "Origin: http://evil.invalid\r\n",
                        FormBody({{"PLAYER", anna_id}}))
                .status,
            403);
  EXPECT_EQ(SendRequest(server_.http_port, "GET", "/KICK_PLAYER.VHCMD?PLAYER=" + anna_id, cookie_, "")
                .status,
            405);
  // Neither refused request may have kicked Anna.
  EXPECT_TRUE(anna.NoneWithin<PlayerLeftScope>(300ms));

  // Move: Ben's switch is announced; the page shows him under Lobby.
  EXPECT_EQ(Box("MOVE_PLAYER.VHCMD", {{"PLAYER", ben_id}, {"CHANNEL", std::to_string(lobby)}}),
            "OK[player " + ben_id + " was moved|players.html]");
  EXPECT_EQ(anna.WaitFor<PlayerSwitchedChannel>().new_channel, lobby);
  // The Lobby row now counts 1 and is followed straight away by Ben's player row.
  EXPECT_NE(browser_.Get("/players.html").body.find("<Lobby:1>\r\n[" + ben_id + " Ben"),
            std::string::npos);
  EXPECT_EQ(Box("MOVE_PLAYER.VHCMD", {{"PLAYER", ben_id}, {"CHANNEL", "9999"}}),
            "ERROR[channel not found|players.html]");

  // Kick, seen as a kick by the other players, and logged.
  EXPECT_EQ(Box("KICK_PLAYER.VHCMD", {{"PLAYER", anna_id}, {"REASON", " spam "}}),
            "OK[player " + anna_id + " was kicked|players.html]");
  const PlayerLeftScope left = boss.WaitFor<PlayerLeftScope>();
  EXPECT_EQ(std::to_string(left.left_player_id), anna_id);
  EXPECT_EQ(left.reason, 2);
  EXPECT_EQ(left.message, "spam");
  EXPECT_TRUE(Logged("kicked player " + anna_id + ", reason: spam"));
  EXPECT_EQ(Box("KICK_PLAYER.VHCMD", {{"PLAYER", "999"}}), "ERROR[player not found|players.html]");

  // Ban Ben's address for 10 minutes: he is sent away and cannot come back.
  EXPECT_EQ(Box("BAN_PLAYER.VHCMD", {{"PLAYER", ben_id}, {"MINUTES", "10"}, {"REASON", "<loud>"}})
                .substr(0, 29),
            "OK[127.0.0.3 is banned until ");
  EXPECT_EQ(std::to_string(boss.WaitFor<PlayerLeftScope>().left_player_id), ben_id);
  EXPECT_EQ(LoginResultFrom(Port(), "127.0.0.3", "Ben2"), -1);
  const std::string bans = browser_.Get("/bans.html").body;
  // The first ban gets id 1, which the unban steps below rely on.
  EXPECT_EQ(bans.substr(0, 13), "[1 127.0.0.3 ") << bans;
  EXPECT_NE(bans.find(" admin &lt;loud&gt;]"), std::string::npos) << bans;
  EXPECT_EQ(Box("ADD_BAN.VHCMD", {{"TARGET", "not an address"}, {"MINUTES", "0"}}),
            "ERROR[parameters invalid|bans.html]");
  // Zero minutes makes a ban that never ends. An address range is accepted where free text is not.
  EXPECT_EQ(Box("ADD_BAN.VHCMD", {{"TARGET", "203.0.113.0/24"}, {"MINUTES", "0"}}),
            "OK[203.0.113.0/24 is banned until never|bans.html]");

  // Unban both: the address may log in again.
  EXPECT_EQ(Box("UNBAN.VHCMD", {{"BAN", "1"}}), "OK[ban 1 was removed|bans.html]");
  EXPECT_EQ(Box("UNBAN.VHCMD", {{"BAN", "2"}}), "OK[ban 2 was removed|bans.html]");
  // Removing the same ban twice reports that it is not found.
  EXPECT_EQ(Box("UNBAN.VHCMD", {{"BAN", "2"}}), "ERROR[ban not found|bans.html]");
  EXPECT_TRUE(Logged("removed ban 1"));
  EXPECT_EQ(LoginResultFrom(Port(), "127.0.0.3", "Ben3"), 1);

  EXPECT_EQ(Box("SEND_MESSAGE.VHCMD", {{"MESSAGE", "maintenance at noon"}}),
            "OK[the message was sent to every player|players.html]");
  EXPECT_EQ(boss.WaitFor<TextMessage>().message, "maintenance at noon");
}

// The loop adds 150 accounts, so the list holds 151 in stored order: admin, user0, ..., user149.
TEST_F(WebModerationTest, TheAccountsListShowsAHundredAPageAndFindsByAPartOfTheLoginName) {
  // "admin" and 150 more, in stored order.
  for (int i = 0; i < 150; ++i) {
    const std::string name = "user" + std::to_string(i);
    ASSERT_EQ(browser_.Post("/ADD_CLIENT.VHCMD", {{"CLIENTLOGINNAME", name},
                                                  {"CLIENTPW1", "pw"},
                                                  {"CLIENTPW2", "pw"}})
                  .status,
              302);
  }
  // rows collects the text between each '[' and its ']' before "|pager=", so brackets in the pager
  // are not counted.
  const auto rows = [](const std::string& body) {
    std::vector<std::string> names;
    for (std::size_t at = body.find('['); at != std::string::npos && at < body.find("|pager=");
         at = body.find('[', at + 1)) {
      names.push_back(body.substr(at + 1, body.find(']', at) - at - 1));
    }
    return names;
  };
  struct Case {
    std::string query;
    std::size_t count;
    std::string first, last;
    bool previous, next;
  };
  // Page 1 holds admin plus user0–user98, which is 100 rows; page 2 holds user99–user149, 51 rows.
  // "USER14" matches user14 and user140–user149, 11 rows, regardless of letter case. "user1"
  // matches user1, user10–user19 and user100–user149, 61 rows, one page, so page 2 falls back to
  // it with no links.
  const Case cases[] = {
      {"", 100, "admin", "user98", false, true},
      {"?page=1", 100, "admin", "user98", false, true},
      {"?page=2", 51, "user99", "user149", true, false},
      {"?page=99", 51, "user99", "user149", true, false},  // past the end: the last page
      {"?page=x", 100, "admin", "user98", false, true},
      {"?search=USER14", 11, "user14", "user149", false, false},
      {"?search=user1&page=2", 61, "user1", "user149", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string body = browser_.Get("/database_client_manager.html" + c.query).body;
    const std::vector<std::string> names = rows(body);
    ASSERT_EQ(names.size(), c.count);
    EXPECT_EQ(names.front(), c.first);
    EXPECT_EQ(names.back(), c.last);
    EXPECT_EQ(body.find("rel=\"prev\"") != std::string::npos, c.previous);
    EXPECT_EQ(body.find("rel=\"next\"") != std::string::npos, c.next);
  }
  // The search stays in the links and its text is escaped in the form.
  const std::string searched = browser_.Get("/database_client_manager.html?search=%22u").body;
  EXPECT_NE(searched.find("value=\"&quot;u\""), std::string::npos);
  // "user" matches 150 accounts, two pages, and the next link keeps the search with its & escaped.
  EXPECT_NE(browser_.Get("/database_client_manager.html?search=user").body.find(
                "href=\"/database_client_manager.html?page=2&amp;search=user\""),
            std::string::npos);
}

}  // namespace
}  // namespace voxhall::testing

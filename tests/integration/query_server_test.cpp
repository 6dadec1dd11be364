// The query interface's information and server commands against the real
// process: listing, selecting, server information, stopping, starting,
// restarting, adding and reconfiguring virtual servers, the help text, and
// connections whose snapshot or selection names a server another
// connection stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "common/ini_file.h"
#include "query_fixture.h"
#include "support/udp_client.h"

namespace voxhall::testing {
namespace {

using Reply = std::vector<std::string>;

// Builds the one-line reply the query interface sends on failure, with no OK line after it. For
// example, Error("convert error") gives {"ERROR, convert error"}.
Reply Error(const std::string& reason) { return {"ERROR, " + reason}; }

// Counts the occurrences of needle in text, overlapping ones included, because each search resumes
// one character past the previous match. For example, "aaa" with "aa" gives 2. The tests use it to
// count how often the log reports a server start.
std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// The value of "key=" in an `si` reply, or "missing".
std::string Info(const Reply& reply, const std::string& key) {
  // The first line that begins with "key=" wins. The '=' keeps a key from matching a longer key
  // that shares its prefix. For example, "server_maxusers=7" with key "server_maxusers" yields
  // "7". "missing" makes an absent key show up plainly in a failed EXPECT_EQ.
  for (const std::string& line : reply) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "missing";
}

TEST(QueryServerTest, ServerInformationChannelsPlayersAndSelection) {
  // The single listed server's section sets the values that the si reply must echo: a name, CELP
  // 5.1 disabled, a password, a link URL and 7 as the user limit.
  QueryServer server({ListedServer("Default",
                                    "ServerName=Info Test\nAllowCodecCelp51=0\nServerPassword=pw\n"
                                    "WebPost_LinkURL=http://example.org/\nServerMaxUsers=7\n")});
  ASSERT_TRUE(server.started());
  auto client = server.Connect();
  const std::string port = server.port_text();

  EXPECT_EQ(client->Command("ver"), OkReply({"2.0.18.31 Linux"}));
  // With no selection, si first needs a port parameter. Next it must be plain decimal, so "abc"
  // and "0x10" fail to convert. Then it must be positive, so 0 and -3 parse but are rejected. Port
  // 1 is a valid number that names no running server.
  EXPECT_EQ(client->Command("si"), Error("paramcount invalid"));
  EXPECT_EQ(client->Command("si abc"), Error("convert error"));
  EXPECT_EQ(client->Command("si 0x10"), Error("convert error"));
  EXPECT_EQ(client->Command("si 0"), Error("invalid server port"));
  EXPECT_EQ(client->Command("si -3"), Error("invalid server port"));
  EXPECT_EQ(client->Command("si 1"), Error("serverport not found"));

  // The listener loads the channels once it runs; wait for them.
  Reply channels;
  // Polls at most 100 times, 20 ms apart, so about 2 s in all, until cl returns the channel line
  // plus OK. The first try does not sleep.
  for (int i = 0; i < 100 && channels.size() < 2; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    channels = client->Command("cl " + port);
  }
  // The default channel: GSM 16.4 is the last allowed codec; no password.
  ASSERT_EQ(channels.size(), 2u);
  // Eight tabs means nine fields. Only the first eight are compared, so the last field is left
  // unchecked.
  EXPECT_EQ(std::count(channels[0].begin(), channels[0].end(), '\t'), 8);
  EXPECT_TRUE(channels[0].starts_with("0\t3\t-1\t0\t32000\tDefault\t16\t0\t")) << channels[0];
  // No player has joined, so the player list is only the OK line.
  EXPECT_EQ(client->Command("pl " + port), OkReply());

  const Reply info = client->Command("si " + port);
  // The reply is 20 key=value lines plus OK, checked position by position against the table below,
  // so the order of the lines matters.
  ASSERT_EQ(info.size(), 21u);
  // The traffic counters and uptime only need to be digits, since they change with time and
  // traffic. server_password=1 reports that a password is set, not the password itself.
  // codeccelp51=0 follows AllowCodecCelp51=0, while the codecs left unset report -1.
  const std::regex expected[] = {
      std::regex("server_id=server_cfg Default"),
      std::regex("server_name=Info Test"),
      std::regex("server_platform=Linux"),
      std::regex("server_welcomemessage=\\[Welcome to Voxhall Server[^\\]]*\\]"),
      std::regex("server_webpost_linkurl=http://example.org/"),
      std::regex("server_password=1"),
      std::regex("server_udpport=" + port),
      std::regex("server_maxusers=7"),
      std::regex("server_codeccelp51=0"),
      std::regex("server_codeccelp63=-1"),
      std::regex("server_codecgsm148=-1"),
      std::regex("server_codecgsm164=-1"),
      std::regex("server_codecwindowscelp52=-1"),
      std::regex("server_packetssend=\\d+"),
      std::regex("server_bytessend=\\d+"),
      std::regex("server_packetsreceived=\\d+"),
      std::regex("server_bytesreceived=\\d+"),
      std::regex("server_uptime=\\d+"),
      std::regex("server_currentusers=0"),
      std::regex("server_currentchannels=1"),
      std::regex("OK"),
  };
  // Both sequences hold 21 entries, which the assertion above guarantees, so expected[i] stays in
  // range.
  for (std::size_t i = 0; i < info.size(); ++i) {
    EXPECT_TRUE(std::regex_match(info[i], expected[i])) << i << ": " << info[i];
  }

  // With a selection the port parameter is not read; a failed sel clears it.
  EXPECT_EQ(client->Command("sel  " + port), OkReply());
  // Port 9999 names no server, yet pl succeeds and si reports the selected port, because the
  // selection takes the place of the parameter. The double space after sel on the line above is
  // accepted too.
  EXPECT_EQ(client->Command("pl 9999"), OkReply());
  EXPECT_EQ(Info(client->Command("si 9999"), "server_udpport"), port);
  // After the failed sel nothing is selected, so si without a port is back to the parameter-count
  // error.
  EXPECT_EQ(client->Command("sel 1"), Error("serverport not found"));
  EXPECT_EQ(client->Command("si"), Error("paramcount invalid"));
  EXPECT_EQ(client->Command("sel"), Error("paramcount invalid"));
}

TEST(QueryServerTest, HelpListsEveryCommand) {
  QueryServer server;
  ASSERT_TRUE(server.started());
  auto client = server.Connect();
  // The help text is compared whole, column padding included, so any command added to the
  // interface has to be added here.
  EXPECT_EQ(client->Command("help"),
            OkReply({"command overview: ",
                     "help                : this helpfile",
                     "sl                  : serverlist",
                     "pl                  : playerlist",
                     "cl                  : channellist",
                     "ver                 : version",
                     "sel                 : select",
                     "si                  : server information",
                     "msg                 : message to server",
                     "msgall              : message to all servers",
                     "start               : start server",
                     "stop                : stop server",
                     "restart             : restarts a server",
                     "addserver           : adds a server",
                     "set                 : set a server variable",
                     "login               : login to server",
                     "adduser             : adds a user to server",
                     "deluser             : deletes a user from server",
                     "changeuserpw        : changes password of a user",
                     "changeuserrights    : changes rights of a user",
                     "listuser            : display online users of a server",
                     "kick                : kicks a player from server",
                     "move                : moves a player to a channel",
                     "ban                 : bans an address, network or nick:NAME",
                     "banlist             : lists the bans of server",
                     "unban               : removes a ban",
                     "quit                : close connection"}));
}

TEST(QueryServerTest, AddServerRecordsItInTheFirstFreeSlotAndSelectsIt) {
  // Key 2 stands behind a gap, so only key 0 is started and key 1 is free.
  QueryServer server({"Default"}, "2=server_cfg Gap\n");
  ASSERT_TRUE(server.started());
  auto early = server.Connect();
  auto admin = server.Connect();
  // Login is checked before the parameters: this parameter list is rejected for the login and not
  // for its port.
  EXPECT_EQ(admin->Command("addserver 2 1"), Error("not logged in"));
  EXPECT_EQ(admin->Command("login admin secret"), OkReply());

  const int port = FreeUdpPort();
  const std::string port_text = std::to_string(port);
  // addserver takes a name and a port. The port must lie between 1 and 65535. The name becomes
  // part of the section name "server_cfg <name>", in which ']' would end the section header. A
  // port already served by a running server is refused.
  EXPECT_EQ(admin->Command("addserver 2"), Error("paramcount invalid"));
  EXPECT_EQ(admin->Command("addserver 2 abc"), Error("parameters invalid"));
  EXPECT_EQ(admin->Command("addserver 2 0"), Error("parameters invalid"));
  EXPECT_EQ(admin->Command("addserver 2 70000"), Error("parameters invalid"));
  EXPECT_EQ(admin->Command("addserver a]b " + port_text), Error("parameters invalid"));
  EXPECT_EQ(admin->Command("addserver a\\b " + port_text), Error("parameters invalid"));
  EXPECT_EQ(admin->Command("addserver 2 " + server.port_text()),
            Error("serverport already running"));

  // Success binds the new UDP port at once.
  EXPECT_EQ(admin->Command("addserver 2 " + port_text), OkReply());
  EXPECT_TRUE(UdpPortInUse(port));
  // The new server is selected and in this connection's list.
  const Reply info = admin->Command("si");
  // The new server is selected, and sl lists the original server first and the new one after it.
  EXPECT_EQ(Info(info, "server_id"), "server_cfg 2");
  EXPECT_EQ(Info(info, "server_udpport"), port_text);
  EXPECT_EQ(admin->Command("sl"), OkReply({server.port_text(), port_text}));
  // A connection opened before sees only the servers of its own start.
  EXPECT_EQ(early->Command("sl"), OkReply({server.port_text()}));
  EXPECT_EQ(early->Command("si " + port_text), Error("serverport not found"));
  EXPECT_EQ(server.Connect()->Command("sl"), OkReply({server.port_text(), port_text}));

  common::IniFile ini(server.dir().File("server.ini"));
  // The new entry takes key 1, the first free key. The gap entry keeps key 2, and the new section
  // is written with 13 values including its port.
  EXPECT_EQ(ini.ReadString("Servers", "0", ""), "server_cfg Default");
  EXPECT_EQ(ini.ReadString("Servers", "1", ""), "server_cfg 2");
  EXPECT_EQ(ini.ReadString("Servers", "2", ""), "server_cfg Gap");
  EXPECT_EQ(ini.ReadSection("server_cfg 2").size(), 13u);
  EXPECT_EQ(ini.ReadInteger("server_cfg 2", "ServerUDPPort", 0), port);

  // The same name again: its key is taken.
  EXPECT_EQ(admin->Command("addserver 2 " + std::to_string(FreeUdpPort())),
            Error("unable to initialize server"));
  EXPECT_EQ(Info(admin->Command("si"), "server_id"), "server_cfg 2");
}

TEST(QueryServerTest, StopStartAndRestart) {
  QueryServer server({"A", "B"});
  ASSERT_TRUE(server.started());
  auto admin = server.Connect();
  const std::string a = server.port_text(0);
  const std::string b = server.port_text(1);
  for (const char* command : {"stop ", "start ", "restart "}) {
    // All three commands require a login, checked before the port, since b is a running port here.
    EXPECT_EQ(admin->Command(command + b), Error("not logged in")) << command;
  }
  EXPECT_EQ(admin->Command("login admin secret"), OkReply());
  for (const char* command : {"stop", "start", "restart"}) {
    const std::string name(command);
    // Once logged in, the port checks run in the same order as for si.
    EXPECT_EQ(admin->Command(name), Error("paramcount invalid")) << command;
    EXPECT_EQ(admin->Command(name + " x"), Error("convert error")) << command;
    EXPECT_EQ(admin->Command(name + " 0"), Error("invalid server port")) << command;
    EXPECT_EQ(admin->Command(name + " 1"), Error("serverport not found")) << command;
  }

  // Stopping frees the UDP port and drops the server from sl and si.
  EXPECT_EQ(admin->Command("stop " + b), OkReply());
  EXPECT_FALSE(UdpPortInUse(server.udp_port(1)));
  EXPECT_EQ(admin->Command("sl"), OkReply({a}));
  EXPECT_EQ(admin->Command("si " + b), Error("serverport not found"));

  // start undoes stop; a running port is left alone.
  EXPECT_EQ(admin->Command("start " + b), OkReply());
  EXPECT_TRUE(UdpPortInUse(server.udp_port(1)));
  EXPECT_EQ(admin->Command("sl"), OkReply({a, b}));
  // Starting a port that is already running answers OK but starts nothing. The log shows b started
  // twice, once at launch and once above, and a only once.
  EXPECT_EQ(admin->Command("start " + b), OkReply());
  EXPECT_EQ(admin->Command("start " + a), OkReply());
  EXPECT_EQ(Count(server.Log(), "Starting server with port: " + b), 2u);
  EXPECT_EQ(Count(server.Log(), "Starting server with port: " + a), 1u);

  // restart starts the same server again from its section.
  common::IniFile ini(server.dir().File("server.ini"));
  ini.WriteString("server_cfg A", "ServerName", "Renamed");
  // The section is flushed to disk before restart, since restart reads it again. The log then
  // shows a second start of a, and si reports the new name.
  ASSERT_TRUE(ini.Flush());
  EXPECT_EQ(admin->Command("restart " + a), OkReply());
  EXPECT_EQ(Count(server.Log(), "Starting server with port: " + a), 2u);
  EXPECT_EQ(Info(admin->Command("si " + a), "server_name"), "Renamed");
  // Restarting keeps the list order a, b.
  EXPECT_EQ(admin->Command("sl"), OkReply({a, b}));

  // Through the selection: stop, then start without a port brings the
  // selected server back and selects it again.
  EXPECT_EQ(admin->Command("sel " + b), OkReply());
  EXPECT_EQ(admin->Command("stop"), OkReply());
  // After stop the selection still names b, so si fails. A later start without a port uses that
  // selection and selects the new server.
  EXPECT_EQ(admin->Command("si"), Error("serverport not found"));
  EXPECT_EQ(admin->Command("start"), OkReply());
  EXPECT_EQ(Info(admin->Command("si"), "server_udpport"), b);
  EXPECT_TRUE(UdpPortInUse(server.udp_port(1)));
}

TEST(QueryServerTest, AServerStoppedByAnotherConnectionIsNeverActedOn) {
  QueryServer server({"A", "B"});
  ASSERT_TRUE(server.started());
  const std::string a = server.port_text(0);
  const std::string b = server.port_text(1);
  auto selected = server.ConnectAdmin();
  EXPECT_EQ(selected->Command("sel " + b), OkReply());
  auto unselected = server.ConnectAdmin();
  auto other = server.ConnectAdmin();
  EXPECT_EQ(other->Command("stop " + b), OkReply());

  // Commands that fall back on the selection report the selected port as not found.
  for (const char* command : {"si", "pl", "cl", "msg hello", "stop", "restart"}) {
    EXPECT_EQ(selected->Command(command), Error("serverport not found")) << command;
  }
  // Commands that need a selection treat the stopped server as no selection at all.
  for (const char* command : {"set servername x", "listuser", "adduser u p 1 0", "deluser admin",
                              "changeuserpw admin a a", "changeuserrights admin 1 1"}) {
    EXPECT_EQ(selected->Command(command), Error("no server selected")) << command;
  }
  // A connection naming b by port gets the same error for each command that takes one.
  for (const char* command : {"restart ", "stop ", "si ", "pl ", "msg "}) {
    EXPECT_EQ(unselected->Command(command + b), Error("serverport not found")) << command;
  }
  EXPECT_EQ(unselected->Command("sl"), OkReply({a}));
  // msgall still succeeds with only a running.
  EXPECT_EQ(unselected->Command("msgall hello"), OkReply());
  EXPECT_FALSE(UdpPortInUse(server.udp_port(1)));

  // Started again by the other connection it is a new server, which the
  // older references do not name.
  EXPECT_EQ(other->Command("start " + b), OkReply());
  // Neither older connection reaches the restarted b. The log shows b started twice.
  EXPECT_EQ(selected->Command("si"), Error("serverport not found"));
  EXPECT_EQ(unselected->Command("si " + b), Error("serverport not found"));
  EXPECT_EQ(Info(other->Command("si " + b), "server_udpport"), b);
  EXPECT_EQ(Count(server.Log(), "Starting server with port: " + b), 2u);
}

TEST(QueryServerTest, SetChangesSavesAndRestarts) {
  QueryServer server;
  ASSERT_TRUE(server.started());
  auto admin = server.Connect();
  const std::string port = server.port_text();
  // Login comes first. set needs a selection, and a trailing port does not take its place.
  EXPECT_EQ(admin->Command("set maxuser 5"), Error("not logged in"));
  EXPECT_EQ(admin->Command("login admin secret"), OkReply());
  EXPECT_EQ(admin->Command("set maxuser 5"), Error("no server selected"));
  EXPECT_EQ(admin->Command("set maxuser 5 " + port), Error("no server selected"));
  EXPECT_EQ(admin->Command("sel " + port), OkReply());
  EXPECT_EQ(admin->Command("set maxuser"), Error("paramcount invalid"));
  // Values above 65535, negative values, text and hex are all convert errors.
  for (const char* bad : {"70000", "65536", "-1", "abc", "0x10"}) {
    EXPECT_EQ(admin->Command(std::string("set maxuser ") + bad), Error("convert error")) << bad;
  }
  EXPECT_EQ(admin->Command("set colour red"), Error("unknown variable"));
  // No failed set restarted the server: only the start at launch is logged.
  EXPECT_EQ(Count(server.Log(), "Starting server with port"), 1u);

  // Each case gives the request, the key and value expected in the si reply, and the key and value
  // expected in the server's ini section.
  struct Case {
    std::string request;
    std::string info_key;
    std::string info_value;
    std::string ini_key;
    std::string ini_value;
  };
  const std::string long_name(40, 'n');
  // Variable names match in any case. The password takes only its first word, and only the
  // uppercase "#CLEAR#" empties it. Names and welcome messages are joined with single spaces and
  // trimmed. The name is cut to 29 characters, so 40 'n's become 29. The link URL keeps its first
  // word.
  const Case cases[] = {
      {"set maxuser 0", "server_maxusers", "0", "ServerMaxUsers", "0"},
      {"set MaxUser 65535", "server_maxusers", "65535", "ServerMaxUsers", "65535"},
      {"set serverpassword pw ignored", "server_password", "1", "ServerPassword", "pw"},
      {"set serverpassword #CLEAR#", "server_password", "0", "ServerPassword", ""},
      {"set serverpassword #clear#", "server_password", "1", "ServerPassword", "#clear#"},
      {"set SERVERNAME My   Server", "server_name", "My Server", "ServerName", "My Server"},
      {"set servername " + long_name, "server_name", long_name.substr(0, 29), "ServerName",
       long_name.substr(0, 29)},
      {"set serverwelcomemsg  Hello   there all ", "server_welcomemessage", "Hello there all",
       "ServerWelcomeMessage", "Hello there all"},
      {"set webpostlinkurl http://a.example/ more", "server_webpost_linkurl", "http://a.example/",
       "WebPost_LinkURL", "http://a.example/"},
  };
  // Counts the start at launch. Each successful set restarts the server once, so after the 9 cases
  // the log holds 10 starts.
  std::size_t starts = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(admin->Command(c.request), OkReply()) << c.request;
    EXPECT_EQ(Count(server.Log(), "Starting server with port"), ++starts) << c.request;
    EXPECT_EQ(Info(admin->Command("si"), c.info_key), c.info_value) << c.request;
    // The file is reopened each round so that the values just saved are read.
    common::IniFile ini(server.dir().File("server.ini"));
    EXPECT_EQ(ini.ReadString("server_cfg Default", c.ini_key, "missing"), c.ini_value)
        << c.request;
  }
}

}  // namespace
}  // namespace voxhall::testing

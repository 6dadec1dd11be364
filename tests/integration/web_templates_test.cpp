// The template engine through the real binary: the placeholder table with
// the data of a running server, the variants without a server, the
// selected account, the account rows, the server drop-down and includes.
#include <gtest/gtest.h>

#include <regex>

#include "web_fixture.h"

namespace voxhall::testing {
namespace {

// The value of line "NAME=" in a rendered page.
std::string Line(const std::string& page, const std::string& name) {
  // The search includes the leading newline, so "SERVERID=" does not match inside a line such as
  // "SELECTED_CLIENT_LOGINNAME=".
  const std::size_t at = page.find("\n" + name + "=");
  // "(missing)" keeps an absent line apart from a line whose value is empty.
  if (at == std::string::npos) return "(missing)";
  // The value starts after the newline and the '=', hence the +2. For "\nSERVERID=x" with at 0,
  // the start is 0+8+2 = 10.
  const std::size_t start = at + name.size() + 2;
  return page.substr(start, page.find('\n', start) - start);
}

// The marks serve both as the placeholder table of ServerPage and, wrapped in %%, as hostile
// account names in the last test.
const char* const kServerMarks[] = {
    "SERVERID", "SERVERNAME", "SERVERPLATFORM", "SERVERWELCOMEMESSAGE", "SERVERVERSIONMAJOR",
    "SERVERVERSIONMINOR", "SERVERVERSIONRELEASE", "SERVERVERSIONBUILD", "SERVERMAXUSERS",
    "SERVERPASSWORD", "SERVERWEBPOSTLINKURL", "SERVERUPTIME", "SERVERUDPPORT", "CURRENTUSERS",
    "CURRENTCHANNELS", "SERVERPACKETSSEND", "SERVERBYTESSEND", "SERVERPACKETSRECEIVED",
    "SERVERBYTESRECEIVED", "SERVERCFG_CODEC_Celp51_SELECTED", "SERVERCFG_CODEC_Celp63_SELECTED",
    "SERVERCFG_CODEC_GSM148_SELECTED", "SERVERCFG_CODEC_GSM164_SELECTED",
    "SERVERCFG_CODEC_WindowsCELP52_SELECTED", "SERVERTYPE",
    "SERVERCFG_SERVERTYPE_CLANSERVER_SELECTED", "SERVERCFG_SERVERTYPE_PUBLICSERVER_SELECTED",
    "SERVERCHANNELREGISTERMODE", "SERVERCFG_SERVERCHANNELREGISTERMODE_ANYONE_SELECTED",
    "SERVERCFG_SERVERCHANNELREGISTERMODE_ADMIN_SELECTED", "SERVERREGISTERTYPE",
    "SERVERCFG_SERVERREGISTERTYPE_ANYONE_SELECTED", "SERVERCFG_SERVERREGISTERTYPE_NONE_SELECTED",
    "SERVERUSERSONLINE", "SERVERCHANNELS", "SELECTED_CLIENT_LOGINNAME",
    "SELECTED_CLIENT_REGISTEREDBY", "SELECTED_CLIENT_LOGINS", "SELECTED_CLIENT_LASTUPDATED",
    "SELECTED_CLIENT_REGISTERED", "SERVERCFG_CLIENT_RIGHTS_SERVERADMIN_SELECTED",
    "SERVERCFG_CLIENT_RIGHTS_SUPERSERVERADMIN_SELECTED", "LOGGEDINUSERNAME", "CURRENT_DATETIME"};

// Blocks between the comment switches.
const std::string kBlockLines =
    "selected=%!COMMENT_ON_SERVER_SELECTED!%x%!COMMENT_OFF_SERVER_SELECTED!%\n"
    "notselected=%!COMMENT_ON_SERVER_NOT_SELECTED!%y%!COMMENT_OFF_SERVER_NOT_SELECTED!%\n"
    "notsuper=%!COMMENT_ON_NOT_SUPERSERVERADMIN!%z%!COMMENT_OFF_NOT_SUPERSERVERADMIN!%\n";

// One line per placeholder, "NAME=%%NAME%%", and the blocks.
std::string ServerPage() {
  // The page starts with a newline so Line can find the first entry too.
  std::string page = "\n";
  for (const char* mark : kServerMarks) page += std::string(mark) + "=%%" + mark + "%%\n";
  // Marks are found in any letter case.
  return page + "lower=%%serverid%%\n" + kBlockLines;
}

// Expects each "NAME=" line of `page` to hold its value.
void ExpectLines(const std::string& page,
                 std::initializer_list<std::pair<const char*, std::string>> expected) {
  for (const auto& [name, value] : expected) EXPECT_EQ(Line(page, name), value) << name;
}

TEST(WebTemplatesTest, PlaceholderTableOfARunningServer) {
  // Server Public has markup in its name, an ampersand in the password and URL, a mark inside the
  // welcome message and two codecs turned off. Server Strange has ServerType=0 and ServerFlags=3
  // for the edge cases below.
  WebServer server(
      {{"login.html", "login"},
       {"index.html", ServerPage()},
       {"database_client_manager_clientlist.html", ""}},
      {{"server_cfg Public",
        "ServerName=<i>Hall</i>\nServerType=2\nServerFlags=0\nServerMaxUsers=33\n"
        "ServerPassword=p&w\nWebPost_LinkURL=http://example.invalid/?a=1&b=2\n"
        "ServerWelcomeMessage=hi %%SERVERUDPPORT%% <b>\nAllowCodecCelp63=0\nAllowCodecGSM164=0\n"},
       {"server_cfg Strange", "ServerType=0\nServerFlags=3\n"}},
      "DateTimeFormat=yyyy/mm/dd hh.nn\n");
  const int port = server.udp_ports["server_cfg Public"];
  Browser browser(server.http_port);
  ASSERT_EQ(browser.LoginAdmin(port), "index.html");
  // "ADMIN" in upper case still selects the admin account.
  const std::string page = browser.Get("/index.html?client=ADMIN").body;

  ExpectLines(page, {
      {"SERVERID", "server_cfg Public"},
      {"lower", "server_cfg Public"},
      {"SERVERNAME", "&lt;i&gt;Hall&lt;/i&gt;"},
      {"SERVERPLATFORM", "Linux"},
      // A mark inside a value is text, never filled.
      {"SERVERWELCOMEMESSAGE", "hi %%SERVERUDPPORT%% &lt;b&gt;"},
      {"SERVERVERSIONMAJOR", "2"},
      {"SERVERVERSIONMINOR", "0"},
      {"SERVERVERSIONRELEASE", "18"},
      {"SERVERVERSIONBUILD", "31"},
      {"SERVERMAXUSERS", "33"},
      {"SERVERPASSWORD", "p&amp;w"},
      {"SERVERWEBPOSTLINKURL", "http://example.invalid/?a=1&amp;b=2"},
      {"SERVERUDPPORT", std::to_string(port)},
      {"CURRENTUSERS", "0"},
      {"SERVERUSERSONLINE", "0"},
      {"SERVERCFG_CODEC_Celp51_SELECTED", "checked"},
      {"SERVERCFG_CODEC_Celp63_SELECTED", ""},
      {"SERVERCFG_CODEC_GSM148_SELECTED", "checked"},
      {"SERVERCFG_CODEC_GSM164_SELECTED", ""},
      {"SERVERCFG_CODEC_WindowsCELP52_SELECTED", "checked"},
      {"SERVERTYPE", "Public Server"},
      {"SERVERCFG_SERVERTYPE_CLANSERVER_SELECTED", ""},
      {"SERVERCFG_SERVERTYPE_PUBLICSERVER_SELECTED", "selected"},
      {"SERVERCHANNELREGISTERMODE", "admin"},
      {"SERVERCFG_SERVERCHANNELREGISTERMODE_ANYONE_SELECTED", ""},
      {"SERVERCFG_SERVERCHANNELREGISTERMODE_ADMIN_SELECTED", "selected"},
      {"SERVERREGISTERTYPE", "none"},
      {"SERVERCFG_SERVERREGISTERTYPE_ANYONE_SELECTED", ""},
      {"SERVERCFG_SERVERREGISTERTYPE_NONE_SELECTED", "selected"},
      {"SELECTED_CLIENT_LOGINNAME", "admin"},
      {"SELECTED_CLIENT_REGISTEREDBY", "Server"},
      {"SELECTED_CLIENT_LOGINS", "0"},
      {"SERVERCFG_CLIENT_RIGHTS_SERVERADMIN_SELECTED", "checked"},
      {"SERVERCFG_CLIENT_RIGHTS_SUPERSERVERADMIN_SELECTED", "checked"},
      {"LOGGEDINUSERNAME", "admin"},
      {"selected", "<!--x-->"},
      {"notselected", "y"},
      {"notsuper", "z"},
  });
  // The uptime is expected as hh:mm:ss. Both dates follow the configured DateTimeFormat: a
  // four-digit year, slashes, and a dot between hour and minute.
  const std::regex uptime(R"(\d\d:\d\d:\d\d)");
  const std::regex date(R"(\d{4}/\d\d/\d\d \d\d\.\d\d)");
  EXPECT_TRUE(std::regex_match(Line(page, "SERVERUPTIME"), uptime)) << page;
  EXPECT_TRUE(std::regex_match(Line(page, "CURRENT_DATETIME"), date)) << page;
  EXPECT_TRUE(std::regex_match(Line(page, "SELECTED_CLIENT_REGISTERED"), date)) << page;
  EXPECT_TRUE(std::regex_match(Line(page, "CURRENTCHANNELS"), std::regex(R"(\d+)")));
  // Both channel marks must give the same count.
  EXPECT_EQ(Line(page, "CURRENTCHANNELS"), Line(page, "SERVERCHANNELS"));
  EXPECT_TRUE(std::regex_match(Line(page, "SERVERBYTESRECEIVED"), std::regex(R"(\d+)")));

  // Without a selected account, or with an unknown one, its marks stay.
  const std::string unknown = browser.Get("/index.html?client=ghost").body;
  EXPECT_EQ(Line(unknown, "SELECTED_CLIENT_LOGINNAME"), "%%SELECTED_CLIENT_LOGINNAME%%");
  // With no client parameter at all, the rights marks are also left as they are.
  EXPECT_EQ(Line(browser.Get("/index.html").body, "SERVERCFG_CLIENT_RIGHTS_SERVERADMIN_SELECTED"),
            "%%SERVERCFG_CLIENT_RIGHTS_SERVERADMIN_SELECTED%%");

  // ServerType without the clan or public bit keeps both selection marks;
  // both registration bits set show "anyone".
  Browser strange(server.http_port);
  ASSERT_EQ(strange.LoginAdmin(server.udp_ports["server_cfg Strange"]), "index.html");
  ExpectLines(strange.Get("/").body,
              {{"SERVERTYPE", "Invalid Server Type"},
               {"SERVERCFG_SERVERTYPE_CLANSERVER_SELECTED",
                "%%SERVERCFG_SERVERTYPE_CLANSERVER_SELECTED%%"},
               {"SERVERCFG_SERVERTYPE_PUBLICSERVER_SELECTED",
                "%%SERVERCFG_SERVERTYPE_PUBLICSERVER_SELECTED%%"},
               {"SERVERCHANNELREGISTERMODE", "anyone"},
               {"SERVERCFG_SERVERCHANNELREGISTERMODE_ANYONE_SELECTED", "selected"},
               {"SERVERCFG_SERVERCHANNELREGISTERMODE_ADMIN_SELECTED", ""},
               {"SERVERREGISTERTYPE", "anyone"},
               {"SERVERCFG_SERVERREGISTERTYPE_ANYONE_SELECTED", "selected"},
               {"SERVERCFG_SERVERREGISTERTYPE_NONE_SELECTED", ""}});
}

TEST(WebTemplatesTest, WithoutAServerOnlyTheNoServerVariantsApply) {
  // Without sign-in every path serves login.html, so this template shows the no-server results of
  // each mark.
  WebServer server({{"login.html", "\n" + kBlockLines +
                                        "name=%%SERVERNAME%%\nid=%%SERVERID%%\n"
                                        "users=%%CURRENTUSERS%%\nerror=%%ERROR_TEXT%%\n"
                                        "user=%%LOGGEDINUSERNAME%%\n"}});
  Browser browser(server.http_port);
  // The error text comes from the query and must be escaped. The block switches come out the other
  // way round from the signed-in page.
  ExpectLines(browser.Get("/whatever?error_text=<script>x</script>").body,
              {{"selected", "x"},
               {"notselected", "<!--y-->"},
               {"notsuper", "<!--z-->"},
               {"name", ""},
               {"id", "%%SERVERID%%"},
               {"users", "%%CURRENTUSERS%%"},
               {"error", "&lt;script&gt;x&lt;/script&gt;"},
               {"user", ""}});
}

TEST(WebTemplatesTest, AccountRowsDropDownAndIncludes) {
  // The upper-case include and the mixed-case drop-down mark are both expanded. The lower-case
  // include at the end must stay as literal text, and the nested include names a missing file.
  WebServer server(
      {{"login.html", "login"},
       {"index.html", "%%INCLUDE%parts/head.html%[%!SERVERCFG_DATABASE_CLIENT_MANAGER_CLIENTLIST!%]"
                      "<select>%!serverCfg_Server_Manager_ServerDropDownList!%</select>"
                      "%%include%parts/head.html%"},
       {"parts/head.html", "<h1>%%SERVERID%%</h1>%%INCLUDE%parts/missing.html%"},
       {"database_client_manager_clientlist.html",
        "<tr><td>%%CLIENT_LOGINNAME%%</td><td>%%CLIENT_NAME%%</td><td>%%CLIENT_REGISTEREDBY%%"
        "</td><td>%%CLIENT_LOGINS%%</td></tr>"}},
      {{"server_cfg A", ""}, {"server_cfg B", ""}, {"server_cfg C<", ""}});
  Browser browser(server.http_port);
  ASSERT_EQ(browser.LoginAdmin(server.udp_ports["server_cfg A"]), "index.html");
  // A login name registered by anyone shows as text in the administrator's
  // browser, never as markup.
  browser.Post("/ADD_CLIENT.VHCMD", {{"CLIENTLOGINNAME", "<img src=x onerror=alert(1)>"},
                                     {"CLIENTPW1", "x"},
                                     {"CLIENTPW2", "x"}});
  const std::string page = browser.Get("/").body;
  EXPECT_EQ(page.find("<img"), std::string::npos) << page;
  // Each row ends with CRLF. The new account shows an empty name column and admin as the account
  // that registered it.
  EXPECT_NE(page.find("<h1>server_cfg A</h1>\r\n[<tr><td>admin</td><td>admin</td><td>Server</td>"
                      "<td>0</td></tr>\r\n<tr><td>&lt;img src=x onerror=alert(1)&gt;</td><td>"
                      "</td><td>admin</td><td>0</td></tr>\r\n]"),
            std::string::npos)
      << page;
  // Three running servers, the first in list order selected; keys escaped.
  std::string options;
  bool first = true;
  // One option per server in list order. The value and text both carry the UDP port, the first
  // option is selected, and the '<' in the last key is escaped.
  for (const char* key : {"server_cfg A", "server_cfg B", "server_cfg C<"}) {
    const std::string p = std::to_string(server.udp_ports[key]);
    options += std::string(first ? "<option selected value=\"" : "<option value=\"") + p + "\">" +
               p + " " + (std::string(key) == "server_cfg C<" ? "server_cfg C&lt;" : key) +
               "</option>";
    first = false;
  }
  EXPECT_NE(page.find("<select>" + options + "</select>"), std::string::npos) << page;
  EXPECT_TRUE(page.ends_with("%%include%parts/head.html%")) << page;

  // Without the row template the page turns into a redirect to the error box.
  std::filesystem::remove(server.docs + "/database_client_manager_clientlist.html");
  auto r = browser.Get("/");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(LocationParam(r.Header("Location"), "error_text"),
            "file database_client_manager_clientlist.html was not found");
}

// An account or a request parameter named after a placeholder must show as
// that text: before, "%%LOGGEDINUSERNAME%%" as an account name turned into
// the signed-in administrator's name in the row and in its Delete button,
// so confirming that deletion deleted "admin".
TEST(WebTemplatesTest, MarksInAccountNamesAndParametersStayText) {
  WebServer server(
      {{"login.html", "login"},
       {"index.html", "[%!SERVERCFG_DATABASE_CLIENT_MANAGER_CLIENTLIST!%]user=%%LOGGEDINUSERNAME%%"},
       {"database_client_manager_clientlist.html",
        "<td>%%CLIENT_LOGINNAME%%</td><input name=\"CLIENT\" value=\"%%CLIENT_LOGINNAME%%\">\n"},
       {"error_box.html", "ERROR[%%ERROR_TITLE%%|%%ERROR_TEXT%%]%%LOGGEDINUSERNAME%%"},
       {"ok_box.html", "OK[%%OK_TEXT%%]"},
       {"choice_box.html", "CHOICE[%%CHOICE_TEXT%%|%%CHOICE_URL_YES%%]"}});
  Browser browser(server.http_port);
  ASSERT_EQ(browser.LoginAdmin(server.udp_ports["server_cfg A"]), "index.html");
  std::vector<std::string> names;
  // The error title is itself a mark, sent percent-encoded, and must stay literal. The template's
  // own trailing mark must still be filled with "admin".
  for (const char* mark : kServerMarks) {
    const std::string name = "%%" + std::string(mark) + "%%";
    // A name longer than 29 characters would be cut and hold no whole mark.
    if (name.size() <= 29) names.push_back(name);
    EXPECT_EQ(browser.Get("/error_box.html?error_title=%25%25ERROR_TEXT%25%25&error_text=" +
                          FormEncode(name)).body,
              "ERROR[%%ERROR_TEXT%%|" + name + "]admin")
        << mark;
  }
  for (const std::string& name : names) {
    ASSERT_EQ(browser.Post("/ADD_CLIENT.VHCMD",
                           {{"CLIENTLOGINNAME", name}, {"CLIENTPW1", "x"}, {"CLIENTPW2", "x"}})
                  .status,
              302);
  }
  const std::string page = browser.Get("/index.html").body;
  for (const std::string& name : names) {
    EXPECT_NE(page.find("<td>" + name + "</td><input name=\"CLIENT\" value=\"" + name + "\">"),
              std::string::npos)
        << name << "\n" << page;
  }
  EXPECT_TRUE(page.ends_with("]user=admin")) << page;

  // The Delete button of that row deletes that account, not the administrator.
  const std::string row_name = "%%LOGGEDINUSERNAME%%";
  // The ask step remembers the account; its choice box shows the name as text and puts it
  // percent-encoded in the confirm link.
  auto ask = browser.Get("/ask_delete_client.vhcmd?CLIENT=" + FormEncode(row_name));
  ASSERT_EQ(ask.status, 302);
  EXPECT_EQ(browser.Get("/" + ask.Header("Location")).body,
            "CHOICE[you really want do delete " + row_name + "|DELETE_CLIENT.VHCMD?client=" +
                FormEncode(row_name) + "]");
  // The request carries no CLIENT parameter, so the deletion acts on the account named in the ask
  // step, as the ok text shows.
  auto deleted = browser.Get("/DELETE_CLIENT.VHCMD");
  EXPECT_EQ(LocationParam(deleted.Header("Location"), "ok_text"), "user " + row_name + " deleted");
  const std::string after = browser.Get("/index.html").body;
  EXPECT_EQ(after.find("<td>" + row_name + "</td>"), std::string::npos) << after;
  // The administrator's own row must still be there after the deletion.
  EXPECT_NE(after.find("<td>admin</td>"), std::string::npos) << after;
}

}  // namespace
}  // namespace voxhall::testing

// The web administration's front end against the real binary: what a
// browser sees before and after LOGIN, the session cookie and its binding,
// static files, the 403 and 404 pages and the session page.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "web_fixture.h"

namespace voxhall::testing {
namespace {

namespace fs = std::filesystem;

// kPicture holds NUL bytes, so every use builds the string with sizeof minus one. That keeps the
// embedded zeros and drops only the literal's terminating NUL, where a std::string built from a
// plain char pointer would stop at the first zero.
constexpr char kPicture[] = "\x89PNG\r\n\x1a\n\0\0binary";

// The document root every test here starts from. A name holding "/" lands in a subfolder, which
// the "/sub" request relies on. The pages carry marks so a body shows which server and account a
// session is bound to. The login page's mark is expected back unfilled before sign-in.
const std::map<std::string, std::string> kSite = {
    {"login.html", "LOGIN-PAGE %%SERVERID%%"},
    {"index.html", "INDEX %%SERVERID%% %%LOGGEDINUSERNAME%%"},
    {"sub/index.html", "SUB-INDEX"},
    {"pic.png", std::string(kPicture, sizeof kPicture - 1)},
    {"database_client_manager_clientlist.html", "<tr>%%CLIENT_LOGINNAME%%</tr>"},
};

// The exact 403 body, compared byte for byte, including the lone carriage return after the
// heading.
constexpr const char* kAccessDenied =
    "<html><head><title>Error</title></head><body><h1>Access denied</h1>\r"
    "You do not have sufficient priviligies to access this document.</body></html>";
// The exact 404 body, compared byte for byte.
constexpr const char* kNotFound =
    "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";

TEST(WebFrontendTest, BeforeLoginEveryDocumentIsTheLoginPage) {
  // With only the files given, the server has the single default section "server_cfg A".
  WebServer server(kSite);
  Browser browser(server.http_port);
  // The paths are an existing page, a binary file, a path that does not exist and the session
  // page. All four must answer alike, so nothing about the site shows before sign-in.
  for (const char* path : {"/index.html", "/pic.png", "/missing/page", "/sessions"}) {
    auto r = browser.Get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "LOGIN-PAGE %%SERVERID%%") << path;
    // The expected value keeps the server's own spelling "text/HTML". Header ignores letter case
    // only in the header name, not in the value.
    EXPECT_EQ(r.Header("Content-Type"), "text/HTML");
  }
  // One session, started by the first request, with a cookie scripts
  // cannot read and other sites cannot send.
  auto first = Browser(server.http_port);
  // The first request carries no cookie, so the server starts a session here. Browser keeps the id
  // in cookie and the whole header line in last_set_cookie.
  first.Get("/");
  EXPECT_EQ(first.last_set_cookie,
            "IDHTTPSESSIONID=" + first.cookie + "; Path=/; HttpOnly; SameSite=Strict");
  // The second request sends the id back, and a known session must not be given another cookie.
  auto again = first.Get("/");
  EXPECT_FALSE(again.HasHeader("Set-Cookie"));

  // Commands other than LOGIN and LOGOUT need an administered server.
  auto settings = browser.Get("/SETTINGS_SERVER.VHCMD?SERVERNAME=hacked");
  EXPECT_EQ(settings.status, 302);
  EXPECT_EQ(LocationParam(settings.Header("Location"), "error_text"),
            "your selected server is invalid");
  EXPECT_EQ(settings.Header("Connection"), "close");
  // Reading the configuration file shows the refused value never reached storage, not just that
  // the answer was a redirect.
  EXPECT_EQ(ReadFile(server.dir.File("server.ini")).find("hacked"), std::string::npos);
}

// The id a browser had before signing in (which a page of another site may
// have planted) must not become the signed-in session.
TEST(WebFrontendTest, SigningInGivesANewSessionIdAndEndsTheOldOne) {
  WebServer server(kSite);
  const int port = server.udp_ports["server_cfg A"];
  Browser browser(server.http_port);
  // An anonymous visit is enough to get a pre-login id; the next line makes sure one was given.
  browser.Get("/index.html");
  const std::string before = browser.cookie;
  ASSERT_FALSE(before.empty());
  // A refused sign-in keeps the id.
  EXPECT_EQ(browser.Login("admin", "wrong", port), "login.html");
  // A refused LOGIN sends no new cookie, so the id held before is still the one in use.
  EXPECT_EQ(browser.cookie, before);

  // A successful LOGIN replaces the id, and the new Set-Cookie keeps the same attributes as the
  // first.
  EXPECT_EQ(browser.LoginAdmin(port), "index.html");
  EXPECT_NE(browser.cookie, before);
  EXPECT_EQ(browser.last_set_cookie,
            "IDHTTPSESSIONID=" + browser.cookie + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(browser.Get("/index.html").body, "INDEX server_cfg A admin");
  // SendRequest is used because browser now holds the new id. The old id must get 403 rather than
  // a fresh anonymous session with the login page.
  const HttpAnswer old = SendRequest(server.http_port, "GET", "/index.html",
                                     "Cookie: IDHTTPSESSIONID=" + before + "\r\n", "");
  EXPECT_EQ(old.status, 403);

  // A first request that signs in at once gets one cookie, the renewed one.
  Browser fresh(server.http_port);
  EXPECT_EQ(fresh.LoginAdmin(port), "index.html");
  // This page only shows the account if the id Browser kept is the renewed one, not an id issued
  // and then replaced within the same answer.
  EXPECT_EQ(fresh.Get("/index.html").body, "INDEX server_cfg A admin");
}

TEST(WebFrontendTest, LoginInAnyCaseAndItsRefusals) {
  WebServer server(kSite, {{"server_cfg A", ""}, {"server_cfg B", ""}});
  const int port_a = server.udp_ports["server_cfg A"];
  const int port_b = server.udp_ports["server_cfg B"];
  Browser browser(server.http_port);

  // The lambda posts the LOGIN form to a document name given by the caller and returns only
  // Location, so the spelling of the command can vary per call.
  const auto login = [&](const std::string& document, const std::string& user,
                         const std::string& password, const std::string& port) {
    return browser.Post(document, {{"username", user}, {"password", password}, {"serverport", port}})
        .Header("Location");
  };
  // Only the first refusal is timed. It must take at least 950 ms, and the later refusals in this
  // test are not measured.
  const auto started = std::chrono::steady_clock::now();
  // "SECRET" differs from kAdminPassword only in letter case, so this checks that the password
  // comparison keeps case.
  EXPECT_EQ(login("/LOGIN.vhcmd", "admin", "SECRET", std::to_string(port_a)), "login.html");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(950));
  EXPECT_NE(server.Log().find("WARNING,Important,WEBINTERFACE,\tinvalid web login from 127.0.0.1"),
            std::string::npos);
  // An unknown account, a port with no server and a port that is not a number are each refused
  // with the same redirect.
  EXPECT_EQ(login("/LOGIN.vhcmd", "nobody", kAdminPassword, std::to_string(port_a)), "login.html");
  EXPECT_EQ(login("/LOGIN.vhcmd", "admin", kAdminPassword, "1"), "login.html");
  EXPECT_EQ(login("/LOGIN.vhcmd", "admin", kAdminPassword, "port"), "login.html");
  // After four refusals the session is still anonymous.
  EXPECT_EQ(browser.Get("/index.html").body, "LOGIN-PAGE %%SERVERID%%");

  // Any letter case of the command document; the port picks the server.
  EXPECT_EQ(login("/login.VHCMD", "admin", kAdminPassword, std::to_string(port_b)), "index.html");
  EXPECT_EQ(browser.Get("/index.html").body, "INDEX server_cfg B admin");
  // A second LOGIN on a session that is already signed in switches it to the other server.
  EXPECT_EQ(login("/LoGiN.vhcmd", "admin", kAdminPassword, std::to_string(port_a)), "index.html");
  EXPECT_EQ(browser.Get("/index.html").body, "INDEX server_cfg A admin");

  // An account with only the server-admin right cannot log in; an account
  // of server A with the super-server-admin right may administer server B.
  ASSERT_EQ(LocationParam(browser.Post("/ADD_CLIENT.VHCMD", {{"CLIENTLOGINNAME", "helper"},
                                                             {"CLIENTPW1", "pw1"},
                                                             {"CLIENTPW2", "pw1"},
                                                             {"CLIENTSERVERADMIN", "1"}})
                                .Header("Location"),
                            "ok_text"),
            "the user helper was added to server");
  browser.Post("/ADD_CLIENT.VHCMD", {{"CLIENTLOGINNAME", "chief"},
                                     {"CLIENTPW1", "pw2"},
                                     {"CLIENTPW2", "pw2"},
                                     {"CLIENTSUPERSERVERADMIN", "1"}});
  // A separate Browser keeps browser's admin session alive for the LOGOUT step at the end.
  Browser other(server.http_port);
  EXPECT_EQ(other.Login("helper", "pw1", port_a), "login.html");
  // chief is stored on server A but signs in through server B's port; the page must show server B.
  EXPECT_EQ(other.Login("chief", "pw2", port_b), "index.html");
  EXPECT_EQ(other.Get("/").body, "INDEX server_cfg B chief");

  // A failed LOGIN logs a session out, and LOGOUT does too.
  EXPECT_EQ(other.Login("chief", "wrong", port_b), "login.html");
  EXPECT_EQ(other.Get("/").body, "LOGIN-PAGE %%SERVERID%%");
  // LOGOUT works as a plain GET and redirects to the login page.
  auto logout = browser.Get("/LOGOUT.VHCMD");
  EXPECT_EQ(logout.status, 302);
  EXPECT_EQ(logout.Header("Location"), "login.html");
  EXPECT_EQ(browser.Get("/index.html").body, "LOGIN-PAGE %%SERVERID%%");
}

TEST(WebFrontendTest, StaticFilesHeadNotFoundAndDocumentsOutsideTheRoot) {
  WebServer server(kSite);
  // outside.txt sits in the temporary folder beside the document root, one level above "docs".
  WriteFile(server.dir.File("outside.txt"), "private");
  // "docs-private" starts with the same letters as the root "docs". A request for it must still
  // count as outside the root.
  fs::create_directories(server.dir.path() / "docs-private");
  WriteFile(server.dir.File("docs-private/page.html"), "private page");
  // Two symlinks inside the root point out of it, one to a file and one to a folder. They are
  // tested below next to the plain dot-dot paths.
  fs::create_symlink(server.dir.path() / "outside.txt", fs::path(server.docs) / "link.txt");
  fs::create_symlink(server.dir.path() / "docs-private", fs::path(server.docs) / "linked");
  Browser browser(server.http_port);
  ASSERT_EQ(browser.LoginAdmin(server.udp_ports["server_cfg A"]), "index.html");

  EXPECT_EQ(browser.Get("/").body, "INDEX server_cfg A admin");
  // "/sub" has no trailing slash and must still serve that folder's index.html.
  EXPECT_EQ(browser.Get("/sub").body, "SUB-INDEX");
  auto picture = browser.Get("/pic.png");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.Header("Content-Type"), "image/png");
  EXPECT_EQ(picture.body, kSite.at("pic.png"));
  // HEAD must send the same headers as GET, with Content-Length giving the full file size and no
  // body bytes.
  auto head = browser.Head("/pic.png");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Type"), "image/png");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(sizeof kPicture - 1));
  EXPECT_TRUE(head.body.empty());

  // Once signed in, a missing file gets a real 404 instead of the login page.
  auto missing = browser.Get("/missing.png");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, kNotFound);
  EXPECT_EQ(missing.Header("Connection"), "close");

  // The paths are plain dot-dot, percent-encoded dots, a climb out of a subfolder, a symlinked
  // file, the sibling folder with the shared prefix and a symlinked folder. Each must get the same
  // 403 body, so the private contents never appear.
  for (const char* path : {"/../outside.txt", "/%2e%2e/outside.txt", "/sub/../../outside.txt",
                           "/link.txt", "/../docs-private/page.html", "/linked/page.html"}) {
    auto r = browser.Get(path);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body, kAccessDenied) << path;
  }
}

TEST(WebFrontendTest, SessionPageClosingAndForeignCookies) {
  WebServer server(kSite);
  Browser browser(server.http_port);
  ASSERT_EQ(browser.LoginAdmin(server.udp_ports["server_cfg A"]), "index.html");

  // The parameter's name and value hold markup and an ampersand. The session page lists them, so
  // escaping of both can be checked.
  auto page = browser.Post("/sessions", {{"ParamName", "<b>note</b>"}, {"Param", "a&b"}});
  EXPECT_EQ(page.Header("Content-Type"), "text/HTML");
  EXPECT_NE(page.body.find("<tr><td>SessionID</td><td>" + browser.cookie + "</td></tr>"),
            std::string::npos);
  // The session's variables are listed as name=value lines ending in CRLF.
  EXPECT_NE(page.body.find("loggedin=1\r\n"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;b&gt;note&lt;/b&gt;=a&amp;b"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<p><a href=\"/sessions?action=close\">Close current session</a></p>"),
            std::string::npos);

  // The cookie is bound to the browser's address.
  const HttpAnswer foreign = SendRequest(server.http_port, "GET", "/index.html",
                                         "Cookie: IDHTTPSESSIONID=" + browser.cookie + "\r\n", "",
                                         "127.0.0.2");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_TRUE(foreign.body.empty());
  // The original address still gets its page, so the foreign request did not end the session.
  EXPECT_EQ(browser.Get("/index.html").body, "INDEX server_cfg A admin");

  // The path and the action value are both matched without regard to letter case.
  auto closed = browser.Get("/SESSIONS?action=CLOSE");
  EXPECT_EQ(closed.body,
            "<html><head><title>Virtual folder</title></head><body><h1>Session cleared</h1>"
            "<p><a href=\"/sessions\">Back</a></p></body></html>");
  // The old cookie gets no page and starts no session; the browser is told
  // to drop it, and without it gets the login page again.
  const std::string old_cookie = browser.cookie;
  // The Set-Cookie checked below has an empty value and Max-Age=0, which tells the browser to drop
  // its cookie.
  auto refused = browser.Get("/index.html");
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.body.empty());
  EXPECT_EQ(refused.Header("Set-Cookie"),
            "IDHTTPSESSIONID=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  // Any LOGIN the server handles answers 302, success or not. A 403 therefore shows that a closed
  // id cannot even be used to sign in.
  EXPECT_EQ(browser.Get("/LOGIN.vhcmd?username=admin&password=secret&serverport=1").status, 403);
  // Clearing the cookie is what a browser does after the Max-Age=0 header; a new anonymous session
  // must follow.
  browser.cookie.clear();
  EXPECT_EQ(browser.Get("/index.html").body, "LOGIN-PAGE %%SERVERID%%");
  EXPECT_NE(browser.cookie, old_cookie);
}

TEST(WebFrontendTest, AccessDeniedOnceTheLoginNoLongerHolds) {
  WebServer server(kSite);
  Browser browser(server.http_port);
  ASSERT_EQ(browser.LoginAdmin(server.udp_ports["server_cfg A"]), "index.html");
  // The account takes its own super-server-admin right away.
  auto edit = browser.Post("/EDIT_CLIENT.VHCMD", {{"CLIENT", "admin"}, {"CLIENTSERVERADMIN", "1"}});
  EXPECT_EQ(LocationParam(edit.Header("Location"), "ok_text"), "the user admin was edited");
  // Pages, files, the session page, LOGOUT and a missing path are all refused with the same 403
  // page, not only commands.
  for (const char* path : {"/index.html", "/pic.png", "/sessions", "/LOGOUT.VHCMD", "/missing"}) {
    auto r = browser.Get(path);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body, kAccessDenied) << path;
  }
}

TEST(WebFrontendTest, HostileRequestsAreBoundedAndTheServerStopsCleanly) {
  WebServer server(kSite);
  Browser admin(server.http_port);
  ASSERT_EQ(admin.LoginAdmin(server.udp_ports["server_cfg A"]), "index.html");

  // A 3000-character name is refused as too long, while the 2000-character one on the next line
  // passes that check and is simply not found.
  EXPECT_EQ(admin.Get("/" + std::string(3000, 'a') + ".html").status, 414);
  EXPECT_EQ(admin.Get("/" + std::string(2000, 'a') + ".png").status, 404);
  // The body is sent raw through SendRequest with the session cookie and must be refused as too
  // large, about 100 KB.
  const std::string big_body = "SERVERNAME=" + std::string(100000, 'x');
  EXPECT_EQ(SendRequest(server.http_port, "POST", "/SETTINGS_SERVER.VHCMD",
                        "Cookie: IDHTTPSESSIONID=" + admin.cookie + "\r\n", big_body)
                .status,
            413);
  // %00 decodes to a NUL byte, which must not cut the name back to "/index.html"; the file is not
  // found.
  EXPECT_EQ(admin.Get("/index.html%00.png").status, 404);
  // An unknown method is refused with 400 before any session is involved.
  EXPECT_EQ(SendRequest(server.http_port, "BREW", "/pot", "", "").status, 400);

  // Anonymous requests fill the session list; the oldest anonymous sessions
  // make room and the logged-in one stays.
  for (int i = 0; i < 1100; ++i) ASSERT_EQ(Browser(server.http_port).Get("/").status, 200) << i;
  // The signed-in session must outlive all those anonymous ones.
  EXPECT_EQ(admin.Get("/").body, "INDEX server_cfg A admin");

  // Stop is expected to return 0 after an orderly shutdown, which the log line then confirms.
  EXPECT_EQ(server.process->Stop(), 0);
  EXPECT_NE(server.Log().find("Server shutdown finished"), std::string::npos);
}

TEST(WebFrontendTest, TakenPortLeavesTheProcessRunningWithoutTheSite) {
  // Hold the port the web interface wants, open to sharing: the server
  // must not share it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The holding socket allows address and port sharing. The server's own bind must still fail,
  // which shows it does not set port sharing itself.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  // The zero-initialised address asks for port 0, so the kernel picks a free one. getsockname then
  // reads it back, with len as its in-out size.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int taken = ntohs(addr.sin_port);

  // The taken port is given as http_port, so the web interface cannot listen.
  WebServer server(kSite, {{"server_cfg A", ""}}, "", taken);
  EXPECT_NE(server.Log().find("WARNING,Important,SERVER,\tStart_Voxhall_Server: cant initialise "
                              "WebInterface"),
            std::string::npos);
  // The process keeps running without the web interface.
  EXPECT_TRUE(server.process->Running());
  // The configuration still says the HTTP server is enabled, so the failed start does not rewrite
  // that setting.
  EXPECT_NE(ReadFile(server.dir.File("server.ini")).find("HTTPServer Enabled=1"), std::string::npos);
  ::close(fd);
  EXPECT_EQ(server.process->Stop(), 0);
}

}  // namespace
}  // namespace voxhall::testing

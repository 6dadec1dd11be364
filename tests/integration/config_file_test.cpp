// The configuration file the server writes back at start, byte for byte: a
// first start's file, and a file that sets every key (in an order of its own,
// with values to trim, cut and clamp, and lines the server does not know).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/server_process.h"

namespace voxhall::testing {
namespace {

// The lines, each ended by CR LF as the server writes them.
std::string CrLfLines(std::initializer_list<const char*> lines) {
  // An empty entry yields a bare CR LF, the blank line the server puts between sections. The last
  // line is ended too.
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// Starts the server in `dir`, waits for the end of its start-up and stops it.
void StartAndStop(const TempDir& dir) {
  // No extra arguments, so the server reads and writes server.ini in dir. The process object stops
  // the server if an assertion returns early.
  ServerProcess server(dir.path(), {});
  // The write-back happens during start-up, so waiting for its final log line makes the file
  // complete before the stop.
  ASSERT_TRUE(WaitForText(dir.File("server.log"), "Server startup finished")) << server.Stderr();
  // Stop returns the exit status, which is 0 for a server stopped normally.
  EXPECT_EQ(server.Stop(), 0);
}

// The temporary directory starts empty, so the server creates server.ini from its defaults. It
// writes debug, Main Config, WebPost, the default virtual server and the Servers list, in that
// order.
TEST(ConfigFileTest, FirstStartWritesEveryKeyWithItsDefault) {
  TempDir dir;
  StartAndStop(dir);
  // Compared byte for byte, so the key order, the CR LF endings and the blank lines between
  // sections are all part of what is checked.
  EXPECT_EQ(ReadFile(dir.File("server.ini")),
            CrLfLines({"[debug]",
                       "MessageTypes=LMTALL",
                       "MessageDepths=LMDALL",
                       "",
                       "[Main Config]",
                       "ExternalIPDectection=1",
                       "ExternalIPCheckURL=",
                       "HTTPServer Port=14534",
                       "HTTPServer Enabled=1",
                       "HTTPServer TLS=0",
                       "HTTPServer Certificate=",
                       "HTTPServer PrivateKey=",
                       "DateTimeFormat=dd-mm-yyyy hh:nn:ss",
                       "TCPQueryPort=51234",
                       "BoundToIp=",
                       "MetricsToken=",
                       "",
                       "[WebPost]",
                       "AdminEmail=na",
                       "ISPLinkURL=na",
                       "ISPName=Private",
                       "ISPCountry=Earth",
                       "Enabled=1",
                       "PostURL=",
                       "",
                       "[server_cfg Default]",
                       "ServerName=Voxhall Server",
                       "ServerType=1",
                       "ServerWelcomeMessage=[Welcome to Voxhall Server - news and updates at "
                       "http://www.voxhall.example/]",
                       "ServerMaxUsers=12",
                       "ServerUDPPort=8767",
                       "ServerPassword=",
                       "ServerFlags=2",
                       "AllowCodecCelp51=1",
                       "AllowCodecCelp63=1",
                       "AllowCodecGSM148=1",
                       "AllowCodecGSM164=1",
                       "AllowCodecWindowsCELP52=1",
                       "WebPost_LinkURL=",
                       "",
                       "[Servers]",
                       "0=server_cfg Default"}));
}

// No sockets: the query and web interfaces are off and the server's port is
// out of range, so the server is refused after its section was written back
// and, with nothing to serve, the process ends with status 1.
TEST(ConfigFileTest, EveryKeySetIsWrittenBackInPlaceTrimmedCutAndClamped) {
  // The input reverses the section order and shuffles keys within sections. It also adds a comment
  // line and an Unknown key to show that lines the server does not read are kept.
  TempDir dir;
  WriteFile(dir.File("server.ini"),
            CrLfLines({"; operator notes stay",
                       "[Servers]",
                       "0=server_cfg Friday",
                       "",
                       "[server_cfg Friday]",
                       "WebPost_LinkURL=  http://link.example/  ",
                       "ServerName=A server name that is far longer than the limit",
                       "ServerType=65542",
                       "ServerWelcomeMessage=  Hello there  ",
                       "ServerMaxUsers=70000",
                       "ServerUDPPort=70000",
                       "ServerPassword=secret",
                       "ServerFlags=3",
                       "AllowCodecCelp51=0",
                       "AllowCodecCelp63=1",
                       "AllowCodecGSM148=0",
                       "AllowCodecGSM164=1",
                       "AllowCodecWindowsCELP52=0",
                       "Unknown=kept",
                       "",
                       "[WebPost]",
                       "PostURL=  http://post.example/list  ",
                       "Enabled=0",
                       "ISPCountry=  A country name longer than twenty-nine  ",
                       "ISPName=  Net Co  ",
                       "ISPLinkURL= http://isp.example/ ",
                       "AdminEmail=  ops@example.org  ",
                       "",
                       "[Main Config]",
                       "BoundToIp=  127.0.0.1  ",
                       "TCPQueryPort=0",
                       "DateTimeFormat=yyyy-mm-dd",
                       "HTTPServer Enabled=0",
                       "HTTPServer Port=0",
                       "ExternalIPCheckURL=  http://ip.example/check  ",
                       "ExternalIPDectection=0"}));
  {
    // Scoped so the process object is gone before the file is read.
    ServerProcess server(dir.path(), {});
    EXPECT_EQ(server.WaitExit(), 1) << server.Stderr();
  }
  // Sections and known keys keep the file's own order. Missing keys are appended to their section:
  // TLS, Certificate, PrivateKey and MetricsToken go to the end of Main Config, and a whole debug
  // section goes to the end of the file. Values are trimmed, and ServerName and ISPCountry are cut
  // to 29 characters ("A server name that is far lon"). ServerMaxUsers 70000 is clamped to 65535,
  // ServerType 65542 comes back as 6, and ServerUDPPort 70000 and both ports set to 0 are written
  // as read.
  EXPECT_EQ(ReadFile(dir.File("server.ini")),
            CrLfLines({"; operator notes stay",
                       "[Servers]",
                       "0=server_cfg Friday",
                       "",
                       "[server_cfg Friday]",
                       "WebPost_LinkURL=http://link.example/",
                       "ServerName=A server name that is far lon",
                       "ServerType=6",
                       "ServerWelcomeMessage=Hello there",
                       "ServerMaxUsers=65535",
                       "ServerUDPPort=70000",
                       "ServerPassword=secret",
                       "ServerFlags=3",
                       "AllowCodecCelp51=0",
                       "AllowCodecCelp63=1",
                       "AllowCodecGSM148=0",
                       "AllowCodecGSM164=1",
                       "AllowCodecWindowsCELP52=0",
                       "Unknown=kept",
                       "",
                       "[WebPost]",
                       "PostURL=http://post.example/list",
                       "Enabled=0",
                       "ISPCountry=A country name longer than tw",
                       "ISPName=Net Co",
                       "ISPLinkURL=http://isp.example/",
                       "AdminEmail=ops@example.org",
                       "",
                       "[Main Config]",
                       "BoundToIp=127.0.0.1",
                       "TCPQueryPort=0",
                       "DateTimeFormat=yyyy-mm-dd",
                       "HTTPServer Enabled=0",
                       "HTTPServer Port=0",
                       "ExternalIPCheckURL=http://ip.example/check",
                       "ExternalIPDectection=0",
                       "HTTPServer TLS=0",
                       "HTTPServer Certificate=",
                       "HTTPServer PrivateKey=",
                       "MetricsToken=",
                       "",
                       "[debug]",
                       "MessageTypes=LMTALL",
                       "MessageDepths=LMDALL"}));
  // A clamp leaves a log line naming the section and key, the value read and the value used.
  const std::string log = ReadFile(dir.File("server.log"));
  EXPECT_NE(log.find("config value out of range: [server_cfg Friday] ServerMaxUsers=70000, "
                     "using 65535"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace voxhall::testing

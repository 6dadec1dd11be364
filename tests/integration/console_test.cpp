// The console front of the real binary: the block it prints at start with
// every port's state, the host's address list after each IP check (SIGUSR1
// asks for another), the pid file, the reload on SIGHUP, the stop lines and
// the exit status when nothing serves.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/local_http_server.h"
#include "support/server_process.h"
#include "support/tcp_client.h"

namespace voxhall::testing {
namespace {

namespace fs = std::filesystem;

std::size_t Occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// A configuration on free ports with the given extra "Main Config" lines.
std::string Config(int web_port, const std::string& main_config_lines,
                   int query_port = FreeTcpPort(), int udp_port = FreeUdpPort()) {
  return "[Main Config]\nHTTPServer Port=" + std::to_string(web_port) +
         "\nTCPQueryPort=" + std::to_string(query_port) + "\n" + main_config_lines +
         "[server_cfg Default]\nServerUDPPort=" + std::to_string(udp_port) + "\n";
}

// A socket that holds a loopback port, so that the server finds it taken.
class TakenPort {
 public:
  TakenPort(int type, int port) : fd_(socket(AF_INET, type, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             (type != SOCK_STREAM || listen(fd_, 1) == 0);
  }
  ~TakenPort() { close(fd_); }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(ConsoleTest, PrintsItsBlockAndTheAddressListAgainOnSigusr1) {
  TempDir dir;
  LocalHttpServer service;
  service.Answer("/getip.php", "IP=203.0.113.7<BR>other");
  const int web_port = FreeTcpPort();
  const int query_port = FreeTcpPort();
  const int udp_port = FreeUdpPort();
  WriteFile(dir.File("server.ini"),
            Config(web_port, "ExternalIPCheckURL=" + service.Url("/getip.php") + "\n",
                   query_port, udp_port));
  const std::string pid_path = dir.File("voxhall.pid");

  ServerProcess server(dir.path(), {"-pid=" + pid_path});
  ASSERT_TRUE(WaitForText(dir.File("stdout.txt"), "External IP: 203.0.113.7\n"))
      << server.Stdout() << server.Stderr();
  const std::string first = server.Stdout();
  // This first start created the administrator account: its password ends
  // the block, as the log has it.
  std::smatch password;
  const std::string log = ReadFile(dir.File("server.log"));
  ASSERT_TRUE(std::regex_search(log, password, std::regex("LoginPw: ([a-z0-9]{16})\r\n"))) << log;
  EXPECT_EQ(first.rfind("Voxhall Server\nv2.0.r18.b31 Linux\nAdministration: http://127.0.0.1:" +
                            std::to_string(web_port) + "/\nVoice: server_cfg Default on UDP " +
                            std::to_string(udp_port) + "\nQuery: TCP " +
                            std::to_string(query_port) + "\nLog: " + dir.File("server.log") +
                            "\nAdministrator: admin / " + password[1].str() +
                            "\nYour Ip's:\nLocal IP: ",
                        0),
            0u)
      << first;
  EXPECT_EQ(ReadFile(pid_path), std::to_string(server.pid()) + "\n");

  // A check still finishing may ignore a signal; ask until a second list
  // has come.
  const std::string external = "External IP: 203.0.113.7\n";
  for (int attempt = 0; attempt < 5 && Occurrences(server.Stdout(), external) < 2; ++attempt) {
    server.Signal(SIGUSR1);
    for (int i = 0; i < 200 && Occurrences(server.Stdout(), external) < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const std::string second = server.Stdout();
  EXPECT_EQ(Occurrences(second, "Your Ip's:\n"), 2u) << second;
  EXPECT_EQ(Occurrences(second, external), 2u) << second;
  EXPECT_EQ(service.Requests().size(), 2u);

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_FALSE(fs::exists(pid_path));
  const std::string last = server.Stdout();
  EXPECT_TRUE(last.ends_with("\nStopping...\nStopped.\n")) << last;
}

TEST(ConsoleTest, APidFileThatCannotBeWrittenIsLoggedAndTheServerRunsOn) {
  TempDir dir;
  WriteFile(dir.File("server.ini"), Config(FreeTcpPort(), ""));
  const std::string pid_path = dir.File("missing/voxhall.pid");
  ServerProcess server(dir.path(), {"-pid=" + pid_path});
  ASSERT_TRUE(WaitForText(dir.File("server.log"), "unable to write pid file: " + pid_path))
      << server.Stderr();
  EXPECT_TRUE(WaitForText(dir.File("stdout.txt"), "Your Ip's:\n"));
  EXPECT_TRUE(server.Running());
  server.Signal(SIGKILL);
}

TEST(ConsoleTest, FailedOrDisabledDetectionShowsTheLocalAddressesOnly) {
  LocalHttpServer service;
  service.Answer("/getip.php", "IP=203.0.113.7");
  struct Case {
    std::string main_config;
    bool error_logged;
  };
  const Case cases[] = {
      {"ExternalIPCheckURL=" + RefusingUrl("/getip.php") + "\n", true},
      {"ExternalIPDectection=0\nHTTPServer Enabled=0\nExternalIPCheckURL=" +
           service.Url("/getip.php") + "\n",
       false},
      {"", false},  // detection on, but no service address
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir.File("server.ini"), Config(FreeTcpPort(), c.main_config));
    ServerProcess server(dir.path(), {});
    // The list is written in one piece, after the failure was logged.
    ASSERT_TRUE(WaitForText(dir.File("stdout.txt"), "Your Ip's:\n")) << server.Stderr();
    ASSERT_TRUE(WaitForText(dir.File("server.log"), "Server startup finished"));
    const std::string out = server.Stdout();
    EXPECT_EQ(out.find("External IP"), std::string::npos) << out;
    EXPECT_NE(out.find("Local IP: "), std::string::npos) << out;
    const bool logged =
        ReadFile(dir.File("server.log")).find("unable to detect external ip") != std::string::npos;
    EXPECT_EQ(logged, c.error_logged) << c.main_config;
    if (c.main_config.find("HTTPServer Enabled=0") != std::string::npos) {
      EXPECT_NE(out.find("\nAdministration: off\n"), std::string::npos) << out;
    }
    server.Signal(SIGKILL);
  }
  EXPECT_TRUE(service.Requests().empty());
}

// Every port that cannot be opened shows with its reason; a server that
// keeps one virtual server runs on, one that keeps none stops with status 1.
TEST(ConsoleTest, StartBlockShowsEveryPortAndNothingServingExitsWithOne) {
  const int taken_udp = FreeUdpPort();
  const int taken_query = FreeTcpPort();
  const TakenPort udp(SOCK_DGRAM, taken_udp);
  const TakenPort query(SOCK_STREAM, taken_query);
  ASSERT_TRUE(udp.bound() && query.bound());
  const std::string taken_line = "Voice: server_cfg Taken on UDP " + std::to_string(taken_udp) +
                                 " FAILED: Address already in use\n";
  const std::string query_line =
      "Query: TCP " + std::to_string(taken_query) + " FAILED: Address already in use\n";

  {  // every port taken
    TempDir dir;
    WriteFile(dir.File("server.ini"),
              "[Main Config]\nHTTPServer Enabled=0\nBoundToIp=127.0.0.1\nTCPQueryPort=" +
                  std::to_string(taken_query) + "\n[Servers]\n0=server_cfg Taken\n" +
                  "[server_cfg Taken]\nServerUDPPort=" + std::to_string(taken_udp) + "\n");
    ServerProcess server(dir.path(), {"--bogus", "-log=" + dir.File("server.log")});
    EXPECT_EQ(server.WaitExit(), 1) << server.Stdout() << server.Stderr();
    const std::string out = server.Stdout();
    EXPECT_NE(out.find("Administration: off\n" + taken_line + query_line + "Log: "),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("\nStopping...\nStopped.\n")) << out;
    EXPECT_EQ(server.Stderr(), "unknown option: --bogus\nNo virtual server could be started.\n");
    const std::string log = ReadFile(dir.File("server.log"));
    EXPECT_NE(log.find("no virtual server could be started"), std::string::npos) << log;
    EXPECT_EQ(log.find("Server startup finished"), std::string::npos) << log;
    EXPECT_NE(log.find("Server shutdown finished"), std::string::npos) << log;
  }
  {  // one of two voice ports free, the query interface off
    TempDir dir;
    const int free_udp = FreeUdpPort();
    WriteFile(dir.File("server.ini"),
              "[Main Config]\nHTTPServer Enabled=0\nBoundToIp=127.0.0.1\nTCPQueryPort=0\n"
              "[Servers]\n0=server_cfg Taken\n1=server_cfg Free\n[server_cfg Taken]\n"
              "ServerUDPPort=" + std::to_string(taken_udp) +
                  "\n[server_cfg Free]\nServerUDPPort=" + std::to_string(free_udp) + "\n");
    ServerProcess server(dir.path(), {});
    ASSERT_TRUE(WaitForText(dir.File("stdout.txt"), "Log: ")) << server.Stderr();
    EXPECT_NE(server.Stdout().find(taken_line + "Voice: server_cfg Free on UDP " +
                                   std::to_string(free_udp) + "\nQuery: off\n"),
              std::string::npos)
        << server.Stdout();
    EXPECT_TRUE(WaitForText(dir.File("server.log"), "Server startup finished"));
    EXPECT_EQ(server.Stderr(), "");
    server.Signal(SIGKILL);
  }
}

// A log rotation renames the file and sends SIGHUP: the server goes on in a
// new file at the same path, readable by its owner only, and keeps serving.
TEST(ConsoleTest, SighupReopensARenamedLog) {
  TempDir dir;
  const int query_port = FreeTcpPort();
  WriteFile(dir.File("server.ini"), Config(0, "", query_port));
  ServerProcess server(dir.path(), {});
  ASSERT_TRUE(WaitForText(dir.File("server.log"), "Server startup finished")) << server.Stderr();
  fs::rename(dir.File("server.log"), dir.File("server.log.1"));

  server.Signal(SIGHUP);
  ASSERT_TRUE(WaitForText(dir.File("server.log"), "log file reopened")) << server.Stderr();
  struct stat info {};
  ASSERT_EQ(stat(dir.File("server.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  TcpClient client(query_port);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.ReadLine(), "[VH]");
  EXPECT_EQ(client.Command("sl").back(), "OK");
  EXPECT_TRUE(server.Running());

  EXPECT_EQ(server.Stop(), 0);
  const std::string old_log = ReadFile(dir.File("server.log.1"));
  EXPECT_EQ(old_log.find("reopened"), std::string::npos) << old_log;
  EXPECT_NE(ReadFile(dir.File("server.log")).find("Server shutdown finished"), std::string::npos);
}

}  // namespace
}  // namespace voxhall::testing

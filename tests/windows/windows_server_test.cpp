// voxhall-server.exe of the Windows build, run under Wine in a temporary
// folder on free loopback ports and spoken to from Linux as clients and
// administrators would: two voice clients relaying voice, the query port, the
// site's sign-in, the orderly stop through the process's stop event (set by
// voxhall-signal.exe, the program a service wrapper uses) and the refusal of
// a second process on the same database.
//
// Run by the Windows build's ctest, which names the build folder and the
// Wine launcher in VOXHALL_WINDOWS_BUILD and VOXHALL_WINE_RUN.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/voice_client.h"
#include "web_fixture.h"

namespace voxhall::testing {
namespace {

using namespace std::chrono_literals;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The Windows form of a Linux path, as Wine's drive Z: shows it.
std::string WindowsPath(const std::string& path) { return "Z:" + path; }

class WindowsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = Environment("VOXHALL_WINDOWS_BUILD");
    wine_run_ = Environment("VOXHALL_WINE_RUN");
    if (build_.empty() || wine_run_.empty()) {
      GTEST_SKIP() << "needs the Windows build: run by `ctest` in build-windows";
    }
    udp_port_ = FreeUdpPort();
    query_port_ = FreeTcpPort();
    http_port_ = FreeTcpPort();
    WriteFile(dir_.File("server.ini"),
              "[Main Config]\nBoundToIp=127.0.0.1\nTCPQueryPort=" + std::to_string(query_port_) +
                  "\nHTTPServer Enabled=1\nHTTPServer Port=" + std::to_string(http_port_) +
                  "\nExternalIPDectection=0\n[WebPost]\nEnabled=0\n"
                  "[Servers]\n0=server_cfg Default\n[server_cfg Default]\nServerUDPPort=" +
                  std::to_string(udp_port_) + "\n");
    server_ = Start(dir_, {"-pid=server.pid"});
    ASSERT_TRUE(WaitForText(dir_.File("server.log"), "Server startup finished", 60s))
        << server_->Stdout() << server_->Stderr();
  }

  // voxhall-server.exe under Wine in `dir` with the test's admin password
  // and the repository's site.
  std::unique_ptr<ServerProcess> Start(const TempDir& dir, std::vector<std::string> options) {
    std::vector<std::string> arguments = {build_, build_ + "/voxhall-server.exe",
                                          std::string("-adminpw=") + kAdminPassword,
                                          "-httpdocs=" + WindowsPath(VOXHALL_SOURCE_DIR "/httpdocs")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return std::make_unique<ServerProcess>(dir.path(), arguments, wine_run_);
  }

  // voxhall-signal.exe <pid> <action>; its exit status.
  std::optional<int> Signal(const std::string& pid, const std::string& action) {
    TempDir signal_dir;
    ServerProcess signal(signal_dir.path(), {build_, build_ + "/voxhall-signal.exe", pid, action},
                         wine_run_);
    return signal.WaitExit(60s);
  }

  // The Windows process id from the pid file, without its line break.
  std::string Pid() {
    EXPECT_TRUE(WaitForText(dir_.File("server.pid"), "\n"));
    std::string pid = ReadFile(dir_.File("server.pid"));
    if (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid;
  }

  std::string build_;
  std::string wine_run_;
  TempDir dir_;
  int udp_port_ = 0;
  int query_port_ = 0;
  int http_port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(WindowsServerTest, ServesVoiceQueryAndSiteThenStopsOnItsStopEvent) {
  {  // two voice clients in the default channel hear each other
    VoiceClient anna(udp_port_), ben(udp_port_);
    anna.Login("Anna");
    ben.Login("Ben");
    anna.Speak(Bytes("hello from linux"));
    const Voice heard = ben.WaitFor<Voice>();
    EXPECT_EQ(heard.data, Bytes("hello from linux"));
    EXPECT_EQ(heard.speaker_id, anna.player_id());
    ben.Speak(Bytes("and back"));
    EXPECT_EQ(anna.WaitFor<Voice>().data, Bytes("and back"));
    anna.Quit();
    ben.Quit();
  }
  {  // the query port
    TcpClient query(query_port_);
    ASSERT_TRUE(query.connected());
    EXPECT_EQ(query.ReadLine(), "[VH]");
    EXPECT_EQ(query.Command("sl"), (std::vector<std::string>{std::to_string(udp_port_), "OK"}));
    EXPECT_EQ(query.Command(std::string("login admin ") + kAdminPassword),
              std::vector<std::string>{"OK"});
  }
  {  // the site: sign-in and the overview page
    Browser browser(http_port_);
    EXPECT_EQ(browser.LoginAdmin(udp_port_), "index.html");
    const HttpAnswer overview = browser.Get("/index.html");
    EXPECT_EQ(overview.status, 200);
    EXPECT_NE(overview.body.find("Voxhall Server"), std::string::npos) << overview.body;
  }

  EXPECT_EQ(Signal(Pid(), "stop"), 0);
  EXPECT_EQ(server_->WaitExit(60s), 0);
  const std::string log = ReadFile(dir_.File("server.log"));
  EXPECT_NE(log.find("Server shutdown finished"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("server.pid")));
  // Nobody listens for the stop event of a process that has ended.
  EXPECT_EQ(Signal(Pid(), "stop"), 1);
}

TEST_F(WindowsServerTest, SecondProcessOnTheSameDatabaseIsRefused) {
  TempDir second_dir;
  WriteFile(second_dir.File("server.ini"),
            "[Main Config]\nTCPQueryPort=0\nHTTPServer Enabled=0\nExternalIPDectection=0\n"
            "[WebPost]\nEnabled=0\n[Servers]\n0=server_cfg Default\n[server_cfg Default]\n"
            "ServerUDPPort=" + std::to_string(FreeUdpPort()) + "\n");
  const std::string db = WindowsPath(dir_.File("server.db"));
  auto second = Start(second_dir, {"-db=" + db});
  EXPECT_EQ(second->WaitExit(60s), 1);
  const std::string log = ReadFile(second_dir.File("server.log"));
  EXPECT_NE(log.find("Start_Voxhall_Server: server db file is in use by another process : " + db),
            std::string::npos)
      << log;
  EXPECT_TRUE(server_->Running());
}

}  // namespace
}  // namespace voxhall::testing

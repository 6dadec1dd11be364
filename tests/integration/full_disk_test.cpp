// Writes that the disk refuses, through the real binary: the server's
// database and configuration live on a small tmpfs that is then filled up.
// Every command that stores something must answer with an error, log the
// failed write with its path and reason, and leave what the server shows
// equal to what is on disk, which a kill -9 then proves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "support/server_process.h"
#include "support/tcp_client.h"
#include "web_fixture.h"

namespace voxhall::testing {
namespace {

// A tmpfs mounted on a folder for the test's lifetime.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Fills the file system up to its last byte.
  void Fill() {
    std::FILE* file = std::fopen((at_ / "filler").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    std::fclose(file);
    // A few bytes may still fit after the last whole block.
    file = std::fopen((at_ / "filler2").c_str(), "wb");
    if (file) {
      while (std::fputc('x', file) != EOF && std::fflush(file) == 0) {
      }
      std::fclose(file);
    }
  }
  void Free() {
    std::filesystem::remove(at_ / "filler");
    std::filesystem::remove(at_ / "filler2");
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string error_;
};

TEST(FullDiskTest, RefusedWritesAreAnsweredWithErrorsAndTakenBack) {
  TempDir dir;
  SmallFileSystem disk(dir.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();

  const int query_port = FreeTcpPort();
  const int http_port = FreeTcpPort();
  const int udp_port = FreeUdpPort();
  const std::string ini = dir.File("disk/server.ini");
  const std::string db = dir.File("disk/server.db");
  const std::string log = dir.File("server.log");
  WriteFile(ini, "[Main Config]\nTCPQueryPort=" + std::to_string(query_port) +
                     "\nHTTPServer Port=" + std::to_string(http_port) +
                     "\nExternalIPDectection=0\n[WebPost]\nEnabled=0\n[Servers]\n0=server_cfg A\n"
                     "[server_cfg A]\nServerUDPPort=" + std::to_string(udp_port) +
                     "\nServerName=Before\n");
  std::filesystem::create_directories(dir.path() / "docs");
  const std::vector<std::string> arguments = {"-ini=" + ini, "-db=" + db, "-log=" + log,
                                              "-httpdocs=" + dir.File("docs"),
                                              std::string("-adminpw=") + kAdminPassword};
  auto process = std::make_unique<ServerProcess>(dir.path(), arguments);
  ASSERT_TRUE(WaitForText(log, "Server startup finished"));

  TcpClient query(query_port);
  ASSERT_EQ(query.ReadLine(), "[VH]");
  ASSERT_EQ(query.Command(std::string("login admin ") + kAdminPassword), OkReply());
  ASSERT_EQ(query.Command("sel " + std::to_string(udp_port)), OkReply());
  ASSERT_EQ(query.Command("adduser kept pw1 0 0"), OkReply());
  Browser browser(http_port);
  ASSERT_EQ(browser.LoginAdmin(udp_port), "index.html");

  disk.Fill();
  const std::vector<std::string> not_saved = {"ERROR, unable to save"};
  EXPECT_EQ(query.Command("adduser lost pw 0 0"), not_saved);
  EXPECT_EQ(query.Command("changeuserpw kept pw2 pw2"), not_saved);
  EXPECT_EQ(query.Command("deluser kept"), not_saved);
  EXPECT_EQ(query.Command("set servername After"), not_saved);
  const auto error_text = [&](const std::string& command, const Params& params) {
    return LocationParam(browser.Post(command, params).Header("Location"), "error_text");
  };
  const std::string web_not_saved = "unable to save, the change was not made";
  EXPECT_EQ(error_text("/ADD_CLIENT.VHCMD",
                       {{"CLIENTLOGINNAME", "weblost"}, {"CLIENTPW1", "x"}, {"CLIENTPW2", "x"}}),
            web_not_saved);
  EXPECT_EQ(error_text("/EDIT_CLIENT.VHCMD", {{"CLIENT", "kept"}, {"CLIENTPW1", "x"},
                                              {"CLIENTPW2", "x"}}),
            web_not_saved);
  EXPECT_EQ(error_text("/SETTINGS_SERVER.VHCMD", {{"SERVERNAME", "Web"}}), web_not_saved);
  // What the server shows is what is on disk.
  EXPECT_EQ(query.Command("listuser"), OkReply({"admin", "kept"}));
  const std::vector<std::string> info = query.Command("si");
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info[1], "server_name=Before");

  const std::string written = ReadFile(log);
  EXPECT_NE(written.find("unable to write database file: " + db + " (No space left on device)"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("unable to write server config file: " + ini + " (cannot write " + ini +
                         ": No space left on device)"),
            std::string::npos)
      << written;

  // Nothing that was refused comes back after a kill; the old password holds.
  process->Signal(SIGKILL);
  process->WaitExit();
  disk.Free();
  process = std::make_unique<ServerProcess>(dir.path(), std::vector<std::string>{
                                                            "-ini=" + ini, "-db=" + db,
                                                            "-log=" + log,
                                                            "-httpdocs=" + dir.File("docs")});
  const auto started_twice = [&] {
    const std::string text = ReadFile(log);
    const std::size_t first = text.find("Server startup finished");
    return first != std::string::npos &&
           text.find("Server startup finished", first + 1) != std::string::npos;
  };
  for (int i = 0; i < 200 && !started_twice(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(started_twice());
  TcpClient again(query_port);
  ASSERT_EQ(again.ReadLine(), "[VH]");
  ASSERT_EQ(again.Command(std::string("login admin ") + kAdminPassword), OkReply());
  ASSERT_EQ(again.Command("sel " + std::to_string(udp_port)), OkReply());
  EXPECT_EQ(again.Command("listuser"), OkReply({"admin", "kept"}));
  // With room again, writes succeed.
  EXPECT_EQ(again.Command("changeuserpw kept pw2 pw2"), OkReply());
  process->Signal(SIGKILL);
}

}  // namespace
}  // namespace voxhall::testing

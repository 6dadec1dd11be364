// The Debian package as an administrator gets it: scripts/make-deb packs the
// server of this build, the package holds the right files with the right
// modes, systemd-analyze accepts its unit, and the extracted binary, run as
// an unprivileged user with the unit's command line pointed at scratch state
// and log folders, serves its own site and stops cleanly on SIGTERM.
// Switching the user needs root; the test is skipped without it.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "web_fixture.h"
#include "support/sanitizers.h"
#include "support/server_process.h"

namespace voxhall::testing {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; its standard output, and its exit status in `status`.
std::string Shell(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return output;
  }
  std::array<char, 4096> chunk{};
  while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
    output.append(chunk.data(), n);
  }
  status = ::pclose(pipe);
  return output;
}

bool HaveCommand(const std::string& name) {
  int status = 0;
  Shell("command -v " + name + " >/dev/null 2>&1", status);
  return status == 0;
}

unsigned Mode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(PackageTest, ExtractedPackageServesItsSiteAsAnUnprivilegedUser) {
#if defined(VOXHALL_UNDER_SANITIZER)
  // Packages are made from the normal build; packing a sanitizer build's
  // binary takes a minute and checks nothing more.
  GTEST_SKIP() << "the package is made from the normal build";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "setpriv"}) {
    if (!HaveCommand(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);

  TempDir scratch;
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  int status = 0;
  const std::string deb = Shell(std::string(VOXHALL_SOURCE_DIR) + "/scripts/make-deb '" +
                                  VOXHALL_BUILD_DIR + "' '" + scratch.path().string() + "'",
                              status);
  ASSERT_EQ(status, 0) << deb;
  const std::string deb_path = deb.substr(0, deb.find('\n'));
  EXPECT_TRUE(std::regex_match(fs::path(deb_path).filename().string(),
                               std::regex(R"(voxhall-server_2\.0\.18\.31_[a-z0-9]+\.deb)")))
      << deb_path;

  // The control data: version, library dependencies, the maintainer scripts.
  const std::string control = Shell("dpkg-deb -f '" + deb_path + "'", status);
  EXPECT_NE(control.find("\nVersion: 2.0.18.31\n"), std::string::npos) << control;
  EXPECT_TRUE(std::regex_search(control, std::regex(R"(\nDepends: .*libc6 \(>= [^)]+\).*adduser)")))
      << control;
  const std::string meta = scratch.File("DEBIAN");
  Shell("dpkg-deb -e '" + deb_path + "' '" + meta + "'", status);
  ASSERT_EQ(status, 0);
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    EXPECT_EQ(Mode(meta + "/" + script), 0755u) << script;
  }
  EXPECT_EQ(ReadFile(meta + "/conffiles"), "/etc/logrotate.d/voxhall-server\n");
  const std::string postrm = ReadFile(meta + "/postrm");
  EXPECT_LT(postrm.find("\"purge\""), postrm.find("rm -rf /var/lib/voxhall")) << postrm;

  // The files and their modes.
  const std::string root = scratch.File("root");
  Shell("dpkg-deb -x '" + deb_path + "' '" + root + "'", status);
  ASSERT_EQ(status, 0);
  const std::pair<const char*, unsigned> files[] = {
      {"usr/bin/voxhall-server", 0755},
      {"usr/share/voxhall/httpdocs/index.html", 0644},
      {"usr/share/voxhall/httpdocs/login.html", 0644},
      {"usr/share/man/man1/voxhall-server.1.gz", 0644},
      {"usr/lib/systemd/system/voxhall-server.service", 0644},
      {"usr/lib/sysusers.d/voxhall-server.conf", 0644},
      {"usr/lib/tmpfiles.d/voxhall-server.conf", 0644},
      {"etc/logrotate.d/voxhall-server", 0644},
      {"usr/share/doc/voxhall-server/copyright", 0644},
      {"usr/share/doc/voxhall-server/changelog.gz", 0644},
  };
  for (const auto& [file, mode] : files) EXPECT_EQ(Mode(root + "/" + file), mode) << file;
  EXPECT_FALSE(fs::exists(root + "/usr/bin/voxhall-desktop"));  // the server package has no Qt
  EXPECT_NE(ReadFile(root + "/usr/lib/sysusers.d/voxhall-server.conf").find("u voxhall "),
            std::string::npos);
  const std::string logrotate = ReadFile(root + "/etc/logrotate.d/voxhall-server");
  for (const char* line : {"weekly", "rotate 8", "compress", "delaycompress", "missingok",
                           "notifempty", "create 0600 voxhall voxhall", "--signal=HUP"}) {
    EXPECT_NE(logrotate.find(line), std::string::npos) << line;
  }

  const std::string unit = ReadFile(root + "/usr/lib/systemd/system/voxhall-server.service");
  for (const char* line : {"\nType=simple\n", "\nUser=voxhall\n", "\nStateDirectory=voxhall\n",
                           "\nStateDirectoryMode=0750\n", "\nLogsDirectory=voxhall\n",
                           "\nExecReload=/bin/kill -HUP $MAINPID\n", "\nRestart=on-failure\n",
                           "\nProtectSystem=strict\n", "\nCapabilityBoundingSet=\n",
                           "\nSystemCallFilter=@system-service\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  std::smatch exec_start;
  ASSERT_TRUE(std::regex_search(unit, exec_start, std::regex("\nExecStart=([^\n]+)\n")));
  const std::string command_line = exec_start[1];
  EXPECT_EQ(command_line.rfind("/usr/bin/voxhall-server ", 0), 0u) << command_line;

  // systemd-analyze checks every directive; the binary has to exist where the
  // unit names it, so the copy names the extracted one.
  if (HaveCommand("systemd-analyze")) {
    const std::string copy = scratch.File("voxhall-server.service");
    WriteFile(copy, Replace(unit, "/usr/bin/voxhall-server", root + "/usr/bin/voxhall-server"));
    const std::string verify = Shell("systemd-analyze --man=no verify '" + copy + "' 2>&1", status);
    EXPECT_EQ(status, 0) << verify;
    EXPECT_EQ(verify, "");
  }

  // The unit's command line in scratch folders, as the user nobody.
  const std::string state = scratch.File("state");
  const std::string logs = scratch.File("log");
  std::vector<std::string> arguments = {"--reuid=" + std::to_string(nobody->pw_uid),
                                        "--regid=" + std::to_string(nobody->pw_gid),
                                        "--clear-groups", "--"};
  std::istringstream words(Replace(Replace(Replace(command_line, "/var/lib/voxhall", state),
                                           "/var/log/voxhall", logs),
                                   "/usr/", root + "/usr/"));
  for (std::string word; words >> word;) arguments.push_back(word);
  const int web_port = FreeTcpPort();
  const int udp_port = FreeUdpPort();
  for (const std::string& folder : {state, logs}) {
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  const std::string ini = state + "/server.ini";
  WriteFile(ini, "[Main Config]\nHTTPServer Port=" + std::to_string(web_port) +
                     "\nTCPQueryPort=0\nBoundToIp=127.0.0.1\n[WebPost]\nEnabled=0\n"
                     "[server_cfg Default]\nServerUDPPort=" + std::to_string(udp_port) + "\n");
  ASSERT_EQ(::chown(ini.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  ServerProcess server(state, arguments, "/usr/bin/setpriv");
  const std::string log = logs + "/server.log";
  ASSERT_TRUE(WaitForText(log, "Server startup finished", std::chrono::seconds(20)))
      << server.Stdout() << server.Stderr();
  std::smatch password;
  const std::string log_text = ReadFile(log);
  ASSERT_TRUE(std::regex_search(log_text, password, std::regex("LoginPw: ([a-z0-9]+)"))) << log_text;
  Browser browser(web_port);
  EXPECT_EQ(browser.Login("admin", password[1], udp_port), "index.html");
  const HttpAnswer overview = browser.Get("/index.html");
  EXPECT_EQ(overview.status, 200);
  EXPECT_NE(overview.body.find("Sign out"), std::string::npos) << overview.body;

  // The shipped rotation, with the scratch paths and the service's signal
  // sent to this process: the server goes on in a new file of mode 0600.
  if (HaveCommand("logrotate")) {
    const group* nobody_group = ::getgrgid(nobody->pw_gid);
    ASSERT_NE(nobody_group, nullptr);
    std::string config = Replace(Replace(logrotate, "/var/log/voxhall", logs), "voxhall voxhall",
                                 std::string(nobody->pw_name) + " " + nobody_group->gr_name);
    config = std::regex_replace(config, std::regex("systemctl [^\n]*"),
                                "kill -HUP " + std::to_string(server.pid()));
    const std::string config_path = scratch.File("logrotate.conf");
    WriteFile(config_path, config);
    const std::string rotated = Shell("logrotate -f -s '" + scratch.File("logrotate.state") + "' '" +
                                        config_path + "' 2>&1",
                                    status);
    EXPECT_EQ(status, 0) << rotated;
    EXPECT_TRUE(WaitForText(log, "log file reopened")) << rotated;
    EXPECT_NE(ReadFile(log + ".1").find("Server startup finished"), std::string::npos);
  }

  EXPECT_EQ(server.Stop(), 0) << server.Stderr();
  EXPECT_TRUE(server.Stdout().ends_with("Stopping...\nStopped.\n")) << server.Stdout();
  for (const std::string& file : {state + "/server.db", log}) {  // the files it created
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_uid, nobody->pw_uid) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
}

}  // namespace
}  // namespace voxhall::testing

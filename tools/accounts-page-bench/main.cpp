// accounts-page-bench: how long the web administration takes to render the
// accounts page of a server with many registered accounts.
//
//   accounts-page-bench [--accounts N] [--rounds R] [--page PATH]
//
// Lays out a database with N accounts (20 000 by default) in a temporary
// folder, starts the real server binary on free loopback ports with the
// site's own documents, signs in as the administrator and fetches PATH
// (default /database_client_manager.html) R times (default 5), one request
// after the other. Prints the status, size and time of each answer and the
// median and the slowest time.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "storage/tree_db.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using voxhall::testing::FreeTcpPort;
using voxhall::testing::FreeUdpPort;
using voxhall::testing::ServerProcess;
using voxhall::testing::TempDir;
using voxhall::testing::WaitForText;
using voxhall::testing::WriteFile;

constexpr const char* kServerKey = "server_cfg Default";
constexpr const char* kAdminPassword = "bench-pw";

struct Options {
  int accounts = 20000;
  int rounds = 5;
  std::string page = "/database_client_manager.html";
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--accounts" && has_value) {
      options.accounts = std::atoi(argv[++i]);
    } else if (arg == "--rounds" && has_value) {
      options.rounds = std::atoi(argv[++i]);
    } else if (arg == "--page" && has_value) {
      options.page = argv[++i];
    } else {
      return false;
    }
  }
  return options.accounts >= 0 && options.rounds > 0;
}

// Writes the accounts straight into the tree and the file once: the user
// store writes the whole file for every account it adds.
bool LayOutDatabase(const std::string& path, int accounts) {
  voxhall::storage::FreeBase db;
  db.SetFileName(path);
  db.SetOpenFlag(voxhall::storage::FBOpenFlag::kCreateNotExists);
  db.SetActive(true);
  if (!db.Active()) return false;
  const std::string users = std::string("\\Servers\\") + kServerKey + "\\Users\\";
  for (int i = 0; i < accounts; ++i) {
    const std::string name = "user" + std::to_string(i);
    const std::string node = users + name + "\\";
    db.WriteString(node + "LogInName", name);
    db.WriteString(node + "LogInPassWord", "pw" + std::to_string(i));
    db.WriteString(node + "NickName", name);
    db.WriteInteger(node + "Priviliges", 0);
    db.WriteString(node + "RegisteredBy", "Server");
    db.WriteInteger(node + "Logins", i % 100);
    db.WriteFloat(node + "Created", 46000.5);
    db.WriteFloat(node + "LastChanged", 46001.25);
  }
  db.SetActive(false);
  return db.LastError() == voxhall::storage::kFBSuccess;
}

std::string SessionCookie(const httplib::Result& answer) {
  if (!answer) return {};
  const std::string header = answer->get_header_value("Set-Cookie");
  return header.substr(0, header.find(';'));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: accounts-page-bench [--accounts N] [--rounds R] [--page PATH]\n");
    return 2;
  }
  TempDir dir;
  if (!LayOutDatabase(dir.File("server.db"), options.accounts)) {
    std::fprintf(stderr, "cannot write the database\n");
    return 1;
  }
  const int http_port = FreeTcpPort();
  WriteFile(dir.File("server.ini"),
            "[Main Config]\nHTTPServer Port=" + std::to_string(http_port) +
                "\nHTTPServer Enabled=1\nTCPQueryPort=0\nExternalIPDectection=0\n"
                "[WebPost]\nEnabled=0\n[Servers]\n0=" + kServerKey + "\n[" + kServerKey +
                "]\nServerUDPPort=" + std::to_string(FreeUdpPort()) + "\n");
  const std::filesystem::path docs =
      std::filesystem::path(VOXHALL_SOURCE_DIR) / "httpdocs";
  ServerProcess server(dir.path(), {"-httpdocs=" + docs.string(),
                                    std::string("-adminpw=") + kAdminPassword});
  if (!WaitForText(dir.File("server.log"), "Server startup finished")) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }

  httplib::Client client("127.0.0.1", http_port);
  client.set_read_timeout(120, 0);
  const std::string ini = voxhall::testing::ReadFile(dir.File("server.ini"));
  const std::size_t at = ini.find("ServerUDPPort=");
  const std::string server_port = ini.substr(at + 14, ini.find('\n', at) - at - 14);
  const httplib::Result login =
      client.Post("/LOGIN.vhcmd",
                  httplib::Params{{"username", "admin"},
                                  {"password", kAdminPassword},
                                  {"serverport", server_port}});
  const std::string cookie = SessionCookie(login);
  if (cookie.empty()) {
    std::fprintf(stderr, "the sign-in failed\n");
    return 1;
  }

  std::printf("%d accounts, %s\n", options.accounts, options.page.c_str());
  std::vector<double> times;
  for (int round = 0; round < options.rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const httplib::Result page = client.Get(options.page, httplib::Headers{{"Cookie", cookie}});
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    times.push_back(ms);
    std::printf("round %d: status %d, %zu bytes, %.1f ms\n", round + 1, page ? page->status : 0,
                page ? page->body.size() : 0, ms);
  }
  std::sort(times.begin(), times.end());
  std::printf("median %.1f ms, slowest %.1f ms\n", times[times.size() / 2], times.back());
  return 0;
}

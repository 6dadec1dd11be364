// The monitoring endpoints of the real server: /metrics read after players
// logged in and spoke, checked with the reference parser of the text format
// (python3-prometheus-client), its access rule from another loopback
// address, and /health before and after a listed server is stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/voice_client.h"
#include "web_fixture.h"

namespace voxhall::testing {
namespace {

constexpr const char* kToken = "scrape-7f3a9c";

// Parses the page with the reference parser and prints one line per sample:
// type, name{sorted labels}, value. Fails on any syntax error, on a family
// without HELP or TYPE, and on a family that appears twice.
constexpr const char* kParser = R"(import sys
from prometheus_client.parser import text_string_to_metric_families
seen = set()
for family in text_string_to_metric_families(open(sys.argv[1]).read()):
    if not family.documentation or family.type not in ('counter', 'gauge'):
        sys.exit('family without HELP or TYPE: ' + family.name)
    if family.name in seen:
        sys.exit('family split: ' + family.name)
    seen.add(family.name)
    for s in family.samples:
        labels = ','.join(k + '=' + v for k, v in sorted(s.labels.items()))
        print(family.type + '\t' + s.name + '{' + labels + '}\t' + repr(s.value))
)";

// The scrape keyed by the series text the parser prints: the name, then braces holding the labels
// sorted by key and joined by commas. types holds each series' family type, so a later scrape can
// check only the counters.
struct Scrape {
  std::map<std::string, double> values;  // "name{label=value,...}" -> value
  std::map<std::string, std::string> types;
  bool has(const std::string& series) const { return values.count(series) != 0; }
  // Throws instead of returning zero, so a missing series fails the test with its name rather than
  // matching an expected 0.
  double at(const std::string& series) const {
    const auto it = values.find(series);
    if (it == values.end()) throw std::runtime_error("no series " + series);
    return it->second;
  }
};

class MonitoredServer {
 public:
  MonitoredServer() : http_port(FreeTcpPort()), query_port(FreeTcpPort()) {
    std::string ini = "[Main Config]\nHTTPServer Port=" + std::to_string(http_port) +
                      "\nTCPQueryPort=" + std::to_string(query_port) +
                      "\nExternalIPDectection=0\nBoundToIp=127.0.0.1\nMetricsToken=" + kToken +
                      "\n[WebPost]\nEnabled=0\n[Servers]\n0=server_cfg A\n1=server_cfg B\n";
    // Each listed server gets its own free UDP port, kept in udp so that Series can fill in the
    // port label.
    for (const char* name : {"A", "B"}) {
      udp[name] = FreeUdpPort();
      ini += std::string("[server_cfg ") + name + "]\nServerUDPPort=" +
             std::to_string(udp[name]) + "\n";
    }
    WriteFile(dir.File("server.ini"), ini);
    // The health test logs in on the query port with this same password.
    process = std::make_unique<ServerProcess>(dir.path(),
                                              std::vector<std::string>{"-adminpw=secret"});
    // Stays false if the log never shows the line; every test asserts it before using the server.
    started = WaitForText(dir.File("server.log"), "Server startup finished");
  }
  // Killed rather than stopped in order, and only if the process is still running.
  ~MonitoredServer() {
    if (process->Running()) process->Signal(SIGKILL);
  }

  HttpAnswer Get(const std::string& path, const std::string& from = "127.0.0.1",
                 const std::string& headers = "") const {
    return SendRequest(http_port, "GET", path, headers, "", from);
  }

  // Reads /metrics and runs the reference parser over it.
  Scrape ReadMetrics() {
    const HttpAnswer answer = Get("/metrics");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; version=0.0.4");
    const std::string page = dir.File("metrics.txt");
    const std::string script = dir.File("parse_metrics.py");
    const std::string out = dir.File("parsed.txt");
    const std::string err = dir.File("parse_errors.txt");
    WriteFile(page, answer.body);
    WriteFile(script, kParser);
    // Debian's interpreter, the one its package installs the parser for.
    const int rc = std::system(("/usr/bin/python3 '" + script + "' '" + page + "' > '" + out + "' 2> '" +
                                err + "'").c_str());
    EXPECT_EQ(rc, 0) << ReadFile(err) << "\n" << answer.body;
    Scrape scrape;
    std::istringstream lines(ReadFile(out));
    // Each line is "type<TAB>series<TAB>value". Splitting at the first and last tab keeps spaces
    // inside the series, as in "server=server_cfg A". For "counter\tx{}\t3.0": type "counter",
    // series "x{}", value 3.0.
    for (std::string line; std::getline(lines, line);) {
      const std::size_t a = line.find('\t');
      const std::size_t b = line.rfind('\t');
      const std::string series = line.substr(a + 1, b - a - 1);
      scrape.types[series] = line.substr(0, a);
      scrape.values[series] = std::stod(line.substr(b + 1));
    }
    return scrape;
  }

  // Builds the key in the parser's sorted label order: port, then any extra labels, then server.
  // With port 4000, Series("voxhall_datagrams_dropped_total", "A", ",reason=too_long") gives
  // "voxhall_datagrams_dropped_total{port=4000,reason=too_long,server=server_cfg A}". reason sorts
  // between port and server, which is why extra goes in the middle.
  std::string Series(const std::string& name, const std::string& server,
                     const std::string& extra = "") {
    return name + "{port=" + std::to_string(udp[server]) + extra + ",server=server_cfg " +
           server + "}";
  }

  TempDir dir;
  int http_port;
  int query_port;
  std::map<std::string, int> udp;
  std::unique_ptr<ServerProcess> process;
  bool started = false;
};

TEST(Monitoring, MetricsCountWhatHappenedAndOnlyGrow) {
  MonitoredServer server;
  ASSERT_TRUE(server.started);
  const int port = server.udp["A"];
  VoiceClient anna(port), ben(port), carl(port), dora(port);
  anna.Login("Anna");
  ben.Login("Ben");
  carl.Login("Carl");
  // A wrong login name and password: not counted in logins_total, which stays at 3, but counted
  // once in login_failures_total.
  dora.SendLoginRequest({.nickname = "Dora", .login_name = "nobody", .password = "x"});
  EXPECT_NE(dora.WaitFor<LoginReply>().result, 1);

  // Each frame from Anna reaches Ben and Carl, so 5 frames count 10 relayed. Waiting for both
  // copies settles the count before the scrape.
  const auto speak = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      anna.Speak(Bytes("frame"));
      ben.WaitFor<Voice>();
      carl.WaitFor<Voice>();
    }
  };
  speak(5);
  // A command packet whose checksum is wrong, and a datagram longer than any
  // of the protocol; the pong to a later ping shows they were read.
  std::vector<std::uint8_t> bad(32, 0x55);
  bad[0] = 0xF0;
  bad[1] = 0xBE;
  anna.SendDatagram(bad);
  // 3000 bytes, counted under reason=too_long.
  anna.SendDatagram(std::vector<std::uint8_t>(3000, 0));
  const std::uint32_t ping = anna.Ping();
  anna.WaitFor<Pong>([ping](const Pong& p) { return p.ping_sequence == ping; });

  // Kept open, so admin_connections_open{interface=query} reads 1 at the scrape. The wrong
  // password adds one query admin login failure.
  TcpClient query(server.query_port);
  ASSERT_TRUE(query.ReadLine().has_value());  // greeting
  EXPECT_EQ(query.Command("login admin wrong"), std::vector<std::string>{"ERROR, invalid login"});

  // players_max 12 and channels 1 are not set in the ini, so they come from the server's own
  // defaults.
  const Scrape first = server.ReadMetrics();
  const std::map<std::string, double> expected = {
      {server.Series("voxhall_up", "A"), 1},
      {server.Series("voxhall_up", "B"), 1},
      {server.Series("voxhall_players", "A"), 3},
      {server.Series("voxhall_players", "B"), 0},
      {server.Series("voxhall_players_max", "A"), 12},
      {server.Series("voxhall_channels", "A"), 1},
      {server.Series("voxhall_logins_total", "A"), 3},
      {server.Series("voxhall_login_failures_total", "A"), 1},
      {server.Series("voxhall_voice_frames_relayed_total", "A"), 10},
      {server.Series("voxhall_voice_frames_relayed_total", "B"), 0},
      {server.Series("voxhall_connections_timed_out_total", "A"), 0},
      {server.Series("voxhall_datagrams_dropped_total", "A", ",reason=bad_checksum"), 1},
      {server.Series("voxhall_datagrams_dropped_total", "A", ",reason=too_long"), 1},
      {server.Series("voxhall_datagrams_dropped_total", "A", ",reason=queue_full"), 0},
      {"voxhall_admin_login_failures_total{interface=query}", 1},
      {"voxhall_admin_login_failures_total{interface=web}", 0},
      {"voxhall_admin_connections_open{interface=query}", 1},
      {"voxhall_build_info{platform=Linux,version=2.0.18.31}", 1},
  };
  for (const auto& [series, value] : expected) {
    EXPECT_EQ(first.at(series), value) << series;
  }
  // The scrape's own HTTP connection is open while the page is built, hence at least 1.
  EXPECT_GE(first.at("voxhall_admin_connections_open{interface=web}"), 1);  // this request
  EXPECT_GT(first.at(server.Series("voxhall_packets_received_total", "A")), 0);
  EXPECT_GT(first.at(server.Series("voxhall_bytes_sent_total", "A")), 0);
  // A fresh process may not have used a clock tick of CPU time yet.
  EXPECT_GE(first.at("process_cpu_seconds_total{}"), 0);
  for (const char* process :
       {"process_start_time_seconds", "process_resident_memory_bytes", "process_open_fds"}) {
    EXPECT_GT(first.at(std::string(process) + "{}"), 0) << process;
  }

  // 3 more frames add 6 relayed copies: 10 + 6 = 16.
  speak(3);
  const Scrape second = server.ReadMetrics();
  // Only counters must never go down; gauges such as players or open connections may move between
  // scrapes.
  for (const auto& [series, value] : first.values) {
    if (first.types.at(series) != "counter") continue;
    ASSERT_TRUE(second.has(series)) << series;
    EXPECT_GE(second.at(series), value) << series;
  }
  EXPECT_EQ(second.at(server.Series("voxhall_voice_frames_relayed_total", "A")), 16);
}

TEST(Monitoring, MetricsAreForTheLocalHostOrABearerOfTheToken) {
  MonitoredServer server;
  ASSERT_TRUE(server.started);
  struct Case {
    const char* from;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1", "", 200},
      {"127.0.0.2", "", 403},
      {"127.0.0.2", "Authorization: Bearer wrong\r\n", 403},
      {"127.0.0.2", std::string("Authorization: Basic ") + kToken + "\r\n", 403},
      {"127.0.0.2", std::string("Authorization: Bearer ") + kToken + "\r\n", 200},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = server.Get("/metrics", c.from, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.from << " " << c.headers;
    // Neither a refused nor an allowed scrape may start a session.
    EXPECT_FALSE(answer.HasHeader("Set-Cookie"));
    if (c.status == 403) {
      // A refused answer must carry no metric text.
      EXPECT_EQ(answer.body.find("voxhall_"), std::string::npos);
    }
  }
}

TEST(Monitoring, HealthNamesTheListedServersThatDoNotRun) {
  MonitoredServer server;
  ASSERT_TRUE(server.started);
  // Open to every address with no sign-in.
  HttpAnswer health = server.Get("/health", "127.0.0.2");  // no sign-in, any address
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  EXPECT_FALSE(health.HasHeader("Set-Cookie"));

  TcpClient query(server.query_port);
  ASSERT_TRUE(query.ReadLine().has_value());
  ASSERT_EQ(query.Command("login admin secret"), OkReply());
  const std::string port_b = std::to_string(server.udp["B"]);
  // Stops only server B through the query interface; A keeps running.
  ASSERT_EQ(query.Command("stop " + port_b), OkReply());

  health = server.Get("/health");
  EXPECT_EQ(health.status, 503);
  // Each listed server that is not running gets one line, with its section name and port.
  EXPECT_EQ(health.body, "server_cfg B " + port_b + "\n");
  const Scrape stopped = server.ReadMetrics();
  EXPECT_EQ(stopped.at(server.Series("voxhall_up", "B")), 0);
  EXPECT_EQ(stopped.at(server.Series("voxhall_up", "A")), 1);
  // A stopped server keeps voxhall_up at 0 but reports no players series at all.
  EXPECT_FALSE(stopped.has(server.Series("voxhall_players", "B")));

  // Starting B again brings /health back to 200 "ok".
  ASSERT_EQ(query.Command("start " + port_b), OkReply());
  health = server.Get("/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
}

}  // namespace
}  // namespace voxhall::testing

/*
 * Answers the two monitoring endpoints. AnswerMonitoring refuses any method but GET and HEAD, then
 * sends "/health" to Health and every other path to Metrics. Both take their per-server figures
 * from Servers, which asks GatherServerFigures for them under the ServerList lock. Metrics checks
 * MetricsAccessAllowed first, then writes three groups into one MetricsText in a fixed order:
 * process families, per-server families, then administration interface families. The process
 * figures come from /proc on Linux only and are left out when they cannot be read.
 */
#include "web/monitoring.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "common/text.h"
#include "host/process_state.h"
#include "host/server_list.h"
#include "host/settings.h"
#include "host/version.h"
#include "web/metrics_text.h"
#include "web/server_figures.h"

namespace voxhall::web {

namespace {

constexpr std::string_view kHealthPath = "/health";
constexpr std::string_view kMetricsPath = "/metrics";
constexpr const char* kPlainText = "text/plain; charset=utf-8";

// Figures read from /proc for the process_* families: times in seconds, memory in bytes.
struct ProcessFigures {
  double start_time_seconds = 0;
  double cpu_seconds = 0;
  std::uint64_t resident_bytes = 0;
  std::uint64_t open_fds = 0;
};

// What the kernel says about this process; nothing where it cannot be read.
std::optional<ProcessFigures> ReadProcessFigures() {
#ifdef __linux__
  std::ifstream stat_file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses: fields are counted
  // from the last ')', which ends it (field 2).
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields),
                                  std::istream_iterator<std::string>()};
  // values[0] is field 3; utime is field 14, stime 15, starttime 22.
  if (values.size() < 20) return std::nullopt;
  // Fields 14, 15 and 22 of /proc/self/stat count clock ticks, so each is divided by the ticks per
  // second.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::uint64_t boot_time = 0;
  std::ifstream proc_stat("/proc/stat");
  for (std::string line; std::getline(proc_stat, line);) {
    // "btime" is the boot time in seconds since the epoch. Field 22 counts from boot, so this is
    // added to it to give an epoch time. If the line is missing, boot_time stays 0.
    if (line.rfind("btime ", 0) == 0) boot_time = std::stoull(line.substr(6));
  }
  std::uint64_t resident_pages = 0;
  std::ifstream statm("/proc/self/statm");
  // statm holds the total size first and the resident size second, both in pages. The second read
  // overwrites the first, so only the resident count is kept.
  statm >> resident_pages >> resident_pages;

  ProcessFigures p;
  // values[11] and values[12] are utime and stime (fields 14 and 15). For example, 250 + 50 ticks
  // at 100 ticks per second gives 3.0 seconds.
  p.cpu_seconds = static_cast<double>(std::stoull(values[11]) + std::stoull(values[12])) / ticks;
  // values[19] is starttime (field 22). The size check above (at least 20 values) is what makes
  // this index valid.
  p.start_time_seconds =
      static_cast<double>(boot_time) + static_cast<double>(std::stoull(values[19])) / ticks;
  p.resident_bytes = resident_pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::error_code ec;
  // The error_code overloads stop the count at the first error instead of throwing, so an
  // unreadable fd directory gives a partial or zero count.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++p.open_fds;
  }
  return p;
#else
  return std::nullopt;
#endif
}

void WriteProcessFamilies(MetricsText& out) {
  std::optional<ProcessFigures> process;
  // std::stoull throws on a field that is not a number, which is why the read sits in a try block.
  try {
    process = ReadProcessFigures();
  } catch (const std::exception&) {
    // A malformed /proc entry: the process families are left out.
  }
  if (process) {
    out.Family("process_start_time_seconds", "gauge",
               "Start time of the process since unix epoch in seconds.");
    out.Sample("process_start_time_seconds", {}, process->start_time_seconds);
    out.Family("process_cpu_seconds_total", "counter",
               "Total user and system CPU time spent in seconds.");
    out.Sample("process_cpu_seconds_total", {}, process->cpu_seconds);
    out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    out.Sample("process_resident_memory_bytes", {}, process->resident_bytes);
    out.Family("process_open_fds", "gauge", "Number of open file descriptors.");
    out.Sample("process_open_fds", {}, process->open_fds);
  }
  // Always written, even when the process figures are missing, so the version and platform can be
  // read on every platform.
  out.Family("voxhall_build_info", "gauge", "Version and platform of the server; always 1.");
  out.Sample("voxhall_build_info",
             {{"version", host::VersionNumber()}, {"platform", host::PlatformText()}},
             std::int64_t{1});
}

// One family of the per-server figures: its name, type and help, whether a
// server that does not run has a sample, and the value.
struct ServerFamily {
  const char* name;
  const char* type;
  const char* help;
  // True only for voxhall_up, so a stopped server still shows a 0 there but has no sample in the
  // other families.
  bool when_down;
  std::function<std::uint64_t(const ServerFigures&)> value;
};

const std::vector<ServerFamily>& ServerFamilies() {
  // Built once on first use; a function-local static is initialised once even when threads call it
  // concurrently.
  static const std::vector<ServerFamily> kFamilies = {
      {"voxhall_up", "gauge", "Whether the virtual server runs (1) or not (0).", true,
       [](const ServerFigures& f) { return f.running ? 1u : 0u; }},
      {"voxhall_players", "gauge", "Players logged in.", false,
       [](const ServerFigures& f) { return static_cast<std::uint64_t>(f.players); }},
      {"voxhall_players_max", "gauge", "Most players the server admits.", false,
       [](const ServerFigures& f) { return static_cast<std::uint64_t>(f.players_max); }},
      {"voxhall_channels", "gauge", "Channels on the server.", false,
       [](const ServerFigures& f) { return static_cast<std::uint64_t>(f.channels); }},
      {"voxhall_uptime_seconds", "gauge", "Seconds since the server started.", false,
       [](const ServerFigures& f) { return f.uptime_seconds; }},
      {"voxhall_packets_received_total", "counter", "Datagrams received.", false,
       [](const ServerFigures& f) { return f.packets_received; }},
      {"voxhall_packets_sent_total", "counter", "Datagrams sent.", false,
       [](const ServerFigures& f) { return f.packets_sent; }},
      {"voxhall_bytes_received_total", "counter", "Bytes of datagrams received.", false,
       [](const ServerFigures& f) { return f.bytes_received; }},
      {"voxhall_bytes_sent_total", "counter", "Bytes of datagrams sent.", false,
       [](const ServerFigures& f) { return f.bytes_sent; }},
      {"voxhall_voice_frames_relayed_total", "counter",
       "Voice frames relayed, one per copy queued for a receiver.", false,
       [](const ServerFigures& f) { return f.counters.voice_frames_relayed; }},
      {"voxhall_logins_total", "counter", "Logins accepted.", false,
       [](const ServerFigures& f) { return f.counters.logins; }},
      {"voxhall_login_failures_total", "counter", "Logins refused.", false,
       [](const ServerFigures& f) { return f.counters.login_failures; }},
      {"voxhall_connections_timed_out_total", "counter",
       "Players disconnected because their client fell silent.", false,
       [](const ServerFigures& f) { return f.counters.connections_timed_out; }},
  };
  return kFamilies;
}

MetricLabels ServerLabels(const ServerFigures& f) {
  return {{"server", f.key}, {"port", std::to_string(f.port)}};
}

void WriteServerFamilies(MetricsText& out, const std::vector<ServerFigures>& servers) {
  for (const ServerFamily& family : ServerFamilies()) {
    out.Family(family.name, family.type, family.help);
    for (const ServerFigures& f : servers) {
      // Each family is declared once, then gets one sample per server. A server that is not
      // running gets a sample only in families marked when_down.
      if (f.running || family.when_down) out.Sample(family.name, ServerLabels(f), family.value(f));
    }
  }
  constexpr const char* kDropped = "voxhall_datagrams_dropped_total";
  out.Family(kDropped, "counter", "Datagrams dropped, by reason.");
  for (const ServerFigures& f : servers) {
    // Servers that are not running have no drop counters, so they get no samples here.
    if (!f.running) continue;
    // One sample per drop reason, indexed by reason number and labelled with its name, so each
    // reason's counter is a separate series.
    for (std::size_t i = 0; i < transport::kDropReasonCount; ++i) {
      MetricLabels labels = ServerLabels(f);
      labels.emplace_back("reason", transport::DropReasonName(static_cast<transport::DropReason>(i)));
      out.Sample(kDropped, labels, f.counters.dropped[i]);
    }
  }
}

void WriteInterfaceFamilies(MetricsText& out) {
  // The counters are global objects, referred to by pointer. Both families below iterate the same
  // two interfaces in the same order.
  const std::array<std::pair<const char*, const host::InterfaceCounters*>, 2> interfaces = {{
      {"query", &host::QueryInterfaceCounters},
      {"web", &host::WebInterfaceCounters},
  }};
  out.Family("voxhall_admin_connections_open", "gauge",
             "Connections open to an administration interface.");
  for (const auto& [name, counters] : interfaces) {
    out.Sample("voxhall_admin_connections_open", {{"interface", name}},
               static_cast<std::int64_t>(counters->connections_open.load(std::memory_order_relaxed)));
  }
  out.Family("voxhall_admin_login_failures_total", "counter",
             "Failed sign-ins to an administration interface.");
  for (const auto& [name, counters] : interfaces) {
    out.Sample("voxhall_admin_login_failures_total", {{"interface", name}},
               counters->login_failures.load(std::memory_order_relaxed));
  }
}

std::vector<ServerFigures> Servers() {
  // Without a server list (not yet set up, or torn down), there are no per-server figures to
  // report.
  if (!host::ServerList) return {};
  return GatherServerFigures(*host::ServerList, host::ProcessSettings().ConfigPath);
}

MonitoringAnswer Health() {
  std::string down;
  for (const ServerFigures& f : Servers()) {
    // Only servers listed in the configuration count as down. A server that is loaded but not
    // listed, or is stopped, does not fail the check. Each down server gives a line such as
    // "default 9987".
    if (f.listed && !f.running) down += f.key + " " + std::to_string(f.port) + "\n";
  }
  // During shutdown, or without a server list, the answer is 503 whether or not any server is
  // down, followed by the names of any down servers.
  if (host::ShutdownBegun.load(std::memory_order_relaxed) || !host::ServerList) {
    return {503, kPlainText, "stopping\n" + down};
  }
  // The body is the list of down servers, one "key port" per line.
  if (!down.empty()) return {503, kPlainText, down};
  return {200, kPlainText, "ok"};
}

MonitoringAnswer Metrics(const MonitoringRequest& request) {
  // The token is read from the configuration on each request, so a changed MetricsToken applies
  // from the next request on.
  if (!MetricsAccessAllowed(request.remote_address, request.authorization,
                            host::Config().MetricsToken)) {
    return {403, kPlainText, "forbidden\n"};
  }
  MetricsText out;
  WriteProcessFamilies(out);
  WriteServerFamilies(out, Servers());
  WriteInterfaceFamilies(out);
  return {200, MetricsText::kContentType, out.text()};
}

// Compares without stopping at the first difference, so that the time taken
// does not tell how much of a guessed token was right.
bool SameSecret(std::string_view a, std::string_view b) {
  // A length mismatch sets diff up front. The loop then still runs over all of a, so the time
  // taken does not show where the first wrong byte is.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // b is read at i % b.size(), so a longer a never reads past the end of b. An empty b is
    // compared as zeros, and the size mismatch already makes the result false.
    diff |= static_cast<unsigned char>(a[i] ^ (b.empty() ? 0 : b[i % b.size()]));
  }
  return diff == 0;
}

}  // namespace

bool IsMonitoringPath(std::string_view path) { return path == kHealthPath || path == kMetricsPath; }

bool MetricsAccessAllowed(std::string_view remote_address, std::string_view authorization,
                          std::string_view token) {
  // Exact matches only: the IPv4 loopback, the IPv6 loopback and the IPv4-mapped form of
  // 127.0.0.1. Any other 127.x address needs the token.
  if (remote_address == "127.0.0.1" || remote_address == "::1" ||
      remote_address == "::ffff:127.0.0.1") {
    return true;
  }
  constexpr std::string_view kScheme = "bearer ";
  // An empty token turns bearer access off entirely. A header no longer than "bearer " cannot
  // carry a token.
  if (token.empty() || authorization.size() <= kScheme.size()) return false;
  if (!common::EqualsIgnoreCase(authorization.substr(0, kScheme.size()), kScheme)) return false;
  // The scheme is matched without regard to case, and blanks around the token are trimmed before
  // the comparison.
  return SameSecret(common::Trim(authorization.substr(kScheme.size())), token);
}

MonitoringAnswer AnswerMonitoring(const MonitoringRequest& request) {
  // The same method check applies to both endpoints; the answer for HEAD carries the same body.
  if (request.method != "GET" && request.method != "HEAD") {
    return {405, kPlainText, "method not allowed\n"};
  }
  // Any path other than "/health" is answered as "/metrics", so callers should check
  // IsMonitoringPath first.
  return request.path == kHealthPath ? Health() : Metrics(request);
}

}  // namespace voxhall::web

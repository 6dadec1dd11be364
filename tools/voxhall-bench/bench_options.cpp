/*
 * Turns the command-line arguments into a checked BenchOptions. ParseBenchOptions maps each option
 * that takes a value to a lambda that writes into a local BenchOptions. It handles the bare flags
 * --json, --raw and --receiver-check itself, then checks the ranges in a fixed order and reports
 * only the first rule that fails. Millisecond options are parsed into 64-bit integers and become
 * durations only after every argument is read. ParseSourceAddresses expands a dashed range or a
 * comma list into dotted IPv4 strings, and BenchUsage holds the text shown for --help or a bad
 * argument.
 */
#include "bench_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <functional>
#include <map>

namespace voxhall::bench {

namespace {

// Accepts only text that from_chars consumes completely, so "10x" or an empty value fails.
// from_chars also fails when the value is out of T's range, and it takes no leading spaces and no
// '+' sign.
template <typename T>
bool ParseNumber(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// inet_pton answers 1 only for a dotted-quad address, so an empty item or a host name is rejected.
bool IsIpv4(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

// out is cleared first, so a repeated --source-addresses keeps only its last value. When a comma
// list fails, out may still hold the items accepted before the bad one.
bool ParseSourceAddresses(const std::string& text, std::vector<std::string>& out,
                          std::string& error) {
  out.clear();
  // A dash anywhere selects the range form, and the text is split at its first dash.
  const std::size_t dash = text.find('-');
  if (dash != std::string::npos) {
    const std::string first = text.substr(0, dash);
    const std::string last = text.substr(dash + 1);
    in_addr a{}, b{};
    if (::inet_pton(AF_INET, first.c_str(), &a) != 1 || ::inet_pton(AF_INET, last.c_str(), &b) != 1) {
      error = "--source-addresses: not an IPv4 range: " + text;
      return false;
    }
    const std::uint32_t from = ntohl(a.s_addr);
    const std::uint32_t to = ntohl(b.s_addr);
    if (to < from || to - from >= 256) {
      error = "--source-addresses: the range must rise and hold at most 256 addresses";
      return false;
    }
    for (std::uint32_t host = from;; ++host) {
      in_addr address{htonl(host)};
      char buffer[INET_ADDRSTRLEN];
      out.emplace_back(::inet_ntop(AF_INET, &address, buffer, sizeof buffer));
      if (host == to) break;
    }
    return true;
  }
  // Each item between commas must be a full address, so ",," or a trailing comma produces an empty
  // item, which fails.
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // When no comma remains, the npos length makes substr take the rest of the text.
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!IsIpv4(item)) {
      error = "--source-addresses: not an IPv4 address: " + item;
      return false;
    }
    out.push_back(item);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// The ranges this text gives for --clients and --size are the ones ParseBenchOptions enforces.
std::string BenchUsage() {
  return "usage: voxhall-bench --port=PORT [options]\n"
         "Logs N voice clients in to a running server; S of them speak to their\n"
         "channel at a fixed packet rate; reports what the server relayed.\n"
         "\n"
         "  --host=ADDR            server address (IPv4, default 127.0.0.1)\n"
         "  --port=PORT            server UDP port (required)\n"
         "  --clients=N            clients to log in, 1..10000 (default 10)\n"
         "  --speakers=S           clients that speak, S <= N (default 1)\n"
         "  --rate=R               voice packets per second per speaker (default 50)\n"
         "  --size=B               voice data bytes per packet, 16..1400 (default 100)\n"
         "  --duration=SECONDS     how long the speakers speak (default 5)\n"
         "  --channel=NAME         channel to join (default: the server's default)\n"
         "  --sub-channel=NAME     sub-channel of --channel to join\n"
         "  --channel-password=PW  password of that channel\n"
         "  --nickname=PREFIX      nickname prefix; clients are PREFIX1..PREFIXN (default bench)\n"
         "  --password=PW          server password\n"
         "  --receivers=K          receiving threads (default 1)\n"
         "  --drain=MS             wait for late packets after speaking (default 500)\n"
         "  --login-timeout=MS     time allowed for all logins (default 10000)\n"
         "  --channels=K           a fleet: spread the clients over K channels, one\n"
         "                         speaker in each; the speakers log in first and\n"
         "                         each creates an unregistered channel, the others\n"
         "                         join them at login (--speakers is then K)\n"
         "  --source-addresses=A-B bind the clients to these local addresses in turn,\n"
         "                         e.g. 127.0.0.2-127.0.0.9 or a comma list, so the\n"
         "                         server's cap on logins in progress from one\n"
         "                         address does not hold up a large fleet\n"
         "  --relay-pid=PID        report the CPU time process PID (the relay) used\n"
         "                         while the clients spoke and the last datagrams\n"
         "                         drained, and its resident memory afterwards,\n"
         "                         from /proc (Linux)\n"
         "  --json                 print one JSON object instead of text\n"
         "  --receiver-check       no server: measure the bench's own receiving\n"
         "                         path: a local thread sends relayed voice to\n"
         "                         --clients sockets at --rate each (uses --size,\n"
         "                         --duration, --receivers)\n"
         "  --raw                  --port is a bare relay (tools/raw_relay), not the\n"
         "                         server: no login; each client registers with one\n"
         "                         datagram, speakers send relayed-voice datagrams\n";
}

// Arguments are handled left to right, so a repeated option keeps its last value. --help or -h
// anywhere stops parsing and answers nothing with an empty error, and main then prints the usage
// to stdout with status 0.
std::optional<BenchOptions> ParseBenchOptions(const std::vector<std::string>& args,
                                              std::string& error) {
  error.clear();
  BenchOptions o;
  // Seeded with the defaults and kept as signed 64-bit numbers, so a negative --drain is caught
  // below before it becomes a duration.
  std::int64_t drain_ms = o.drain.count();
  std::int64_t login_ms = o.login_timeout.count();
  // Each lambda stores its value and answers whether the value was acceptable. --host stores even
  // an empty value but rejects it. The other text options accept anything, including empty text.
  const std::map<std::string, std::function<bool(const std::string&)>> valued = {
      {"--host", [&](const std::string& v) { o.host = v; return !v.empty(); }},
      {"--port", [&](const std::string& v) { return ParseNumber(v, o.port); }},
      {"--clients", [&](const std::string& v) { return ParseNumber(v, o.clients); }},
      {"--speakers", [&](const std::string& v) { return ParseNumber(v, o.speakers); }},
      {"--rate", [&](const std::string& v) { return ParseNumber(v, o.rate); }},
      {"--size", [&](const std::string& v) { return ParseNumber(v, o.size); }},
      {"--duration", [&](const std::string& v) { return ParseNumber(v, o.duration); }},
      {"--channel", [&](const std::string& v) { o.channel = v; return true; }},
      {"--sub-channel", [&](const std::string& v) { o.sub_channel = v; return true; }},
      {"--channel-password", [&](const std::string& v) { o.channel_password = v; return true; }},
      {"--nickname", [&](const std::string& v) { o.nickname = v; return true; }},
      {"--password", [&](const std::string& v) { o.server_password = v; return true; }},
      {"--receivers", [&](const std::string& v) { return ParseNumber(v, o.receivers); }},
      {"--drain", [&](const std::string& v) { return ParseNumber(v, drain_ms); }},
      {"--login-timeout", [&](const std::string& v) { return ParseNumber(v, login_ms); }},
      {"--relay-pid", [&](const std::string& v) { return ParseNumber(v, o.relay_pid); }},
      {"--channels", [&](const std::string& v) { return ParseNumber(v, o.channels); }},
      {"--source-addresses",
       [&](const std::string& v) { return ParseSourceAddresses(v, o.source_addresses, error); }},
  };
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      error.clear();
      return std::nullopt;
    }
    if (arg == "--json") {
      o.json = true;
      continue;
    }
    if (arg == "--raw") {
      o.raw = true;
      continue;
    }
    if (arg == "--receiver-check") {
      o.receiver_check = true;
      continue;
    }
    // The name is the text before the first '='. An option that needs a value but has none, such
    // as "--port", counts as unknown. So does a bare flag given a value, such as "--json=1".
    const std::size_t eq = arg.find('=');
    const auto it = valued.find(arg.substr(0, eq));
    if (it == valued.end() || eq == std::string::npos) {
      error = "unknown option: " + arg;
      return std::nullopt;
    }
    if (!it->second(arg.substr(eq + 1))) {
      // Only the --source-addresses lambda writes its own error, and that more precise message is
      // kept.
      if (error.empty()) error = "bad value: " + arg;
      return std::nullopt;
    }
  }
  o.drain = std::chrono::milliseconds(drain_ms);
  o.login_timeout = std::chrono::milliseconds(login_ms);

  // The checks run in this order and stop at the first failure, and --port is required only when a
  // server is used. The rate and duration tests are written as !(x > 0 && ...), so a NaN, which
  // from_chars accepts as "nan", fails them too.
  if (!o.receiver_check && (o.port < 1 || o.port > 65535)) {
    error = "--port=PORT is required (1..65535)";
  } else if (o.clients < 1 || o.clients > 10000) {
    error = "--clients must be 1..10000";
  } else if (o.speakers < 0 || o.speakers > o.clients) {
    error = "--speakers must be 0..clients";
  } else if (!(o.rate > 0 && o.rate <= 1000000)) {
    error = "--rate must be above 0 and at most 1000000";
  } else if (o.size < kMinVoiceSize || o.size > kMaxVoiceSize) {
    error = "--size must be 16..1400";
  } else if (!(o.duration > 0 && o.duration <= 3600)) {
    error = "--duration must be above 0 and at most 3600";
  } else if (o.receivers < 1 || o.receivers > 64) {
    error = "--receivers must be 1..64";
  } else if (o.relay_pid < 0) {
    error = "--relay-pid must be a process id";
  } else if (o.channels < 0 || o.channels > o.clients || (o.channels > 0 && (o.raw || o.receiver_check))) {
    error = "--channels must be 0..clients, and not with --raw or --receiver-check";
  } else if (drain_ms < 0 || login_ms < 1) {
    error = "--drain must be 0 or more, --login-timeout above 0";
  } else {
    // In a fleet each channel has one speaker, so --speakers is replaced by the channel count
    // after its own check has passed. With --clients=10 --channels=4 --speakers=0, the result has
    // 4 speakers.
    if (o.channels > 0) o.speakers = o.channels;
    return o;
  }
  return std::nullopt;
}

}  // namespace voxhall::bench

// The figures of every virtual server that the monitoring endpoints report,
// gathered in one place as plain values: the servers of the server list and
// those listed in the configuration's "Servers" section that are not in it
// (they failed to start, or were stopped).
//
// Thread safety: any thread; takes the server list's lock (with the
// configuration-file lock before it) for the whole gathering, and each
// running server's player-list and channel-list locks only to count them.
// The traffic and event counters are copied without any lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/packet_buffer.h"
#include "transport/server_counters.h"

namespace voxhall::host {
class VirtualServerList;
}

namespace voxhall::web {

struct ServerFigures {
  std::string key;        // configuration section name
  std::int32_t port = 0;  // UDP port
  bool listed = false;    // named in the "Servers" section
  bool running = false;
  // The rest is filled for running servers only.
  std::int64_t players = 0;
  std::int64_t players_max = 0;
  std::int64_t channels = 0;
  std::uint64_t uptime_seconds = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t packets_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t bytes_sent = 0;
  transport::ServerCountersValue counters;
};

// The servers of `list` in list order, then the listed sections of the
// configuration file at `config_path` that have no server in the list, in
// their listed order. A configuration file that cannot be read adds none.
std::vector<ServerFigures> GatherServerFigures(host::VirtualServerList& list,
                                               const std::string& config_path);

}  // namespace voxhall::web

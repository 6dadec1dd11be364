/*
 * Converts one connection record into the figures the administration interfaces show: byte totals
 * are cut to their low 32 bits, and loss and ping are derived.
 */
#include "transport/buffer_statistics.h"

#include <algorithm>
#include <cmath>

namespace voxhall::transport {

ConnectionStats ConnectionStatsOf(const SingleConnection& record) {
  ConnectionStats stats;
  stats.connection_id = record.ConnectionId;
  stats.packets_sent = record.PacketsSent;
  stats.bytes_sent = static_cast<std::uint32_t>(record.BytesSent);
  stats.packets_received = record.PacketsReceived;
  stats.bytes_received = static_cast<std::uint32_t>(record.BytesReceived);
  stats.peer_address = record.PeerAddress;
  stats.peer_port = record.PeerPort;
  // Loss is in hundredths of a percent: 5 lost and 95 received give 5 * 10000 / 100 = 500. With
  // nothing received it stays 0.
  if (record.PacketsReceived != 0) {
    const double lost = static_cast<double>(record.PacketsLost);
    const double total = static_cast<double>(record.PacketsReceived) + lost;
    stats.loss = static_cast<std::uint16_t>(std::nearbyint(lost * 10000.0 / total));
  }
  stats.ping = static_cast<std::uint16_t>(std::clamp(record.AverageRtt, 0, 65535));
  return stats;
}

}  // namespace voxhall::transport

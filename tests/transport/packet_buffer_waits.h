// The blocking forms of the packet buffer's polls, for tests that play the
// listener or the sender on a thread of their own. The server's threads poll
// and wait themselves (VHUDPListener, VHUDPSender).
//
// Any thread, as the buffer's operations they are built on.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "transport/packet_buffer.h"

namespace voxhall::transport::testing {

// Blocks until an event is available; beStopping at once when the buffer is
// stopping. Connection events come before packets, as PollIncoming gives them.
inline IncomingEvent GetNextIncoming(PacketBuffer& buffer) {
  for (;;) {
    std::int32_t wait = PacketBuffer::kMaxWaitMs;
    if (auto event = buffer.PollIncoming(&wait)) return std::move(*event);
    buffer.WaitIncoming(wait);
  }
}

// Blocks until a datagram is ready and answers it; null once the buffer is
// stopping.
inline std::unique_ptr<Packet> GetNextOutgoing(PacketBuffer& buffer) {
  while (!buffer.Stopping()) {
    std::int32_t wait = PacketBuffer::kMaxWaitMs;
    if (auto packet = buffer.PollOutgoing(&wait)) return packet;
    buffer.WaitOutgoing(wait);
  }
  return nullptr;
}

}  // namespace voxhall::transport::testing

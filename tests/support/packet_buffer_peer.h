// PacketBufferPeer: what tests see of a packet buffer beyond its interface,
// the connection record of a player. Unsynchronised: no other thread may use
// the buffer meanwhile.
#pragma once

#include <cstdint>

#include "common/thread_annotations.h"
#include "transport/packet_buffer.h"

namespace voxhall::transport {

struct PacketBufferPeer {
  static SingleConnection* FindConnection(PacketBuffer& buffer, std::uint32_t player_id)
      NO_THREAD_SAFETY_ANALYSIS {
    return buffer.table_.Find(player_id);
  }
};

}  // namespace voxhall::transport

// IncomingQueue: the received packets of one virtual server that wait for the
// listener, in arrival order: login requests, commands due for delivery, and
// voice that could not be relayed at once. Bounded by count (4096 packets)
// and by bytes (kMaxBytes), so that whatever arrives, the memory it holds
// stays bounded.
//
// Not locked itself: the packet buffer calls it under its lock.
#pragma once

#include <cstddef>
#include <memory>

#include "transport/fifo_list.h"
#include "transport/packet.h"

namespace voxhall::transport {

class IncomingQueue {
 public:
  // 4096 voice packets of 256 bytes.
  static constexpr std::size_t kMaxBytes = 1 << 20;

  // Whether Push would take `packet`.
  bool HasRoom(const Packet& packet) const;
  // Appends the packet unless the queue is full (by count or bytes); false,
  // the packet left with the caller, when it is.
  bool Push(std::unique_ptr<Packet>&& packet);
  // The oldest packet, removed; null when the queue is empty.
  std::unique_ptr<Packet> Pop() { return packets_.Pop(); }
  bool Empty() const { return packets_.Empty(); }

 private:
  FIFOList packets_{512, 4096, 512};
};

}  // namespace voxhall::transport

/*
 * Bounds the listener's queue by count and bytes; Push refuses exactly what HasRoom refuses and
 * leaves the packet with its caller.
 */
#include "transport/incoming_queue.h"

namespace voxhall::transport {

bool IncomingQueue::HasRoom(const Packet& packet) const {
  return !packets_.Full() && packets_.Bytes() + packet.Size() <= kMaxBytes;
}

bool IncomingQueue::Push(std::unique_ptr<Packet>&& packet) {
  if (!HasRoom(*packet)) return false;
  packets_.Push(std::move(packet));
  return true;
}

}  // namespace voxhall::transport

/*
 * Moves datagrams between the socket reader, the listener and the sender under one mutex. Received
 * packets are checked outside the lock, then applied to the connection table, which decides
 * whether each one goes to Incoming, to the caller's next-in-line list, or nowhere. Outgoing
 * packets are queued per connection in the table and drained by PollOutgoing. Each method changes
 * state under mu_ and signals the workers only after releasing it. Stopping is a handshake:
 * StopBuffer sets the flag and wakes both workers, each worker reports through ThreadStopped, and
 * the second report ends StopBuffer's wait.
 */
#include "transport/packet_buffer.h"

#include <algorithm>

#include "transport/stopwatch.h"

namespace voxhall::transport {

namespace {

// The mask with bits 0 and 1 set (value 3); stopped_threads_ must equal it exactly before the stop
// counts as complete.
constexpr std::uint8_t kBothWorkersStopped =
    (1u << PacketBuffer::kSenderStoppedBit) | (1u << PacketBuffer::kListenerStoppedBit);

}  // namespace

PacketBuffer::PacketBuffer(const Clock& clock) : clock_(clock) {}

// Clearing the table under the lock frees every record and its queued packets; the flag is set
// first, so a late Stopping() check reads true.
PacketBuffer::~PacketBuffer() {
  common::MutexLock lock(mu_);
  stopping_.store(true, std::memory_order_release);
  table_.Clear();
}

// Only a connection-class packet with both ids zero and the login type counts; any nonzero id
// makes it an ordinary packet for its record.
bool PacketBuffer::IsLoginRequest(const Packet& packet) {
  return packet.Class() == PacketClass::ConnectionPacket && packet.ConnectionId() == 0 &&
         packet.PlayerId() == 0 && packet.PacketType() == kLoginRequestType;
}

// Wraps the single packet in a one-element span, so it follows the same path as a batch; fault
// stays kNone unless something is rejected.
BufferFault PacketBuffer::ReceivePacket(std::unique_ptr<Packet> packet) {
  BufferFault fault = BufferFault::kNone;
  ReceivePackets(std::span<std::unique_ptr<Packet>>(&packet, 1), &fault);
  return fault;
}

BufferFault PacketBuffer::Check(const Packet& packet) {
  // Every datagram is counted as received, including those rejected below.
  statistics_.CountReceived(packet.Size());
  if (packet.Size() > kMaxDatagramLength) {
    counters_.Drop(DropReason::kTooLong);
    return BufferFault::kInvalidPacket;
  }
  if (!packet.IsValidPacket()) {
    // A packet with no recognisable class counts as malformed; a known class that fails validation
    // counts as a bad checksum.
    counters_.Drop(packet.Class() == PacketClass::None ? DropReason::kMalformed
                                                       : DropReason::kBadChecksum);
    return BufferFault::kInvalidPacket;
  }
  if (packet.Class() == PacketClass::VoiceS2CPacket) {
    counters_.Drop(DropReason::kMalformed);
    return BufferFault::kS2CRecvOnServer;
  }
  return BufferFault::kNone;
}

void PacketBuffer::ReceivePackets(std::span<std::unique_ptr<Packet>> packets, BufferFault* fault,
                                  std::vector<IncomingEvent>* next_in_line) {
  // Validation needs only the packets, which the caller has handed over, so
  // it runs before the lock is taken; a rejected packet is freed at once.
  std::size_t valid = 0;
  for (std::unique_ptr<Packet>& packet : packets) {
    if (!packet) continue;
    // Since fault is overwritten, a batch with several rejections reports only the last one.
    const BufferFault rejected = Check(*packet);
    if (rejected != BufferFault::kNone) {
      if (fault != nullptr) *fault = rejected;
      packet.reset();
    } else {
      ++valid;
    }
  }
  if (valid == 0) return;

  bool wake_listener = false;
  bool wake_sender = false;
  {
    common::MutexLock lock(mu_);
    // Voice skips Incoming only while it is next in line: nothing waits
    // there, no connection event is due, and nothing of this batch has been
    // queued before it.
    if (next_in_line != nullptr &&
        (!incoming_.Empty() || table_.EventDueAfterReminders(Stopwatch(clock_)))) {
      // Once next_in_line is null, the whole batch goes through Incoming, so voice cannot overtake
      // what is already waiting.
      next_in_line = nullptr;
    }
    for (std::unique_ptr<Packet>& packet : packets) {
      if (!packet) continue;
      const PacketClass cls = packet->Class();
      BufferFault result;
      try {
        // After the first packet is queued to Incoming (which sets wake_listener), later voice
        // also goes to Incoming. For example, with voice, login, voice, the first voice goes to
        // next_in_line and the second waits behind the login.
        result = ReceiveLocked(std::move(packet), cls, wake_listener, wake_sender,
                               wake_listener ? nullptr : next_in_line);
      } catch (const FIFOListError&) {
        // A FIFOListError thrown while queueing is treated as a full queue, so the rest of the
        // batch is still processed.
        result = BufferFault::kQueueFull;
      }
      if (result == BufferFault::kQueueFull) counters_.Drop(DropReason::kQueueFull);
      if (result == BufferFault::kWrongConnection) counters_.Drop(DropReason::kWrongConnection);
      if (fault != nullptr && result != BufferFault::kNone) *fault = result;
    }
    // A connection event the batch made due (an acknowledgement that
    // completed a close) is reported at once, not when the listener's wait
    // runs out.
    if (!wake_listener && table_.EventDue(clock_.Now())) wake_listener = true;
  }
  // The events are signalled after the lock is released, so a woken worker can take mu_ at once.
  if (wake_listener) receive_event_.Signal();
  if (wake_sender) send_event_.Signal();
}

BufferFault PacketBuffer::ReceiveLocked(std::unique_ptr<Packet> packet, PacketClass cls,
                                        bool& wake_listener, bool& wake_sender,
                                        std::vector<IncomingEvent>* next_in_line) {
  if (IsLoginRequest(*packet)) {
    const std::string address = packet->PeerAddress();
    // A capped login is counted as dropped but answers kNone, so the caller sees no fault for it.
    if (!table_.LoginAllowed(address)) {  // dropped unanswered
      counters_.Drop(DropReason::kLoginCap);
      return BufferFault::kNone;
    }
    if (!incoming_.Push(std::move(packet))) return BufferFault::kQueueFull;
    // The pending login is recorded only after the push succeeds, so the count matches the
    // requests in Incoming; PollIncoming's TakePendingLogin releases it.
    table_.AddPendingLogin(address);
    wake_listener = true;
    return BufferFault::kNone;
  }

  const ConnectionTable::Received received =
      table_.Receive(packet, cls, incoming_.HasRoom(*packet));
  wake_sender |= received.wake_sender;
  if (!received.deliver) return received.fault;
  if (next_in_line != nullptr && cls == PacketClass::VoiceC2SPacket) {
    const std::uint32_t player_id = packet->PlayerId();
    const std::uint32_t connection_id = packet->ConnectionId();
    // The frame is handed to the caller without waking the listener; the caller handles it in
    // order.
    next_in_line->push_back(IncomingEvent{player_id, connection_id, bePacket, std::move(packet)});
    return BufferFault::kNone;
  }
  if (!incoming_.Push(std::move(packet))) return BufferFault::kQueueFull;
  wake_listener = true;
  return BufferFault::kNone;
}

BufferFault PacketBuffer::SendLocked(std::unique_ptr<Packet>&& packet, bool close_after) {
  const BufferFault fault = table_.Queue(std::move(packet), close_after);
  if (fault == BufferFault::kQueueFull) counters_.Drop(DropReason::kSendQueueFull);
  return fault;
}

BufferFault PacketBuffer::Send(std::unique_ptr<Packet> packet, bool close_after) {
  BufferFault fault;
  {
    common::MutexLock lock(mu_);
    fault = SendLocked(std::move(packet), close_after);
  }
  // The table call runs under the lock, but the throw happens after it is released. Faults other
  // than a full queue are returned without a wake-up.
  if (fault == BufferFault::kQueueFull) throw FIFOListError(FaultText(fault));
  if (fault == BufferFault::kNone) send_event_.Signal();
  return fault;
}

std::size_t PacketBuffer::SendAll(std::span<std::unique_ptr<Packet>> packets, bool wake_sender) {
  std::size_t full = 0;
  bool queued = false;
  {
    common::MutexLock lock(mu_);
    for (std::unique_ptr<Packet>& packet : packets) {
      const BufferFault fault = SendLocked(std::move(packet), false);
      queued |= fault == BufferFault::kNone;
      full += fault == BufferFault::kQueueFull;
    }
  }
  // One wake-up covers the whole batch, and only if at least one packet was queued.
  if (queued && wake_sender) send_event_.Signal();
  // What was refused goes back to the pool, outside the lock.
  std::vector<std::unique_ptr<Packet>> refused;
  for (std::unique_ptr<Packet>& packet : packets) {
    // Entries the table took are now null; any packet still present was refused.
    if (packet) refused.push_back(std::move(packet));
  }
  if (!refused.empty()) pool_.Give(refused);
  return full;
}

std::optional<IncomingEvent> PacketBuffer::PollIncoming(std::int32_t* wait_ms) {
  // The time is read before taking the lock, so the wait computed below is measured from this
  // pass's start.
  const Stopwatch now(clock_);
  common::MutexLock lock(mu_);
  if (Stopping()) return IncomingEvent{0, 0, beStopping, nullptr};
  // The event is reset under the lock before anything is examined, so a signal given after this
  // pass wakes the next WaitIncoming.
  receive_event_.Reset();
  // Due connection events are returned before any queued packet.
  if (std::optional<IncomingEvent> event = table_.NextEvent(now)) return event;
  if (auto packet = incoming_.Pop()) {
    if (IsLoginRequest(*packet)) {
      // From now on the login is counted by the record the listener adds.
      table_.TakePendingLogin(packet->PeerAddress());
    }
    const std::uint32_t player_id = packet->PlayerId();
    const std::uint32_t connection_id = packet->ConnectionId();
    return IncomingEvent{player_id, connection_id, bePacket, std::move(packet)};
  }
  // Written only when nothing was returned; the table caps it at kMaxWaitMs.
  if (wait_ms != nullptr) *wait_ms = table_.EventWait(now.StartTime(), kMaxWaitMs);
  return std::nullopt;
}

void PacketBuffer::WaitIncoming(std::int32_t wait_ms) {
  if (Stopping()) return;
  // A wait of 1000 ms becomes 1002 ms.
  receive_event_.WaitFor(wait_ms + kWaitSlackMs);
}

std::size_t PacketBuffer::PollOutgoing(std::vector<std::unique_ptr<Packet>>& out,
                                       std::size_t max, std::int32_t* wait_ms) {
  const Stopwatch now(clock_);
  // Only the entries appended in this pass are summed. For example, if out held 3 packets and 2
  // are taken, out[3] and out[4] are summed.
  const std::size_t first = out.size();
  std::int32_t wait = kMaxWaitMs;
  std::size_t taken;
  {
    common::MutexLock lock(mu_);
    send_event_.Reset();
    taken = table_.TakeOutgoing(out, max, now, kMaxWaitMs, wait);
  }
  if (taken > 0) {
    std::uint64_t bytes = 0;
    for (std::size_t i = first; i < out.size(); ++i) bytes += out[i]->Size();
    statistics_.CountSent(static_cast<std::uint32_t>(taken), bytes);
  } else if (wait_ms != nullptr) {
    *wait_ms = wait;
  }
  return taken;
}

std::unique_ptr<Packet> PacketBuffer::PollOutgoing(std::int32_t* wait_ms) {
  std::vector<std::unique_ptr<Packet>> one;
  PollOutgoing(one, 1, wait_ms);
  // Empty when the pass took nothing, and then *wait_ms is set.
  return one.empty() ? nullptr : std::move(one.front());
}

void PacketBuffer::WaitOutgoing(std::int32_t wait_ms) {
  if (Stopping()) return;
  send_event_.WaitFor(wait_ms + kWaitSlackMs);
}

bool PacketBuffer::AddConnection(std::uint32_t player_id, std::uint32_t connection_id,
                                 std::string peer_address, std::uint16_t peer_port,
                                 std::uint32_t initial_connection_sequence) {
  common::MutexLock lock(mu_);
  return table_.Add(player_id, connection_id, std::move(peer_address), peer_port,
                    initial_connection_sequence);
}

bool PacketBuffer::HasConnection(std::uint32_t player_id) {
  common::MutexLock lock(mu_);
  return table_.Find(player_id) != nullptr;
}

void PacketBuffer::RemoveConnection(std::uint32_t player_id, std::uint64_t connection_id) {
  std::unique_ptr<SingleConnection> removed;  // freed after the lock is released
  common::MutexLock lock(mu_);
  removed = table_.Remove(player_id, connection_id);
}

std::optional<ConnectionStats> PacketBuffer::GetConnectionStats(std::uint32_t player_id) {
  common::MutexLock lock(mu_);
  return table_.Stats(player_id);
}

BufferStats PacketBuffer::GetBufferStats() const { return statistics_.Get(); }

int PacketBuffer::ConnectionCount() {
  common::MutexLock lock(mu_);
  return static_cast<int>(table_.Count());
}

bool PacketBuffer::StopBuffer() {
  {
    // Set under the lock: a worker either sees the flag in its next pass or
    // has already reset its event, so the signal below reaches it.
    common::MutexLock lock(mu_);
    stopping_.store(true, std::memory_order_release);
    // If both workers have already reported, there is nothing to wake or wait for.
    if (stopped_threads_ == kBothWorkersStopped) return true;
  }
  receive_event_.Signal();
  send_event_.Signal();
  return stopped_event_.WaitFor(kStopWaitMs) == WaitSignaled;
}

void PacketBuffer::ThreadStopped(int bit) {
  // Bits outside 0 to 7 would not fit the 8-bit mask.
  if (bit < 0 || bit > 7) return;
  bool both = false;
  {
    common::MutexLock lock(mu_);
    stopped_threads_ |= static_cast<std::uint8_t>(1u << bit);
    both = stopped_threads_ == kBothWorkersStopped;
  }
  if (both) stopped_event_.Signal();
}

}  // namespace voxhall::transport

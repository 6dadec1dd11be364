#include "transport/packet_buffer.h"

#include <algorithm>

#include "transport/stopwatch.h"

namespace voxhall::transport {

namespace {

constexpr std::uint8_t kBothWorkersStopped =
    (1u << PacketBuffer::kSenderStoppedBit) | (1u << PacketBuffer::kListenerStoppedBit);
// How long a pong may come after the ping it answers to give a sample.
constexpr std::int32_t kPongLimitMs = 3000;

bool IsVoice(PacketClass cls) {
  return cls == PacketClass::VoiceC2SPacket || cls == PacketClass::VoiceS2CPacket;
}

}  // namespace

PacketBuffer::PacketBuffer(const Clock& clock) : clock_(clock) {}

PacketBuffer::~PacketBuffer() {
  common::MutexLock lock(mu_);
  stopping_.store(true, std::memory_order_release);
  connections_.clear();
}

SingleConnection* PacketBuffer::Find(std::uint32_t player_id) {
  const auto it = connections_.find(player_id);
  return it == connections_.end() ? nullptr : it->second.record.get();
}

PacketBuffer::Slot* PacketBuffer::FindSlot(std::uint32_t player_id, std::uint32_t connection_id) {
  const auto it = connections_.find(player_id);
  if (it == connections_.end() || it->second.record->ConnectionId != connection_id) return nullptr;
  return &it->second;
}

bool PacketBuffer::IsLoginRequest(const Packet& packet) {
  return packet.Class() == PacketClass::ConnectionPacket && packet.ConnectionId() == 0 &&
         packet.PlayerId() == 0 && packet.PacketType() == kLoginRequestType;
}

void PacketBuffer::UncountLogin(Slot& slot) {
  if (!slot.counted_as_login || slot.record->State == csConnecting) return;
  slot.counted_as_login = false;
  logins_.RemoveConnecting(slot.record->PeerAddress);
}

bool PacketBuffer::IncomingHasRoom(const Packet& packet) const {
  return !incoming_.Full() && incoming_.Bytes() + packet.Size() <= kMaxIncomingBytes;
}

bool PacketBuffer::PushQueued(SingleConnection& record, FIFOList& queue,
                              std::unique_ptr<Packet>&& packet) {
  const std::size_t queued = record.DirectQueue.Bytes() + record.ReliableQueue.Bytes() +
                             record.VoiceQueue.Bytes() + record.ConnectionQueue.Bytes();
  if (queue.Full() || queued + packet->Size() > kMaxQueuedBytesPerConnection) return false;
  queue.Push(std::move(packet));
  return true;
}

bool PacketBuffer::PushIncoming(std::unique_ptr<Packet>&& packet) {
  if (!IncomingHasRoom(*packet)) return false;
  incoming_.Push(std::move(packet));
  return true;
}

BufferFault PacketBuffer::ReceivePacket(std::unique_ptr<Packet> packet) {
  BufferFault fault = BufferFault::kNone;
  ReceivePackets(std::span<std::unique_ptr<Packet>>(&packet, 1), &fault);
  return fault;
}

BufferFault PacketBuffer::Check(const Packet& packet) {
  statistics_.CountReceived(packet.Size());
  if (packet.Size() > kMaxDatagramLength) {
    counters_.Drop(DropReason::kTooLong);
    return BufferFault::kInvalidPacket;
  }
  if (!packet.IsValidPacket()) {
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
    if (next_in_line != nullptr && (!incoming_.Empty() || schedule_.TimeoutDue(clock_.Now()))) {
      next_in_line = nullptr;
    }
    for (std::unique_ptr<Packet>& packet : packets) {
      if (!packet) continue;
      const PacketClass cls = packet->Class();
      BufferFault result;
      try {
        result = ReceiveLocked(std::move(packet), cls, wake_listener, wake_sender,
                               wake_listener ? nullptr : next_in_line);
      } catch (const FIFOListError&) {
        result = BufferFault::kQueueFull;
      }
      if (result == BufferFault::kQueueFull) counters_.Drop(DropReason::kQueueFull);
      if (result == BufferFault::kWrongConnection) counters_.Drop(DropReason::kWrongConnection);
      if (fault != nullptr && result != BufferFault::kNone) *fault = result;
    }
  }
  if (wake_listener) receive_event_.Signal();
  if (wake_sender) send_event_.Signal();
}

BufferFault PacketBuffer::ReceiveLocked(std::unique_ptr<Packet> packet, PacketClass cls,
                                        bool& wake_listener, bool& wake_sender,
                                        std::vector<IncomingEvent>* next_in_line) {
  if (IsLoginRequest(*packet)) {
    const std::string address = packet->PeerAddress();
    if (!logins_.Allowed(address)) {  // dropped unanswered
      counters_.Drop(DropReason::kLoginCap);
      return BufferFault::kNone;
    }
    if (!PushIncoming(std::move(packet))) return BufferFault::kQueueFull;
    logins_.AddPending(address);
    wake_listener = true;
    return BufferFault::kNone;
  }

  const auto found = connections_.find(packet->PlayerId());
  if (found == connections_.end()) return BufferFault::kNone;
  Slot& slot = found->second;
  SingleConnection* record = slot.record.get();
  if (packet->ConnectionId() != record->ConnectionId) return BufferFault::kWrongConnection;
  if (record->State == csClosed) return BufferFault::kRecvAfterClose;
  // A connection stays with the IP address it was opened from: a datagram
  // from elsewhere is a spoof, however right its ids.
  if (packet->PeerAddress() != record->PeerAddress) return BufferFault::kWrongConnection;
  // Called once the datagram has passed every check: only then does it count
  // as a sign of life and may move the peer's port (as a NAT does).
  auto accepted = [record, &packet] {
    record->PeerPort = packet->PeerPort();
    record->LastReceiveTimer.Start();
  };

  switch (cls) {
    case PacketClass::AckPacket: {
      const Stopwatch now(clock_);
      if (record->HandleAck(packet->Sequence(), packet->PacketType(), now)) {
        accepted();
        UncountLogin(slot);
        // A close completed by this acknowledgement is reported at once.
        if (record->State == csClosed) schedule_.RemindAt(now.StartTime(), *record);
        Schedule(slot);
        wake_sender = true;
      }
      return BufferFault::kNone;
    }

    case PacketClass::CommandPacket: {
      // A command that is due for delivery needs room in Incoming. Without
      // it the command is neither acknowledged nor taken as received, so the
      // client sends it again instead of having it lost.
      const bool due = packet->Sequence() == record->CommandRecvNext && record->State != csClosing;
      if (due && !IncomingHasRoom(*packet)) return BufferFault::kQueueFull;
      const bool deliver =
          record->AcceptCommand(packet->Sequence(), packet->ResendCount(), packet->Size());
      accepted();
      Schedule(slot);
      wake_sender = true;  // the acknowledgement is queued in every case
      if (!deliver) return BufferFault::kNone;
      if (record->State == csClosing) return BufferFault::kCommandWhileClosing;
      if (!PushIncoming(std::move(packet))) return BufferFault::kQueueFull;
      wake_listener = true;
      return BufferFault::kNone;
    }

    case PacketClass::VoiceC2SPacket:
      if (record->State == csConnecting) return BufferFault::kVoiceDuringLogin;
      // A closing connection delivers nothing but acknowledgements.
      if (record->State == csClosing) return BufferFault::kNone;
      accepted();
      record->AcceptVoiceCounter(packet->VoiceCounter());
      record->CountDelivered(*packet);
      // Voice is delivered even when it comes late or twice.
      if (next_in_line != nullptr) {
        next_in_line->push_back(
            IncomingEvent{record->PlayerId, record->ConnectionId, bePacket, std::move(packet)});
        return BufferFault::kNone;
      }
      if (!PushIncoming(std::move(packet))) return BufferFault::kQueueFull;
      wake_listener = true;
      return BufferFault::kNone;

    case PacketClass::ConnectionPacket: {
      if (!record->AcceptConnectionSequence(packet->Sequence())) return BufferFault::kNone;
      accepted();
      record->CountDelivered(*packet);
      if (record->State != csConnected) return BufferFault::kNone;
      if (packet->PacketType() == kPingType) {
        // The ping becomes its own pong; ConnectionId, Sequence and Checksum
        // are written when it is sent.
        const std::uint32_t ping_sequence = packet->Sequence();
        packet->Resize(kPongLength);
        packet->SetPacketType(kPongType);
        packet->SetPlayerId(record->PlayerId);
        packet->SetU32At(kPongSequenceOffset, ping_sequence);
        if (!PushQueued(*record, record->ConnectionQueue, std::move(packet))) {
          return BufferFault::kQueueFull;
        }
        Schedule(slot);
        wake_sender = true;
      } else if (packet->PacketType() == kPongType && packet->Size() >= kPongLength &&
                 packet->U32At(kPongSequenceOffset) == record->ConnectionSendSeq) {
        const std::int32_t rtt = record->LastPingTimer.ElapsedMs(kPongLimitMs, false);
        if (rtt >= 0) record->AddRttSample(rtt);
      }
      return BufferFault::kNone;
    }

    case PacketClass::VoiceS2CPacket:
    case PacketClass::None:
      break;
  }
  return BufferFault::kNone;
}

BufferFault PacketBuffer::SendLocked(std::unique_ptr<Packet>&& packet, bool close_after) {
  const PacketClass cls = packet->Class();
  if (cls == PacketClass::None) return BufferFault::kInvalidPacketOnBuffer;
  const auto found = connections_.find(packet->PlayerId());
  if (found == connections_.end()) return BufferFault::kNone;
  Slot& slot = found->second;
  SingleConnection* record = slot.record.get();
  if (IsVoice(cls) && record->State != csConnected) return BufferFault::kVoiceToUnconnected;
  if (record->State == csClosing || record->State == csClosed) {
    return BufferFault::kSendToClosing;
  }
  FIFOList* queue = nullptr;
  switch (cls) {
    case PacketClass::CommandPacket: queue = &record->ReliableQueue; break;
    case PacketClass::VoiceS2CPacket: queue = &record->VoiceQueue; break;
    case PacketClass::ConnectionPacket: queue = &record->ConnectionQueue; break;
    default: return BufferFault::kInvalidPacketOnBuffer;
  }
  if (!PushQueued(*record, *queue, std::move(packet))) {
    counters_.Drop(DropReason::kSendQueueFull);
    if (cls == PacketClass::CommandPacket && !record->Failed) {
      // The client has stopped taking commands: it times out.
      schedule_.RemindAt(clock_.Now(), *record);
      record->Failed = true;
    }
    return BufferFault::kQueueFull;
  }
  Schedule(slot);
  if (close_after) {
    record->BeginClosing();
    UncountLogin(slot);
    schedule_.RemindAt(clock_.Now() + std::chrono::milliseconds(record->ClosingTimeout), *record);
  }
  return BufferFault::kNone;
}

BufferFault PacketBuffer::Send(std::unique_ptr<Packet> packet, bool close_after) {
  BufferFault fault;
  {
    common::MutexLock lock(mu_);
    fault = SendLocked(std::move(packet), close_after);
  }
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
  if (queued && wake_sender) send_event_.Signal();
  // What was refused goes back to the pool, outside the lock.
  std::vector<std::unique_ptr<Packet>> refused;
  for (std::unique_ptr<Packet>& packet : packets) {
    if (packet) refused.push_back(std::move(packet));
  }
  if (!refused.empty()) pool_.Give(refused);
  return full;
}

std::optional<IncomingEvent> PacketBuffer::PollIncoming(std::int32_t* wait_ms) {
  const Stopwatch now(clock_);
  common::MutexLock lock(mu_);
  if (Stopping()) return IncomingEvent{0, 0, beStopping, nullptr};
  receive_event_.Reset();

  while (const std::optional<Due> due = schedule_.PopTimeoutDue(now.StartTime())) {
    Slot* slot = FindSlot(due->player_id, due->connection_id);
    if (slot == nullptr) continue;  // removed meanwhile
    SingleConnection& record = *slot->record;
    std::optional<BufferEvent> kind;
    std::int32_t left = 0;
    if (record.IsClosed(now)) {
      kind = beClosed;
    } else if ((left = record.TimeUntilTimeout(now)) == 0) {
      kind = beTimeout;
    }
    // A reported record is reported again on the next call, until removed.
    schedule_.RemindAt(now.StartTime() + std::chrono::milliseconds(left), record);
    if (kind) return IncomingEvent{record.PlayerId, record.ConnectionId, *kind, nullptr};
  }

  if (auto packet = incoming_.Pop()) {
    if (IsLoginRequest(*packet)) {
      // From now on the login is counted by the record the listener adds.
      logins_.TakePending(packet->PeerAddress());
    }
    const std::uint32_t player_id = packet->PlayerId();
    const std::uint32_t connection_id = packet->ConnectionId();
    return IncomingEvent{player_id, connection_id, bePacket, std::move(packet)};
  }
  if (wait_ms != nullptr) *wait_ms = schedule_.TimeoutWait(now.StartTime(), kMaxWaitMs);
  return std::nullopt;
}

void PacketBuffer::WaitIncoming(std::int32_t wait_ms) {
  if (Stopping()) return;
  receive_event_.WaitFor(wait_ms + kWaitSlackMs);
}

std::size_t PacketBuffer::PollOutgoing(std::vector<std::unique_ptr<Packet>>& out,
                                       std::size_t max, std::int32_t* wait_ms) {
  const Stopwatch now(clock_);
  const std::size_t first = out.size();
  std::int32_t wait = kMaxWaitMs;
  {
    common::MutexLock lock(mu_);
    send_event_.Reset();
    while (const std::optional<Due> due = schedule_.PopResendDue(now.StartTime())) {
      Slot* slot = FindSlot(due->player_id, due->connection_id);
      if (slot == nullptr) continue;
      slot->marks.resend_armed = false;
      if (!slot->record->InFlight) continue;  // acknowledged meanwhile
      if (slot->record->TimeUntilSend(now) == 0) {
        Schedule(*slot);
      } else {
        schedule_.ArmResend(slot->marks, *slot->record, now);
      }
    }
    // Records take turns: each gives one datagram and goes to the back of the
    // line while it has more.
    while (out.size() - first < max && schedule_.HasReady()) {
      const SendScheduler::Ready ready = *schedule_.TakeReady();
      Slot* slot = FindSlot(ready.player_id, ready.connection_id);
      if (slot == nullptr) continue;
      slot->marks.scheduled = false;
      SingleConnection& record = *slot->record;
      if (record.State == csClosed) continue;
      if (std::unique_ptr<Packet> packet = record.NextOutgoing(now)) {
        out.push_back(std::move(packet));
      }
      const bool more = !record.DirectQueue.Empty() || !record.VoiceQueue.Empty() ||
                        !record.ConnectionQueue.Empty() ||
                        (!record.InFlight && !record.ReliableQueue.Empty());
      if (more) Schedule(*slot);
      schedule_.ArmResend(slot->marks, record, now);
    }
    if (out.size() == first) wait = schedule_.ResendWait(now.StartTime(), kMaxWaitMs);
  }
  const std::size_t taken = out.size() - first;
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
  return one.empty() ? nullptr : std::move(one.front());
}

void PacketBuffer::WaitOutgoing(std::int32_t wait_ms) {
  if (Stopping()) return;
  send_event_.WaitFor(wait_ms + kWaitSlackMs);
}

bool PacketBuffer::AddConnection(std::uint32_t player_id, std::uint32_t connection_id,
                                 std::string peer_address, std::uint16_t peer_port,
                                 std::uint32_t initial_connection_sequence) {
  auto record = std::make_unique<SingleConnection>(clock_, player_id, connection_id,
                                                   std::move(peer_address), peer_port,
                                                   initial_connection_sequence);
  common::MutexLock lock(mu_);
  if (Find(player_id) != nullptr) return false;
  // The login request that led here left the pending count when it was taken
  // out of Incoming; its record now takes its place, under the same caps.
  if (!logins_.Allowed(record->PeerAddress)) return false;
  logins_.AddConnecting(record->PeerAddress);
  schedule_.RemindAt(clock_.Now() + std::chrono::milliseconds(record->StateTimeout()), *record);
  connections_.emplace(player_id, Slot{std::move(record), {}, true});
  return true;
}

bool PacketBuffer::HasConnection(std::uint32_t player_id) {
  common::MutexLock lock(mu_);
  return Find(player_id) != nullptr;
}

void PacketBuffer::RemoveConnection(std::uint32_t player_id, std::uint64_t connection_id) {
  std::unique_ptr<SingleConnection> removed;  // freed after the lock is released
  common::MutexLock lock(mu_);
  const auto it = connections_.find(player_id);
  if (it == connections_.end()) return;
  if (connection_id != kAnyConnection && it->second.record->ConnectionId != connection_id) return;
  Slot& slot = it->second;
  if (slot.counted_as_login) {
    slot.record->State = csClosed;  // leaves the login counts
    UncountLogin(slot);
  }
  // Entries in the sender's line and the deadline queues are skipped once
  // the record is gone.
  removed = std::move(slot.record);
  connections_.erase(it);
}

std::optional<ConnectionStats> PacketBuffer::GetConnectionStats(std::uint32_t player_id) {
  common::MutexLock lock(mu_);
  const SingleConnection* record = Find(player_id);
  if (record == nullptr) return std::nullopt;
  return ConnectionStatsOf(*record);
}

BufferStats PacketBuffer::GetBufferStats() const { return statistics_.Get(); }

int PacketBuffer::ConnectionCount() {
  common::MutexLock lock(mu_);
  return static_cast<int>(connections_.size());
}

bool PacketBuffer::StopBuffer() {
  {
    // Set under the lock: a worker either sees the flag in its next pass or
    // has already reset its event, so the signal below reaches it.
    common::MutexLock lock(mu_);
    stopping_.store(true, std::memory_order_release);
    if (stopped_threads_ == kBothWorkersStopped) return true;
  }
  receive_event_.Signal();
  send_event_.Signal();
  return stopped_event_.WaitFor(kStopWaitMs) == WaitSignaled;
}

void PacketBuffer::ThreadStopped(int bit) {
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

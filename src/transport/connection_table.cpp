#include "transport/connection_table.h"

#include <chrono>

namespace voxhall::transport {

namespace {

// How long a pong may come after the ping it answers to give a sample.
constexpr std::int32_t kPongLimitMs = 3000;

bool IsVoice(PacketClass cls) {
  return cls == PacketClass::VoiceC2SPacket || cls == PacketClass::VoiceS2CPacket;
}

}  // namespace

bool ConnectionTable::Add(std::uint32_t player_id, std::uint32_t connection_id,
                          std::string peer_address, std::uint16_t peer_port,
                          std::uint32_t initial_connection_sequence) {
  if (records_.count(player_id) != 0) return false;
  // The login request that led here left the pending count when it was taken
  // out of the listener's queue; its record now takes its place, under the
  // same caps.
  if (!logins_.Allowed(peer_address)) return false;
  auto record = std::make_unique<SingleConnection>(clock_, player_id, connection_id,
                                                   std::move(peer_address), peer_port,
                                                   initial_connection_sequence);
  logins_.AddConnecting(record->PeerAddress);
  schedule_.RemindAt(clock_.Now() + std::chrono::milliseconds(record->StateTimeout()), *record);
  records_.emplace(player_id, Slot{std::move(record), {}, true});
  return true;
}

std::unique_ptr<SingleConnection> ConnectionTable::Remove(std::uint32_t player_id,
                                                          std::uint64_t connection_id) {
  const auto it = records_.find(player_id);
  if (it == records_.end()) return nullptr;
  if (connection_id != kAnyConnection && it->second.record->ConnectionId != connection_id) {
    return nullptr;
  }
  Slot& slot = it->second;
  if (slot.counted_as_login) {
    slot.record->State = csClosed;  // leaves the login counts
    UncountLogin(slot);
  }
  // Entries in the sender's line and the deadline queues are skipped once
  // the record is gone.
  std::unique_ptr<SingleConnection> removed = std::move(slot.record);
  records_.erase(it);
  return removed;
}

SingleConnection* ConnectionTable::Find(std::uint32_t player_id) {
  const auto it = records_.find(player_id);
  return it == records_.end() ? nullptr : it->second.record.get();
}

std::optional<ConnectionStats> ConnectionTable::Stats(std::uint32_t player_id) {
  const SingleConnection* record = Find(player_id);
  if (record == nullptr) return std::nullopt;
  return ConnectionStatsOf(*record);
}

ConnectionTable::Slot* ConnectionTable::FindSlot(std::uint32_t player_id,
                                                 std::uint32_t connection_id) {
  const auto it = records_.find(player_id);
  if (it == records_.end() || it->second.record->ConnectionId != connection_id) return nullptr;
  return &it->second;
}

void ConnectionTable::UncountLogin(Slot& slot) {
  if (!slot.counted_as_login || slot.record->State == csConnecting) return;
  slot.counted_as_login = false;
  logins_.RemoveConnecting(slot.record->PeerAddress);
}

bool ConnectionTable::PushQueued(SingleConnection& record, FIFOList& queue,
                                 std::unique_ptr<Packet>&& packet) {
  const std::size_t queued = record.DirectQueue.Bytes() + record.ReliableQueue.Bytes() +
                             record.VoiceQueue.Bytes() + record.ConnectionQueue.Bytes();
  if (queue.Full() || queued + packet->Size() > kMaxQueuedBytes) return false;
  queue.Push(std::move(packet));
  return true;
}

ConnectionTable::Received ConnectionTable::Receive(std::unique_ptr<Packet>& packet,
                                                   PacketClass cls, bool listener_has_room) {
  Received out;
  const auto found = records_.find(packet->PlayerId());
  if (found == records_.end()) return out;
  Slot& slot = found->second;
  SingleConnection* record = slot.record.get();
  if (packet->ConnectionId() != record->ConnectionId) {
    out.fault = BufferFault::kWrongConnection;
    return out;
  }
  if (record->State == csClosed) {
    out.fault = BufferFault::kRecvAfterClose;
    return out;
  }
  // A connection stays with the IP address it was opened from: a datagram
  // from elsewhere is a spoof, however right its ids.
  if (packet->PeerAddress() != record->PeerAddress) {
    out.fault = BufferFault::kWrongConnection;
    return out;
  }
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
        out.wake_sender = true;
      }
      return out;
    }

    case PacketClass::CommandPacket: {
      // A command that is due for delivery needs room with the listener.
      // Without it the command is neither acknowledged nor taken as
      // received, so the client sends it again instead of having it lost.
      const bool due = packet->Sequence() == record->CommandRecvNext && record->State != csClosing;
      if (due && !listener_has_room) {
        out.fault = BufferFault::kQueueFull;
        return out;
      }
      const bool deliver =
          record->AcceptCommand(packet->Sequence(), packet->ResendCount(), packet->Size());
      accepted();
      Schedule(slot);
      out.wake_sender = true;  // the acknowledgement is queued in every case
      if (deliver && record->State == csClosing) {
        out.fault = BufferFault::kCommandWhileClosing;
      } else {
        out.deliver = deliver;
      }
      return out;
    }

    case PacketClass::VoiceC2SPacket:
      if (record->State == csConnecting) {
        out.fault = BufferFault::kVoiceDuringLogin;
        return out;
      }
      // A closing connection delivers nothing but acknowledgements.
      if (record->State == csClosing) return out;
      accepted();
      record->AcceptVoiceCounter(packet->VoiceCounter());
      record->CountDelivered(*packet);
      // Voice is delivered even when it comes late or twice.
      out.deliver = true;
      return out;

    case PacketClass::ConnectionPacket: {
      if (!record->AcceptConnectionSequence(packet->Sequence())) return out;
      accepted();
      record->CountDelivered(*packet);
      if (record->State != csConnected) return out;
      if (packet->PacketType() == kPingType) {
        // The ping becomes its own pong; ConnectionId, Sequence and Checksum
        // are written when it is sent.
        const std::uint32_t ping_sequence = packet->Sequence();
        packet->Resize(kPongLength);
        packet->SetPacketType(kPongType);
        packet->SetPlayerId(record->PlayerId);
        packet->SetU32At(kPongSequenceOffset, ping_sequence);
        if (!PushQueued(*record, record->ConnectionQueue, std::move(packet))) {
          out.fault = BufferFault::kQueueFull;
          return out;
        }
        Schedule(slot);
        out.wake_sender = true;
      } else if (packet->PacketType() == kPongType && packet->Size() >= kPongLength &&
                 packet->U32At(kPongSequenceOffset) == record->ConnectionSendSeq) {
        const std::int32_t rtt = record->LastPingTimer.ElapsedMs(kPongLimitMs, false);
        if (rtt >= 0) record->AddRttSample(rtt);
      }
      return out;
    }

    case PacketClass::VoiceS2CPacket:
    case PacketClass::None:
      break;
  }
  return out;
}

BufferFault ConnectionTable::Queue(std::unique_ptr<Packet>&& packet, bool close_after) {
  const PacketClass cls = packet->Class();
  if (cls == PacketClass::None) return BufferFault::kInvalidPacketOnBuffer;
  const auto found = records_.find(packet->PlayerId());
  if (found == records_.end()) return BufferFault::kNone;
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

std::optional<IncomingEvent> ConnectionTable::NextEvent(const Stopwatch& now) {
  while (const std::optional<SendScheduler::Due> due = schedule_.PopTimeoutDue(now.StartTime())) {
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
  return std::nullopt;
}

std::size_t ConnectionTable::TakeOutgoing(std::vector<std::unique_ptr<Packet>>& out,
                                          std::size_t max, const Stopwatch& now,
                                          std::int32_t max_ms, std::int32_t& wait_ms) {
  const std::size_t first = out.size();
  while (const std::optional<SendScheduler::Due> due = schedule_.PopResendDue(now.StartTime())) {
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
    if (std::unique_ptr<Packet> packet = record.NextOutgoing(now)) out.push_back(std::move(packet));
    const bool more = !record.DirectQueue.Empty() || !record.VoiceQueue.Empty() ||
                      !record.ConnectionQueue.Empty() ||
                      (!record.InFlight && !record.ReliableQueue.Empty());
    if (more) Schedule(*slot);
    schedule_.ArmResend(slot->marks, record, now);
  }
  const std::size_t taken = out.size() - first;
  if (taken == 0) wait_ms = schedule_.ResendWait(now.StartTime(), max_ms);
  return taken;
}

}  // namespace voxhall::transport

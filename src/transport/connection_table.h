// ConnectionTable: the connection records of one virtual server, kept by
// player id, and the per-connection rules of the protocol's server end: which
// received datagram a record takes (its ids, its address, its state), the
// acknowledgement and ordering of commands, the voice counters, the answer to
// pings, what may be queued for a record and how much, the logins in progress
// (LoginCaps), and when to look at a record again (SendScheduler): the
// sender's turn, resends, time-outs and closes. No operation scans all
// records.
//
// Not locked itself: the packet buffer calls it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "transport/buffer_events.h"
#include "transport/buffer_statistics.h"
#include "transport/clock.h"
#include "transport/connection.h"
#include "transport/login_caps.h"
#include "transport/packet.h"
#include "transport/send_scheduler.h"
#include "transport/stopwatch.h"

namespace voxhall::transport {

class ConnectionTable {
 public:
  // The four outgoing queues of one record hold at most this many bytes
  // together, beside their packet counts.
  static constexpr std::size_t kMaxQueuedBytes = 1 << 20;
  static constexpr std::uint64_t kAnyConnection = ~std::uint64_t{0};

  // `clock` must outlive the table.
  explicit ConnectionTable(const Clock& clock) : clock_(clock) {}

  // Adds a record in csConnecting. Refused (false) when a record with the
  // same player id exists or the logins in progress reach a cap.
  bool Add(std::uint32_t player_id, std::uint32_t connection_id, std::string peer_address,
           std::uint16_t peer_port, std::uint32_t initial_connection_sequence);
  // Removes the record of the player when its ConnectionId is
  // `connection_id` (any, with kAnyConnection); answers it, for the caller to
  // free outside its lock.
  std::unique_ptr<SingleConnection> Remove(std::uint32_t player_id,
                                           std::uint64_t connection_id = kAnyConnection);
  // The record of a player, or null.
  SingleConnection* Find(std::uint32_t player_id);
  std::optional<ConnectionStats> Stats(std::uint32_t player_id);
  std::size_t Count() const { return records_.size(); }
  void Clear() { records_.clear(); }

  // The logins in progress: whether one more login request from `address`
  // is admitted; a request queued for the listener (AddPendingLogin) and
  // taken out by it (TakePendingLogin).
  bool LoginAllowed(const std::string& address) const { return logins_.Allowed(address); }
  void AddPendingLogin(const std::string& address) { logins_.AddPending(address); }
  void TakePendingLogin(const std::string& address) { logins_.TakePending(address); }

  // What Receive made of a datagram.
  struct Received {
    BufferFault fault = BufferFault::kNone;
    bool deliver = false;      // the packet, left in place, is for the listener
    bool wake_sender = false;  // something was queued or released for sending
  };
  // Applies a valid datagram that is no login request to its record: counts
  // it, acknowledges a command, answers a ping, takes an acknowledgement or a
  // pong. `listener_has_room`: whether the listener's queue can take the
  // packet; a command due for delivery without room is neither acknowledged
  // nor taken, so that the client sends it again. The packet is consumed
  // unless it is delivered.
  Received Receive(std::unique_ptr<Packet>& packet, PacketClass cls, bool listener_has_room);

  // Queues a packet for the record named by its PlayerId; with `close_after`
  // the record then becomes csClosing. kNone also for a packet for no
  // record (left with the caller, who frees it); a refusal leaves the packet
  // with the caller too. A record whose command queue is full is then
  // reported as timed out.
  BufferFault Queue(std::unique_ptr<Packet>&& packet, bool close_after);

  // The first connection event that is due at `now` (a record timed out or
  // closed), or nothing. A reported record is reported again on the next
  // call, until it is removed.
  std::optional<IncomingEvent> NextEvent(const Stopwatch& now);
  // Whether a connection event is due at `now`. Unlike EventDue it looks at
  // the records whose reminders are due, as NextEvent does: those that have
  // neither timed out nor closed get their next reminder, so that thousands
  // of quiet connections do not keep an event "maybe due"; an event found
  // stays due (NextEvent reports a record until it is removed).
  bool EventDueAfterReminders(const Stopwatch& now) { return NextEvent(now).has_value(); }
  // Whether a connection event may be due at `now`, and how long until the
  // next one may be (at most `max_ms`).
  bool EventDue(Clock::TimePoint now) const { return schedule_.TimeoutDue(now); }
  std::int32_t EventWait(Clock::TimePoint now, std::int32_t max_ms) const {
    return schedule_.TimeoutWait(now, max_ms);
  }

  // Appends up to `max` datagrams ready to be written, from the records in
  // turn, one each; answers how many. With none, `wait_ms` is how long until
  // a resend may be due (at most `max_ms`).
  std::size_t TakeOutgoing(std::vector<std::unique_ptr<Packet>>& out, std::size_t max,
                           const Stopwatch& now, std::int32_t max_ms, std::int32_t& wait_ms);

 private:
  // A record with the table's bookkeeping about it.
  struct Slot {
    std::unique_ptr<SingleConnection> record;
    SendScheduler::Marks marks;    // in the ready line, resend armed
    bool counted_as_login = true;  // counted in the login caps (csConnecting)
  };

  // The slot of a player when it belongs to `connection_id`, or null.
  Slot* FindSlot(std::uint32_t player_id, std::uint32_t connection_id);
  // Puts the record in line for the sender unless it is already.
  void Schedule(Slot& slot) { schedule_.Schedule(slot.marks, *slot.record); }
  // Takes a record that has left csConnecting out of the login counts.
  void UncountLogin(Slot& slot);
  // Pushes onto one of the record's outgoing queues; false, the packet left
  // with the caller, when the queue is full or the record's queues would
  // exceed kMaxQueuedBytes.
  static bool PushQueued(SingleConnection& record, FIFOList& queue,
                         std::unique_ptr<Packet>&& packet);

  const Clock& clock_;
  std::unordered_map<std::uint32_t, Slot> records_;
  SendScheduler schedule_;
  LoginCaps logins_;
};

}  // namespace voxhall::transport

// SendScheduler: when the connection table looks at a record again.
// The ready line holds the records that have something to send, each at most
// once, so that the sender serves them in turn, one datagram each; the
// resend deadlines say when a command in flight is due again; the time-out
// deadlines when a record may have timed out or finished closing. Entries name
// a record by player id and connection id; the table skips the entries of
// records it no longer has, so removing a record needs no call here. Nothing
// scans all records: each operation looks at the head of a line or a queue.
//
// Not locked itself: the connection table calls it under the packet
// buffer's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "transport/connection.h"
#include "transport/deadline_queue.h"
#include "transport/stopwatch.h"

namespace voxhall::transport {

class SendScheduler {
 public:
  using Due = DeadlineQueue::Due;
  // What the scheduler keeps about one record; lives beside the record.
  struct Marks {
    bool scheduled = false;     // in the ready line
    bool resend_armed = false;  // has a resend deadline
  };
  struct Ready {
    std::uint32_t player_id;
    std::uint32_t connection_id;
  };

  // Puts the record at the back of the ready line unless it is in it.
  void Schedule(Marks& marks, const SingleConnection& record);
  // Takes the front of the ready line. The caller, once it has found the
  // record, clears its Marks::scheduled.
  std::optional<Ready> TakeReady();
  bool HasReady() const { return !ready_.empty(); }

  // Gives the record a resend deadline while it has a command in flight and
  // has none yet. A resend due now is due on the next millisecond: it needs
  // more than the record's resend time-out to have passed.
  void ArmResend(Marks& marks, SingleConnection& record, const Stopwatch& now);
  // The first resend deadline that is due, removed. The caller clears the
  // record's Marks::resend_armed, then schedules or re-arms it.
  std::optional<Due> PopResendDue(Clock::TimePoint now) { return resends_.PopDue(now); }
  // Milliseconds until the next resend deadline, at most `max_ms`.
  std::int32_t ResendWait(Clock::TimePoint now, std::int32_t max_ms) const {
    return resends_.WaitFor(now, max_ms);
  }

  // Looks at the record again for a time-out or a finished close at `at`.
  void RemindAt(Clock::TimePoint at, const SingleConnection& record) {
    timeouts_.Push(at, record.PlayerId, record.ConnectionId);
  }
  std::optional<Due> PopTimeoutDue(Clock::TimePoint now) { return timeouts_.PopDue(now); }
  bool TimeoutDue(Clock::TimePoint now) const { return timeouts_.HasDue(now); }
  std::int32_t TimeoutWait(Clock::TimePoint now, std::int32_t max_ms) const {
    return timeouts_.WaitFor(now, max_ms);
  }

 private:
  std::deque<Ready> ready_;
  DeadlineQueue resends_;
  DeadlineQueue timeouts_;
};

}  // namespace voxhall::transport

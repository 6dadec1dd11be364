// DeadlineQueue: the connection table's reminders of when to look at a
// connection record again (a retransmission that comes due, a record that
// may time out or finish closing). Entries are hints, earliest first, ties in
// the order they were made: the record's own timers decide, and the table
// skips entries of removed records or of an earlier connection under the
// same player id. Looking at the head is cheap however many records there
// are, so no operation scans all records.
//
// Not locked itself: the packet buffer's lock is held around every call.
#pragma once

#include <cstdint>
#include <optional>
#include <queue>
#include <vector>

#include "transport/clock.h"

namespace voxhall::transport {

class DeadlineQueue {
 public:
  struct Due {
    Clock::TimePoint at;
    std::uint64_t order;  // ties go first in, first out
    std::uint32_t player_id;
    std::uint32_t connection_id;
    bool operator>(const Due& o) const { return at != o.at ? at > o.at : order > o.order; }
  };

  void Push(Clock::TimePoint at, std::uint32_t player_id, std::uint32_t connection_id);
  // The first entry when it is due at `now`, removed; nothing when none is.
  // An entry further ahead than any record's timer can reach was made before
  // the clock stepped back: it is due at once.
  std::optional<Due> PopDue(Clock::TimePoint now);
  // Whether the first entry's time has come (without the step-back rule).
  bool HasDue(Clock::TimePoint now) const { return !queue_.empty() && queue_.top().at <= now; }
  // Milliseconds until the first entry is due, rounded up, between 0 and
  // `max_ms`; `max_ms` when the queue is empty.
  std::int32_t WaitFor(Clock::TimePoint now, std::int32_t max_ms) const;
  bool empty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }

 private:
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue_;
  std::uint64_t next_order_ = 0;
};

}  // namespace voxhall::transport

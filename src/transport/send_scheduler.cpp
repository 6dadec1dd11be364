/*
 * Keeps the ready line and the resend deadlines for the connection table. The per-record Marks
 * flags prevent duplicate entries, and the caller clears them after popping an entry.
 */
#include "transport/send_scheduler.h"

#include <algorithm>
#include <chrono>

namespace voxhall::transport {

void SendScheduler::Schedule(Marks& marks, const SingleConnection& record) {
  if (marks.scheduled) return;
  marks.scheduled = true;
  ready_.push_back({record.PlayerId, record.ConnectionId});
}

std::optional<SendScheduler::Ready> SendScheduler::TakeReady() {
  if (ready_.empty()) return std::nullopt;
  const Ready front = ready_.front();
  ready_.pop_front();
  return front;
}

void SendScheduler::ArmResend(Marks& marks, SingleConnection& record, const Stopwatch& now) {
  if (marks.resend_armed || !record.InFlight) return;
  // A time already due, zero or negative, becomes 1 ms, so the deadline always lies after the
  // current time.
  const std::int32_t left = std::max(1, record.TimeUntilSend(now));
  resends_.Push(now.StartTime() + std::chrono::milliseconds(left), record.PlayerId,
                record.ConnectionId);
  marks.resend_armed = true;
}

}  // namespace voxhall::transport

/*
 * Keeps the reminder heap: Push tags each entry with a rising order so equal times leave first in,
 * first out, and PopDue and WaitFor read only the head.
 */
#include "transport/deadline_queue.h"

#include <algorithm>
#include <chrono>

#include "transport/connection.h"

namespace voxhall::transport {

void DeadlineQueue::Push(Clock::TimePoint at, std::uint32_t player_id,
                         std::uint32_t connection_id) {
  queue_.push(Due{at, next_order_++, player_id, connection_id});
}

std::optional<DeadlineQueue::Due> DeadlineQueue::PopDue(Clock::TimePoint now) {
  if (queue_.empty()) return std::nullopt;
  const Due top = queue_.top();
  // An entry further ahead than kTimerLimitMs means the clock stepped back after it was pushed, so
  // it counts as due now.
  const bool stale = top.at - now > std::chrono::milliseconds(SingleConnection::kTimerLimitMs);
  if (top.at > now && !stale) return std::nullopt;
  queue_.pop();
  return top;
}

std::int32_t DeadlineQueue::WaitFor(Clock::TimePoint now, std::int32_t max_ms) const {
  if (queue_.empty()) return max_ms;
  // Rounded up: with 0.4 ms left this gives 1, so the caller does not wake before the entry is
  // due.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(queue_.top().at - now).count();
  return static_cast<std::int32_t>(std::clamp<long long>(left, 0, max_ms));
}

}  // namespace voxhall::transport

#include "transport/deadline_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "transport/connection.h"

namespace voxhall::transport {
namespace {

using std::chrono::milliseconds;

const Clock::TimePoint kStart = Clock::TimePoint(std::chrono::hours(1));

std::vector<std::uint32_t> PopAllDue(DeadlineQueue& queue, Clock::TimePoint now) {
  std::vector<std::uint32_t> players;
  while (const auto due = queue.PopDue(now)) players.push_back(due->player_id);
  return players;
}

TEST(DeadlineQueueTest, EntriesComeDueEarliestFirstAndTiesInTheOrderMade) {
  DeadlineQueue queue;
  queue.Push(kStart + milliseconds(30), 1, 11);
  queue.Push(kStart + milliseconds(10), 2, 12);
  queue.Push(kStart + milliseconds(30), 3, 13);
  queue.Push(kStart + milliseconds(10), 4, 14);

  EXPECT_FALSE(queue.HasDue(kStart));
  EXPECT_TRUE(PopAllDue(queue, kStart + milliseconds(9)).empty());
  EXPECT_TRUE(queue.HasDue(kStart + milliseconds(10)));
  EXPECT_EQ(PopAllDue(queue, kStart + milliseconds(10)), (std::vector<std::uint32_t>{2, 4}));
  const auto due = queue.PopDue(kStart + milliseconds(31));
  ASSERT_TRUE(due);
  EXPECT_EQ(due->player_id, 1u);
  EXPECT_EQ(due->connection_id, 11u);
  EXPECT_EQ(PopAllDue(queue, kStart + milliseconds(31)), (std::vector<std::uint32_t>{3}));
  EXPECT_TRUE(queue.empty());
}

TEST(DeadlineQueueTest, WaitIsRoundedUpAndBounded) {
  DeadlineQueue queue;
  EXPECT_EQ(queue.WaitFor(kStart, 1000), 1000);  // nothing to wait for
  queue.Push(kStart + std::chrono::microseconds(2500), 1, 1);
  struct Case {
    Clock::TimePoint now;
    std::int32_t max_ms;
    std::int32_t wait;
  };
  for (const Case& c : std::vector<Case>{
           {kStart, 1000, 3},                      // 2.5 ms rounds up
           {kStart + milliseconds(5), 1000, 0},    // overdue
           {kStart - milliseconds(5000), 1000, 1000},  // far ahead: the bound
       }) {
    EXPECT_EQ(queue.WaitFor(c.now, c.max_ms), c.wait);
  }
}

TEST(DeadlineQueueTest, AnEntryBeyondAnyTimerIsDueAtOnceAfterTheClockSteppedBack) {
  DeadlineQueue queue;
  const Clock::TimePoint back = kStart - milliseconds(SingleConnection::kTimerLimitMs + 1);
  queue.Push(kStart + milliseconds(1), 7, 7);
  // Seen from a clock that stepped back, the entry lies further ahead than a
  // record's timer can reach: it must not wait that long.
  EXPECT_EQ(PopAllDue(queue, back), (std::vector<std::uint32_t>{7}));
  // Within the timers' reach an entry still waits for its time.
  queue.Push(kStart + milliseconds(SingleConnection::kTimerLimitMs), 8, 8);
  EXPECT_TRUE(PopAllDue(queue, kStart).empty());
}

}  // namespace
}  // namespace voxhall::transport

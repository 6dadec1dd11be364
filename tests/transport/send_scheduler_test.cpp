// The send schedule: each record in the ready line at most once and in turn,
// one resend deadline per command in flight, and time-out reminders by time.
#include "transport/send_scheduler.h"

#include <gtest/gtest.h>

#include "test_packets.h"

namespace voxhall::transport {
namespace {

using testing::Outgoing;

class SendSchedulerTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  SingleConnection a_{clock_, 1, 10, "127.0.0.1", 6000, 1};
  SingleConnection b_{clock_, 2, 20, "127.0.0.1", 6001, 1};
  SendScheduler::Marks ma_, mb_;
  SendScheduler schedule_;
};

TEST_F(SendSchedulerTest, ReadyLineHoldsEachRecordOnceInTurn) {
  schedule_.Schedule(ma_, a_);
  schedule_.Schedule(mb_, b_);
  schedule_.Schedule(ma_, a_);  // already in line
  auto first = schedule_.TakeReady();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->player_id, 1u);
  EXPECT_EQ(first->connection_id, 10u);
  ma_.scheduled = false;
  schedule_.Schedule(ma_, a_);  // more to send: to the back, behind b
  EXPECT_EQ(schedule_.TakeReady()->player_id, 2u);
  EXPECT_EQ(schedule_.TakeReady()->player_id, 1u);
  EXPECT_FALSE(schedule_.HasReady());
  EXPECT_FALSE(schedule_.TakeReady());
}

TEST_F(SendSchedulerTest, ResendIsArmedOnceWhileACommandIsInFlight) {
  const Stopwatch start(clock_);
  schedule_.ArmResend(ma_, a_, start);  // nothing in flight
  EXPECT_FALSE(ma_.resend_armed);

  a_.ReliableQueue.Push(Outgoing(PacketClass::CommandPacket, 1));
  ASSERT_NE(a_.NextOutgoing(start), nullptr);
  ASSERT_NE(a_.InFlight, nullptr);
  schedule_.ArmResend(ma_, a_, start);
  schedule_.ArmResend(ma_, a_, start);  // armed already: no second deadline
  EXPECT_TRUE(ma_.resend_armed);
  const std::int32_t wait = schedule_.ResendWait(start.StartTime(), 1000);
  EXPECT_GT(wait, 0);
  EXPECT_FALSE(schedule_.PopResendDue(start.StartTime()));

  clock_.AdvanceMs(wait);
  const auto due = schedule_.PopResendDue(clock_.Now());
  ASSERT_TRUE(due);
  EXPECT_EQ(due->player_id, 1u);
  EXPECT_FALSE(schedule_.PopResendDue(clock_.Now()));  // only one was made
}

TEST_F(SendSchedulerTest, TimeoutRemindersComeDueInTimeOrder) {
  const Clock::TimePoint now = clock_.Now();
  schedule_.RemindAt(now + std::chrono::milliseconds(50), a_);
  schedule_.RemindAt(now + std::chrono::milliseconds(20), b_);
  EXPECT_FALSE(schedule_.TimeoutDue(now));
  EXPECT_EQ(schedule_.TimeoutWait(now, 1000), 20);
  clock_.AdvanceMs(60);
  EXPECT_TRUE(schedule_.TimeoutDue(clock_.Now()));
  EXPECT_EQ(schedule_.PopTimeoutDue(clock_.Now())->player_id, 2u);
  EXPECT_EQ(schedule_.PopTimeoutDue(clock_.Now())->player_id, 1u);
  EXPECT_FALSE(schedule_.PopTimeoutDue(clock_.Now()));
}

}  // namespace
}  // namespace voxhall::transport

#include "protocol/failed_logins.h"

#include <gtest/gtest.h>

#include <string>

namespace voxhall::protocol {
namespace {

using std::chrono::seconds;

class FailedLoginsTest : public ::testing::Test {
 protected:
  FailedLogins table_;
  FailedLogins::TimePoint start_ = FailedLogins::TimePoint(std::chrono::hours(24));
  FailedLogins::TimePoint At(int s) const { return start_ + seconds(s); }

  // Counts `n` failures of the address at time `s`; answers how many started a block.
  int Fail(const std::string& address, int n, int s) {
    int blocks = 0;
    for (int i = 0; i < n; ++i) blocks += table_.CountFailure(address, At(s)) ? 1 : 0;
    return blocks;
  }
};

TEST_F(FailedLoginsTest, TenFailuresWithinAMinuteBlockTheAddressForFiveMinutes) {
  EXPECT_EQ(Fail("10.0.0.1", 9, 0), 0);
  EXPECT_FALSE(table_.Blocked("10.0.0.1", At(59)));
  EXPECT_EQ(Fail("10.0.0.1", 1, 59), 1);  // the tenth starts the block, once
  EXPECT_TRUE(table_.Blocked("10.0.0.1", At(59)));
  EXPECT_EQ(Fail("10.0.0.1", 20, 100), 0);  // no second block, no longer one
  EXPECT_TRUE(table_.Blocked("10.0.0.1", At(59 + 299)));
  EXPECT_FALSE(table_.Blocked("10.0.0.1", At(59 + 300)));
  // Another address is counted on its own.
  EXPECT_FALSE(table_.Blocked("10.0.0.2", At(60)));
  EXPECT_EQ(Fail("10.0.0.2", 9, 60), 0);
  EXPECT_FALSE(table_.Blocked("10.0.0.2", At(60)));
}

TEST_F(FailedLoginsTest, SlowFailuresNeverBlockAndEntriesGoWhenTheyNoLongerMatter) {
  for (int minute = 0; minute < 10; ++minute) EXPECT_EQ(Fail("10.0.0.1", 9, minute * 60), 0);
  EXPECT_FALSE(table_.Blocked("10.0.0.1", At(599)));
  EXPECT_EQ(table_.TrackedForTest(), 1u);
  EXPECT_FALSE(table_.Blocked("10.0.0.1", At(600)));  // its last window has passed
  EXPECT_EQ(table_.TrackedForTest(), 0u);
  Fail("10.0.0.2", 1, 700);
  Fail("10.0.0.3", 1, 800);  // a later failure sweeps out the stale entry
  EXPECT_EQ(table_.TrackedForTest(), 1u);
}

TEST_F(FailedLoginsTest, TheTableIsCappedAndKeepsItsBlockedAddresses) {
  EXPECT_EQ(Fail("blocked", FailedLogins::kMaxFailures, 0), 1);
  for (std::size_t i = 0; i < 2 * FailedLogins::kMaxAddresses; ++i) {
    table_.CountFailure("spoofed " + std::to_string(i), At(1));
  }
  EXPECT_EQ(table_.TrackedForTest(), FailedLogins::kMaxAddresses);
  EXPECT_TRUE(table_.Blocked("blocked", At(2)));
}

}  // namespace
}  // namespace voxhall::protocol

// A connection's figures as the administration shows them: loss in
// hundredths of a percent of what arrived plus what was lost, ping clamped to
// what the wire field holds.
#include "transport/buffer_statistics.h"

#include <gtest/gtest.h>

namespace voxhall::transport {
namespace {

TEST(BufferStatisticsTest, LossAndPingOfARecord) {
  struct Case {
    std::uint32_t received;
    std::uint64_t lost;
    std::int32_t rtt;
    std::uint16_t loss;
    std::uint16_t ping;
  };
  const Case cases[] = {
      {0, 5, 50, 0, 50},           // nothing received yet: no loss figure
      {997, 3, 12, 30, 12},        // 0.30 %
      {1, 0, 0, 0, 0},
      {1, 1, -3, 5000, 0},         // half lost; a negative average reads as 0
      {10, 0, 70000, 0, 65535},    // beyond the field: clamped
  };
  ManualClock clock;
  for (const Case& c : cases) {
    SingleConnection record(clock, 3, 77, "127.0.0.5", 6001, 1);
    record.PacketsReceived = c.received;
    record.PacketsLost = c.lost;
    record.AverageRtt = c.rtt;
    const ConnectionStats stats = ConnectionStatsOf(record);
    EXPECT_EQ(stats.loss, c.loss) << c.received << "/" << c.lost;
    EXPECT_EQ(stats.ping, c.ping) << c.rtt;
    EXPECT_EQ(stats.connection_id, 77u);
    EXPECT_EQ(stats.peer_address, "127.0.0.5");
  }

  BufferStatistics totals;
  totals.CountReceived(100);
  totals.CountReceived(40);
  totals.CountSent(3, 300);
  const BufferStats s = totals.Get();
  EXPECT_EQ(s.packets_received, 2u);
  EXPECT_EQ(s.bytes_received, 140u);
  EXPECT_EQ(s.packets_sent, 3u);
  EXPECT_EQ(s.bytes_sent, 300u);
}

}  // namespace
}  // namespace voxhall::transport

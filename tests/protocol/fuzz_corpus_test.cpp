// Replays the ban target harness's seed corpus, which keeps the inputs that
// found faults.
#include <gtest/gtest.h>

#include "ban_target_check.h"
#include "corpus_replay.h"

namespace voxhall::protocol {
namespace {

TEST(FuzzCorpusTest, BanTargetsReadBackAsThemselves) {
  const voxhall::fuzz::ReplayResult result =
      voxhall::fuzz::ReplayCorpus(VOXHALL_BAN_TARGET_CORPUS_DIR, fuzz::CheckBanTarget);
  EXPECT_GE(result.files, 5);
  EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
}

}  // namespace
}  // namespace voxhall::protocol

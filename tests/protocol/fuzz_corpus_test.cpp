// Replays the seed corpora of the ban target and voice session harnesses,
// which keep the inputs that found faults.
#include <gtest/gtest.h>

#include "ban_target_check.h"
#include "corpus_replay.h"
#include "voice_session_check.h"

namespace voxhall::protocol {
namespace {

TEST(FuzzCorpusTest, BanTargetsReadBackAsThemselves) {
  const voxhall::fuzz::ReplayResult result =
      voxhall::fuzz::ReplayCorpus(VOXHALL_BAN_TARGET_CORPUS_DIR, fuzz::CheckBanTarget);
  EXPECT_GE(result.files, 5);
  EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
}

// Each input logs players in, plays its commands and voice through the
// listener, and checks the player and channel lists after every step.
TEST(FuzzCorpusTest, VoiceSessionsKeepTheirListsConsistent) {
  const voxhall::fuzz::ReplayResult result =
      voxhall::fuzz::ReplayCorpus(VOXHALL_VOICE_SESSION_CORPUS_DIR, fuzz::CheckVoiceSession);
  EXPECT_GE(result.files, 10);
  EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
}

}  // namespace
}  // namespace voxhall::protocol

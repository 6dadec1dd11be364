// Replays the configuration file harness's seed corpus, which keeps the
// inputs that found faults.
#include <gtest/gtest.h>

#include "corpus_replay.h"
#include "ini_file_check.h"

namespace voxhall::common {
namespace {

TEST(FuzzCorpusTest, IniFileReadsBackWhatItWrites) {
  const voxhall::fuzz::ReplayResult result = voxhall::fuzz::ReplayCorpus(VOXHALL_INI_CORPUS_DIR, fuzz::CheckIniFile);
  EXPECT_GE(result.files, 5);
  EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
}

}  // namespace
}  // namespace voxhall::common

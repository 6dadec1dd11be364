// Replays the query session harness's seed corpus, which keeps the inputs
// that found faults.
#include <gtest/gtest.h>

#include "corpus_replay.h"
#include "query_session_check.h"

namespace voxhall::query {
namespace {

TEST(FuzzCorpusTest, QuerySessionsHold) {
  const voxhall::fuzz::ReplayResult result =
      voxhall::fuzz::ReplayCorpus(VOXHALL_QUERY_CORPUS_DIR, fuzz::CheckQuerySession);
  EXPECT_GE(result.files, 5);
  EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
}

}  // namespace
}  // namespace voxhall::query

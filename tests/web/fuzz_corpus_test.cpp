// Replays the seed corpora of the web harnesses (metrics access rule,
// template engine, request paths and parameters), which keep the inputs
// that found faults.
#include <gtest/gtest.h>

#include <filesystem>

#include "corpus_replay.h"
#include "metrics_access_check.h"
#include "template_engine_check.h"
#include "web_path_check.h"

namespace voxhall::web {
namespace {

TEST(FuzzCorpusTest, EveryCorpusHolds) {
  const struct {
    const char* folder;
    voxhall::fuzz::Check check;
  } harnesses[] = {
      {"metrics_access_corpus", fuzz::CheckMetricsAccess},
      {"template_engine_corpus", fuzz::CheckTemplateEngine},
      {"web_path_corpus", fuzz::CheckWebPath},
  };
  for (const auto& harness : harnesses) {
    const voxhall::fuzz::ReplayResult result = voxhall::fuzz::ReplayCorpus(
        std::filesystem::path(VOXHALL_FUZZ_CORPUS_DIR) / harness.folder, harness.check);
    EXPECT_GE(result.files, 5) << harness.folder;
    EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
  }
}

}  // namespace
}  // namespace voxhall::web

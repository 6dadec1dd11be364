// The fixture of the store tests: a new database file in a temporary folder,
// open, and the file read back into a new engine as a restart does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storage/tree_db.h"
#include "storage_test_util.h"

namespace voxhall::storage::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.SetOpenFlag(FBOpenFlag::kCreateNotExists);
    db_.SetFileName(path_);
    db_.SetActive(true);
    ASSERT_TRUE(db_.Active());
  }

  // The file as written so far, in a new engine.
  std::unique_ptr<FreeBase> Reread() const {
    auto db = std::make_unique<FreeBase>();
    db->SetFileName(path_);
    db->SetActive(true);
    return db;
  }

  TempDir dir_;
  std::string path_ = dir_.File("server.db");
  FreeBase db_;
};

}  // namespace voxhall::storage::testing

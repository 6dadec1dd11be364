/*
 * Exercises the ban store on a real database file in a temporary directory. Bans are added, loaded
 * and deleted under a per-server node, their ids come from a counter that outlives deletion and
 * reopening, and each add reaches the disk at once. The tests also check that bans live beside the
 * user and channel stores, that a file without bans loads unchanged and that stray entries are
 * skipped. They cover the refusal beyond kMaxBans and a failed write that leaves no ban.
 */
#include "storage/ban_store.h"

#include <gtest/gtest.h>

#include "storage/channel_store.h"
#include "storage/user_store.h"
#include "storage_test_util.h"

namespace voxhall::storage {
namespace {

constexpr char kServer[] = "server_cfg Default";
// The tests write to and inspect this node directly; it holds kServer's name, so the two must
// change together.
constexpr char kBansPath[] = "\\Servers\\server_cfg Default\\Bans";

StoredBan AddressBan(std::string_view address) {
  StoredBan ban;
  ban.address = address;
  ban.expires = 46000.25;
  ban.reason = "spam";
  ban.set_by = "admin";
  ban.created = 45999.5;
  return ban;
}

class BanStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  // kCreateNotExists lets the first open create the file. Reopen closes and opens the same path,
  // so later loads read what reached the disk.
  void Open() {
    db_.SetOpenFlag(FBOpenFlag::kCreateNotExists);
    db_.SetFileName(path_);
    db_.SetActive(true);
    ASSERT_TRUE(db_.Active());
  }
  void Reopen() {
    db_.SetActive(false);
    Open();
  }

  testing::TempDir dir_;
  std::string path_ = dir_.File("server.db");
  FreeBase db_;
};

TEST_F(BanStoreTest, BansSurviveAReopenWithEveryFieldAndIdsAreNeverGivenTwice) {
  StoredBan first = AddressBan("203.0.113.0/24");
  StoredBan second;
  second.nick_name = "Troll";
  second.reason = "rude";
  ASSERT_EQ(AddBan(db_, first, kServer), BanStoreResult::kOk);
  ASSERT_EQ(AddBan(db_, second, kServer), BanStoreResult::kOk);
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(second.id, 2);
  // Written at once: the file on disk holds them before any orderly close.
  FreeBase copy;
  copy.SetFileName(path_);
  copy.SetOpenFlag(FBOpenFlag::kReadOnly);
  copy.SetActive(true);
  // A second, read-only handle on the same file sees both bans, which holds only if AddBan wrote
  // each one out.
  EXPECT_EQ(LoadBans(copy, kServer).size(), 2u);

  Reopen();
  const std::vector<StoredBan> loaded = LoadBans(db_, kServer);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].id, 1);
  EXPECT_EQ(loaded[0].address.str(), "203.0.113.0/24");
  EXPECT_EQ(loaded[0].nick_name.str(), "");
  EXPECT_EQ(loaded[0].expires, 46000.25);
  EXPECT_EQ(loaded[0].reason.str(), "spam");
  EXPECT_EQ(loaded[0].set_by.str(), "admin");
  EXPECT_EQ(loaded[0].created, 45999.5);
  EXPECT_EQ(loaded[1].nick_name.str(), "Troll");
  // A ban added without an expiry loads with expires 0.
  EXPECT_EQ(loaded[1].expires, 0);

  // Deleting the newest ban does not give its id to the next one.
  EXPECT_EQ(DeleteBans(db_, {2}, kServer), BanStoreResult::kOk);
  EXPECT_EQ(DeleteBans(db_, {2}, kServer), BanStoreResult::kNotFound);
  StoredBan third = AddressBan("10.0.0.1");
  ASSERT_EQ(AddBan(db_, third, kServer), BanStoreResult::kOk);
  // The new ban gets id 3, not 2: the counter is kept apart from the bans and survives the reopen
  // below, after which the list holds ids 1 and 3.
  EXPECT_EQ(third.id, 3);
  Reopen();
  ASSERT_EQ(LoadBans(db_, kServer).size(), 2u);
  EXPECT_EQ(LoadBans(db_, kServer)[1].id, 3);
}

TEST_F(BanStoreTest, BansLiveBesideUsersAndChannelsWithoutDisturbingThem) {
  StoredUser user;
  user.login_name = "admin";
  user.password = "secret";
  ASSERT_TRUE(AddUser(db_, user, kServer));
  StoredBan ban = AddressBan("127.0.0.1");
  ASSERT_EQ(AddBan(db_, ban, kServer), BanStoreResult::kOk);
  StoredChannel channel;
  channel.name = "Lobby";
  // The channel store replaces its whole subtree at every stop.
  ASSERT_TRUE(ReplaceChannels(db_, {channel}, kServer));
  // The second replacement writes two channels, at indexes 0 and 1. The ban and the user beside
  // them must still load after the reopen.
  ASSERT_TRUE(ReplaceChannels(db_, {channel, channel}, kServer));
  Reopen();

  EXPECT_EQ(GetUserNames(db_, kServer), std::vector<std::string>{"admin"});
  EXPECT_TRUE(LoadChannel(db_, 1, kServer));
  EXPECT_FALSE(LoadChannel(db_, 2, kServer));
  EXPECT_EQ(LoadBans(db_, kServer).size(), 1u);
  // Another server has none.
  EXPECT_TRUE(LoadBans(db_, "server_cfg Other").empty());
}

TEST_F(BanStoreTest, AFileWithoutBansLoadsAsBefore) {
  db_.SetActive(false);
  // The file comes from test data that holds users but no bans node.
  testing::WriteFile(path_, testing::ReadFile(std::string(VOXHALL_STORAGE_TEST_DATA) + "/valid/users_logins.db"));
  Open();
  const auto users_before = GetUserNames(db_, kServer);
  EXPECT_TRUE(LoadBans(db_, kServer).empty());
  EXPECT_EQ(GetUserNames(db_, kServer), users_before);
  EXPECT_EQ(db_.GetEntry(kBansPath, EntryKind::kNode), nullptr);  // reading creates nothing
}

TEST_F(BanStoreTest, StrayEntriesAreSkippedAndTheTenThousandFirstBanIsRefused) {
  db_.CreateNode(std::string(kBansPath) + "\\not a number");
  db_.CreateNode(std::string(kBansPath) + "\\-4");
  db_.WriteString(std::string(kBansPath) + "\\17", "a value, not a node");
  // A non-numeric name, a negative index and a value where a node is expected are each skipped, so
  // nothing loads.
  EXPECT_TRUE(LoadBans(db_, kServer).empty());
  db_.DeleteEntry(db_.GetEntry(std::string(kBansPath) + "\\not a number", EntryKind::kNode));
  db_.DeleteEntry(db_.GetEntry(std::string(kBansPath) + "\\-4", EntryKind::kNode));

  // Filled without a flush for each, which AddBan would do.
  for (std::size_t i = 1; i < kMaxBans; ++i) {
    db_.WriteString(std::string(kBansPath) + "\\" + std::to_string(i) + "\\Address", "10.0.0.1");
  }
  StoredBan last = AddressBan("10.0.0.2");
  ASSERT_EQ(AddBan(db_, last, kServer), BanStoreResult::kOk);
  EXPECT_EQ(last.id, static_cast<std::int32_t>(kMaxBans));  // the counter skips taken ids
  StoredBan refused = AddressBan("10.0.0.3");
  // With kMaxBans entries present, the next add is refused as kFull, and the count loaded stays at
  // kMaxBans.
  EXPECT_EQ(AddBan(db_, refused, kServer), BanStoreResult::kFull);
  EXPECT_EQ(LoadBans(db_, kServer).size(), kMaxBans);
}

TEST_F(BanStoreTest, AFailedWriteIsReportedAndLeavesNoBan) {
  // Reopen first so that the file exists on disk before it is opened read-only. The add then fails
  // at its write and is reported as kWriteFailed.
  Reopen();
  db_.SetActive(false);
  db_.SetOpenFlag(FBOpenFlag::kReadOnly);
  db_.SetActive(true);
  StoredBan ban = AddressBan("10.0.0.1");
  EXPECT_EQ(AddBan(db_, ban, kServer), BanStoreResult::kWriteFailed);
  EXPECT_TRUE(LoadBans(db_, kServer).empty());
}

}  // namespace
}  // namespace voxhall::storage

/*
 * Tests of the user store functions against the open database that the StoreTest fixture gives.
 * AddUser, SaveUser and DeleteUser change the tree under a server's Users node and flush it. A
 * counted login only changes memory. Names of users and servers match without regard to case. A
 * write the disk refuses is undone in memory. Reread opens the file in a second engine, which
 * shows what actually reached disk.
 */
#include "storage/user_store.h"

#include <gtest/gtest.h>

#include "common/date_time.h"
#include "store_fixture.h"
#include "common/file_io.h"
#include "storage_test_util.h"

namespace voxhall::storage {
namespace {

// LoadUser and GetUserNames also find users under this name written in other letter cases.
constexpr char kServer[] = "server_cfg Default";
// The node that AddUser makes for Admin() under kServer; Key appends a field name to it.
constexpr char kUserPath[] = "\\Servers\\server_cfg Default\\Users\\admin";

// The last three fields are set to non-zero values so that the tests can show AddUser ignores
// them: it writes Logins 0, Created as the current time and no LastChanged.
StoredUser Admin(std::string_view password = "secret") {
  StoredUser user;
  user.login_name = "admin";
  user.password = password;
  user.nick_name = "admin";
  user.privileges = 9;
  user.registered_by = "Server";
  user.logins = 77;           // not written
  user.created = 12345;       // not written
  user.last_changed = 54321;  // not written
  return user;
}

class UserStoreTest : public testing::StoreTest {
 protected:
  // For example, Key("NickName") gives "\\Servers\\server_cfg Default\\Users\\admin\\NickName".
  std::string Key(std::string_view key) const {
    return std::string(kUserPath) + "\\" + std::string(key);
  }
};

TEST_F(UserStoreTest, AddUserWritesEveryFieldAndFlushes) {
  // before and after enclose the call, so Created has to be a Now() value taken inside AddUser.
  const double before = common::Now();
  ASSERT_TRUE(AddUser(db_, Admin(), kServer));
  const double after = common::Now();
  EXPECT_EQ(db_.ReadString(Key("LogInName"), ""), "admin");
  EXPECT_EQ(db_.ReadString(Key("LogInPassWord"), ""), "secret");
  EXPECT_EQ(db_.ReadString(Key("NickName"), ""), "admin");
  EXPECT_EQ(db_.ReadInteger(Key("Priviliges"), -1), 9);
  EXPECT_EQ(db_.ReadString(Key("RegisteredBy"), ""), "Server");
  EXPECT_EQ(db_.ReadInteger(Key("Logins"), -1), 0);
  const double created = db_.ReadFloat(Key("Created"), 0);
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  // A user added and never changed nor logged in has no last-change time.
  EXPECT_EQ(db_.ReadFloat(Key("LastChanged"), -1), -1);
  EXPECT_GT(db_.CurrentFileSize(), 66);

  // Only the flushed file is visible to this second engine, so this shows that AddUser wrote to
  // disk.
  const std::unique_ptr<FreeBase> reread_file = Reread();
  FreeBase& reread = *reread_file;
  // The last argument is false, so this load is not counted as a login and leaves Logins and
  // LastChanged alone.
  auto user = LoadUser(reread, "admin", kServer, false);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->password, "secret");
  EXPECT_EQ(user->last_changed, 0);
}

TEST_F(UserStoreTest, LoginNamesIgnoreCase) {
  ASSERT_TRUE(AddUser(db_, Admin(), kServer));
  // Both the login and the server name differ in case from what was added, and they still match.
  auto user = LoadUser(db_, "ADMIN", "SERVER_CFG default", false);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->login_name, "admin");  // as stored
  StoredUser other = Admin();
  other.login_name = "Admin";
  // "Admin" counts as the same user as "admin", so it is refused and the list keeps one name.
  EXPECT_FALSE(AddUser(db_, other, kServer));
  EXPECT_EQ(GetUserNames(db_, kServer)->size(), 1u);
}

TEST_F(UserStoreTest, LoadUserFillsTheRecord) {
  ASSERT_TRUE(AddUser(db_, Admin(), kServer));
  auto user = LoadUser(db_, "admin", kServer, false);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->login_name, "admin");
  EXPECT_EQ(user->password, "secret");
  EXPECT_EQ(user->nick_name, "admin");
  EXPECT_EQ(user->privileges, 9);
  EXPECT_EQ(user->registered_by, "Server");
  EXPECT_EQ(user->logins, 0);
  EXPECT_GT(user->created, 40000);
  EXPECT_EQ(user->last_changed, 0);
  EXPECT_FALSE(LoadUser(db_, "nobody", kServer, false));
  EXPECT_FALSE(LoadUser(db_, "admin", "server_cfg Other", false));
}

// A counted load raises Logins and sets LastChanged in memory only; the file keeps its bytes until
// some flush.
TEST_F(UserStoreTest, CountedLoginWaitsForTheNextFlush) {
  ASSERT_TRUE(AddUser(db_, Admin(), kServer));
  const std::string on_disk = testing::ReadFile(path_);
  const double before = common::Now();
  auto user = LoadUser(db_, "admin", kServer, true);
  ASSERT_TRUE(user);
  // The record holds the values read before the count was raised.
  EXPECT_EQ(user->logins, 0);  // as read, before the count
  EXPECT_EQ(db_.ReadInteger(Key("Logins"), -1), 1);
  EXPECT_GE(db_.ReadFloat(Key("LastChanged"), 0), before);
  EXPECT_EQ(testing::ReadFile(path_), on_disk);
  LoadUser(db_, "admin", kServer, true);
  EXPECT_EQ(db_.ReadInteger(Key("Logins"), -1), 2);
  db_.Flush();
  EXPECT_NE(testing::ReadFile(path_), on_disk);
}

// SaveUser writes the record's fields but sets Logins to 0 even though the record holds 2. It
// keeps Created and stamps LastChanged.
TEST_F(UserStoreTest, SaveUserResetsLoginsAndSetsOnlyLastChanged) {
  ASSERT_TRUE(AddUser(db_, Admin(), kServer));
  const double created = db_.ReadFloat(Key("Created"), 0);
  LoadUser(db_, "admin", kServer, true);
  LoadUser(db_, "admin", kServer, true);
  auto user = LoadUser(db_, "admin", kServer, false);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->logins, 2);
  user->password = "changed";
  const double before = common::Now();
  ASSERT_TRUE(SaveUser(db_, *user, kServer));
  EXPECT_EQ(db_.ReadString(Key("LogInPassWord"), ""), "changed");
  EXPECT_EQ(db_.ReadInteger(Key("Logins"), -1), 0);
  EXPECT_EQ(db_.ReadFloat(Key("Created"), 0), created);
  EXPECT_GE(db_.ReadFloat(Key("LastChanged"), 0), before);

  const std::unique_ptr<FreeBase> reread_file = Reread();
  FreeBase& reread = *reread_file;
  EXPECT_EQ(LoadUser(reread, "admin", kServer, false)->password, "changed");
}

TEST_F(UserStoreTest, SaveUserSetsCreatedWhenItIsMissing) {
  // The user node exists but has no Created. SaveUser fills Created in and, in that case, leaves
  // LastChanged unset.
  db_.CreateNode(kUserPath);
  ASSERT_TRUE(SaveUser(db_, Admin(), kServer));
  EXPECT_GT(db_.ReadFloat(Key("Created"), 0), 40000);
  EXPECT_EQ(db_.ReadFloat(Key("LastChanged"), -1), -1);
}

TEST_F(UserStoreTest, SaveUserNeedsAnExistingUser) {
  // There is no user node yet, so SaveUser fails. The login name picks the node, so a changed name
  // finds no user.
  EXPECT_FALSE(SaveUser(db_, Admin(), kServer));
  ASSERT_TRUE(AddUser(db_, Admin(), kServer));
  StoredUser renamed = Admin();
  renamed.login_name = "root";  // renaming is not possible
  EXPECT_FALSE(SaveUser(db_, renamed, kServer));
  EXPECT_FALSE(LoadUser(db_, "root", kServer, false));
}

TEST_F(UserStoreTest, AddUserRefusesNamesThatAreNoPath) {
  StoredUser user = Admin();
  user.login_name = "";
  // An empty name and a name that ends in a backslash are refused.
  EXPECT_FALSE(AddUser(db_, user, kServer));
  user.login_name = "trailing\\";
  EXPECT_FALSE(AddUser(db_, user, kServer));
  // A name that reaches into another user's node leaves that user alone.
  ASSERT_TRUE(AddUser(db_, Admin(), kServer));
  // Names that contain a backslash are refused. They would point at a field of admin or at a
  // nested node.
  user.login_name = "admin\\LogInName";
  user.password = "other";
  EXPECT_FALSE(AddUser(db_, user, kServer));
  user.login_name = "new\\user";
  EXPECT_FALSE(AddUser(db_, user, kServer));
  EXPECT_EQ(LoadUser(db_, "admin", kServer, false)->password, Admin().password);
  EXPECT_EQ(GetUserNames(db_, kServer)->size(), 1u);
}

TEST_F(UserStoreTest, LongStoredTextsAreCutTo29WhenRead) {
  ASSERT_TRUE(AddUser(db_, Admin(), kServer));
  // This writes straight into the tree, past AddUser, with 35 characters; LoadUser returns only
  // the first 29.
  db_.WriteString(Key("LogInPassWord"), std::string(35, 'p'));  // another writer
  auto user = LoadUser(db_, "admin", kServer, false);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->password, std::string(29, 'p'));
}

TEST_F(UserStoreTest, PrivilegesAreA16BitWord) {
  StoredUser user = Admin();
  user.privileges = 0xFFFF;
  ASSERT_TRUE(AddUser(db_, user, kServer));
  // 0xFFFF reads back as 65535, not as -1.
  EXPECT_EQ(db_.ReadInteger(Key("Priviliges"), 0), 0xFFFF);  // zero-extended
  db_.WriteInteger(Key("Priviliges"), 0x12345);
  // Only the low 16 bits are kept: 0x12345 loads as 0x2345.
  EXPECT_EQ(LoadUser(db_, "admin", kServer, false)->privileges, 0x2345);
}

TEST_F(UserStoreTest, GetUserNames) {
  // With no Users node the result is empty (no value); an existing empty node gives an empty list.
  EXPECT_FALSE(GetUserNames(db_, kServer));
  db_.CreateNode("\\Servers\\server_cfg Default\\Users");
  auto empty = GetUserNames(db_, kServer);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  for (const char* name : {"zed", "amy", "Bob"}) {
    StoredUser user = Admin();
    user.login_name = name;
    ASSERT_TRUE(AddUser(db_, user, kServer));
  }
  // Names come in the order they were added, not sorted.
  EXPECT_EQ(*GetUserNames(db_, "SERVER_CFG DEFAULT"),
            (std::vector<std::string>{"zed", "amy", "Bob"}));
  // A user node without "LogInName" gives an empty name.
  db_.CreateNode("\\Servers\\server_cfg Default\\Users\\bare");
  // The bare node comes last, and its missing LogInName reads as "".
  EXPECT_EQ(GetUserNames(db_, kServer)->back(), "");
}

// A change the disk refuses is reported as not saved and taken back in
// memory, so that a later flush of anything else cannot write it either.
TEST_F(UserStoreTest, ChangesTheDiskRefusesAreReportedAndTakenBack) {
  ASSERT_TRUE(AddUser(db_, Admin(), kServer));
  const std::string on_disk = testing::ReadFile(path_);
  StoredUser changed = Admin("changed");
  StoredUser other = Admin();
  other.login_name = "other";

  // A write limit of 0 makes every flush fail; -1 lifts the limit again.
  common::TEST_SetWriteLimit(0);
  const StoreResult results[] = {AddUser(db_, other, kServer), SaveUser(db_, changed, kServer),
                                 DeleteUser(db_, "admin", kServer)};
  common::TEST_SetWriteLimit(-1);
  for (const StoreResult& result : results) {
    EXPECT_FALSE(result);
    EXPECT_TRUE(result.NotSaved());
  }
  // The file is unchanged, and memory is as well: "other" is absent and admin keeps its old
  // password.
  EXPECT_EQ(testing::ReadFile(path_), on_disk);
  EXPECT_FALSE(LoadUser(db_, "other", kServer, false));
  const auto admin = LoadUser(db_, "admin", kServer, false);
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->password.str(), "secret");
  // A refusal is not a failed write.
  EXPECT_FALSE(DeleteUser(db_, "nobody", kServer).NotSaved());
  EXPECT_FALSE(AddUser(db_, Admin(), kServer).NotSaved());
}

TEST_F(UserStoreTest, DeleteUserRemovesTheNodeAndFlushes) {
  ASSERT_TRUE(AddUser(db_, Admin(), kServer));
  StoredUser other = Admin();
  other.login_name = "other";
  ASSERT_TRUE(AddUser(db_, other, kServer));
  // The delete matches without regard to case; a second delete finds nothing.
  EXPECT_TRUE(DeleteUser(db_, "ADMIN", kServer));
  EXPECT_FALSE(DeleteUser(db_, "admin", kServer));
  EXPECT_EQ(db_.GetEntry(kUserPath, EntryKind::kNode), nullptr);
  // The default comes back because the field went away with its node.
  EXPECT_EQ(db_.ReadString(Key("LogInName"), "gone"), "gone");

  const std::unique_ptr<FreeBase> reread_file = Reread();
  FreeBase& reread = *reread_file;
  EXPECT_EQ(*GetUserNames(reread, kServer), (std::vector<std::string>{"other"}));
}

TEST_F(UserStoreTest, InactiveDatabaseHasNoUsers) {
  // This engine was never activated, so every call fails.
  FreeBase inactive;
  EXPECT_FALSE(GetUserNames(inactive, kServer));
  EXPECT_FALSE(AddUser(inactive, Admin(), kServer));
  EXPECT_FALSE(SaveUser(inactive, Admin(), kServer));
  EXPECT_FALSE(LoadUser(inactive, "admin", kServer, true));
  EXPECT_FALSE(DeleteUser(inactive, "admin", kServer));
}

TEST_F(UserStoreTest, UsersOfServersAreSeparate) {
  // The same login under two servers gives two separate records.
  ASSERT_TRUE(AddUser(db_, Admin("one"), "server_cfg A"));
  ASSERT_TRUE(AddUser(db_, Admin("two"), "server_cfg B"));
  EXPECT_EQ(LoadUser(db_, "admin", "server_cfg A", false)->password, "one");
  EXPECT_EQ(LoadUser(db_, "admin", "server_cfg B", false)->password, "two");
}

}  // namespace
}  // namespace voxhall::storage

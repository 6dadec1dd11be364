// Files that hold passwords: new ones are the owner's alone (POSIX: mode
// 0600; Windows: an access list that names only the current user, SYSTEM
// and the Administrators group, inheriting nothing), a replaced file keeps
// the access of the file it replaces, a replacement that fails leaves the
// old file and says why, and a file another program holds for a moment is
// still replaced.
#include "platform/file_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

namespace voxhall::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WriteFile;

#ifdef _WIN32
std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string result(text);
  LocalFree(text);
  return result;
}

std::string CurrentUserSidText() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  return SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// "protected" or "inherits", then the accounts the access list allows, in
// order: what decides who may read the file.
std::string AccessText(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "unreadable";
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  std::vector<std::string> accounts;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      accounts.push_back("type" + std::to_string(ace->AceType));
      continue;
    }
    accounts.push_back(SidText(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
  }
  LocalFree(descriptor);
  std::sort(accounts.begin(), accounts.end());
  std::string text = (control & SE_DACL_PROTECTED) != 0 ? "protected" : "inherits";
  for (const std::string& account : accounts) text += " " + account;
  return text;
}

std::string OwnerOnlyAccess() {
  std::vector<std::string> accounts = {CurrentUserSidText(), "S-1-5-18", "S-1-5-32-544"};
  std::sort(accounts.begin(), accounts.end());
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  std::string text = "protected";
  for (const std::string& account : accounts) text += " " + account;
  return text;
}

// A file whose access differs from the owner-only one: the folder's.
void GiveOtherAccess(const std::string& path) {
  std::FILE* file = OpenCreating(path, false, 0644);
  ASSERT_NE(file, nullptr);
  std::fclose(file);
}
#else
std::string AccessText(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "unreadable";
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

std::string OwnerOnlyAccess() { return "600"; }

void GiveOtherAccess(const std::string& path) {
  WriteFile(path, "");
  ::chmod(path.c_str(), 0640);
}
#endif

// Writes `bytes` to `path` + ".new" and puts it in place of `path`.
bool Replace(const std::string& path, const std::string& bytes, std::string& reason) {
  std::FILE* file = OpenCreating(path + ".new", false, 0600);
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                       std::fflush(file) == 0 && SyncFile(file);
  std::fclose(file);
  return written && ReplaceWithFile(path + ".new", path, 0600, reason);
}

TEST(FileWriteTest, NewFilesAreTheOwnersAlone) {
  testing::TempDir dir;
  for (bool append : {false, true}) {
    const std::string path = dir.File(append ? "appended" : "written");
    std::FILE* file = OpenCreating(path, append, 0600);
    ASSERT_NE(file, nullptr) << path;
    std::fputs("secret", file);
    std::fclose(file);
  }
  std::string reason;
  ASSERT_TRUE(Replace(dir.File("replaced"), "secret", reason)) << reason;
  FileLock lock;
  ASSERT_EQ(lock.Lock(dir.File("locked")), FileLock::Result::Locked);

  for (const char* name : {"written", "appended", "replaced", "locked"}) {
    EXPECT_EQ(AccessText(dir.File(name)), OwnerOnlyAccess()) << name;
  }
}

TEST(FileWriteTest, ReplacedFileKeepsTheAccessOfTheFileItReplaces) {
  testing::TempDir dir;
  const std::string path = dir.File("server.ini");
  GiveOtherAccess(path);
  const std::string before = AccessText(path);
  ASSERT_NE(before, OwnerOnlyAccess());
  std::string reason;
  ASSERT_TRUE(Replace(path, "new", reason)) << reason;
  EXPECT_EQ(AccessText(path), before);
  EXPECT_EQ(ReadFile(path), "new");

  // A replacement file left behind by a crash, with other access, does not
  // pass that access on to a file that did not exist.
  const std::string fresh = dir.File("server.db");
  GiveOtherAccess(fresh + ".new");
  ASSERT_TRUE(Replace(fresh, "db", reason)) << reason;
  EXPECT_EQ(AccessText(fresh), OwnerOnlyAccess());
}

TEST(FileWriteTest, FailedReplacementLeavesTheOldFileAndGivesTheReason) {
  testing::TempDir dir;
  // A folder with content where the file should go cannot be replaced.
  const std::string path = dir.File("server.db");
  fs::create_directory(path);
  WriteFile(dir.File("server.db/kept"), "old");
  WriteFile(path + ".new", "new");
  std::string reason;
  EXPECT_FALSE(ReplaceWithFile(path + ".new", path, 0600, reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(ReadFile(dir.File("server.db/kept")), "old");
  EXPECT_EQ(ReadFile(path + ".new"), "new");  // the caller's to remove
}

TEST(FileWriteTest, FileHeldByAnotherProgramForAMomentIsStillReplaced) {
  testing::TempDir dir;
  const std::string path = dir.File("server.db");
  WriteFile(path, "old");
  // Windows refuses to replace a file that is open without delete sharing,
  // as the C library opens files.
  auto holder = std::make_unique<std::ifstream>(path, std::ios::binary);
  ASSERT_TRUE(holder->is_open());
  std::thread release([&holder] {
    std::this_thread::sleep_for(150ms);
    holder.reset();
  });
  std::string reason;
  EXPECT_TRUE(Replace(path, "new", reason)) << reason;
  release.join();
  EXPECT_EQ(ReadFile(path), "new");

#ifdef _WIN32
  // Held for longer than the retries last: refused with the system's reason,
  // and the old file stays.
  std::ifstream keeps(path, std::ios::binary);
  ASSERT_TRUE(keeps.is_open());
  EXPECT_FALSE(Replace(path, "newer", reason));
  EXPECT_FALSE(reason.empty());
  keeps.close();
  EXPECT_EQ(ReadFile(path), "new");
#endif
}

}  // namespace
}  // namespace voxhall::platform

/*
 * Tests IniFile against real files in a temporary folder: defaults for a missing file, lookups
 * that ignore letter case, the integer, boolean and quoted-string reading rules, edits that keep
 * comments and line order, line breaks removed from what is written, quoting that lets values read
 * back unchanged, a failed Flush, and writes from several threads serialised by Transaction. The
 * fixture's Write and Read go straight to the file, so each expectation sees exactly the bytes
 * that Flush produced or that the parser was given.
 */
#include "common/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace voxhall::common {
namespace {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
 protected:
  void Write(const std::string& text) { voxhall::testing::WriteFile(path_, text); }
  std::string Read() const { return voxhall::testing::ReadFile(path_); }

  voxhall::testing::TempDir dir_;
  // path_ uses dir_ in its initialiser, so dir_ must stay declared above it; members are built in
  // declaration order.
  std::string path_ = dir_.File("server.ini");
};

TEST_F(IniFileTest, MissingFileReadsDefaultsAndIsCreatedByFlush) {
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Main Config", "X", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadInteger("Main Config", "X", 7), 7);
  // Reading alone never creates the file; only Flush writes it, with CRLF line ends and the
  // section name as written.
  EXPECT_FALSE(fs::exists(path_));
  ini.WriteInteger("Main Config", "X", 8);
  ASSERT_TRUE(ini.Flush());
  EXPECT_EQ(Read(), "[Main Config]\r\nX=8\r\n");
}

TEST_F(IniFileTest, ReadsWithoutCaseAndWithTypeRules) {
  Write(
      "[main config]\n"
      "httpserver port = 80\n"
      "Hex1=$1F\n"
      "Hex2=0x10\n"
      "Bad=12abc\n"
      "BoolText=true\n"
      "BoolZero=0\n"
      "BoolOther=-3\n"
      "Quoted=\" a b \"\n"
      "Padded=   value  \n"
      "[Other]\n"
      "httpserver port=99\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadInteger("Main Config", "HTTPServer Port", 1), 80);
  EXPECT_EQ(ini.ReadInteger("MAIN CONFIG", "hex1", 0), 31);
  EXPECT_EQ(ini.ReadInteger("Main Config", "Hex2", 0), 16);
  // A number followed by other text is no number, so the default 5 comes back; "$1F" and "0x10"
  // are hexadecimal, giving 31 and 16.
  EXPECT_EQ(ini.ReadInteger("Main Config", "Bad", 5), 5);
  EXPECT_TRUE(ini.ReadBool("Main Config", "BoolText", true));
  // "true" is not an integer, so ReadBool returns whichever default it is given; "0" reads false
  // and any other integer, even -3, reads true.
  EXPECT_FALSE(ini.ReadBool("Main Config", "BoolText", false));
  EXPECT_FALSE(ini.ReadBool("Main Config", "BoolZero", true));
  EXPECT_TRUE(ini.ReadBool("Main Config", "BoolOther", false));
  EXPECT_EQ(ini.ReadString("Main Config", "Quoted", ""), " a b ");
  EXPECT_EQ(ini.ReadString("Main Config", "Padded", ""), "value");
  EXPECT_EQ(ini.ReadInteger("other", "HTTPServer Port", 0), 99);
}

TEST_F(IniFileTest, WritesInPlaceAndLeavesOtherLinesAlone) {
  Write(
      "; a comment\r\n"
      "[A]\r\n"
      "one=1\r\n"
      "Two=2\r\n"
      "\r\n"
      "[B]\r\n"
      "x=y\r\n");
  IniFile ini(path_);
  // The key matches "Two" without regard to case, and the stored name takes the case of this
  // write.
  ini.WriteString("a", "TWO", "22");       // replaced in place
  ini.WriteString("A", "three", "3");      // added at the end of its section
  // An unknown section goes at the end of the file after a blank line.
  ini.WriteString("C", "new", "n");        // section appended
  ASSERT_TRUE(ini.Flush());
  EXPECT_EQ(Read(),
            "; a comment\r\n"
            "[A]\r\n"
            "one=1\r\n"
            "TWO=22\r\n"
            "three=3\r\n"
            "\r\n"
            "[B]\r\n"
            "x=y\r\n"
            "\r\n"
            "[C]\r\n"
            "new=n\r\n");
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"one", "TWO", "three"}));
}

TEST_F(IniFileTest, LineBreaksInAValueCannotAddKeysOrSections) {
  {
    IniFile ini(path_);
    // CR and LF, alone or paired, are removed from section, name and value before storing, so a
    // value cannot start a new key or section line.
    ini.WriteString("server_cfg A", "ServerName", "Nice\r\nServerPassword=\n[Main Config]\rX=1");
    // The section name loses its LF and becomes "server_cfg A[B]", so no section "B" appears.
    ini.WriteString("server_cfg A\n[B]", "Key\r\nY", "v");
    ASSERT_TRUE(ini.Flush());
  }
  IniFile back(path_);
  EXPECT_EQ(back.ReadString("server_cfg A", "ServerName", ""), "NiceServerPassword=[Main Config]X=1");
  EXPECT_FALSE(back.ValueExists("server_cfg A", "ServerPassword"));
  EXPECT_FALSE(back.SectionExists("Main Config"));
  EXPECT_FALSE(back.SectionExists("B"));
}

// A value with blanks at an end, or in quotes of its own, is stored in
// quotes, so that it reads back as it was written; other values are stored
// as they are.
TEST_F(IniFileTest, ValuesReadBackAsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain value", "plain value"},   {" padded ", "\" padded \""},
      {"\tTab", "\"\tTab\""},            {"\"quoted\"", "\"\"quoted\"\""},
      {"\"", "\""},                    {"a \"b\"", "a \"b\""},
      {"", ""},
  };
  {
    IniFile ini(path_);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      ini.WriteString("S", "k" + std::to_string(i), cases[i].first);
    }
    ASSERT_TRUE(ini.Flush());
  }
  IniFile back(path_);
  const std::string text = Read();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "k" + std::to_string(i);
    EXPECT_EQ(back.ReadString("S", key, "missing"), cases[i].first) << key;
    EXPECT_NE(text.find(key + "=" + cases[i].second + "\r\n"), std::string::npos) << key;
  }
}

TEST_F(IniFileTest, FailedFlushKeepsChangesAndReportsPath) {
  // The parent folder does not exist, so Flush fails; the changes stay pending and the error text
  // names the path.
  IniFile ini((dir_.path() / "missing-dir" / "server.ini").string());
  ini.WriteString("A", "k", "v");
  EXPECT_FALSE(ini.Flush());
  EXPECT_TRUE(ini.Dirty());
  EXPECT_NE(ini.LastError().find("missing-dir"), std::string::npos);
}

TEST_F(IniFileTest, TransactionsFromThreadsDoNotLoseWrites) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kWrites; ++i) {
        // The lock is held across load, write and Flush; without it two threads could load the
        // same file and the later Flush would drop the other's key.
        auto lock = IniFile::Transaction();
        IniFile ini(path_);
        ini.WriteInteger("T" + std::to_string(t), "k" + std::to_string(i), i);
        ASSERT_TRUE(ini.Flush());
      }
    });
  }
  for (auto& th : threads) th.join();
  IniFile ini(path_);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread's section must end with all 25 of its keys.
    EXPECT_EQ(ini.ReadSection("T" + std::to_string(t)).size(), static_cast<std::size_t>(kWrites));
  }
}

}  // namespace
}  // namespace voxhall::common

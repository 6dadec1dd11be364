/*
 * These tests load the main configuration from an ini file, write it back, and clamp integer
 * reads. LoadMainConfig fills a MainConfig from an IniFile, and WriteBackMainConfig stores the
 * resulting values into the same file. Each test runs in the same order: write the text with
 * Write, open an IniFile on it, load, then write back. A second IniFile opened on the same path
 * then shows what reached the disk, separately from what the in-memory config holds.
 */
#include "host/main_config.h"

#include <gtest/gtest.h>


#include "support/temp_dir.h"

namespace voxhall::host {
namespace {


// Each test gets its own temporary directory, so no server.ini is left over from another test.
class MainConfigTest : public ::testing::Test {
 protected:
  void Write(const std::string& text) { voxhall::testing::WriteFile(path_, text); }

  // dir_ is declared before path_ so that it is constructed first; path_'s initializer calls
  // dir_.File.
  voxhall::testing::TempDir dir_;
  std::string path_ = dir_.File("server.ini");
};

TEST_F(MainConfigTest, DefaultsAreWrittenBack) {
  common::IniFile ini(path_);
  MainConfig config;
  config.HTTPServerPort = 1;  // LoadMainConfig starts from the defaults
  ASSERT_TRUE(LoadMainConfig(ini, config));
  WriteBackMainConfig(ini, config);
  EXPECT_EQ(config.HTTPServerPort, 14534);
  EXPECT_EQ(config.TCPQueryPort, 51234);
  EXPECT_TRUE(config.WebPostEnabled);

  common::IniFile back(path_);
  // ReadSection lists key names in file order, so this fixes both which keys a first write-back
  // creates and the order it writes them in.
  EXPECT_EQ(back.ReadSection("Main Config"),
            (std::vector<std::string>{"ExternalIPDectection", "ExternalIPCheckURL",
                                      "HTTPServer Port", "HTTPServer Enabled", "HTTPServer TLS",
                                      "HTTPServer Certificate", "HTTPServer PrivateKey",
                                      "DateTimeFormat", "TCPQueryPort", "BoundToIp",
                                      "MetricsToken"}));
  EXPECT_EQ(back.ReadSection("WebPost"),
            (std::vector<std::string>{"AdminEmail", "ISPLinkURL", "ISPName", "ISPCountry", "Enabled",
                                      "PostURL"}));
  EXPECT_EQ(back.ReadString("Main Config", "DateTimeFormat", ""), "dd-mm-yyyy hh:nn:ss");
  EXPECT_EQ(back.ReadString("WebPost", "ISPName", ""), "Private");
  EXPECT_FALSE(config.HTTPServerTLS);
  // Booleans are written back as 0 or 1, whatever spelling they were read from.
  EXPECT_EQ(back.ReadString("Main Config", "HTTPServer TLS", "?"), "0");
  // The "?" fallback tells a key written with an empty value apart from a key that is missing.
  EXPECT_EQ(back.ReadString("Main Config", "HTTPServer Certificate", "?"), "");
}

// Section and key names match regardless of case, and the surrounding spaces are trimmed. A value
// that is not a number keeps its default, "true" counts as on, and ISPName is cut from 40
// characters to 29.
TEST_F(MainConfigTest, ValuesAreNormalised) {
  Write(
      "[main config]\n"
      "httpserver port=80\n"
      "BoundToIp=   192.168.1.5   \n"
      "TCPQueryPort=oops\n"
      "HTTPServer TLS=1\n"
      "HTTPServer Certificate=  /etc/voxhall/site.pem \n"
      "[WebPost]\n"
      "Enabled=true\n"
      "ISPName=" + std::string(40, 'i') + "\n"
      "PostURL=  http://extra.example/post  \n");
  common::IniFile ini(path_);
  MainConfig config;
  ASSERT_TRUE(LoadMainConfig(ini, config));
  WriteBackMainConfig(ini, config);
  EXPECT_EQ(config.HTTPServerPort, 80);
  EXPECT_EQ(config.BoundToIp, "192.168.1.5");
  EXPECT_EQ(config.TCPQueryPort, 51234);
  EXPECT_TRUE(config.WebPostEnabled);
  EXPECT_EQ(config.ISPName, std::string(29, 'i'));
  EXPECT_EQ(config.PostURL, "http://extra.example/post");
  EXPECT_TRUE(config.HTTPServerTLS);
  EXPECT_EQ(config.HTTPServerCertificate, "/etc/voxhall/site.pem");

  common::IniFile back(path_);
  EXPECT_EQ(back.ReadString("WebPost", "ISPName", ""), std::string(29, 'i'));
  EXPECT_EQ(back.ReadString("Main Config", "BoundToIp", ""), "192.168.1.5");
  EXPECT_EQ(back.ReadInteger("Main Config", "TCPQueryPort", 0), 51234);
  EXPECT_EQ(back.ReadString("Main Config", "HTTPServer Certificate", ""), "/etc/voxhall/site.pem");

  // "0" turns WebPost off. The fresh file has no other keys, so this checks only the flag.
  Write("[WebPost]\nEnabled=0\n");
  common::IniFile off(path_);
  ASSERT_TRUE(LoadMainConfig(off, config));
  EXPECT_FALSE(config.WebPostEnabled);
}

// Values are clamped to the given bounds: 70000 becomes 65535 and -4 becomes 0. A missing key
// returns the default.
TEST_F(MainConfigTest, ClampedIntegers) {
  Write("[S]\nServerMaxUsers=70000\nLow=-4\nOk=12\n");
  common::IniFile ini(path_);
  EXPECT_EQ(ReadClampedInteger(ini, "S", "ServerMaxUsers", 12, 0, 65535), 65535);
  EXPECT_EQ(ReadClampedInteger(ini, "S", "Low", 12, 0, 65535), 0);
  EXPECT_EQ(ReadClampedInteger(ini, "S", "Ok", 1, 0, 65535), 12);
  EXPECT_EQ(ReadClampedInteger(ini, "S", "Missing", 12, 0, 65535), 12);
}

}  // namespace
}  // namespace voxhall::host

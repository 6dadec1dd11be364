// The settings form's values as the table applies them to a server's
// settings: numbers that do not fit keep the old value, checkboxes and
// trimmed texts.
#include "host/settings_table.h"

#include <gtest/gtest.h>

#include "host/server_object.h"

namespace voxhall::host {
namespace {

// Finds a table row by key. For an unknown key it records a failure and returns the first row, so
// the caller still gets a valid reference.
const ServerSetting& Row(std::string_view key) {
  for (const ServerSetting& row : ServerSettings()) {
    if (row.key == key) return row;
  }
  ADD_FAILURE() << "no row " << key;
  return ServerSettings().front();
}

TEST(SettingsTableTest, FormNumbersOutsideTheBoundsOrNotDecimalKeepTheValue) {
  struct Case {
    const char* sent;
    std::uint16_t expected;
  };
  // Only plain decimal digits within 0..65535 are taken. A sign, a space, a trailing letter, an
  // empty text or overflow all leave the 7 set before.
  for (const Case& c : {Case{"40", 40}, Case{"0", 0}, Case{"65535", 65535}, Case{"65536", 7},
                        Case{"99999999999999999999", 7}, Case{"-1", 7}, Case{"+5", 7},
                        Case{"", 7}, Case{"4x", 7}, Case{" 4", 7}}) {
    protocol::ServerData d;
    d.MaxUsers = 7;
    ApplyFormValue(Row("ServerMaxUsers"), d, c.sent);
    EXPECT_EQ(d.MaxUsers, c.expected) << '"' << c.sent << '"';
  }
}

TEST(SettingsTableTest, FormCheckboxesAndTexts) {
  protocol::ServerData d;
  // A checkbox is on only for "1", so the browser's usual "on" turns it off.
  ApplyFormValue(Row("AllowCodecGSM148"), d, "on");
  EXPECT_FALSE(d.AllowCodecGSM148);
  ApplyFormValue(Row("AllowCodecGSM148"), d, "1");
  EXPECT_TRUE(d.AllowCodecGSM148);

  // The password is trimmed, but the server name keeps its spaces and is only cut to 29
  // characters.
  ApplyFormValue(Row("ServerPassword"), d, "  pw  ");
  EXPECT_EQ(d.Password, "pw");
  ApplyFormValue(Row("ServerName"), d, "  name  ");
  EXPECT_EQ(d.ServerName, "  name  ");
  ApplyFormValue(Row("ServerName"), d, std::string(40, 'n'));
  EXPECT_EQ(d.ServerName, std::string(29, 'n'));
}

// NextPlayerId is not a table row: ApplyDefaults leaves its 42 alone, and CopySettings leaves the
// copy at 1.
TEST(SettingsTableTest, DefaultsAndCopiesTouchOnlyTheTable) {
  protocol::ServerData d;
  d.NextPlayerId = 42;
  d.MaxUsers = 3;
  ApplyDefaults(ServerSettings(), d);
  EXPECT_EQ(d.MaxUsers, 12);
  EXPECT_EQ(d.WelcomeMessage, kDefaultWelcomeMessage);
  EXPECT_EQ(d.NextPlayerId, 42);

  protocol::ServerData copy;
  CopySettings(ServerSettings(), d, copy);
  EXPECT_EQ(copy.WelcomeMessage, kDefaultWelcomeMessage);
  EXPECT_EQ(copy.NextPlayerId, 1);
}

}  // namespace
}  // namespace voxhall::host

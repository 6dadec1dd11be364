// The tray icon's menu model: the items and their order, the greyed
// "&Administration", and the "Your Ip's" submenu after each kind of check.
#include "tray/tray_menu.h"

#include <gtest/gtest.h>

namespace voxhall::tray {
namespace {

using Kind = MenuItem::Kind;

// Builds the address list a check delivers; with only the first argument it is a list of local
// addresses, external detection off and no failure.
masterlist::AddressList Addresses(std::vector<std::string> local, bool show_external = false,
                                  std::string external = {}, bool failed = false) {
  masterlist::AddressList list;
  list.local = std::move(local);
  list.show_external = show_external;
  list.external = std::move(external);
  list.failed = failed;
  return list;
}

// The captions of `items`, "-" for a separator, with the hint after a tab.
std::vector<std::string> Captions(const std::vector<MenuItem>& items) {
  std::vector<std::string> captions;
  for (const MenuItem& item : items) {
    if (item.kind == Kind::Separator) {
      captions.push_back("-");
    } else {
      captions.push_back(item.hint.empty() ? item.caption : item.caption + "\t" + item.hint);
    }
  }
  return captions;
}

TEST(TrayMenuTest, TopLevelItemsAndAdministrationGreyedWhenTheSiteIsOff) {
  // Runs once with the site on and once off; only the enabled flag of the first item may differ
  // between the two passes.
  for (const bool web : {true, false}) {
    const std::vector<MenuItem> menu = TrayMenu({.administration_enabled = web});
    EXPECT_EQ(Captions(menu),
              (std::vector<std::string>{"&Administration", "-", "Your Ip's", "-", "&Exit"}));
    EXPECT_EQ(menu[0].enabled, web);
    EXPECT_EQ(menu[0].command, kAdministrationCommand);
    EXPECT_EQ(menu[0].image, MenuImage::Administration);
    EXPECT_EQ(menu[2].kind, Kind::Submenu);
    EXPECT_EQ(menu[2].image, MenuImage::Addresses);
    EXPECT_TRUE(menu[4].enabled);
    EXPECT_EQ(menu[4].command, kExitCommand);
    EXPECT_EQ(menu[4].image, MenuImage::Exit);
    // Until the first check has delivered, the address submenu is empty.
    EXPECT_TRUE(menu[2].submenu.empty());
  }
}

TEST(TrayMenuTest, AddressSubmenuAfterACheck) {
  struct Case {
    const char* name;
    masterlist::AddressList list;
    std::vector<std::string> expected;
  };
  // A failed check and detection turned off give the same submenu: local addresses only, with no
  // external entry.
  const std::vector<Case> cases = {
      {"three local and the external one",
       Addresses({"192.168.1.5", "10.0.0.2", "172.16.0.9"}, true, "203.0.113.7"),
       {"192.168.1.5\tLocal IP", "10.0.0.2\tLocal IP", "172.16.0.9\tLocal IP",
        "203.0.113.7\tExternal IP", "-", "Update IP's"}},
      {"detection off", Addresses({"192.168.1.5"}), {"192.168.1.5\tLocal IP", "-", "Update IP's"}},
      {"failed check",
       Addresses({"192.168.1.5"}, false, "", true),
       {"192.168.1.5\tLocal IP", "-", "Update IP's"}},
      {"no address at all", Addresses({}), {"-", "Update IP's"}},
      {"an ampersand is shown, not taken as the accelerator",
       Addresses({}, true, "a&b"),
       {"a&&b\tExternal IP", "-", "Update IP's"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the addresses are set; the other menu options keep their defaults.
    const std::vector<MenuItem> menu = TrayMenu({.addresses = c.list});
    // Whatever the list holds, the submenu ends with a separator and then "Update IP's", even when
    // there is no address at all.
    EXPECT_EQ(Captions(menu[2].submenu), c.expected);
    EXPECT_EQ(menu[2].submenu.back().command, kUpdateIpsCommand);
    EXPECT_EQ(menu[2].submenu.back().image, MenuImage::Update);
  }
}

TEST(TrayMenuTest, AddressItemsCopyTheirOwnAddress) {
  const masterlist::AddressList list = Addresses({"192.168.1.5", "10.0.0.2"}, true, "x&y");
  const std::vector<MenuItem> menu = TrayMenu({.addresses = list});
  const std::vector<std::pair<std::string, MenuImage>> expected = {
      {"192.168.1.5", MenuImage::LocalIp},
      {"10.0.0.2", MenuImage::LocalIp},
      {"x&y", MenuImage::ExternalIp}};
  // Command ids run from kFirstAddressCommand in submenu order, local addresses first and then the
  // external one, so two locals and one external use offsets 0 to 2 and offset 3 is unused.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const MenuItem* item = FindMenuCommand(menu, kFirstAddressCommand + i);
    ASSERT_NE(item, nullptr) << i;
    // The copy text keeps the single ampersand of "x&y", while the caption doubles it, as the
    // "a&b" case shows.
    EXPECT_EQ(item->copy_text, expected[i].first);
    EXPECT_EQ(item->image, expected[i].second);
    EXPECT_TRUE(item->enabled);
  }
  EXPECT_EQ(FindMenuCommand(menu, kFirstAddressCommand + 3), nullptr);
  EXPECT_EQ(FindMenuCommand(menu, kUpdateIpsCommand)->caption, "Update IP's");
}

TEST(TrayMenuTest, ExternalEntryIsCutAndGreyedWhenItHasNothingToCopy) {
  const std::string long_answer(100, '7');
  auto external = [](const std::string& text) {
    // With no local addresses, the external entry is the first item of the submenu.
    return TrayMenu({.addresses = Addresses({}, true, text)})[2].submenu[0];
  };
  // An empty external answer still gets an entry while detection is on, but it is greyed.
  EXPECT_FALSE(external("").enabled);
  // A 100-character answer is cut to its first 64 characters, in both the copy text and the
  // caption.
  EXPECT_EQ(external(long_answer).copy_text, long_answer.substr(0, 64));
  EXPECT_EQ(external(long_answer).caption, long_answer.substr(0, 64));
}

TEST(TrayMenuTest, AdministrationUrl) {
  EXPECT_EQ(AdministrationUrl(14534, false), "http://127.0.0.1:14534/");
  EXPECT_EQ(AdministrationUrl(8443, true), "https://127.0.0.1:8443/");
}

}  // namespace
}  // namespace voxhall::tray

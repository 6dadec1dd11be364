// The notification-area icon's pop-up menu as plain data: its items in
// order, which are greyed out, and what the "Your Ip's" submenu lists after
// an address check. The window turns it into a Win32 menu each time it opens
// it; the tests read it directly. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "masterlist/ip_check.h"

namespace voxhall::tray {

// The pictures of the menu items.
enum class MenuImage { None, Administration, Exit, Update, LocalIp, ExternalIp, Addresses };

// Command identifiers of the items; the address items count up from
// kFirstAddressCommand in the order the submenu lists them.
enum MenuCommand : unsigned {
  kNoCommand = 0,
  kAdministrationCommand = 100,
  kExitCommand = 101,
  kUpdateIpsCommand = 102,
  kFirstAddressCommand = 200,
};

struct MenuItem {
  enum class Kind { Command, Separator, Submenu };
  Kind kind = Kind::Command;
  std::string caption = {};  // "&" marks the accelerator, "&&" shows an ampersand
  std::string hint = {};     // "Local IP" or "External IP"; shown beside the caption
  MenuImage image = MenuImage::None;
  unsigned command = kNoCommand;
  bool enabled = true;
  std::string copy_text = {};  // an address item's address, for the clipboard
  std::vector<MenuItem> submenu = {};
};

struct MenuState {
  // The web administration runs (it is on and started).
  bool administration_enabled = false;
  // The last check's addresses; none until the first check has delivered.
  std::optional<masterlist::AddressList> addresses = {};
};

// "&Administration", a separator, "Your Ip's" with its submenu, a separator
// and "&Exit". The submenu is empty until the first check; after it, one
// "Local IP" item per local address, the "External IP" item when detection
// is on (greyed out when the service named no address), a separator and
// "Update IP's".
std::vector<MenuItem> TrayMenu(const MenuState& state);

// The item with `command`, searched through the submenus; nullptr if none.
const MenuItem* FindMenuCommand(const std::vector<MenuItem>& menu, unsigned command);

// The address of the local web administration: "http://127.0.0.1:<port>/",
// "https://..." when it is served over TLS.
std::string AdministrationUrl(std::int64_t port, bool tls);

}  // namespace voxhall::tray

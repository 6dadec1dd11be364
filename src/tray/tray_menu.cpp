/*
 * Builds the tray menu model as plain values: TrayMenu lays out the fixed items and, once
 * addresses have arrived, a submenu whose address items get consecutive command numbers;
 * FindMenuCommand later maps a chosen command back to its item, and AdministrationUrl forms the
 * loopback link.
 */
#include "tray/tray_menu.h"

namespace voxhall::tray {

namespace {

// The longest address caption; the external one is whatever the service said.
constexpr std::size_t kMaxAddressLength = 64;

MenuItem Separator() { return MenuItem{.kind = MenuItem::Kind::Separator}; }

MenuItem AddressItem(const std::string& address, const char* hint, MenuImage image,
                     unsigned command) {
  // Captions are cut to kMaxAddressLength bytes and the copied text is the cut text too; each '&'
  // is doubled, so "a&b" becomes "a&&b" and shows as "a&b" rather than underlining b.
  const std::string text = address.substr(0, kMaxAddressLength);
  std::string caption;
  for (char c : text) {
    caption += c;
    if (c == '&') caption += '&';  // an ampersand, not an accelerator
  }
  return MenuItem{.caption = caption,
                  .hint = hint,
                  .image = image,
                  .command = command,
                  .enabled = !text.empty(),  // nothing to copy
                  .copy_text = text};
}

std::vector<MenuItem> AddressMenu(const masterlist::AddressList& list) {
  std::vector<MenuItem> items;
  // Commands count up from kFirstAddressCommand: two local addresses and the external one get 200,
  // 201 and 202.
  unsigned command = kFirstAddressCommand;
  for (const std::string& address : list.local) {
    items.push_back(AddressItem(address, "Local IP", MenuImage::LocalIp, command++));
  }
  if (list.show_external) {
    items.push_back(AddressItem(list.external, "External IP", MenuImage::ExternalIp, command++));
  }
  items.push_back(Separator());
  items.push_back(
      MenuItem{.caption = "Update IP's", .image = MenuImage::Update, .command = kUpdateIpsCommand});
  return items;
}

}  // namespace

std::vector<MenuItem> TrayMenu(const MenuState& state) {
  std::vector<MenuItem> menu;
  menu.push_back(MenuItem{.caption = "&Administration",
                          .image = MenuImage::Administration,
                          .command = kAdministrationCommand,
                          .enabled = state.administration_enabled});
  menu.push_back(Separator());
  MenuItem addresses{
      .kind = MenuItem::Kind::Submenu, .caption = "Your Ip's", .image = MenuImage::Addresses};
  // Without addresses the submenu is still listed, but empty.
  if (state.addresses) addresses.submenu = AddressMenu(*state.addresses);
  menu.push_back(std::move(addresses));
  menu.push_back(Separator());
  menu.push_back(MenuItem{.caption = "&Exit", .image = MenuImage::Exit, .command = kExitCommand});
  return menu;
}

const MenuItem* FindMenuCommand(const std::vector<MenuItem>& menu, unsigned command) {
  for (const MenuItem& item : menu) {
    // Only command items match, so a submenu with the same number is skipped; the search goes
    // depth-first in menu order and answers the first match.
    if (item.kind == MenuItem::Kind::Command && item.command == command) return &item;
    if (const MenuItem* found = FindMenuCommand(item.submenu, command)) return found;
  }
  return nullptr;
}

std::string AdministrationUrl(std::int64_t port, bool tls) {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace voxhall::tray

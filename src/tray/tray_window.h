// The process's window on Windows: the borderless splash picture with the
// version text while the server starts, then, hidden for good, the owner of
// the notification-area icon and its pop-up menu ("&Administration", "Your
// Ip's" with the host's addresses, "&Exit"). Closing it runs the shut-down
// sequence. Main thread only; the Post... functions may be called from any
// thread.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/settings.h"
#include "masterlist/ip_check.h"
#include "tray/tray_menu.h"

namespace voxhall::tray {

// Messages the window accepts from other threads.
inline constexpr UINT kAddressesMessage = WM_APP + 1;  // a check delivered its list
inline constexpr UINT kStopMessage = WM_APP + 2;       // an orderly stop was asked for
inline constexpr UINT kUpdateIpsMessage = WM_APP + 3;  // an address update was asked for
inline constexpr UINT kReloadMessage = WM_APP + 4;     // a reload was asked for

// `utf8` as UTF-16 for the system's functions; text that is not UTF-8 is
// read in the system's code page.
std::wstring WideText(const std::string& utf8);

struct TrayWindowOptions {
  HINSTANCE instance = nullptr;
  UINT splash_ms = 3000;
  std::function<void()> shutdown;  // the shut-down sequence
  std::function<void()> reload;    // the reload a service manager asks for
};

class TrayWindow {
 public:
  explicit TrayWindow(TrayWindowOptions options);
  // Removes the icon and destroys the window if it still exists.
  ~TrayWindow();
  TrayWindow(const TrayWindow&) = delete;
  TrayWindow& operator=(const TrayWindow&) = delete;

  // Creates the window, shows the splash and adds the icon. False when the
  // window cannot be created.
  bool ShowSplash();
  // After a successful start-up: greys out "&Administration" when the web
  // administration does not run and starts the splash timer.
  void ServerStarted(const host::MainConfig& config);

  HWND handle() const { return window_; }
  bool ShutDown() const { return shut_down_; }

  // Any thread: asks the window to close (which shuts the server down) or
  // to check the addresses again.
  void PostStop() const;
  void PostUpdateIps() const;

  // Runs the shut-down sequence once and destroys the window, which ends the
  // message loop: "&Exit", a stop request, the end of the session.
  void Close();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  void Paint();
  void AddIcon();
  void RemoveIcon();
  void EndSplash();
  void miUpdateIps();
  void ShowPopupMenu();
  void OnCommand(unsigned command);
  void OnAddresses();
  // The picture of `image` (the program's icon for None) at `size` pixels,
  // loaded once.
  HICON Icon(MenuImage image, int size);

  TrayWindowOptions options_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  int dpi_ = 96;
  HBITMAP splash_ = nullptr;
  HFONT version_font_ = nullptr;
  bool icon_added_ = false;
  bool splash_showing_ = false;
  bool timer_running_ = false;
  bool menu_open_ = false;
  bool shut_down_ = false;
  std::string administration_url_;
  MenuState menu_state_;
  std::vector<MenuItem> shown_menu_;  // the model of the menu last opened
  std::map<std::pair<int, int>, HICON> icons_;

  std::mutex pending_mu_;  // guards pending_ between the check's thread and this one
  std::optional<masterlist::AddressList> pending_;
  std::unique_ptr<masterlist::IpCheckRunner> ip_check_;  // its thread posts to window_
};

}  // namespace voxhall::tray

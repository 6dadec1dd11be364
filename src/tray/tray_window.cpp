/*
 * Implements the tray window, a popup that shows the splash and then stays hidden while owning the
 * notification-area icon, the pop-up menu and the address check. ShowSplash creates it and adds
 * the icon; ServerStarted arms the splash timer, whose end starts the first address check. The
 * check's callback hands its result over under pending_mu_ and posts kAddressesMessage, so menu
 * state changes only on the window's thread. Close runs the shut-down sequence once and destroys
 * the window, whose WM_DESTROY ends the message loop.
 */
#include "tray/tray_window.h"

#include <shellapi.h>

#include <utility>

#include "host/version.h"
#include "tray/tray_resources.h"
#include "tray/tray_trace.h"

namespace voxhall::tray {

namespace {

constexpr wchar_t kWindowClass[] = L"VoxhallServerMain";
constexpr wchar_t kTitle[] = L"Voxhall Server";
// The shell's notifications about the icon arrive as this message.
constexpr UINT kTrayMessage = WM_USER + 1;
// Adding and deleting the icon must use this identifier with the same window.
constexpr UINT kTrayIconId = 1;
constexpr UINT_PTR kSplashTimer = 1;

// The splash picture and the place of the version text on it, in pixels at
// 96 dots per inch; the text ends at kVersionRight, right-aligned.
constexpr int kSplashWidth = 250;
constexpr int kSplashHeight = 200;
constexpr int kVersionRight = 238;
constexpr int kVersionTop = 138;
constexpr int kVersionHeight = 16;
constexpr int kVersionFontHeight = 11;
constexpr COLORREF kVersionColour = RGB(0xdf, 0xe9, 0xf5);

// MulDiv rounds to nearest: at 144 dpi, 250 pixels become 375 and 11 become 17 (16.5 rounded up).
int Scale(int pixels, int dpi) { return MulDiv(pixels, dpi, 96); }

int IconResource(MenuImage image) {
  switch (image) {
    case MenuImage::Administration:
      return IDI_ADMINISTRATION;
    case MenuImage::Exit:
      return IDI_EXIT;
    case MenuImage::Update:
      return IDI_UPDATE;
    case MenuImage::LocalIp:
      return IDI_LOCAL_IP;
    case MenuImage::ExternalIp:
      return IDI_EXTERNAL_IP;
    case MenuImage::Addresses:
      return IDI_ADDRESSES;
    case MenuImage::None:
      break;
  }
  return IDI_VOXHALL;
}

// Builds a Win32 pop-up menu from the model. The hint follows the caption
// after a tab, which the menu shows right-aligned; the pictures are drawn by
// the window (WM_MEASUREITEM, WM_DRAWITEM).
HMENU BuildMenu(const std::vector<MenuItem>& items) {
  HMENU menu = CreatePopupMenu();
  UINT position = 0;
  for (const MenuItem& item : items) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    std::wstring text;
    if (item.kind == MenuItem::Kind::Separator) {
      info.fMask = MIIM_FTYPE;
      info.fType = MFT_SEPARATOR;
    } else {
      // text is declared in the loop body so it still lives when InsertMenuItemW reads it at the
      // end of the iteration.
      text = WideText(item.hint.empty() ? item.caption : item.caption + "\t" + item.hint);
      info.fMask = MIIM_STRING | MIIM_STATE | MIIM_ID | MIIM_DATA;
      info.dwTypeData = text.data();
      info.fState = item.enabled ? MFS_ENABLED : MFS_GRAYED;
      info.wID = item.command;
      // The image travels in the item data; WM_DRAWITEM casts it back to MenuImage to pick the
      // icon.
      info.dwItemData = static_cast<ULONG_PTR>(item.image);
      if (item.image != MenuImage::None) {
        info.fMask |= MIIM_BITMAP;
        // HBMMENU_CALLBACK makes the menu ask the window to measure and draw the picture.
        info.hbmpItem = HBMMENU_CALLBACK;
      }
      if (item.kind == MenuItem::Kind::Submenu) {
        info.fMask |= MIIM_SUBMENU;
        // Submenus are built recursively; the parent owns each handle, so DestroyMenu on the top
        // menu frees them too.
        info.hSubMenu = BuildMenu(item.submenu);
      }
    }
    InsertMenuItemW(menu, position++, TRUE, &info);
  }
  return menu;
}

std::string Utf8(const std::wstring& text) {
  // An empty string is answered directly, since the size query would return 0 for it.
  if (text.empty()) return {};
  // The first call only measures; the second fills a string of exactly that length.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length,
                      nullptr, nullptr);
  return result;
}

// The menu as the user sees it, read back from the Win32 menu: items
// separated by " | ", a submenu's items in brackets, "(greyed)" after a
// greyed item and the tab before a hint written as " \t ".
std::string DescribeMenu(HMENU menu) {
  std::string text;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += " | ";
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      text += "-";
      continue;
    }
    wchar_t caption[256] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), caption, 256, MF_BYPOSITION);
    std::string item = Utf8(caption);
    if (const std::size_t tab = item.find('\t'); tab != std::string::npos) {
      item.replace(tab, 1, " \\t ");
    }
    text += item;
    if (info.fState & MFS_GRAYED) text += " (greyed)";
    if (info.hSubMenu != nullptr) text += " [" + DescribeMenu(info.hSubMenu) + "]";
  }
  return text;
}

void CopyToClipboard(HWND owner, const std::string& text) {
  const std::wstring wide = WideText(text);
  // If another window holds the clipboard, the copy is skipped.
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  const SIZE_T bytes = (wide.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* target = GlobalLock(memory)) {
      CopyMemory(target, wide.c_str(), bytes);
      GlobalUnlock(memory);
      // The clipboard owns the memory once it is set.
      if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

}  // namespace

std::wstring WideText(const std::string& utf8) {
  if (utf8.empty()) return {};
  UINT code_page = CP_UTF8;
  // MB_ERR_INVALID_CHARS makes the size query fail on bytes that are not valid UTF-8, which
  // selects the fallback.
  int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, utf8.data(),
                                   static_cast<int>(utf8.size()), nullptr, 0);
  if (length == 0) {  // not UTF-8: the system's code page, as the C library reads it
    code_page = CP_ACP;
    length =
        MultiByteToWideChar(code_page, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  }
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(),
                      length);
  return result;
}

TrayWindow::TrayWindow(TrayWindowOptions options) : options_(std::move(options)) {
  // The callback only stores the list under pending_mu_ and posts kAddressesMessage instead of
  // touching the menu state; a newer list replaces one not yet collected.
  ip_check_ =
      std::make_unique<masterlist::IpCheckRunner>([this](const masterlist::AddressList& list) {
        {
          std::lock_guard<std::mutex> lock(pending_mu_);
          pending_ = list;
        }
        PostMessageW(window_, kAddressesMessage, 0, 0);
      });
}

TrayWindow::~TrayWindow() {
  // Released before the window is destroyed, since its callback posts to window_.
  ip_check_.reset();
  RemoveIcon();
  if (window_ != nullptr) DestroyWindow(window_);
  // Icon caches each icon it loads, including the class and notification icons, so each is
  // destroyed here once.
  for (auto& [size, icon] : icons_) DestroyIcon(icon);
  if (splash_ != nullptr) DeleteObject(splash_);
  if (version_font_ != nullptr) DeleteObject(version_font_);
}

bool TrayWindow::ShowSplash() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &TrayWindow::WindowProc;
  window_class.hInstance = options_.instance;
  window_class.hIcon = Icon(MenuImage::None, GetSystemMetrics(SM_CXICON));
  window_class.hIconSm = Icon(MenuImage::None, GetSystemMetrics(SM_CXSMICON));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);

  // The manifest declares the program aware of the screen's resolution, so
  // the splash is scaled here rather than blurred by the system.
  if (HDC screen = GetDC(nullptr)) {
    // LOGPIXELSY gives the screen's dots per inch; at 120 the splash becomes 313 by 250 pixels.
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  splash_ = static_cast<HBITMAP>(
      LoadImageW(options_.instance, MAKEINTRESOURCEW(IDB_SPLASH), IMAGE_BITMAP, 0, 0, 0));
  // A negative height asks for the character height rather than the cell height, scaled like the
  // splash.
  version_font_ = CreateFontW(-Scale(kVersionFontHeight, dpi_), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                              FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                              CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Tahoma");

  const int width = Scale(kSplashWidth, dpi_);
  const int height = Scale(kSplashHeight, dpi_);
  // The full screen is the fallback if the work area cannot be read; centring in the work area
  // keeps the taskbar off the splash.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int left = work.left + (work.right - work.left - width) / 2;
  const int top = work.top + (work.bottom - work.top - height) / 2;
  // Registered before the window exists, so Handle recognises the shell's restart notice from the
  // first message.
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kWindowClass, kTitle, WS_POPUP, left,
                            top, width, height, nullptr, nullptr, options_.instance, this);
  if (window_ == nullptr) return false;
  AddIcon();
  splash_showing_ = true;
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);  // painted now: the start-up keeps this thread busy
  Trace("splash shown: " + host::VersionText());
  return true;
}

void TrayWindow::ServerStarted(const host::MainConfig& config) {
  // The item is enabled only when the web server is on with a positive port; the URL is formed
  // either way.
  menu_state_.administration_enabled = config.HTTPServerEnabled && config.HTTPServerPort > 0;
  administration_url_ = AdministrationUrl(config.HTTPServerPort, config.HTTPServerTLS);
  // If no timer can be set, the splash ends now rather than waiting for a timer that will not
  // fire.
  timer_running_ = SetTimer(window_, kSplashTimer, options_.splash_ms, nullptr) != 0;
  if (!timer_running_) EndSplash();
}

void TrayWindow::PostStop() const { PostMessageW(window_, kStopMessage, 0, 0); }

void TrayWindow::PostUpdateIps() const { PostMessageW(window_, kUpdateIpsMessage, 0, 0); }

LRESULT CALLBACK TrayWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    // On WM_NCCREATE the creation parameter carries the object; stored in GWLP_USERDATA it routes
    // later messages to Handle, while earlier ones go to DefWindowProcW.
    auto* self = static_cast<TrayWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TrayWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // On WM_NCDESTROY, the last message, the link is cleared and window_ set to null, so the
    // destructor does not destroy the window again.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->Handle(message, wparam, lparam);
}

LRESULT TrayWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // taskbar_created_ is 0 if registration failed; the second test keeps the WM_NULL that
  // ShowPopupMenu posts, which is message 0, from passing for a shell restart.
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // The shell started again (Explorer restarted): the icon is gone.
    if (!shut_down_) {
      // Removing first resets icon_added_, so AddIcon does not return early.
      RemoveIcon();
      AddIcon();
    }
    return 0;
  }
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_LBUTTONDOWN:  // imgFlashClick: only a running splash timer is ended early
      if (timer_running_) EndSplash();
      return 0;
    case WM_TIMER:
      if (wparam == kSplashTimer) EndSplash();
      return 0;
    case kTrayMessage:
      // The shell's notices still arrive while the menu's own loop runs.
      if (LOWORD(lparam) == WM_RBUTTONDOWN && !shut_down_ && !menu_open_) ShowPopupMenu();
      return 0;
    case WM_MEASUREITEM: {
      auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
      if (measure->CtlType != ODT_MENU) break;
      measure->itemWidth = static_cast<UINT>(GetSystemMetrics(SM_CXSMICON));
      measure->itemHeight = static_cast<UINT>(GetSystemMetrics(SM_CYSMICON));
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
      if (draw->CtlType != ODT_MENU) break;
      const int size = GetSystemMetrics(SM_CXSMICON);
      // The icon is centred vertically: a 24-pixel item and a 16-pixel icon put it 4 pixels below
      // the item's top.
      const int top = draw->rcItem.top + (draw->rcItem.bottom - draw->rcItem.top - size) / 2;
      DrawIconEx(draw->hDC, draw->rcItem.left, top,
                 Icon(static_cast<MenuImage>(draw->itemData), size), size, size, 0, nullptr,
                 DI_NORMAL);
      return TRUE;
    }
    case kAddressesMessage:
      OnAddresses();
      return 0;
    case kStopMessage:
      Close();
      return 0;
    case kUpdateIpsMessage:
      miUpdateIps();
      return 0;
    case kReloadMessage:
      if (options_.reload && !shut_down_) options_.reload();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // the session may end; WM_ENDSESSION stops the server
    case WM_ENDSESSION:
      // The process may be ended as soon as this returns: stop the server now.
      if (wparam) {
        Trace("session ending");
        Close();
      }
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_DESTROY:
      // Only a closed window ends the loop; one destroyed after a failed
      // start leaves the queue free for the message box that follows.
      if (shut_down_) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

void TrayWindow::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  RECT client;
  GetClientRect(window_, &client);
  if (splash_ != nullptr) {
    HDC source = CreateCompatibleDC(dc);
    // The bitmap is stretched from its own size over the whole client area, so a picture at 96 dpi
    // fills the scaled window; HALFTONE smooths the stretch and needs the brush origin set.
    HGDIOBJ old = SelectObject(source, splash_);
    BITMAP bitmap{};
    GetObjectW(splash_, sizeof bitmap, &bitmap);
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchBlt(dc, 0, 0, client.right, client.bottom, source, 0, 0, bitmap.bmWidth, bitmap.bmHeight,
               SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
  } else {
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }
  const std::wstring version = WideText(host::VersionText());
  // At 96 dpi the box spans x 0 to 238 and y 138 to 154, and the text is right-aligned against
  // 238.
  RECT place{0, Scale(kVersionTop, dpi_), Scale(kVersionRight, dpi_),
             Scale(kVersionTop + kVersionHeight, dpi_)};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kVersionColour);
  // The stock GUI font stands in if the scaled font could not be made; the previous font is put
  // back before EndPaint.
  HGDIOBJ old_font =
      SelectObject(dc, version_font_ ? version_font_ : GetStockObject(DEFAULT_GUI_FONT));
  DrawTextW(dc, version.c_str(), static_cast<int>(version.size()), &place,
            DT_RIGHT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old_font);
  EndPaint(window_, &paint);
}

void TrayWindow::AddIcon() {
  if (icon_added_ || window_ == nullptr) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = Icon(MenuImage::None, GetSystemMetrics(SM_CXSMICON));
  lstrcpynW(data.szTip, kTitle, ARRAYSIZE(data.szTip));
  // icon_added_ records success, so RemoveIcon only deletes an icon the shell accepted.
  icon_added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  Trace(icon_added_ ? "icon added" : "icon not added");
}

void TrayWindow::RemoveIcon() {
  if (!icon_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kTrayIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  icon_added_ = false;
}

void TrayWindow::EndSplash() {
  // Runs once: the timer, a click and a failed SetTimer all lead here, and the first address check
  // starts with it.
  if (!splash_showing_) return;
  if (timer_running_) KillTimer(window_, kSplashTimer);
  timer_running_ = false;
  splash_showing_ = false;
  ShowWindow(window_, SW_HIDE);
  Trace("splash ended");
  miUpdateIps();
}

void TrayWindow::miUpdateIps() {
  // One check at a time, none after shut-down or once the runner is released; a request while one
  // runs is dropped.
  if (shut_down_ || !ip_check_ || ip_check_->Running()) return;
  ip_check_->Start(masterlist::IpCheckRequestFromConfig());
}

void TrayWindow::OnAddresses() {
  std::optional<masterlist::AddressList> list;
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    // Swapping takes the list and leaves pending_ empty, so a repeated message finds nothing and
    // returns.
    list.swap(pending_);
  }
  if (!list || shut_down_) return;
  // Applied only here; the next menu opened shows the new submenu.
  menu_state_.addresses = std::move(list);
  std::string text;
  for (const std::string& address : menu_state_.addresses->local) text += " " + address;
  if (menu_state_.addresses->show_external) text += " external " + menu_state_.addresses->external;
  Trace("addresses:" + text);
}

void TrayWindow::ShowPopupMenu() {
  // The model is kept in shown_menu_ so a chosen address command can be mapped to its text after
  // the Win32 menu is destroyed.
  shown_menu_ = TrayMenu(menu_state_);
  HMENU menu = BuildMenu(shown_menu_);
  Trace("menu: " + DescribeMenu(menu));
  POINT at{};
  GetCursorPos(&at);
  // The menu closes on a click elsewhere only when its owner is in the
  // foreground, and only after the owner has received one more message.
  SetForegroundWindow(window_);
  menu_open_ = true;
  const UINT command = static_cast<UINT>(TrackPopupMenuEx(
      menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, window_, nullptr));
  menu_open_ = false;
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // Handled after DestroyMenu, so Close may run from here with no menu left open.
  if (command != kNoCommand) OnCommand(command);
}

void TrayWindow::OnCommand(unsigned command) {
  switch (command) {
    case kAdministrationCommand:  // Administration1Click
      if (menu_state_.administration_enabled) {
        ShellExecuteW(nullptr, L"open", WideText(administration_url_).c_str(), nullptr, nullptr,
                      SW_SHOWNORMAL);
      }
      return;
    case kExitCommand:  // Shutdown1Click
      Close();
      return;
    case kUpdateIpsCommand:
      miUpdateIps();
      return;
    default:  // miExternalIPClick: an address
      // Other commands are looked up in the model that was shown; a number with no item does
      // nothing.
      if (const MenuItem* item = FindMenuCommand(shown_menu_, command)) {
        CopyToClipboard(window_, item->copy_text);
      }
      return;
  }
}

void TrayWindow::Close() {
  // Runs once: a later WM_CLOSE, session end, stop request or the call after the loop returns
  // here.
  if (shut_down_) return;
  shut_down_ = true;
  Trace("shutting down");
  if (timer_running_) KillTimer(window_, kSplashTimer);
  timer_running_ = false;
  RemoveIcon();
  ShowWindow(window_, SW_HIDE);
  // A running check logs its failure; the log must outlive it.
  ip_check_.reset();
  // The server's shut-down runs on this thread, so the message loop waits until it is done.
  if (options_.shutdown) options_.shutdown();
  Trace("shut down");
  // With shut_down_ set, WM_DESTROY posts the quit that ends RunTrayFront's loop.
  DestroyWindow(window_);
}

HICON TrayWindow::Icon(MenuImage image, int size) {
  // Icons are cached by image and pixel size; each pair is loaded once and lives until the
  // destructor, and a failed load is cached as null too.
  const auto key = std::make_pair(static_cast<int>(image), size);
  if (const auto found = icons_.find(key); found != icons_.end()) return found->second;
  auto icon =
      static_cast<HICON>(LoadImageW(options_.instance, MAKEINTRESOURCEW(IconResource(image)),
                                    IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  icons_.emplace(key, icon);
  return icon;
}

}  // namespace voxhall::tray

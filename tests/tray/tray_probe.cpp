// A small Win32 program the tray front's screen test runs in the same Wine
// prefix, to do what a user does and report what a user sees:
//
//   tray_probe windows             lists the visible top-level windows:
//                                  class, title and rectangle, one a line
//   tray_probe wait CLASS SECONDS  waits for a visible window of CLASS
//                                  ("#32768" is an open menu, "#32770" a
//                                  message box) and prints its rectangle;
//                                  status 1 when none appears in time
//   tray_probe move X Y            moves the mouse to X, Y
//   tray_probe right-click X Y     moves the mouse to X, Y and presses and
//   tray_probe left-click X Y      releases the button there
//   tray_probe key K               presses and releases key K (a letter,
//                                  a digit, "enter", "escape" or an arrow:
//                                  "up", "down", "left", "right")
//   tray_probe end-session         asks the window of class
//                                  "VoxhallServerMain" whether the session
//                                  may end (prints its answer, 1 for yes),
//                                  then tells it that the session ends
//   tray_probe set-event NAME      sets the named event NAME
//   tray_probe tray-icon           prints the centre of the first icon of
//                                  the notification area (the shell's tray
//                                  window, or the small window Wine shows
//                                  when there is no tray)
//
// Input goes through SendInput, as from the mouse and the keyboard.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Narrow(const wchar_t* text) {
  std::string result;
  for (; *text; ++text) result += *text < 128 ? static_cast<char>(*text) : '?';
  return result;
}

BOOL CALLBACK PrintWindow(HWND window, LPARAM) {
  if (!IsWindowVisible(window)) return TRUE;
  wchar_t class_name[128] = {};
  wchar_t title[256] = {};
  GetClassNameW(window, class_name, 128);
  GetWindowTextW(window, title, 256);
  RECT rect;
  GetWindowRect(window, &rect);
  std::printf("%s\t%s\t%ld %ld %ld %ld\n", Narrow(class_name).c_str(), Narrow(title).c_str(),
              rect.left, rect.top, rect.right, rect.bottom);
  return TRUE;
}

struct Search {
  const wchar_t* class_name;
  HWND found;
};

BOOL CALLBACK FindVisible(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  wchar_t class_name[128] = {};
  GetClassNameW(window, class_name, 128);
  if (IsWindowVisible(window) && wcscmp(class_name, search->class_name) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindVisibleWindow(const wchar_t* class_name) {
  Search search{class_name, nullptr};
  EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void SendMouse(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof input);
}

void Move(int x, int y) {
  // Absolute coordinates in 0..65535 across the primary screen.
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = MulDiv(x, 65536, GetSystemMetrics(SM_CXSCREEN));
  input.mi.dy = MulDiv(y, 65536, GetSystemMetrics(SM_CYSCREEN));
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &input, sizeof input);
}

int Click(int x, int y, bool right) {
  Move(x, y);
  Sleep(100);
  SendMouse(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  Sleep(100);
  SendMouse(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
  return 0;
}

int Key(const std::string& name) {
  WORD key = 0;
  static const struct {
    const char* name;
    WORD key;
  } kNamed[] = {{"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"up", VK_UP},
                {"down", VK_DOWN},    {"left", VK_LEFT},     {"right", VK_RIGHT}};
  for (const auto& named : kNamed) {
    if (name == named.name) key = named.key;
  }
  if (key == 0 && name.size() == 1) {
    key = static_cast<WORD>(std::toupper(static_cast<unsigned char>(name[0])));
  }
  if (key == 0) return 2;
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = inputs[1].ki.wVk = key;
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, inputs, sizeof inputs[0]);
  return 0;
}

int Wait(const std::string& class_name, int seconds) {
  const std::wstring wide(class_name.begin(), class_name.end());
  for (int waited = 0; waited <= seconds * 10; ++waited) {
    if (HWND window = FindVisibleWindow(wide.c_str())) {
      RECT rect;
      GetWindowRect(window, &rect);
      std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}

int EndSession() {
  HWND window = FindWindowW(L"VoxhallServerMain", nullptr);
  if (window == nullptr) return 1;
  const LRESULT answer = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  std::printf("%d\n", static_cast<int>(answer));
  std::fflush(stdout);
  if (answer) SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  return 0;
}

int SetNamedEvent(const std::string& name) {
  const std::wstring wide(name.begin(), name.end());
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, wide.c_str());
  if (event == nullptr) return 1;
  const BOOL set = ::SetEvent(event);
  CloseHandle(event);
  return set ? 0 : 1;
}

int TrayIcon() {
  // Wine's stand-in for a missing tray (or a shell's tray); the icons sit in
  // a row from its left edge, each as high as the window's client area.
  HWND tray = FindVisibleWindow(L"__winex11_standalone_tray");
  if (tray == nullptr) tray = FindVisibleWindow(L"Shell_TrayWnd");
  if (tray == nullptr) return 1;
  RECT client;
  GetClientRect(tray, &client);
  POINT origin{0, 0};
  ClientToScreen(tray, &origin);
  const int slot = client.bottom;  // the icons are as high as the window
  std::printf("%ld %ld\n", origin.x + slot / 2, origin.y + slot / 2);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  int status = 2;
  if (command == "windows") {
    EnumWindows(PrintWindow, 0);
    status = 0;
  } else if (command == "wait" && argc == 4) {
    status = Wait(argv[2], std::atoi(argv[3]));
  } else if (command == "move" && argc == 4) {
    Move(std::atoi(argv[2]), std::atoi(argv[3]));
    status = 0;
  } else if ((command == "right-click" || command == "left-click") && argc == 4) {
    status = Click(std::atoi(argv[2]), std::atoi(argv[3]), command == "right-click");
  } else if (command == "key" && argc == 3) {
    status = Key(argv[2]);
  } else if (command == "end-session") {
    status = EndSession();
  } else if (command == "set-event" && argc == 3) {
    status = SetNamedEvent(argv[2]);
  } else if (command == "tray-icon") {
    status = TrayIcon();
  } else {
    std::fputs(
        "usage: tray_probe windows | wait CLASS SECONDS | move X Y | right-click X Y | "
        "left-click X Y | key K | end-session | set-event NAME | tray-icon\n",
        stderr);
  }
  std::fflush(stdout);
  return status;
}

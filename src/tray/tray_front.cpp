/*
 * Holds the Windows front's process-level steps: whether the command line only asks for printed
 * text, where that text is shown, and the run itself. RunTrayFront creates the window and splash
 * before the server starts, shows an error box and answers 1 when start-up fails, and otherwise
 * pumps messages until the window's Close ends the loop.
 */
#include "tray/tray_front.h"

#include <cstdio>
#include <memory>

#include "host/command_line.h"
#include "host/settings.h"
#include "log/log.h"
#include "shell/console_front.h"
#include "shell/pid_file.h"
#include "shell/startup.h"
#include "tray/process_request_thread.h"
#include "tray/tray_trace.h"
#include "tray/tray_window.h"

namespace voxhall::tray {

namespace {

// The pause after the shut-down sequence before the process ends.
constexpr DWORD kClosePauseMs = 500;

// Called only after the window has been destroyed; the box names the log file from the process
// settings so the details can be found.
void ShowStartupError(const std::string& reason) {
  const std::string text = "Voxhall Server could not start.\n\n" + reason +
                           "\n\nThe log has the details: " + host::ProcessSettings().LogPath;
  Trace("error box: " + reason);
  MessageBoxW(nullptr, WideText(text).c_str(), L"Voxhall Server",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Succeeds only when WriteFile reports every byte written; a short write makes ShowPrintedText
// fall back to the console.
bool WriteAll(HANDLE out, const std::string& text) {
  DWORD written = 0;
  return WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

std::optional<std::string> PrintSwitchOutput(const std::vector<std::string>& arguments) {
  // The parse fills a throwaway Settings, so this early check leaves the process's settings
  // untouched.
  host::Settings scratch;
  const host::CommandLineResult result = host::ParseCommandLine(arguments, scratch);
  if (result.action == host::CommandLineAction::Run) return std::nullopt;
  return result.output;
}

void ShowPrintedText(const std::string& text) {
  // A program of the windows subsystem has standard handles only when its
  // starter gave it some (a redirection, a pipe).
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN &&
      WriteAll(out, text)) {
    return;
  }
  // Without usable handles the text goes to the parent's console, opened as CONOUT$ and written as
  // UTF-16; the leading line break starts it on a fresh line.
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      const std::wstring wide = WideText("\r\n" + text);
      DWORD written = 0;
      WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      CloseHandle(console);
      FreeConsole();
      return;
    }
    FreeConsole();
  }
  MessageBoxW(nullptr, WideText(text).c_str(), L"Voxhall Server", MB_OK | MB_ICONINFORMATION);
}

int RunTrayFront(HINSTANCE instance, const std::vector<std::string>& arguments) {
  auto window = std::make_unique<TrayWindow>(TrayWindowOptions{
      .instance = instance,
      .shutdown =
          [] {
            shell::ShutdownServer();
            Sleep(kClosePauseMs);
          },
      .reload = [] { shell::ReloadServer(); },
  });
  // The stop and update requests of other processes (and Ctrl+C for a
  // console it may share) reach the window through this thread.
  ProcessRequestThread requests;
  // The splash comes before the server starts; if the window cannot be created nothing has
  // started, so only the error box is needed.
  if (!window->ShowSplash()) {
    window.reset();
    ShowStartupError("The window could not be created.");
    return 1;
  }

  const shell::StartOutcome outcome = shell::StartVoxhallServer(arguments);
  const std::string port_lines = shell::PortLines(shell::StartPortReport());
  // When nothing serves, the box also lists the port lines and the shut-down sequence runs; any
  // other failed result is logged and releases the server log instead.
  if (outcome.result == shell::StartResult::NothingServes) {
    window.reset();
    ShowStartupError(outcome.error + "\n\n" + port_lines);
    shell::ShutdownServer();
    return 1;
  }
  if (outcome.result != shell::StartResult::Started) {
    log::Log(log::lmtError, log::lmdAll, "GENERAL", "critical error, shutdown initiated");
    window.reset();
    ShowStartupError(outcome.error);
    log::ServerLog.reset();
    return 1;
  }
  window->ServerStarted(host::Config());
  const shell::PidFile pid_file(host::ProcessSettings().PidPath);
  requests.Start(window->handle());

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Left without the window closing (a WM_QUIT from outside): the shut-down
  // sequence still runs.
  window->Close();
  requests.Stop();
  return 0;
}

}  // namespace voxhall::tray

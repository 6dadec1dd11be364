#include "platform/process_requests.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <string>

namespace voxhall::platform {

namespace {

// The event the console control handler sets; null while no instance lives.
std::atomic<HANDLE> g_console_event{nullptr};

std::wstring EventName(const wchar_t* what, std::uint32_t pid) {
  return std::wstring(L"Local\\VoxhallServer.") + what + L"." + std::to_wstring(pid);
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  const HANDLE event = g_console_event.load();
  if (event == nullptr) return FALSE;
  SetEvent(event);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process as soon as the handler returns from these
    // (or after its own grace period); waiting here gives the main thread
    // that time for the shut-down sequence, whose end ends the process.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

struct ProcessRequests::State {
  // In the order Next() checks them when several are set at once.
  HANDLE interrupt = nullptr;  // set by Interrupt()
  HANDLE console = nullptr;    // set by the console control handler
  HANDLE stop = nullptr;       // "Local\VoxhallServer.Stop.<pid>"
  HANDLE update = nullptr;     // "Local\VoxhallServer.UpdateIps.<pid>"
};

ProcessRequests::ProcessRequests() : state_(std::make_unique<State>()) {
  State& s = *state_;
  const std::uint32_t pid = CurrentProcessId();
  // Auto-reset: each SetEvent is one request, consumed by the wait.
  s.interrupt = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  s.console = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  s.stop = CreateEventW(nullptr, FALSE, FALSE, EventName(L"Stop", pid).c_str());
  s.update = CreateEventW(nullptr, FALSE, FALSE, EventName(L"UpdateIps", pid).c_str());
  g_console_event.store(s.console);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

ProcessRequests::~ProcessRequests() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_console_event.store(nullptr);
  for (HANDLE event : {state_->interrupt, state_->console, state_->stop, state_->update}) {
    if (event != nullptr) CloseHandle(event);
  }
}

ProcessRequest ProcessRequests::Next() {
  const State& s = *state_;
  HANDLE events[4];
  ProcessRequest meaning[4];
  DWORD count = 0;
  const auto add = [&](HANDLE event, ProcessRequest request) {
    if (event == nullptr) return;
    events[count] = event;
    meaning[count++] = request;
  };
  add(s.interrupt, ProcessRequest::Interrupted);
  add(s.console, ProcessRequest::Exit);
  add(s.stop, ProcessRequest::Exit);
  add(s.update, ProcessRequest::UpdateIps);
  for (;;) {
    const DWORD result = WaitForMultipleObjects(count, events, FALSE, INFINITE);
    if (result < WAIT_OBJECT_0 + count) return meaning[result - WAIT_OBJECT_0];
    // Not expected for events of our own; a pause keeps a persistent failure
    // from spinning.
    Sleep(100);
  }
}

void ProcessRequests::Interrupt() { SetEvent(state_->interrupt); }

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

bool SendProcessRequest(std::uint32_t pid, ProcessRequest request) {
  const wchar_t* what = nullptr;
  if (request == ProcessRequest::Exit) what = L"Stop";
  if (request == ProcessRequest::UpdateIps) what = L"UpdateIps";
  if (what == nullptr) return false;
  const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(what, pid).c_str());
  if (event == nullptr) return false;
  const bool set = SetEvent(event) != 0;
  CloseHandle(event);
  return set;
}

}  // namespace voxhall::platform

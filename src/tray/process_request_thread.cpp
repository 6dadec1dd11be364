/*
 * Forwards platform process requests to the window: the thread blocks in Next and posts each
 * request as a message, so the window acts on it on its own thread; Stop interrupts that wait and
 * joins.
 */
#include "tray/process_request_thread.h"

#include "tray/tray_window.h"

namespace voxhall::tray {

ProcessRequestThread::ProcessRequestThread() = default;

ProcessRequestThread::~ProcessRequestThread() { Stop(); }

void ProcessRequestThread::Start(HWND window) {
  if (thread_.joinable()) return;
  thread_ = std::thread([this, window] {
    for (;;) {
      switch (requests_.Next()) {
        case platform::ProcessRequest::Exit:
          PostMessageW(window, kStopMessage, 0, 0);
          break;
        case platform::ProcessRequest::UpdateIps:
          PostMessageW(window, kUpdateIpsMessage, 0, 0);
          break;
        case platform::ProcessRequest::Reload:
          PostMessageW(window, kReloadMessage, 0, 0);
          break;
        // Interrupted, which Stop causes, is the thread's only way out of the loop.
        case platform::ProcessRequest::Interrupted:
          return;
      }
    }
  });
}

void ProcessRequestThread::Stop() {
  if (!thread_.joinable()) return;
  requests_.Interrupt();
  thread_.join();
}

}  // namespace voxhall::tray

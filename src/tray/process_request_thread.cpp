#include "tray/process_request_thread.h"

#include "platform/process_requests.h"
#include "tray/tray_window.h"

namespace voxhall::tray {

struct ProcessRequestThread::Sources {
  platform::ProcessRequests requests;
};

ProcessRequestThread::ProcessRequestThread() : sources_(std::make_unique<Sources>()) {}

ProcessRequestThread::~ProcessRequestThread() { Stop(); }

void ProcessRequestThread::Start(HWND window) {
  if (thread_.joinable()) return;
  thread_ = std::thread([this, window] {
    for (;;) {
      switch (sources_->requests.Next()) {
        case platform::ProcessRequest::Exit:
          PostMessageW(window, kStopMessage, 0, 0);
          break;
        case platform::ProcessRequest::UpdateIps:
          PostMessageW(window, kUpdateIpsMessage, 0, 0);
          break;
        case platform::ProcessRequest::Reload:
          PostMessageW(window, kReloadMessage, 0, 0);
          break;
        case platform::ProcessRequest::Interrupted:
          return;
      }
    }
  });
}

void ProcessRequestThread::Stop() {
  if (!thread_.joinable()) return;
  sources_->requests.Interrupt();
  thread_.join();
}

}  // namespace voxhall::tray

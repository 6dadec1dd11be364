// Brings the process requests of the platform layer to the window: a stop
// or an address update that another process asks for through the process's
// named events, and the console's Ctrl+C, close, log-off and shut-down
// events. A thread of its own waits for them and posts each to the window as
// a message (kStopMessage, kUpdateIpsMessage, kReloadMessage). Construct it
// in the main thread before any other thread starts; Start and Stop from the
// main thread.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <thread>

#include "platform/process_requests.h"

namespace voxhall::tray {

class ProcessRequestThread {
 public:
  ProcessRequestThread();
  // Stops the thread.
  ~ProcessRequestThread();
  ProcessRequestThread(const ProcessRequestThread&) = delete;
  ProcessRequestThread& operator=(const ProcessRequestThread&) = delete;

  // Starts forwarding to `window`; a request that arrived earlier is
  // forwarded at once.
  void Start(HWND window);
  // Ends the wait and joins the thread.
  void Stop();

 private:
  platform::ProcessRequests requests_;
  std::thread thread_;  // last: it uses requests_
};

}  // namespace voxhall::tray

// The process's requests as Qt signals on the main thread: Exit (SIGTERM:
// the end of the desktop session, a service manager; SIGINT: Ctrl+C in the
// terminal that started the program; on Windows the Stop event) and Reload
// (SIGHUP: that terminal closed) ask to stop; UpdateIps (SIGUSR1, the
// UpdateIps event) asks for a new IP check, as with the console front. A
// thread of this object's own waits for the requests; one instance at a
// time.
#pragma once

#include <QObject>
#include <thread>

#include "platform/process_requests.h"

namespace voxhall::desktop {

class SessionSignals : public QObject {
  Q_OBJECT

 public:
  // Takes the requests from `requests` (made in main before any thread)
  // until destroyed.
  explicit SessionSignals(platform::ProcessRequests& requests, QObject* parent = nullptr);
  // Ends and joins the waiting thread.
  ~SessionSignals() override;

 signals:
  void StopRequested();
  void UpdateIpsRequested();

 private:
  platform::ProcessRequests& requests_;
  std::thread waiter_;
};

}  // namespace voxhall::desktop

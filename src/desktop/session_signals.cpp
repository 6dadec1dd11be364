#include "desktop/session_signals.h"

namespace voxhall::desktop {

// The signals are emitted on the waiting thread; Qt delivers them to
// receivers on the main thread as queued calls.
SessionSignals::SessionSignals(platform::ProcessRequests& requests, QObject* parent)
    : QObject(parent), requests_(requests) {
  waiter_ = std::thread([this] {
    for (;;) {
      switch (requests_.Next()) {
        case platform::ProcessRequest::Interrupted:
          return;
        case platform::ProcessRequest::UpdateIps:
          emit UpdateIpsRequested();
          break;
        case platform::ProcessRequest::Exit:
        case platform::ProcessRequest::Reload:
          emit StopRequested();
          break;
      }
    }
  });
}

SessionSignals::~SessionSignals() {
  requests_.Interrupt();
  waiter_.join();
}

}  // namespace voxhall::desktop

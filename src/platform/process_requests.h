// Requests that reach the process from outside: an orderly stop, a new
// address check ("Update IP's") and a reload of the files renewed behind the
// process's back (the log after a rotation, the web administration's
// certificate).
//
//   POSIX: SIGINT and SIGTERM ask for Exit, SIGUSR1 for UpdateIps, SIGHUP for
//          Reload; SIGPIPE is ignored, so a closed peer or standard output
//          shows up as a failed write.
//   Windows: the console's control events (Ctrl+C, Ctrl+Break, closing the
//          console, log-off, shut-down) ask for Exit; another process asks
//          for Exit or UpdateIps by setting the named event
//          "Local\VoxhallServer.Stop.<pid>" or
//          "Local\VoxhallServer.UpdateIps.<pid>" (SendProcessRequest does).
//          Reload has no source there.
//
// Construct one ProcessRequests in main before any thread starts (on POSIX
// it blocks the signals, and every thread created later inherits that, so
// they reach Next() alone); one instance at a time. Next() is called by one
// thread at a time; Interrupt() by any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace voxhall::platform {

enum class ProcessRequest {
  Exit,
  UpdateIps,
  Reload,
  Interrupted,  // Interrupt() was called
};

class ProcessRequests {
 public:
  ProcessRequests();
  // Stops receiving the requests (POSIX: unblocks the signals in the calling
  // thread and restores their handlers; Windows: removes the events and the
  // control handler).
  ~ProcessRequests();
  ProcessRequests(const ProcessRequests&) = delete;
  ProcessRequests& operator=(const ProcessRequests&) = delete;

  // Blocks the calling thread until a request arrives. Requests that arrive
  // while nobody waits are kept for the next call (the same request twice
  // may be kept once).
  ProcessRequest Next();

  // The Next() in progress, or else the next call, answers Interrupted; for
  // a front that waits on a thread of its own and has to end that thread.
  void Interrupt();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The id of the calling process, as SendProcessRequest takes it.
std::uint32_t CurrentProcessId();

// Asks process `pid` for Exit or UpdateIps (and, on POSIX, Reload): POSIX
// sends SIGTERM, SIGUSR1 or SIGHUP; Windows sets the process's named event.
// False when the process does not exist, has no such event, or the request
// has no means on this platform (Interrupted, and Reload on Windows).
bool SendProcessRequest(std::uint32_t pid, ProcessRequest request);

}  // namespace voxhall::platform

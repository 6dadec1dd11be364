#include "platform/process_requests.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <mutex>

namespace voxhall::platform {

namespace {

// The signal Interrupt() wakes the waiting thread with. A real-time signal
// nobody else sends; one that arrives from outside without an Interrupt() is
// ignored.
int InterruptSignal() { return SIGRTMIN + 3; }

}  // namespace

struct ProcessRequests::State {
  sigset_t set;
  std::mutex mu;
  bool interrupted = false;  // guarded by mu
  bool waiting = false;      // guarded by mu: `waiter` is in Next()
  pthread_t waiter{};        // guarded by mu
};

ProcessRequests::ProcessRequests() : state_(std::make_unique<State>()) {
  sigemptyset(&state_->set);
  for (int number : {SIGINT, SIGTERM, SIGUSR1, SIGHUP, InterruptSignal()}) {
    sigaddset(&state_->set, number);
  }
  pthread_sigmask(SIG_BLOCK, &state_->set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// The signals stay blocked: one that arrives after this point waits for the
// next instance instead of ending the process with its default action.
ProcessRequests::~ProcessRequests() = default;

ProcessRequest ProcessRequests::Next() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.interrupted) {
      s.interrupted = false;
      return ProcessRequest::Interrupted;
    }
    s.waiting = true;
    s.waiter = pthread_self();
  }
  ProcessRequest request = ProcessRequest::Interrupted;
  for (bool done = false; !done;) {
    int number = 0;
    if (sigwait(&s.set, &number) != 0) continue;
    done = true;
    if (number == SIGUSR1) {
      request = ProcessRequest::UpdateIps;
    } else if (number == SIGHUP) {
      request = ProcessRequest::Reload;
    } else if (number == SIGINT || number == SIGTERM) {
      request = ProcessRequest::Exit;
    } else {
      std::lock_guard<std::mutex> lock(s.mu);
      done = s.interrupted;  // a stray interrupt signal is no request
      if (done) s.interrupted = false;
    }
  }
  std::lock_guard<std::mutex> lock(s.mu);
  s.waiting = false;
  return request;
}

void ProcessRequests::Interrupt() {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mu);
  s.interrupted = true;
  // The signal is blocked in the waiting thread, so it stays pending there
  // until its sigwait takes it, even if that has not begun yet.
  if (s.waiting) pthread_kill(s.waiter, InterruptSignal());
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool SendProcessRequest(std::uint32_t pid, ProcessRequest request) {
  int number = 0;
  switch (request) {
    case ProcessRequest::Exit:
      number = SIGTERM;
      break;
    case ProcessRequest::UpdateIps:
      number = SIGUSR1;
      break;
    case ProcessRequest::Reload:
      number = SIGHUP;
      break;
    case ProcessRequest::Interrupted:
      return false;
  }
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), number) == 0;
}

}  // namespace voxhall::platform

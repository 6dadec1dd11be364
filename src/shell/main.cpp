// Process entry of the console front: runs the start-up sequence, prints the
// console block and the host's addresses, answers SIGUSR1 with a new IP
// check, SIGHUP with the reload and SIGINT or SIGTERM with the shut-down
// sequence. Exits with status 1 when the start failed or not one virtual
// server could be started.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/settings.h"
#include "log/log.h"
#include "platform/process_requests.h"
#include "shell/console_front.h"
#include "shell/pid_file.h"
#include "shell/startup.h"

namespace {

// Runs the shut-down sequence between "Stopping..." and "Stopped.".
void StopConsole(std::optional<voxhall::shell::ConsoleFront>& console, int closing_pause_ms) {
  console->PrintLine("Stopping...");
  console.reset();  // waits for a check that is still running, while the log exists
  voxhall::shell::ShutdownServer();
  std::this_thread::sleep_for(std::chrono::milliseconds(closing_pause_ms));
  std::fputs("Stopped.\n", stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace voxhall;

  // Before any thread exists: on POSIX every thread inherits the blocked
  // signals, so the main thread alone receives them.
  platform::ProcessRequests requests;

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const shell::StartOutcome outcome = shell::StartVoxhallServer(arguments);
  if (outcome.result == shell::StartResult::PrintAndExit) {
    std::fputs(outcome.output.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (outcome.result == shell::StartResult::Failed) {
    log::Log(log::lmtError, log::lmdAll, "GENERAL", "critical error, shutdown initiated");
    log::ServerLog.reset();
    return 1;
  }

  if (outcome.result == shell::StartResult::NothingServes) {
    std::optional<shell::ConsoleFront> console(std::in_place);
    console->PrintStartBlock(outcome.first_admin_password);
    std::fputs((outcome.error + "\n").c_str(), stderr);
    std::fflush(stderr);
    StopConsole(console, 0);
    return 1;
  }

  shell::PidFile pid_file(host::ProcessSettings().PidPath);
  std::optional<shell::ConsoleFront> console(std::in_place);
  console->PrintStartBlock(outcome.first_admin_password);
  console->UpdateIps();
  for (;;) {
    const platform::ProcessRequest request = requests.Next();
    if (request == platform::ProcessRequest::Exit) break;
    if (request == platform::ProcessRequest::UpdateIps) console->UpdateIps();
    if (request == platform::ProcessRequest::Reload) shell::ReloadServer();
  }
  StopConsole(console, 500);
  return 0;
}

// The start-up and shut-down sequence of the whole process: the one place
// that knows every subsystem and brings them up and down in a fixed order,
// and the reload a service manager asks for with SIGHUP. Every function runs
// in the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voxhall::shell {

enum class StartResult {
  Started,       // up, with at least one virtual server; run until asked to stop
  NothingServes, // up, but not one virtual server started (logged): shut down, exit 1
  Failed,        // a fatal error, already logged
  PrintAndExit,  // the command line asked for the version or help text
};

// What each listening part did at start, for the fronts to show.
struct VoiceStatus {
  std::string key;        // the server's section name
  std::int32_t port = 0;  // its UDP port
  std::string error;      // empty when it listens
};
struct PortReport {
  std::vector<VoiceStatus> voice;  // in the order of "Servers"
  std::int32_t query_port = 0;     // 0: the query interface is off
  std::string query_error;         // empty when it listens (or is off)
};

struct StartOutcome {
  StartResult result = StartResult::Failed;
  std::string output;  // the text to print for PrintAndExit
  std::string error = {};  // for Failed: the reason, in words for the user
  // For Started: the password drawn for the first administrator account
  // when this start created it; empty otherwise.
  std::string first_admin_password = {};
};

// Brings the system up. `arguments` are the command-line arguments without
// the program name; each unknown one is reported on standard error as
// "unknown option: <text>" and otherwise ignored.
StartOutcome StartVoxhallServer(const std::vector<std::string>& arguments);

// The ports of the last start (empty before the first).
const PortReport& StartPortReport();

// Stops and frees everything StartVoxhallServer created, the log last.
// `final_pause_ms` is the pause before the closing log lines.
void ShutdownServer(int final_pause_ms = 5000);

// The reload a service manager asks for (SIGHUP): reopens the log file by
// its path, so that a log renamed by a rotation is continued in a new file,
// and reads the web administration's certificate and key again (a pair that
// does not load leaves the old one in use); changes nothing else. Logs each
// step it took. Main thread.
void ReloadServer();

}  // namespace voxhall::shell

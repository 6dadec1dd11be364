/*
 * Starts a binary, by default the server under test, as a forked child in a working folder, with
 * stdout and stderr sent to files there and stdin read from /dev/null. The child's end is learned
 * only through Running, which reaps it with a non-blocking waitpid and caches its status.
 * WaitExit, Stop, Signal and the destructor all go through that cache, so the child is never
 * waited for twice or signalled after it was reaped. Free ports, the binary path and a polling
 * wait for text in a file are small helpers beside it.
 */
#include "support/server_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/sockets.h"

namespace voxhall::testing {

namespace fs = std::filesystem;

bool WaitForText(const std::string& path, const std::string& needle,
                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A file that does not exist yet reads as an empty string, so the loop simply keeps polling
    // until the server creates it.
    if (ReadFile(path).find(needle) != std::string::npos) return true;
    // The deadline is checked only after a read, so even a zero timeout looks at the file once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int FreeUdpPort() { return FreeLoopbackPort(SOCK_DGRAM); }
int FreeTcpPort() { return FreeLoopbackPort(SOCK_STREAM); }

std::string ServerBinary() { return VOXHALL_SERVER_BINARY; }

#ifndef _WIN32

ServerProcess::ServerProcess(const fs::path& working_dir, std::vector<std::string> arguments,
                             std::string binary)
    : dir_(working_dir) {
  const std::string out = (dir_ / "stdout.txt").string();
  const std::string err = (dir_ / "stderr.txt").string();
  // argv holds pointers into argv_text's strings, so argv_text must stay unchanged until execv;
  // the binary is argv[0] and the list ends with the null pointer execv requires.
  std::vector<std::string> argv_text;
  argv_text.push_back(binary);
  for (auto& a : arguments) argv_text.push_back(std::move(a));
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Empty the output files before the child exists, so that nothing a
  // waiting test reads can come from an earlier run in the same folder.
  WriteFile(out, "");
  WriteFile(err, "");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Exit code 127 marks a child that could not start; _exit skips the atexit handlers and
    // buffered output the child copied from the test process.
    if (::chdir(dir_.c_str()) != 0) ::_exit(127);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // If an open fails, that descriptor stays the one inherited from the test process.
    if (o >= 0) ::dup2(o, 1);
    if (e >= 0) ::dup2(e, 2);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, 0);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
}

// SIGKILL and then a blocking waitpid, so the child neither outlives the test nor is left
// unreaped.
ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void ServerProcess::Signal(int signal) {
  if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

bool ServerProcess::Running() {
  if (exited_) return false;
  int status = 0;
  // WNOHANG makes waitpid return 0 at once while the child still runs; only a return equal to pid_
  // means it was reaped.
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exited_ = true;
    status_ = status;
    signalled_ = WIFSIGNALED(status);
    return false;
  }
  return true;
}

std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Only a normal exit gives a status; a child ended by a signal answers nullopt, told apart from
  // a timeout by signalled().
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return std::nullopt;
}

std::optional<int> ServerProcess::Stop(std::chrono::milliseconds timeout) {
  Signal(SIGTERM);
  return WaitExit(timeout);
}

std::string ServerProcess::Stdout() const { return ReadFile((dir_ / "stdout.txt").string()); }
std::string ServerProcess::Stderr() const { return ReadFile((dir_ / "stderr.txt").string()); }
#endif

}  // namespace voxhall::testing

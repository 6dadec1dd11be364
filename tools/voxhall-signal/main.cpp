// voxhall-signal <pid> stop|update-ips: asks the server process <pid> for an
// orderly stop (the same shut-down as Ctrl+C or the end of the session) or for
// a new external-address check. On Windows it sets the process's named event,
// on Linux it sends SIGTERM or SIGUSR1. Exit status 0 when the request was
// delivered, 1 when there is no such server process, 2 on a usage error.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/process_requests.h"

namespace {

int Usage() {
  std::fputs("usage: voxhall-signal <pid> stop|update-ips\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  std::string_view pid_text = argv[1];
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid == 0) return Usage();

  std::string_view action = argv[2];
  voxhall::platform::ProcessRequest request;
  if (action == "stop") {
    request = voxhall::platform::ProcessRequest::Exit;
  } else if (action == "update-ips") {
    request = voxhall::platform::ProcessRequest::UpdateIps;
  } else {
    return Usage();
  }
  if (!voxhall::platform::SendProcessRequest(pid, request)) {
    std::fprintf(stderr, "voxhall-signal: no server process with id %u\n", static_cast<unsigned>(pid));
    return 1;
  }
  return 0;
}
